// What a backend tells the core of its windows, and all it may read of them: the other
// direction of the seam from backend.h. The core keeps each window's state; a backend reports
// what its windowing system did, and each report goes through the core's own path (the queue,
// the window's size and update region, its default processing). A report changes the window's
// state at once but runs no window procedure: what the procedure is to hear runs once the
// backend has returned to the core, so a procedure that opens a modal loop or destroys a
// window never re-enters the backend from inside its own event handling.
#pragma once

#include <windows.h>

#include "backend.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct pollfd;

namespace winapi {

// What a backend reads of the core's windows.

Backend *BackendInUse(); // the one the core opened; null before it has one
bool IsLiveWindow(HWND window);
const std::vector<HWND> &Windows();                   // every live window, oldest first
std::unique_ptr<NativeWindow> &NativeOf(HWND window); // the backend's side, which it makes
SIZE ClientSize(HWND window);                         // when not minimised
int MenuBarHeight(HWND window); // of the strip the layer draws above the client area
DWORD StyleOf(HWND window);
DWORD ExStyleOf(HWND window);
HWND OwnerOf(HWND window); // of a pop-up window
const std::string &CaptionOf(HWND window);
// Whether a window is left to itself by the window manager: a pop-up without a caption,
// such as a menu.
bool Unmanaged(DWORD style);
// Whether the pointer shows the arrow over a window's client area: its class has a cursor.
bool ArrowOverClient(HWND window);
// Whether what the window covers of its owner is kept while it shows, as for menus.
bool SavesBits(HWND window);
// The application id or class the window system groups a window's windows by: the class the
// program registered, or the program's name for the layer's own windows, which belong to it.
const std::string &AppIdOf(HWND window);
// The size, menu bar strip included, that a window not resizable keeps as both its least and
// its most; none for a resizable one.
std::optional<SIZE> FixedOutline(HWND window);
const std::string &ProgramName(); // as lines on stderr start

bool IsShown(HWND window); // shown in the Win32 sense
bool IsMinimized(HWND window);
// The window system minimised the window itself, and the procedure is yet to hear or is hearing
// of it: the window system is not asked to minimise it again.
bool IsMinimizeTold(HWND window);
bool IsMaximized(HWND window);
bool IsMapAsked(HWND window); // the window system was asked to show it
bool IsOnScreen(HWND window); // as the backend last reported
bool IsEnabled(HWND window);  // takes input
bool IsGoing(HWND window);    // being destroyed
bool HoldsFocus(HWND window); // as the backend last reported

const PixelFormat &PixelFormatOf(HWND window); // once it has one
void *CurrentContext();                        // the backend's, of the thread's current one
bool ContextCurrentOn(HWND window);            // the thread's current context draws to the window

// What a backend reports of its windows.

// A key going down or up, as the window system reports it.
struct KeyEvent {
  bool press;
  std::uint32_t keysym; // X11's key symbol, which xkbcommon shares, of the key's first level
  unsigned keycode;     // X11's key code: the kernel's plus 8
  bool alt, control;    // held as it went
  POINT point;          // where the pointer was, on the screen
  DWORD time;
  char character; // what it types, when it goes down and types one
  // The key symbol's name (XKeysymToString's, xkbcommon's), for screen readers, while the
  // report is made; may be empty.
  const char *name = "";
  unsigned modifiers = 0; // X11's mask of the modifiers held: Shift 1, Control 4, Alt 8...
};

// How a configure leaves the window: maximised, neither, or as it was.
enum class Shape { kAsBefore, kNormal, kMaximized };

// The window system was asked to show the window, or no longer is.
void ReportMapAsked(HWND window, bool asked);
// Some of the window is on screen, or none of it; nothing else follows.
void ReportOnScreen(HWND window, bool some);
// The window system took the window off the screen: nothing of it shows, and it holds no grab.
void ReportUnmapped(HWND window);
// The window system shows some of the window again, after none of it: all of it is to be
// painted, and the bar drawn.
void ReportShownAgain(HWND window);
// The window system keeps the client area at this size, as it rounds it to its own pixels,
// telling nobody.
void ReportRoundedSize(HWND window, int width, int height);
// The window system gave the client area a size before it first showed, telling nobody;
// true when it changed.
bool ReportFirstSize(HWND window, int width, int height);
// The client area got a new size from the window system: strips uncovered are to be painted,
// and the procedure hears of it.
void ReportResized(HWND window, int width, int height);
// The window system or the user sized the client area, or maximised or restored the window:
// strips uncovered are to be painted, the bar drawn anew, and the procedure hears of it.
void ReportConfigured(HWND window, int width, int height, Shape shape = Shape::kAsBefore);
// The window manager iconified the window, or the user minimised it with the frame's button:
// the system command goes to the window as soon as the core has control, or is posted for the
// loop to take.
void ReportMinimized(HWND window);
void ReportMinimizeClicked(HWND window);
// A window minimised, or about to be as the window system minimised it, is back on screen, or in
// use: the system command restores it.
void ReportRestored(HWND window);
void ReportFocus(HWND window, bool focused); // the window took or lost the input focus
// Queues WM_KEYDOWN, WM_SYSKEYDOWN or their key-up forms for a key of the window with the
// focus; a disabled window takes none.
void ReportKey(HWND window, const KeyEvent &key);
// Queues a mouse message, folding a move into a move still waiting; a button ends a lone
// Alt, and a disabled window takes none.
void ReportPointer(HWND window, UINT message, WPARAM wParam, LPARAM lParam, POINT point,
                   DWORD time);
void ReportCloseRequest(HWND window); // the frame's close button, or the desktop's way
// A part of the client area was exposed: it is to be painted.
void ReportExposed(HWND window, int x, int y, int width, int height);
void ReportBarExposed(HWND window); // the menu bar strip is drawn anew
// The window's menu can go on no more (its pop-up was closed, or placed at an old scale).
void ReportMenuEnds(HWND window);
// Another client destroyed the window: it goes as if destroyed by the program.
void ReportDestroyed(HWND window);
// A post or a send from another program: queued, or run once control is back in the core and
// answered with its result. A send to no window, or of a message the layer does not take, or
// to a window gone before then, is answered in its turn as not run.
bool ReportPostFromElsewhere(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void ReportSendFromElsewhere(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                             std::function<void(LRESULT result, bool ran)> answer);
// The display went away under the process: one line says which, and the process ends.
[[noreturn]] void ReportDisplayLost(const char *system);
// Ends the program as one whose window cannot be made ends, with one line saying why.
[[noreturn]] void CannotMakeWindow(int error);
// A window the window system cannot show for want of descriptors or memory: a message box is
// given up (its MessageBoxA returns 0), a top-level window ends the program as one that cannot
// be made, and a pop-up stays hidden.
void CannotShow(HWND window, int error);
bool OutOfDescriptors(); // the process cannot open one more descriptor now

// Whether the layer takes a message from other programs: WM_USER and WM_COMMAND only, on
// either transport.
bool AcceptedFromOutside(UINT message);
// The channel that offers windows to other programs where the window system shows them none.
void OfferOnChannel(HWND window);
const std::vector<pollfd> &ChannelDescriptors(); // what its waits poll beside the display's

// What the backends' waits poll with their display's connection: readable once an ending
// signal came; -1 when the signals are not caught.
int EndingSignalDescriptor();
// Polls a wait's descriptors (the display's first) until one is readable or the time is up
// (-1: for ever), through the signals that interrupt it, and gives poll's result. The pump's
// wait also polls what the core watches (the ending signals' pipe, the channel's peers, the
// accessibility bus), within the core's own timeouts.
int PollDescriptors(std::vector<pollfd> &watched, int timeoutMs, bool pump);

} // namespace winapi
