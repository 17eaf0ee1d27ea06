// The layer's own state and the internal operations its files share. Nothing
// here is visible to the program, which sees only <windows.h>.
#pragma once

#include <windows.h>

#include <GL/glx.h>
#include <X11/Xft/Xft.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace winapi {

// Heights of the non-client parts a Win32 window of this look has; the window
// manager draws the frame and caption, the layer draws the menu bar.
constexpr int kFrameWidth = 4;
constexpr int kDialogFrameWidth = 3;
constexpr int kCaptionHeight = 19;
constexpr int kMenuBarHeight = 19;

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
  WORD menuId;           // integer resource name of the class menu, 0 when none
  bool ownClass = false; // one of the layer's own (menus, message boxes), not the program's
};

struct MenuItem {
  std::string text;
  UINT id;     // command identifier, for a plain item
  HMENU popup; // the pop-up it opens, for a pop-up item
};

// One numbered pixel format: a GLX framebuffer configuration that draws to windows in RGBA.
// Reading a configuration's attributes is slow, so each group of them is read the first time
// it is needed; a format made up without a configuration has them all.
struct PixelFormat {
  enum Group : unsigned {
    kFlags = 1, // double buffering and stereo
    kColor = 2, // red, green and blue
    kDepth = 4,
    kAlpha = 8,
    kStencil = 16,
    kAccum = 32,
    kAux = 64,
    kQuality = 128, // caveat, multisampling and the visual's class
    kAll = 255,
  };
  GLXFBConfig config = nullptr;
  mutable unsigned unread = 0; // groups not read from the configuration yet
  mutable DWORD flags = 0; // PFD_DRAW_TO_WINDOW, PFD_SUPPORT_OPENGL, PFD_DOUBLEBUFFER, PFD_STEREO
  mutable BYTE colorBits = 0, redBits = 0, greenBits = 0, blueBits = 0, alphaBits = 0;
  mutable BYTE depthBits = 0, stencilBits = 0, accumBits = 0, auxBuffers = 0;
  mutable bool slow = false;     // the configuration carries a caveat
  mutable int samples = 0;       // multisampling
  mutable bool trueColor = true; // its visual is TrueColor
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
  GLXContext context;
  int format; // the pixel format it was made for
};

struct BrushObject {
  COLORREF color;
};

struct DeviceContextObject {
  HWND window;
  bool fromPaint;        // handed out by BeginPaint rather than GetDC
  Region clip = nullptr; // what a paint may touch; null for the whole client area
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

  ::Window frame = 0;  // top-level X window: menu bar strip and client area
  ::Window client = 0; // child X window that is the client area
  Visual *visual = nullptr;
  int depth = 0;
  Colormap colormap = 0;
  GC gc = nullptr;

  int clientWidth = 0; // size of the client area when not minimised
  int clientHeight = 0;

  bool visible = false;          // shown in the Win32 sense
  bool minimized = false;        // iconic
  bool managerIconified = false; // while the window manager's iconifying is passed on
  bool maximized = false;
  bool mapped = false;   // we asked the X server to map the frame
  bool viewable = false; // the X server reports some of it on screen
  bool everShown = false;
  bool destroying = false;
  bool enabled = true;            // takes input
  bool focused = false;           // holds the input focus
  bool activateWhenShown = false; // asked to be activated before the server showed it
  XImage *savedUnder = nullptr;   // what a window of a CS_SAVEBITS class covers of its owner
  int savedX = 0, savedY = 0;
  int restoredWidth = 0, restoredHeight = 0; // client size before maximising

  Region update = nullptr; // client area waiting to be painted
  bool erasePending = false;
  int pixelFormat = 0; // set once, by SetPixelFormat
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

struct Atoms {
  Atom WM_PROTOCOLS, WM_DELETE_WINDOW, WM_STATE, WM_CHANGE_STATE, UTF8_STRING, _NET_WM_NAME,
      _NET_WM_PID, _NET_WM_PING, _NET_WM_STATE, _NET_WM_STATE_MAXIMIZED_VERT,
      _NET_WM_STATE_MAXIMIZED_HORZ, _NET_WM_STATE_HIDDEN, _NET_WM_WINDOW_TYPE,
      _NET_WM_WINDOW_TYPE_NORMAL, _NET_WM_WINDOW_TYPE_DIALOG, _NET_WM_WINDOW_TYPE_DROPDOWN_MENU,
      _NET_SUPPORTING_WM_CHECK, _NET_ACTIVE_WINDOW, _NET_FRAME_EXTENTS, _NET_REQUEST_FRAME_EXTENTS,
      _MOTIF_WM_HINTS, _WINAPI_MESSAGE, _WINAPI_REPLY;
};

// What another program asks of a window in a _WINAPI_MESSAGE client message.
struct ExternalRequest {
  enum Kind { kPost, kSend, kRefusedSend };
  Kind kind;
  ::Window target; // the frame it went to
  UINT message;
  WPARAM wParam;        // 32 bits, zero-extended
  LPARAM lParam;        // 32 bits, sign-extended
  ::Window replyTo;     // the sender's window for the answer; 0 for a post
  std::uint32_t serial; // what the answer repeats
};

// The X connection and what comes with it: the screen, the atoms, the error trap in force,
// the X windows of the layer's windows, and the UI font with the thread that loads its
// configuration while the rest of start-up goes on.
struct X11State {
  Display *display = nullptr;
  int screen = 0;
  ::Window root = 0;
  int screenWidth = 0, screenHeight = 0;
  Atoms atoms{};
  struct ErrorTrap *trap = nullptr;
  std::unordered_map<::Window, HWND> windowsByXid; // frame and client ids
  std::jthread fontConfigLoader;                   // joined when it goes
  XftFont *uiFont = nullptr;
  int uiFontLoaded = 0; // 0 not tried, 1 loaded, -1 failed
};

// The thread's message queues: what is posted, input from the window system, the quit.
struct Queues {
  std::deque<QueuedMessage> posted; // PostMessageA, at most kPostedQueueLimit
  std::deque<QueuedMessage> input;  // keyboard and mouse
  bool quitPending = false;
  int quitCode = 0;
  char lastCharacter = 0; // of the key message GetMessageA returned last
};

// OpenGL: the pixel formats, the contexts and what is current on the one thread.
struct GLState {
  int available = 0; // 0 not looked at, 1 GLX is there, -1 it is not
  std::vector<PixelFormat> pixelFormats;
  bool pixelFormatsRead = false;
  std::vector<HGLRC> liveContexts;
  HGLRC currentContext = nullptr; // as wglGetCurrentContext reports it
  HDC currentDC = nullptr;
};

// Figures the tests and the benchmarks read; WINAPI_STATS writes some of them at exit.
struct Figures {
  std::size_t postedPeak = 0; // the most the posted queue has held
  long postedRefused = 0;     // posts refused for being full
  long framesPresented = 0;   // SwapBuffers calls that presented
  int dcsHandedOut = 0;       // GetDC calls, and ReleaseDC calls that gave one back
  int dcsReleased = 0;
};

// Called around every call of a program's window procedure, when set (tests record with it).
struct Traces {
  void (*enter)(HWND window, UINT message, WPARAM wParam, LPARAM lParam, int depth) = nullptr;
  void (*leave)(HWND window, UINT message, LRESULT result, int depth) = nullptr;
  void (*defaulted)(HWND window, UINT message) = nullptr; // DefWindowProcA's calls
  int depth = 0;
};

// Everything the layer holds, in one place: resetting it resets the layer.
struct Layer {
  std::string programName = "program";
  X11State x11;
  std::vector<std::unique_ptr<WindowClass>> classes;
  ATOM nextAtom = 0xC000;
  std::vector<HWND> windows; // every live window
  Queues queue;
  KeyboardState keyboard;
  MenuTracker *menu = nullptr; // the menu whose modal loop runs, if any
  std::vector<HDC> liveDCs;    // handed out by GetDC and not yet released
  std::vector<HDC> paintDCs;   // handed out by BeginPaint, until EndPaint
  GLState gl;
  Figures figures;
  Traces traces;
};

extern Layer layer;

// display.cpp
bool OpenLayerDisplay(); // opens the display once; false when there is none
// Collects the X errors of the requests made while it lives, for calls that may fail (a
// context the server refuses, a window gone meanwhile), instead of reporting them.
struct ErrorTrap {
  ErrorTrap();
  ~ErrorTrap(); // waits for the answers of the requests made under it
  ErrorTrap(const ErrorTrap &) = delete;
  ErrorTrap &operator=(const ErrorTrap &) = delete;
  bool Failed(); // whether one of them failed, once they are answered
  unsigned long firstSerial = 0;
  bool failed = false;
  ErrorTrap *outer; // the trap in force before this one
};
// The 32-bit items (CARDINAL, ATOM, WINDOW...) of a window's property of this type, at most
// so many; none when it is unset or of another type or format.
std::vector<long> ReadProperty(::Window xid, Atom property, Atom type, long most);
// Sends a client message about a window to the root, as the window manager is asked things.
void SendToRoot(::Window about, Atom type, long l0 = 0, long l1 = 0, long l2 = 0, long l3 = 0,
                long l4 = 0);
bool WindowManagerRunning();
void ResetLayer(); // destroys every window and class and closes the display
// Titles, class, input, protocols, process and type of a top-level window.
void SetTopLevelProperties(::Window xid, const std::string &caption, const std::string &className,
                           Atom windowType, XSizeHints *size);
void AnswerPing(const XClientMessageEvent &ping); // _NET_WM_PING goes back to the root
XftFont *UIFont();                                // the font of menus and message boxes
unsigned long PixelFor(COLORREF color, Visual *visual, Colormap colormap);
int TextWidth(XftFont *font, const std::string &text);
void DrawTextOn(Drawable drawable, Visual *visual, Colormap colormap, XftFont *font, COLORREF color,
                int x, int baseline, const std::string &text, Region clip = nullptr);

// class.cpp
const WindowClass *FindWindowClass(LPCSTR name);
// One of the layer's own classes, registered the first time it is asked for.
const WindowClass *LayerClass(const char *name, WNDPROC proc, UINT style, HBRUSH background);

// window.cpp
HWND WindowFromXid(::Window xid);
bool IsLiveWindow(HWND window);
LRESULT CallWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void SetMinimized(HWND window, bool minimized);
void CreateClientSurface(HWND window, Visual *visual, int depth); // anew, hidden
void ResizeClient(HWND window, int width, int height);            // after the frame changed
// The owner is painted while windows of CS_SAVEBITS classes cover it: what they saved is
// out of date, and what they uncover is to be painted anew when they go.
void DiscardSavedUnder(HWND owner);
HWND FocusedWindow();             // the layer's window that has the input focus, if any
void ActivateWindow(HWND window); // asks for the input focus as a window being shown does
// Gives the focus back to a window after another of the layer's has gone, where no window
// manager would, and waits until the server has done everything asked of it so far.
void ReturnFocus(HWND window);
// Moves a hidden top-level window so that it, with the window manager's frame around it,
// sits in the middle of another window on screen, or of the screen.
void CentreWindow(HWND window, HWND over);

// paint.cpp
// Fills a rectangle of the client area in a colour, within what the DC may touch.
void FillWithColor(HDC dc, const RECT &rect, COLORREF color);
// Draws a line of text in the UI font with its baseline at y, within what the DC may touch.
void DrawTextLine(HDC dc, int x, int baseline, COLORREF color, const std::string &text);
void InvalidateClient(HWND window, int x, int y, int width, int height, bool erase);
void ClearUpdateRegion(HWND window);
bool HasUpdate(HWND window);
COLORREF BrushColor(HBRUSH brush);
void MergeQueuedExposures(HWND window); // takes in what the server has exposed so far
// Erases the background of what waits to be painted at once, as showing and growing do;
// the paint that follows erases it again.
void EraseNow(HWND window);

// external.cpp
// The request a client message to the frame carries, read without asking the X server;
// nothing for what is dropped unanswered (another format, type or window, a refused post).
std::optional<ExternalRequest> DecodeExternalMessage(const XClientMessageEvent &event,
                                                     ::Window frame);
// Carries out another program's request to a window, or answers that it went (null).
void OnExternalMessage(HWND window, const XClientMessageEvent &event);

// queue.cpp
bool PostToQueue(std::deque<QueuedMessage> &queue, HWND window, UINT message, WPARAM wParam,
                 LPARAM lParam, char character = 0);
// Puts input taken from the queue back at its head, for the window it is for.
void PutBackInput(const MSG &msg);
// Queues keyboard or mouse input, with where the pointer was and when, as Win32's input has.
void QueueInput(HWND window, UINT message, WPARAM wParam, LPARAM lParam, POINT point, DWORD time,
                char character = 0);
// Takes the next X event when one is available. Events are always taken as they come, so
// that what other programs send never piles up in Xlib's queue: a post that finds the queue
// full is refused then, as PostMessageA refuses it on Windows.
bool TakeXEvent(XEvent *event);
void ProcessXEvents();              // handles every X event already available
bool WaitForXEvents(int timeoutMs); // false on timeout; -1 waits for ever
// Waits for events that are not in Xlib's queue yet, for a wait that leaves those that are.
bool WaitForNewXEvents(int timeoutMs);

// events.cpp
void HandleXEvent(XEvent &event);
long ReadWmState(HWND window); // the ICCCM WM_STATE: 0 withdrawn, 1 normal, 3 iconic; -1 unset

// menu.cpp
void DrawMenuBarStrip(HWND window); // with the title of its open menu lit
void TrackMenuBar(HWND window, bool byKeyboard, POINT screenPoint, char character);
void CancelMenu(HWND window); // ends the menu tracked for the window, if any
// Tells a window whose menu is tracked to cancel its modes, as one minimised, deactivated or
// disabled is told; its default processing ends the menu.
void EndMenuOf(HWND window);
void ForgetMenuWindow(HWND window); // a window the menu may use is being destroyed

// pixelformat.cpp
bool GLAvailable(); // the display has GLX
// The 1-based index of the format closest to the descriptor, 0 when there is none.
int ChooseFromFormats(const std::vector<PixelFormat> &formats, const PIXELFORMATDESCRIPTOR &wanted);
bool IsLiveDC(HDC dc);

// resource.cpp
const BYTE *FindResourceData(HINSTANCE instance, WORD type, WORD name, std::size_t *size);
HMENU ParseMenuTemplate(const BYTE *data, std::size_t size);
void FreeMenuObject(HMENU menu); // the menu and all its pop-ups

} // namespace winapi
