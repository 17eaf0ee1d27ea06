// The layer's core: its state and the internal operations its files share, apart from any
// windowing system (backend.h is the seam to one, reports.h the way back). Nothing here is
// visible to the program, which sees only <windows.h>.
#pragma once

#include <windows.h>

#include "backend.h"
#include "channel.h"
#include "instruments.h"
#include "region.h"
#include "reports.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace winapi {

// Heights of the non-client parts a Win32 window of this look has; the window
// manager draws the frame and caption, the layer draws the menu bar.
constexpr int kFrameWidth = 4;
constexpr int kDialogFrameWidth = 3;
constexpr int kCaptionHeight = 19;
constexpr int kMenuBarHeight = 19; // at 96 dots per inch, as the menus' and boxes' metrics

// A metric given at 96 dots per inch at the display's, as Windows scales its menus and
// dialogs; from the dots per inch alone, so a window's size is known before any font is.
int Scaled(int pixelsAt96);

// Most messages that may wait in a thread's posted queue, as on Windows; the input queue
// holds no more either.
constexpr std::size_t kPostedQueueLimit = 10000;

struct WindowClass {
  std::string name;
  ATOM atom;
  UINT style;
  WNDPROC proc;
  HINSTANCE instance;
  HBRUSH background;
  HCURSOR cursor;        // over the client area; with none there, the pointer keeps its shape
  WORD menuId;           // integer resource name of the class menu, 0 when none
  bool ownClass = false; // one of the layer's own (menus, message boxes), not the program's
};

struct MenuItem {
  std::string text;
  UINT id;     // command identifier, for a plain item
  HMENU popup; // the pop-up it opens, for a pop-up item
};

} // namespace winapi

// The objects behind the handles of <windows.h>.

struct MenuObject {
  std::vector<winapi::MenuItem> items;
};

struct ModuleObject {
  const BYTE *resources; // a compiled resource file (.res) linked into the program
  std::size_t resourcesSize;
};

struct GLContextObject {
  void *native; // the backend's context
  int format;   // the pixel format it was made for
};

struct BrushObject {
  COLORREF color;
};

struct DeviceContextObject {
  HWND window;
  bool fromPaint;                                 // handed out by BeginPaint rather than GetDC
  std::unique_ptr<winapi::Region> clip = nullptr; // what a paint may touch; null for all
};

struct WindowObject {
  const winapi::WindowClass *windowClass;
  WNDPROC proc;
  std::string caption;
  DWORD style;
  DWORD exStyle;
  HMENU menu;
  HWND owner = nullptr; // of a pop-up window
  void *data = nullptr; // what the layer's own window classes keep with a window
  std::unique_ptr<winapi::NativeWindow> native; // the backend's side of it

  int clientWidth = 0; // size of the client area when not minimised
  int clientHeight = 0;

  bool visible = false;      // shown in the Win32 sense
  bool minimized = false;    // iconic
  bool minimizeTold = false; // the window system minimised it; the procedure is yet to hear
  bool maximized = false;
  bool mapped = false;   // the window system was asked to show it
  bool viewable = false; // the window system reports some of it on screen
  bool everShown = false;
  bool destroying = false;
  bool enabled = true;  // takes input
  bool focused = false; // holds the input focus

  winapi::Region update; // client area waiting to be painted
  bool erasePending = false;
  bool barStale = false; // its menu bar is to be drawn again after its next frame, or when idle
  int pixelFormat = 0;   // set once, by SetPixelFormat
};

namespace winapi {

// What a queued message carries beyond MSG: the character a key produced,
// for TranslateMessage.
struct QueuedMessage {
  MSG msg;
  char character;
};

// What the keyboard is known to hold, from the key events of the window that has the focus.
struct KeyboardState {
  bool down[256] = {};       // by key code
  bool altAlone = false;     // Alt is held and no other key or button came meanwhile
  bool menuKeyArmed = false; // default processing saw a lone Alt go down
};

struct MenuTracker; // the menu being tracked, in menu.cpp
namespace atspi {
struct Bridge; // the accessibility bus, in atspi/
}

// What a report leaves for a window's procedure, run once control is back in the core.
struct PendingCall {
  std::uint64_t serial; // in the order they were left
  HWND window;
  std::function<void()> run;
  std::function<void()> dropped; // when the window goes before it runs; may be empty
};

// The thread's message queues: what is posted, input from the window system, the quit, and
// what the backend's reports left for the procedures.
struct Queues {
  std::deque<QueuedMessage> posted; // PostMessageA, at most kPostedQueueLimit
  std::deque<QueuedMessage> input;  // keyboard and mouse
  std::deque<PendingCall> pending;  // oldest first
  std::uint64_t nextPendingSerial = 1;
  bool quitPending = false;
  int quitCode = 0;
  char lastCharacter = 0; // of the key message GetMessageA returned last
};

// OpenGL: the pixel formats, the contexts and what is current on the one thread.
struct GLState {
  std::vector<PixelFormat> pixelFormats;
  bool pixelFormatsRead = false;
  std::vector<HGLRC> liveContexts;
  HGLRC currentContext = nullptr; // as wglGetCurrentContext reports it
  HDC currentDC = nullptr;
};

// Everything the layer holds, in one place: resetting it resets the layer.
struct Layer {
  std::string programName = "program";
  // The windowing system, once opened. ResetLayer closes it; a process that ends leaves the
  // display to be closed with it, as X clients do.
  Backend *backend = nullptr;
  std::vector<std::unique_ptr<WindowClass>> classes;
  ATOM nextAtom = 0xC000;
  std::vector<HWND> windows; // every live window
  Queues queue;
  KeyboardState keyboard;
  MenuTracker *menu = nullptr; // the menu whose modal loop runs, if any
  std::vector<HDC> liveDCs;    // handed out by GetDC and not yet released
  std::vector<HDC> paintDCs;   // handed out by BeginPaint, until EndPaint
  GLState gl;
  Channel channel;                // the windows offered to other programs without the window system
  atspi::Bridge *atspi = nullptr; // screen readers' bus, once looked for
};

extern Layer layer;

// layer.cpp
bool OpenLayerDisplay(); // opens the backend once; false when there is no display
Backend &Native();       // the backend, once opened
void ResetLayer();       // destroys every window, class and context and closes the display

// class.cpp
// The class cursor of the layer's own classes: the backend shows the cursor theme's arrow for
// it, over the menu bar and every part the layer draws.
inline const HCURSOR kArrowCursor = reinterpret_cast<HCURSOR>(static_cast<UINT_PTR>(32512));
const WindowClass *FindWindowClass(LPCSTR name);
// One of the layer's own classes, registered the first time it is asked for.
const WindowClass *LayerClass(const char *name, WNDPROC proc, UINT style, HBRUSH background);

// window.cpp
LRESULT CallWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void SetMinimized(HWND window, bool minimized);
bool SetClientSize(HWND window, int width, int height); // telling nobody; true when it changed
void SendSize(HWND window); // tells the procedure the client size for the current state
// Tells the procedure the client size and state as they are now, once control is back in the
// core.
void SendSizeLater(HWND window);

// paint.cpp
// Fills a rectangle of the client area in a colour, within what the DC may touch.
void FillWithColor(HDC dc, const RECT &rect, COLORREF color);
// Draws a line of text in the UI font with its baseline at y, within what the DC may touch.
void DrawTextLine(HDC dc, int x, int baseline, COLORREF color, const std::string &text);
void InvalidateClient(HWND window, int x, int y, int width, int height, bool erase);
void ClearUpdateRegion(HWND window);
bool HasUpdate(HWND window);
COLORREF BrushColor(HBRUSH brush);
// Erases the background of what waits to be painted at once, as showing and growing do;
// the paint that follows erases it again.
void EraseNow(HWND window);
// The owner is painted while windows of CS_SAVEBITS classes cover it: what they saved is
// out of date, and what they uncover is to be painted anew when they go.
void DiscardSavedUnder(HWND owner);
int TextWidth(const std::string &text); // in the UI font
FontMetrics Font();

// input.cpp
// The Win32 virtual key of a key symbol, or 0 for keys the layer ignores.
WPARAM VirtualKeyOf(std::uint32_t keysym);
// Queues WM_KEYDOWN, WM_SYSKEYDOWN or their key-up forms for a key of the window with the focus.
void QueueKey(HWND window, const KeyEvent &key);
// Queues a mouse message, folding a move into a move still waiting.
void QueueMouse(HWND window, UINT message, WPARAM wParam, LPARAM lParam, POINT point, DWORD time);

// queue.cpp
bool PostToQueue(std::deque<QueuedMessage> &queue, HWND window, UINT message, WPARAM wParam,
                 LPARAM lParam, char character = 0);
// Puts input taken from the queue back at its head, for the window it is for.
void PutBackInput(const MSG &msg);
// Leaves a call to a window's procedure for the core's own path, after what is left already;
// a report makes it, with the backend's event handling still on the stack.
void CallLater(HWND window, std::function<void()> run, std::function<void()> dropped = {});
// Runs, oldest first, what the reports left: once the backend has returned to the core. A core
// call into the backend runs only what the backend left meanwhile, from the mark taken before;
// what was left earlier runs where it was to run.
void RunPendingCalls(std::uint64_t since = 0);
std::uint64_t PendingMark();        // what the next call left will be marked with
void DropPendingCalls(HWND window); // the window is going: what was left for it is not run
// Queues keyboard or mouse input, with where the pointer was and when, as Win32's input has.
void QueueInput(HWND window, UINT message, WPARAM wParam, LPARAM lParam, POINT point, DWORD time,
                char character = 0);
// Waits until the window system has something for the thread, at most this long (-1: for
// ever); false when nothing came.
bool WaitForEvents(int timeoutMs);
// Has SIGTERM, SIGINT and SIGHUP end the session at the thread's next pump step or wait, as
// Windows ends one (WM_QUERYENDSESSION, then WM_ENDSESSION, to every top-level window), and
// then the process with 128 + the signal; a signal that comes while one is pending ends it at
// once. A signal the process was started with ignored stays ignored. Once per process.
void CatchEndingSignals();
// Ends the session and the process when an ending signal came; the pump calls it.
void EndSessionIfSignalled();
// Writes the figures on one line to the file WINAPI_STATS names, when it names one; a file
// that cannot be written is passed over without a word.
void WriteFigures();

// menu.cpp
void DrawMenuBarStrip(HWND window); // with the title of its open menu lit
void DrawStaleBar(HWND window);     // the bar a closed menu left to draw, if any
void DrawStaleBars();               // every window's
void TrackMenuBar(HWND window, bool byKeyboard, POINT screenPoint, char character);
void CancelMenu(HWND window); // ends the menu tracked for the window, if any
// Tells a window whose menu is tracked to cancel its modes, as one minimised, deactivated or
// disabled is told; its default processing ends the menu.
void EndMenuOf(HWND window);
void ForgetMenuWindow(HWND window); // a window the menu may use is being destroyed
bool IsMenuPopup(HWND window);      // one of the windows a menu's pop-up shows in
// What screen readers are told of a window's menu while it is tracked: the highlighted title,
// whether its pop-up is open, and its highlighted item; -1 for none.
struct MenuHighlight {
  int title = -1;
  int item = -1;
  bool open = false;
};
MenuHighlight HighlightOf(HWND window);
// Where a title of the bar is, and an item of its pop-up would be (or is, while open), from
// the menu bar strip's corner.
RECT MenuTitleRect(HWND window, int title);
RECT MenuItemRect(HWND window, int title, int item);
// A reader's click on a title or an item, carried out as the pointer's would be.
void ClickMenuTitle(HWND window, int title);
void ClickMenuItem(HWND window, int title, int item);

// messagebox.cpp
// What screen readers are told of a message box: its text, where it and the OK button are
// in the client area, and their click on OK.
bool IsMessageBox(HWND window);
const std::string &MessageBoxText(HWND window);
RECT MessageBoxTextRect(HWND window);
RECT MessageBoxButton(HWND window);
void ClickMessageBoxButton(HWND window);

// pixelformat.cpp
// The 1-based index of the format closest to the descriptor, 0 when there is none.
int ChooseFromFormats(const std::vector<PixelFormat> &formats, const PIXELFORMATDESCRIPTOR &wanted);
bool IsLiveDC(HDC dc);

// resource.cpp
const BYTE *FindResourceData(HINSTANCE instance, WORD type, WORD name, std::size_t *size);
HMENU ParseMenuTemplate(const BYTE *data, std::size_t size);
void FreeMenuObject(HMENU menu); // the menu and all its pop-ups

} // namespace winapi
