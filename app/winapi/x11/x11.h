// The X11 backend: the layer's windows, events, drawing and OpenGL over Xlib, Xft and GLX.
// Its state is one X11State, held by the backend object while it is the one in use.
#pragma once

#include "fonts.h"
#include "backend.h"
#include "reports.h"

#include <X11/Xft/Xft.h>
// After Xft's header, whose declarations its macros would rename.
#include "x11/libraries.h"

#include <optional>
#include <unordered_map>

namespace winapi::x11 {

struct Atoms {
  Atom WM_PROTOCOLS, WM_DELETE_WINDOW, WM_STATE, WM_CHANGE_STATE, UTF8_STRING, _NET_WM_NAME,
      _NET_WM_PID, _NET_WM_PING, _NET_WM_STATE, _NET_WM_STATE_MAXIMIZED_VERT,
      _NET_WM_STATE_MAXIMIZED_HORZ, _NET_WM_STATE_HIDDEN, _NET_WM_WINDOW_TYPE,
      _NET_WM_WINDOW_TYPE_NORMAL, _NET_WM_WINDOW_TYPE_DIALOG, _NET_WM_WINDOW_TYPE_DROPDOWN_MENU,
      _NET_SUPPORTING_WM_CHECK, _NET_ACTIVE_WINDOW, _NET_FRAME_EXTENTS, _NET_REQUEST_FRAME_EXTENTS,
      _NET_WORKAREA, _NET_CURRENT_DESKTOP, _MOTIF_WM_HINTS, _WINAPI_MESSAGE, _WINAPI_REPLY;
};

struct ErrorTrap;

// The font of menus and message boxes: an Xft font, else a core font (else none at all).
struct UIFont {
  XftFont *xft = nullptr;
  XFontStruct *core = nullptr;
};

// The functions of Xft the backend calls; fontconfig's and FreeType's are the layer's own
// (fonts.h), loaded on the same thread just before.
#define WINAPI_XFT_FUNCTIONS(F)                                                                    \
  F(XftDefaultSubstitute)                                                                          \
  F(XftFontOpenPattern)                                                                            \
  F(XftFontClose)                                                                                  \
  F(XftTextExtentsUtf8)                                                                            \
  F(XftDrawCreate)                                                                                 \
  F(XftDrawDestroy)                                                                                \
  F(XftDrawSetClipRectangles)                                                                      \
  F(XftDrawStringUtf8)                                                                             \
  F(XftColorAllocValue)                                                                            \
  F(XftColorFree)

// Xft's functions, looked up once it is loaded.
struct XftFunctions {
#define WINAPI_XFT_FUNCTION(name) decltype(&::name) name = nullptr;
  WINAPI_XFT_FUNCTIONS(WINAPI_XFT_FUNCTION)
#undef WINAPI_XFT_FUNCTION
};

// The connection and what comes with it: the screen, the atoms, the error trap in force, the X
// windows of the layer's windows, GLX, and the UI font with the thread that loads the font
// stack while the rest of start-up goes on.
struct X11State {
  Display *display = nullptr;
  int screen = 0;
  ::Window root = 0;
  int screenWidth = 0, screenHeight = 0;
  double dpi = 96.0;
  Atoms atoms{};
  Atom managerSelection = 0; // the screen's WM_Sn, once looked up
  ErrorTrap *trap = nullptr;
  std::vector<XErrorEvent> unreported; // errors no trap took, not reported yet
  // The requests, first exclusive and last inclusive, that were made after another client
  // destroyed one of the layer's windows and before the layer took that in: errors of
  // theirs are expected.
  std::vector<std::pair<unsigned long, unsigned long>> requestsOnGoneWindows;
  std::unordered_map<::Window, HWND> windowsByXid; // frame and client ids
  int glx = 0;                                     // 0 not looked at, 1 there, -1 not
  std::optional<XftFunctions> xft; // none when Xft or the font libraries are not installed
  FontLoader fontLoader; // after what its thread fills in, so that it is joined before that goes
  UIFont uiFont;
  bool uiFontChosen = false;
  Cursor arrow = 0;           // the cursor theme's arrow, made when the thread first sleeps
  bool arrowsPending = false; // some windows wait for it
  // When the pointer last left one of the layer's windows that showed the arrow.
  Time leftArrowAt = CurrentTime;
  // The requests, first and last inclusive, that hid or destroyed windows of the layer's that
  // show the arrow: where the pointer was over one, it keeps the arrow.
  std::vector<std::pair<unsigned long, unsigned long>> arrowsGone;
};

// What the backend keeps of a window: its X windows, how they are drawn, what the window
// manager did, and what a CS_SAVEBITS window covers.
struct X11Window : NativeWindow {
  ::Window frame = 0;  // top-level X window: menu bar strip and client area
  ::Window client = 0; // child X window that is the client area
  Visual *visual = nullptr;
  int depth = 0;
  Colormap colormap = 0;
  GC gc = nullptr;
  bool inManagersFrame = false;              // the frame is reparented into another client's window
  unsigned long goneFrom = 0;                // the request after which another client destroyed it
  bool activateWhenShown = false;            // asked to take the focus before the server showed it
  int restoredWidth = 0, restoredHeight = 0; // client size before maximising without a manager
  GLXWindow glxWindow = 0;                   // what OpenGL draws the client area through
  XImage *savedUnder = nullptr;              // what a CS_SAVEBITS window covers of its owner
  int savedX = 0, savedY = 0;
  unsigned long hiddenFrom = 0; // the first request of the last hiding of the frame
  // The exposures of the client area that requests in this range caused inside this rectangle,
  // where the saved pixels of a window that covered it were put back: they need no repaint.
  unsigned long restoredFrom = 0, restoredTo = 0;
  RECT restored{};
  bool arrowOnFrame = false; // the frame, and with it a client area of no cursor, shows the arrow
  bool arrowPending = false; // made before the arrow was: it has no cursor yet
  bool barExposed = false;   // the menu bar strip was drawn for an exposure
};

// The backend of Backend's interface over X11; each operation lives in the file of its concern.
class X11Backend final : public Backend {
public:
  X11State state;

  ~X11Backend() override;

  RECT WorkArea() override;
  int Dpi() override;
  void ReadEvents() override;
  bool WaitForEvents(int timeoutMs) override;
  void Flush() override;

  void CreateNative(HWND window, POINT clientOrigin, bool explicitPosition) override;
  void DestroyNative(HWND window) override;
  bool Show(HWND window, bool activate) override;
  void Hide(HWND window) override;
  void Minimize(HWND window) override;
  void Maximize(HWND window, bool maximized) override;
  void ResizeClientArea(HWND window) override;
  POINT ScreenOrigin(HWND window) override;
  std::string AccessibilityBus() override;
  void Activate(HWND window) override;
  HWND FocusedWindow() override;
  void ReturnFocus(HWND window) override;
  void Centre(HWND window, HWND over) override;
  bool GrabInput(HWND window) override;
  void ReleaseInput() override;

  void DiscardSavedUnder(HWND window) override;
  bool BarDrawnAfterFrame() override { return true; }
  void SaveUnder(HWND window);    // what the window is about to cover of its owner's client area
  void RestoreUnder(HWND window); // puts that back once the window is gone

  void Fill(HWND window, Part part, const RECT &rect, COLORREF color, const Region *clip) override;
  void Text(HWND window, Part part, int x, int baseline, COLORREF color, const std::string &text,
            const Region *clip) override;
  int TextWidth(const std::string &text) override;
  FontMetrics Font() override;

  bool HasOpenGL() override;
  std::vector<PixelFormat> PixelFormats() override;
  void ReadPixelFormat(const PixelFormat &format, unsigned groups) override;
  void ChannelShifts(const PixelFormat &format, PIXELFORMATDESCRIPTOR &descriptor) override;
  bool UsePixelFormat(HWND window, const PixelFormat &format) override;
  void *CreateContext(const PixelFormat &format) override;
  bool MakeCurrent(HWND window, void *context) override;
  void DestroyContext(void *context) override;
  void Present(HWND window) override;
};

// connection.cpp
X11State &State(); // the X11 backend's, while it is the one in use
// The X11 backend on the display DISPLAY names; null when there is none to connect to, or its
// libraries are not installed.
std::unique_ptr<Backend> Open();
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
// Reports the errors kept, but for those of requests on windows another client destroyed;
// once the events before them are handled, so that such a destruction is known.
void ReportErrors();
// Titles, class, input, protocols, process and type of a top-level window.
void SetTopLevelProperties(::Window xid, const std::string &caption, const std::string &className,
                           Atom windowType, XSizeHints *size);
void AnswerPing(const XClientMessageEvent &ping); // _NET_WM_PING goes back to the root

// windows.cpp
X11Window &Of(HWND window); // the backend's side of a window
::Window Frame(HWND window);
::Window Client(HWND window);
HWND WindowFromXid(::Window xid);
void CreateClientSurface(HWND window, Visual *visual, int depth); // anew, hidden
long ReadWmState(HWND window); // the ICCCM WM_STATE: 0 withdrawn, 1 normal, 3 iconic; -1 unset
// Takes in what the server has exposed of the client area so far.
void MergeQueuedExposures(HWND window);
// An exposure of the client area into its update region, unless it only uncovered pixels
// that were put back.
void TakeExposure(HWND window, const XExposeEvent &event);
// Shows the arrow over the frame (and a client area without a cursor of its own) or not.
void ShowArrowOnFrame(HWND window, bool shown);
// Notes that the requests from this one to the last made hid or destroyed a window.
void NoteArrowGone(HWND window, unsigned long first);
// Gives the windows made before the arrow was the cursor they show.
void GiveArrows();

// events.cpp
// Takes the next X event when one is available. Events are always taken as they come, so
// that what other programs send never piles up in Xlib's queue: a post that finds the queue
// full is refused then, as PostMessageA refuses it on Windows.
bool TakeXEvent(XEvent *event);
void ProcessXEvents(); // handles every X event already available
void HandleXEvent(XEvent &event);
bool WaitForXEvents(int timeoutMs); // false on timeout; -1 waits for ever
// Waits for events that are not in Xlib's queue yet, for a wait that leaves those that are;
// the pump's wait watches the core's descriptors too (the ending signals', the channel's, the
// accessibility bus), within its bound: true when one of them is readable.
bool WaitForNewXEvents(int timeoutMs, bool pump = false);

// glx.cpp
// NOTE: Mesa's GLX reads a window's size when a context is bound to it and after each swap,
// not at glViewport, so a frame drawn after a resize and before the next swap (the first one
// after the window manager sized a new window, above all) would be drawn at the old size. A
// drawable made anew reads the size again: after its client area was resized or replaced,
// the window's GLX drawable is made anew, and a context current on it bound to the new one.
void RenewDrawable(HWND window, bool rebind);

// drawing.cpp
unsigned long PixelFor(COLORREF color, Visual *visual, Colormap colormap);

// font.cpp
// The dots per inch the desktop sizes text for: its Xft.dpi resource, else 96.
double ReadDpi(Display *display);
const UIFont &TheUIFont(); // chosen when first asked for
void CloseUIFont(X11State &state);
std::string Latin1(const std::string &utf8); // what a core font shows of UTF-8 text

// fontstack.cpp
// Loads the font libraries and Xft on a thread of their own, once. The backend starts it once
// the GL driver is loaded: loading both at the same time, on two threads, was seen to slow the
// first frame.
void StartLoadingFonts(X11State &state);
// Xft's functions, once the thread has loaded them and the font libraries; null when it could
// not load them all.
const XftFunctions *Xft();

// requests.cpp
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
// The request a client message to the frame carries, read without asking the X server;
// nothing for what is dropped unanswered (another format, type or window, a refused post).
std::optional<ExternalRequest> DecodeExternalMessage(const XClientMessageEvent &event,
                                                     ::Window frame);
// Carries out another program's request to a window, or answers that it went (null).
void OnExternalMessage(HWND window, const XClientMessageEvent &event);

} // namespace winapi::x11
