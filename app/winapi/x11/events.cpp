// X events turned into what Win32 does with them: messages, sizes, paints; one handler for
// each kind of event, and the taking of events and the waiting for them.
#include "x11/x11.h"

#include <X11/Xatom.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <poll.h>

namespace winapi::x11 {

// Queues the key messages of a key event.
static void OnKey(HWND window, XKeyEvent &event) {
  KeyEvent key{event.type == KeyPress,
               static_cast<std::uint32_t>(XLookupKeysym(&event, 0)),
               event.keycode,
               (event.state & Mod1Mask) != 0,
               (event.state & ControlMask) != 0,
               {event.x_root, event.y_root},
               static_cast<DWORD>(event.time),
               0};
  key.modifiers = event.state & 0xff;
  if (const char *name = XKeysymToString(key.keysym))
    key.name = name;
  if (key.press) {
    char text[8];
    KeySym ignored;
    if (XLookupString(&event, text, sizeof text, &ignored, nullptr) == 1)
      key.character = text[0];
  }
  ReportKey(window, key);
}

// Win32's mouse-key flags for an X button and modifier state.
static WPARAM MouseKeys(unsigned state) {
  WPARAM keys = 0;
  if (state & Button1Mask)
    keys |= MK_LBUTTON;
  if (state & Button2Mask)
    keys |= MK_MBUTTON;
  if (state & Button3Mask)
    keys |= MK_RBUTTON;
  if (state & ShiftMask)
    keys |= MK_SHIFT;
  if (state & ControlMask)
    keys |= MK_CONTROL;
  return keys;
}

// The X button of an event as a Win32 button, 0 to 2 (left, middle, right), or -1.
static int ButtonIndex(unsigned button) {
  return button >= 1 && button <= 3 ? static_cast<int>(button) - 1 : -1;
}

// A button or motion on the client area becomes a client mouse message.
static void OnClientPointer(HWND window, XEvent &event) {
  if (event.type == MotionNotify) {
    const XMotionEvent &motion = event.xmotion;
    ReportPointer(window, WM_MOUSEMOVE, MouseKeys(motion.state), MAKELPARAM(motion.x, motion.y),
                  {motion.x_root, motion.y_root}, static_cast<DWORD>(motion.time));
    return;
  }
  static const UINT downs[] = {WM_LBUTTONDOWN, WM_MBUTTONDOWN, WM_RBUTTONDOWN};
  const XButtonEvent &button = event.xbutton;
  int index = ButtonIndex(button.button);
  if (index < 0)
    return;
  UINT message = downs[index] + (event.type == ButtonRelease ? 1 : 0);
  ReportPointer(window, message, MouseKeys(button.state), MAKELPARAM(button.x, button.y),
                {button.x_root, button.y_root}, static_cast<DWORD>(button.time));
}

// A button or motion on the frame becomes a non-client mouse message: on the menu bar
// strip, or anywhere else while the window holds the pointer.
static void OnFramePointer(HWND window, XEvent &event) {
  bool motion = event.type == MotionNotify;
  int x = motion ? event.xmotion.x : event.xbutton.x;
  int y = motion ? event.xmotion.y : event.xbutton.y;
  POINT point{motion ? event.xmotion.x_root : event.xbutton.x_root,
              motion ? event.xmotion.y_root : event.xbutton.y_root};
  Time time = motion ? event.xmotion.time : event.xbutton.time;
  bool onBar = y >= 0 && y < MenuBarHeight(window) && x >= 0 && x < ClientSize(window).cx;
  WPARAM hit = onBar ? HTMENU : HTNOWHERE;
  LPARAM where = MAKELPARAM(point.x, point.y);
  if (motion) {
    ReportPointer(window, WM_NCMOUSEMOVE, hit, where, point, static_cast<DWORD>(time));
    return;
  }
  static const UINT downs[] = {WM_NCLBUTTONDOWN, WM_NCMBUTTONDOWN, WM_NCRBUTTONDOWN};
  int index = ButtonIndex(event.xbutton.button);
  if (index < 0)
    return;
  ReportPointer(window, downs[index] + (event.type == ButtonRelease ? 1 : 0), hit, where, point,
                static_cast<DWORD>(time));
}

// Whether the pointer came from one of the layer's windows showing the arrow: it left one at
// the same moment, or one went from under it. Requests older than the event's can cause no
// later events, and are forgotten.
static bool CameFromArrow(const XCrossingEvent &event) {
  auto &gone = State().arrowsGone;
  std::erase_if(gone, [&](const auto &requests) { return requests.second < event.serial; });
  if (event.time == State().leftArrowAt)
    return true;
  return std::any_of(gone.begin(), gone.end(),
                     [&](const auto &requests) { return requests.first <= event.serial; });
}

// The pointer crossed a frame. Over the menu bar strip it shows the arrow; over a client area
// whose class has no cursor it keeps the shape it came with, as on Windows: the arrow when it
// came from the bar or another window of the layer's, whatever the window it came from showed
// (the parent's, to the server) when it came from outside.
static void OnCrossing(HWND window, XCrossingEvent &event) {
  bool inClient = event.detail == NotifyVirtual || event.detail == NotifyNonlinearVirtual;
  if (event.type == LeaveNotify) {
    bool arrow = Of(window).arrowOnFrame || (inClient && ArrowOverClient(window));
    if (event.detail != NotifyInferior && event.mode == NotifyNormal)
      State().leftArrowAt = arrow ? event.time : CurrentTime;
    return;
  }
  if (!inClient)
    ShowArrowOnFrame(window, true);
  else if (!ArrowOverClient(window) && event.mode == NotifyNormal && !CameFromArrow(event))
    ShowArrowOnFrame(window, false);
}

// The frame gained or lost the input focus. A grab (the menu's own, say) moves no focus.
static void OnFocus(HWND window, XFocusChangeEvent &event) {
  if (event.window != Frame(window) || event.mode == NotifyGrab || event.mode == NotifyUngrab ||
      event.detail == NotifyInferior || event.detail == NotifyPointer)
    return;
  ReportFocus(window, event.type == FocusIn);
}

// An exposed part of the client area joins the update region; the bar redraws itself.
static void OnExpose(HWND window, XExposeEvent &event) {
  if (event.window == Client(window))
    TakeExposure(window, event);
  else if (event.count == 0) {
    Of(window).barExposed = true;
    ReportBarExposed(window);
  }
}

// Some of the window came on screen, or all of it went out of sight. Coming back, what it
// showed before is gone, so all of it is repainted; nothing is painted while none of it shows.
static void OnVisibility(HWND window, XVisibilityEvent &event) {
  bool showing = event.state != VisibilityFullyObscured;
  if (event.window != Client(window) || showing == IsOnScreen(window))
    return;
  ReportOnScreen(window, showing);
  if (!showing)
    return;
  ReportShownAgain(window);
  MergeQueuedExposures(window);
  if (Of(window).activateWhenShown)
    BackendInUse()->Activate(window);
}

// A new frame size from the window manager or the user resizes the client area.
static void OnConfigure(HWND window, XConfigureEvent &event) {
  if (event.window != Frame(window))
    return;
  ReportConfigured(window, event.width, event.height - MenuBarHeight(window));
}

// Whether _NET_WM_STATE holds both maximised states.
static bool ReadMaximized(HWND window) {
  int found = 0;
  for (long state : ReadProperty(Frame(window), State().atoms._NET_WM_STATE, XA_ATOM, 32))
    found += static_cast<Atom>(state) == State().atoms._NET_WM_STATE_MAXIMIZED_VERT ||
             static_cast<Atom>(state) == State().atoms._NET_WM_STATE_MAXIMIZED_HORZ;
  return found == 2;
}

// Whether a window manager holds the screen's WM_Sn selection, as the ICCCM has it do.
static bool ManagerOwnsScreen() {
  X11State &state = State();
  if (!state.managerSelection) {
    std::string name = "WM_S" + std::to_string(state.screen);
    state.managerSelection = XInternAtom(state.display, name.c_str(), False);
  }
  return XGetSelectionOwner(state.display, state.managerSelection) != 0;
}

// Whether the frame itself is mapped now, whether or not an ancestor hides it.
static bool FrameMapped(HWND window) {
  ErrorTrap trap; // the frame may have gone meanwhile
  XWindowAttributes attributes;
  return XGetWindowAttributes(State().display, Frame(window), &attributes) &&
         attributes.map_state != IsUnmapped;
}

// Takes in an iconifying or restoring by the window manager, from its WM_STATE together with
// the frame's map state: a manager unmaps the window it iconifies and maps the one it
// restores, so a WM_STATE another client writes over a window on screen changes nothing.
static void FollowManager(HWND window) {
  if (!IsShown(window) || !Frame(window) || Unmanaged(StyleOf(window)))
    return;
  long state = ReadWmState(window);
  bool mapped = FrameMapped(window);
  bool minimized = IsMinimized(window) || IsMinimizeTold(window);
  if (!minimized && state == IconicState && !mapped && ManagerOwnsScreen()) {
    ReportMinimized(window);
  } else if (minimized && IsMapAsked(window) && mapped && state != IconicState) {
    // A minimised window back on screen paints again.
    ReportRestored(window);
  }
}

// The window manager iconified, restored or maximised the window.
static void OnProperty(HWND window, XPropertyEvent &event) {
  if (event.window != Frame(window) || !IsShown(window))
    return;
  if (event.atom == State().atoms.WM_STATE) {
    FollowManager(window);
  } else if (event.atom == State().atoms._NET_WM_STATE && !IsMinimized(window)) {
    SIZE client = ClientSize(window);
    ReportConfigured(window, client.cx, client.cy,
                     ReadMaximized(window) ? Shape::kMaximized : Shape::kNormal);
  }
}

// The window manager's close request and ping, and messages from other programs.
static void OnClientMessage(HWND window, XClientMessageEvent &event) {
  if (event.message_type == State().atoms._WINAPI_MESSAGE) {
    OnExternalMessage(window, event);
    return;
  }
  if (event.message_type != State().atoms.WM_PROTOCOLS || event.format != 32)
    return;
  Atom protocol = static_cast<Atom>(event.data.l[0]);
  if (protocol == State().atoms.WM_DELETE_WINDOW) {
    ReportCloseRequest(window);
  } else if (protocol == State().atoms._NET_WM_PING) {
    AnswerPing(event);
  }
}

// How long a window destroyed with the window manager's frame around it waits for the
// connection to go: a desktop that ends (weston's) takes its frames, and so its clients'
// windows, away just before its X server goes.
constexpr auto kLossAfterFrameGrace = std::chrono::seconds(1);

// Waits until the connection breaks, which ends the process as a lost display, or until the
// time is up with the server still answering.
static void AwaitLoss(std::chrono::steady_clock::duration grace) {
  Display *display = State().display;
  auto end = std::chrono::steady_clock::now() + grace;
  while (true) {
    // Reading what came, and the answer to a request, finds a closed connection.
    XSync(display, False);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return;
    pollfd connection{ConnectionNumber(display), POLLIN, 0};
    int ready = poll(&connection, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR)
      return;
  }
}

// Another client destroyed the window's X window, or only its client area's: the window goes
// as if destroyed here, unless the display is lost with it.
static void OnDestroyed(HWND window, XDestroyWindowEvent &event) {
  X11Window &native = Of(window);
  if ((event.window != native.frame && event.window != native.client) || IsGoing(window))
    return;
  X11State &state = State();
  if (native.inManagersFrame)
    AwaitLoss(kLossAfterFrameGrace);
  state.windowsByXid.erase(native.frame);
  state.windowsByXid.erase(native.client);
  if (event.window == native.frame)
    native.frame = 0;
  native.client = 0;
  native.goneFrom = event.serial;
  ReportDestroyed(window);
  state.requestsOnGoneWindows.emplace_back(event.serial, NextRequest(state.display) - 1);
}

void HandleXEvent(XEvent &event) {
  if (event.type == MappingNotify) {
    XRefreshKeyboardMapping(&event.xmapping);
    return;
  }
  HWND window = WindowFromXid(event.xany.window);
  if (!window) {
    if (event.type == ClientMessage && event.xclient.message_type == State().atoms._WINAPI_MESSAGE)
      OnExternalMessage(nullptr, event.xclient); // for a window that went
    return;
  }
  bool onClient = event.xany.window == Client(window);
  switch (event.type) {
  case Expose:
    OnExpose(window, event.xexpose);
    break;
  case VisibilityNotify:
    OnVisibility(window, event.xvisibility);
    break;
  case UnmapNotify:
    if (event.xunmap.window == Frame(window)) {
      ReportUnmapped(window);
      FollowManager(window);
    }
    break;
  case MapNotify:
    if (event.xmap.window == Frame(window))
      FollowManager(window);
    break;
  case FocusIn:
  case FocusOut:
    OnFocus(window, event.xfocus);
    break;
  case EnterNotify:
  case LeaveNotify:
    if (!onClient)
      OnCrossing(window, event.xcrossing);
    break;
  case ConfigureNotify:
    OnConfigure(window, event.xconfigure);
    break;
  case DestroyNotify:
    OnDestroyed(window, event.xdestroywindow);
    break;
  case ReparentNotify:
    if (event.xreparent.window == Frame(window))
      Of(window).inManagersFrame = event.xreparent.parent != State().root;
    break;
  case PropertyNotify:
    OnProperty(window, event.xproperty);
    break;
  case ClientMessage:
    OnClientMessage(window, event.xclient);
    break;
  case KeyPress:
  case KeyRelease:
    OnKey(window, event.xkey); // a disabled window takes none
    break;
  case ButtonPress:
  case ButtonRelease:
  case MotionNotify:
    if (!IsEnabled(window))
      break; // a disabled window takes no input
    if (onClient)
      OnClientPointer(window, event);
    else
      OnFramePointer(window, event);
    break;
  default:
    break;
  }
}

bool TakeXEvent(XEvent *event) {
  // The connection is read only once Xlib's queue is empty, so that a flood waits in the
  // socket rather than in this process.
  if (!State().display ||
      (!XEventsQueued(State().display, QueuedAlready) && !XPending(State().display)))
    return false;
  XNextEvent(State().display, event);
  return true;
}

void ProcessXEvents() {
  XEvent event;
  while (TakeXEvent(&event))
    HandleXEvent(event);
  // Every error read so far came after events now handled.
  ReportErrors();
}

bool WaitForXEvents(int timeoutMs) {
  if (!State().display)
    return false;
  XFlush(State().display);
  // The pipe an ending signal writes to wakes the wait too.
  return XEventsQueued(State().display, QueuedAlready) || WaitForNewXEvents(timeoutMs, true);
}

bool WaitForNewXEvents(int timeoutMs, bool pump) {
  Display *display = State().display;
  if (!display)
    return false;
  // Sending what is asked may read what the server sent meanwhile into Xlib's queue, where
  // waiting on the connection would not see it.
  int queued = XEventsQueued(display, QueuedAlready);
  XFlush(display);
  if (XEventsQueued(display, QueuedAlready) > queued)
    return true;
  std::vector<pollfd> watched = {{ConnectionNumber(display), POLLIN, 0}};
  int ready = PollDescriptors(watched, timeoutMs, pump);
  if (ready > 0 && !watched[0].revents)
    return true;
  // A broken connection shows as readable; reading it reports the loss.
  return ready > 0 && XEventsQueued(display, QueuedAfterReading) >= 0;
}

void X11Backend::ReadEvents() {
  ProcessXEvents();
}

// Whether every window on screen with a menu bar has had its bar drawn once.
static bool BarsDrawn() {
  for (auto [xid, window] : State().windowsByXid)
    if (xid == Frame(window) && MenuBarHeight(window) > 0 && IsOnScreen(window) &&
        !Of(window).barExposed)
      return false;
  return true;
}

// The cursor theme is loaded once the thread has nothing else to do, after the first frame
// and the menu bar's text.
bool X11Backend::WaitForEvents(int timeoutMs) {
  if (state.arrowsPending && timeoutMs != 0 && BarsDrawn()) {
    if (WaitForXEvents(0))
      return true;
    GiveArrows();
  }
  return WaitForXEvents(timeoutMs);
}

} // namespace winapi::x11
