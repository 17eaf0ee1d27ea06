// The X windows of the layer's windows: a top-level frame holding the menu bar strip and the
// client area's child window; what the window manager is told and asked of them; showing,
// hiding, iconifying and maximising; the focus; what a CS_SAVEBITS window covers.
#include "x11/x11.h"

#include <X11/Xatom.h>
#include <X11/cursorfont.h>

#include <algorithm>
#include <chrono>

namespace winapi::x11 {

X11Window &Of(HWND window) {
  return static_cast<X11Window &>(*NativeOf(window));
}

::Window Frame(HWND window) {
  return Of(window).frame;
}

::Window Client(HWND window) {
  return Of(window).client;
}

HWND WindowFromXid(::Window xid) {
  auto &byXid = State().windowsByXid;
  auto found = byXid.find(xid);
  return found == byXid.end() ? nullptr : found->second;
}

long ReadWmState(HWND window) {
  X11State &state = State();
  auto wmState = ReadProperty(Frame(window), state.atoms.WM_STATE, state.atoms.WM_STATE, 2);
  return wmState.empty() ? -1 : wmState[0];
}

void MergeQueuedExposures(HWND window) {
  Display *display = State().display;
  XSync(display, False);
  XEvent event;
  while (XCheckTypedWindowEvent(display, Client(window), Expose, &event))
    TakeExposure(window, event.xexpose);
}

void TakeExposure(HWND window, const XExposeEvent &event) {
  const X11Window &native = Of(window);
  const RECT &put = native.restored;
  bool restored = event.serial >= native.restoredFrom && event.serial <= native.restoredTo &&
                  event.x >= put.left && event.y >= put.top && event.x + event.width <= put.right &&
                  event.y + event.height <= put.bottom;
  if (!restored)
    ReportExposed(window, event.x, event.y, event.width, event.height);
}

// The arrow of the cursor theme: Xlib loads the theme's "left_ptr" through libXcursor for the
// cursor font's shape, with the theme and size of XCURSOR_THEME and XCURSOR_SIZE or the X
// resources, and the core cursor font's arrow without it.
static Cursor Arrow() {
  X11State &state = State();
  if (!state.arrow)
    state.arrow = XCreateFontCursor(state.display, XC_left_ptr);
  return state.arrow;
}

// The arrow once made; the windows made before it get it when the thread first sleeps.
static Cursor ArrowIfMade(HWND window) {
  Cursor arrow = State().arrow;
  if (!arrow)
    Of(window).arrowPending = State().arrowsPending = true;
  return arrow;
}

void GiveArrows() {
  X11State &state = State();
  state.arrowsPending = false;
  ErrorTrap trap; // another client may have destroyed one meanwhile
  for (auto [xid, window] : state.windowsByXid) {
    X11Window &native = Of(window);
    if (!native.arrowPending)
      continue;
    if (xid == native.frame && native.arrowOnFrame)
      XDefineCursor(state.display, xid, Arrow());
    else if (xid == native.client && ArrowOverClient(window))
      XDefineCursor(state.display, xid, Arrow());
  }
  for (auto [xid, window] : state.windowsByXid)
    Of(window).arrowPending = false;
}

void ShowArrowOnFrame(HWND window, bool shown) {
  X11Window &native = Of(window);
  if (native.arrowOnFrame == shown || !native.frame)
    return;
  native.arrowOnFrame = shown;
  if (shown)
    XDefineCursor(State().display, native.frame, Arrow());
  else
    XUndefineCursor(State().display, native.frame);
}

void NoteArrowGone(HWND window, unsigned long first) {
  auto &gone = State().arrowsGone;
  if (!ArrowOverClient(window))
    return;
  if (gone.size() >= 8)
    gone.erase(gone.begin());
  gone.emplace_back(first, NextRequest(State().display) - 1);
}

// Asks the window manager for only the frame parts and functions the style has, when it
// lacks some: a message box, say, can be moved and closed but not resized.
static void SetMotifHints(HWND window) {
  DWORD style = StyleOf(window);
  constexpr long kFunctions = 1, kDecorations = 2; // which fields are set
  constexpr long kResize = 2, kMove = 4, kMinimize = 8, kMaximize = 16, kClose = 32;
  constexpr long kBorder = 2, kResizeHandles = 4, kTitle = 8, kMenu = 16, kMinimizeButton = 32,
                 kMaximizeButton = 64;
  if ((style & WS_OVERLAPPEDWINDOW) == WS_OVERLAPPEDWINDOW)
    return;
  bool caption = (style & WS_CAPTION) == WS_CAPTION;
  long functions =
      kMove | (style & WS_SYSMENU ? kClose : 0) | (style & WS_THICKFRAME ? kResize : 0) |
      (style & WS_MINIMIZEBOX ? kMinimize : 0) | (style & WS_MAXIMIZEBOX ? kMaximize : 0);
  long decorations = kBorder | (caption ? kTitle : 0) | (style & WS_SYSMENU ? kMenu : 0) |
                     (style & WS_THICKFRAME ? kResizeHandles : 0) |
                     (style & WS_MINIMIZEBOX ? kMinimizeButton : 0) |
                     (style & WS_MAXIMIZEBOX ? kMaximizeButton : 0);
  long hints[5] = {kFunctions | kDecorations, functions, decorations, 0, 0};
  Atom motif = State().atoms._MOTIF_WM_HINTS;
  XChangeProperty(State().display, Frame(window), motif, motif, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char *>(hints), 5);
}

// Sets the titles, class, protocols and size hints the window manager reads.
static void SetWindowManagerProperties(HWND window, bool explicitPosition) {
  X11State &state = State();
  XSizeHints *size = XAllocSizeHints();
  size->flags = PSize | (explicitPosition ? USPosition : 0);
  size->width = ClientSize(window).cx;
  size->height = ClientSize(window).cy + MenuBarHeight(window);
  if (std::optional<SIZE> fixed = FixedOutline(window)) {
    size->flags |= PMinSize | PMaxSize;
    size->min_width = size->max_width = fixed->cx;
    size->min_height = size->max_height = fixed->cy;
  }
  Atom type = (ExStyleOf(window) & WS_EX_DLGMODALFRAME) ? state.atoms._NET_WM_WINDOW_TYPE_DIALOG
              : Unmanaged(StyleOf(window)) ? state.atoms._NET_WM_WINDOW_TYPE_DROPDOWN_MENU
                                           : state.atoms._NET_WM_WINDOW_TYPE_NORMAL;
  SetTopLevelProperties(Frame(window), CaptionOf(window), AppIdOf(window), type, size);
  XFree(size);
  if (OwnerOf(window))
    XSetTransientForHint(state.display, Frame(window), Frame(OwnerOf(window)));
  SetMotifHints(window);
}

// Frees the GC and any colormap of its own the client area was drawn with.
static void FreeClientDrawing(X11Window &native) {
  X11State &state = State();
  XFreeGC(state.display, native.gc);
  if (native.colormap != DefaultColormap(state.display, state.screen))
    XFreeColormap(state.display, native.colormap);
}

void CreateClientSurface(HWND window, Visual *visual, int depth) {
  X11State &state = State();
  X11Window &native = Of(window);
  Display *display = state.display;
  XSetWindowAttributes attributes{};
  unsigned long mask =
      CWBackPixmap | CWBorderPixel | CWBitGravity | CWBackingStore | CWEventMask | CWColormap;
  attributes.background_pixmap = None;
  attributes.bit_gravity = NorthWestGravity;
  attributes.event_mask = StructureNotifyMask | ExposureMask | VisibilityChangeMask |
                          ButtonPressMask | ButtonReleaseMask | PointerMotionMask;
  Colormap colormap = visual == DefaultVisual(display, state.screen)
                          ? DefaultColormap(display, state.screen)
                          : XCreateColormap(display, state.root, visual, AllocNone);
  attributes.colormap = colormap;
  // A client area whose class has a cursor shows the arrow; one without takes the frame's.
  if (ArrowOverClient(window)) {
    attributes.cursor = ArrowIfMade(window);
    mask |= attributes.cursor ? CWCursor : 0;
  }
  ::Window client = XCreateWindow(
      display, native.frame, 0, MenuBarHeight(window), std::max<int>(1, ClientSize(window).cx),
      std::max<int>(1, ClientSize(window).cy), 0, depth, InputOutput, visual, mask, &attributes);
  if (native.client) {
    RenewDrawable(window, false);
    state.windowsByXid.erase(native.client);
    XDestroyWindow(display, native.client);
    FreeClientDrawing(native);
  }
  native.client = client;
  native.visual = visual;
  native.depth = depth;
  native.colormap = colormap;
  native.gc = XCreateGC(display, client, 0, nullptr);
  state.windowsByXid[client] = window;
  XMapWindow(display, client);
}

void X11Backend::CreateNative(HWND window, POINT clientOrigin, bool explicitPosition) {
  NativeOf(window) = std::make_unique<X11Window>();
  X11Window &native = Of(window);
  XSetWindowAttributes attributes{};
  attributes.background_pixmap = None;
  attributes.border_pixel = 0;
  attributes.bit_gravity = NorthWestGravity;
  attributes.override_redirect = Unmanaged(StyleOf(window));
  attributes.event_mask = StructureNotifyMask | PropertyChangeMask | ExposureMask | KeyPressMask |
                          KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                          EnterWindowMask | LeaveWindowMask | FocusChangeMask;
  // The menu bar strip, like every part the layer draws, shows the arrow; making the first
  // one loads the cursor theme, which waits until the first frame is on screen.
  attributes.cursor = ArrowIfMade(window);
  native.arrowOnFrame = true;
  Visual *visual = DefaultVisual(state.display, state.screen);
  int depth = DefaultDepth(state.display, state.screen);
  native.frame = XCreateWindow(state.display, state.root, clientOrigin.x, clientOrigin.y,
                               std::max<int>(1, ClientSize(window).cx),
                               std::max<int>(1, ClientSize(window).cy + MenuBarHeight(window)), 0,
                               depth, InputOutput, visual,
                               CWBackPixmap | CWBorderPixel | CWBitGravity | CWOverrideRedirect |
                                   CWEventMask | (attributes.cursor ? CWCursor : 0),
                               &attributes);
  state.windowsByXid[native.frame] = window;
  CreateClientSurface(window, visual, depth);
  SetWindowManagerProperties(window, explicitPosition);
}

void X11Backend::DestroyNative(HWND window) {
  X11Window &native = Of(window);
  RenewDrawable(window, false);
  state.windowsByXid.erase(native.frame);
  state.windowsByXid.erase(native.client);
  unsigned long first = NextRequest(state.display);
  if (native.frame) // not when another client destroyed it
    XDestroyWindow(state.display, native.frame);
  NoteArrowGone(window, first);
  FreeClientDrawing(native);
  if (native.savedUnder)
    XDestroyImage(native.savedUnder);
  XFlush(state.display);
  // What was asked of a window another client destroyed, until it went here, fails as expected.
  if (native.goneFrom)
    state.requestsOnGoneWindows.emplace_back(native.goneFrom, NextRequest(state.display) - 1);
  NativeOf(window).reset();
}

// Whether an event tells how the server shows a window being mapped: the frame's map and
// size, the client area's visibility and exposures.
static Bool IsShowingEvent(Display *, XEvent *event, XPointer argument) {
  X11Window &native = Of(reinterpret_cast<HWND>(argument));
  switch (event->type) {
  case MapNotify:
    return event->xmap.window == native.frame;
  case ConfigureNotify:
    return event->xconfigure.window == native.frame;
  case VisibilityNotify:
  case Expose:
    return event->xany.window == native.client;
  default:
    return False;
  }
}

// Waits, for at most a while, until the server shows the frame just mapped: it takes the
// size the window manager gave (true when it changed) and what the server exposed, and
// leaves every other event where it is, so nothing else is dispatched meanwhile.
static bool WaitUntilShown(HWND window) {
  bool resized = false;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  bool shown = false;
  while (!shown) {
    XEvent event;
    if (!XCheckIfEvent(State().display, &event, IsShowingEvent,
                       reinterpret_cast<XPointer>(window))) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !WaitForNewXEvents(static_cast<int>(left.count())))
        break;
      continue;
    }
    switch (event.type) {
    case ConfigureNotify: {
      int height = event.xconfigure.height - MenuBarHeight(window);
      resized |= ReportFirstSize(window, event.xconfigure.width, height);
      break;
    }
    case VisibilityNotify:
      ReportOnScreen(window, event.xvisibility.state != VisibilityFullyObscured);
      shown = true;
      break;
    case Expose:
      ReportExposed(window, event.xexpose.x, event.xexpose.y, event.xexpose.width,
                    event.xexpose.height);
      break;
    default:
      break;
    }
  }
  // The exposures of the map follow its visibility; taken now, they join the first paint.
  if (shown)
    MergeQueuedExposures(window);
  return resized;
}

// Maps the frame and waits until it shows, keeping first what it will cover when its class
// asks for that, and activating it when asked to and no window manager would; true when the
// window manager gave it another size.
bool X11Backend::Show(HWND window, bool activate) {
  if (SavesBits(window))
    SaveUnder(window);
  XMapWindow(state.display, Frame(window));
  bool resized = WaitUntilShown(window);
  if (activate && !WindowManagerRunning())
    Activate(window);
  return resized;
}

// Hides the window: unmaps it and tells the window manager it is withdrawn, then puts back
// what it covered.
void X11Backend::Hide(HWND window) {
  if (Frame(window)) {
    Of(window).hiddenFrom = NextRequest(state.display);
    // A window the window manager does not manage has nobody to tell that it was withdrawn.
    if (Unmanaged(StyleOf(window)))
      XUnmapWindow(state.display, Frame(window));
    else
      XWithdrawWindow(state.display, Frame(window), state.screen);
    NoteArrowGone(window, Of(window).hiddenFrom);
    XFlush(state.display);
  }
  if (SavesBits(window))
    RestoreUnder(window);
}

// Iconifies the frame: through the window manager, or by unmapping it without one.
void X11Backend::Minimize(HWND window) {
  X11Window &native = Of(window);
  if (!WindowManagerRunning()) {
    ReportMapAsked(window, false);
    XUnmapWindow(state.display, native.frame);
    return;
  }
  if (!IsMapAsked(window)) {
    XWMHints *hints = XAllocWMHints();
    hints->flags = InputHint | StateHint;
    hints->input = True;
    hints->initial_state = IconicState;
    XSetWMHints(state.display, native.frame, hints);
    XFree(hints);
    ReportMapAsked(window, true);
    XMapWindow(state.display, native.frame);
  } else if (!IsMinimizeTold(window) && ReadWmState(window) != IconicState) {
    // Once the window manager has iconified it, asking again could reach it after a request
    // to restore the window, and iconify it once more.
    XIconifyWindow(state.display, native.frame, state.screen);
  }
  XFlush(state.display);
}

// Asks the window manager to add or remove the maximised states; without one, the frame
// fills the work area or goes back to its size before.
void X11Backend::Maximize(HWND window, bool maximized) {
  X11Window &native = Of(window);
  if (!WindowManagerRunning()) {
    if (maximized) {
      native.restoredWidth = ClientSize(window).cx;
      native.restoredHeight = ClientSize(window).cy;
      RECT work = WorkArea();
      int width = work.right - work.left, height = work.bottom - work.top;
      XMoveResizeWindow(state.display, native.frame, work.left, work.top, width, height);
      ReportResized(window, width, height - MenuBarHeight(window));
    } else if (native.restoredWidth) {
      XResizeWindow(state.display, native.frame, std::max(1, native.restoredWidth),
                    std::max(1, native.restoredHeight + MenuBarHeight(window)));
      ReportResized(window, native.restoredWidth, native.restoredHeight);
    }
    return;
  }
  Atom states[] = {state.atoms._NET_WM_STATE_MAXIMIZED_VERT,
                   state.atoms._NET_WM_STATE_MAXIMIZED_HORZ};
  if (!IsMapAsked(window)) {
    // A window not yet mapped states what it wants in the property itself.
    XChangeProperty(state.display, native.frame, state.atoms._NET_WM_STATE, XA_ATOM, 32,
                    PropModeReplace, reinterpret_cast<unsigned char *>(states), maximized ? 2 : 0);
    return;
  }
  constexpr long kRemove = 0, kAdd = 1, kFromApplication = 1;
  SendToRoot(native.frame, state.atoms._NET_WM_STATE, maximized ? kAdd : kRemove,
             static_cast<long>(states[0]), static_cast<long>(states[1]), kFromApplication);
}

void X11Backend::ResizeClientArea(HWND window) {
  XResizeWindow(state.display, Client(window), std::max<int>(1, ClientSize(window).cx),
                std::max<int>(1, ClientSize(window).cy));
  MergeQueuedExposures(window);
  RenewDrawable(window, true);
}

POINT X11Backend::ScreenOrigin(HWND window) {
  int x = 0, y = 0;
  ::Window child;
  ErrorTrap trap; // the frame may be gone
  XTranslateCoordinates(state.display, Frame(window), state.root, 0, 0, &x, &y, &child);
  return {x, y};
}

// Gives a frame on screen the input focus; it may go out of sight before the server gets
// to it, which is no error of the program's.
static void FocusFrame(HWND window) {
  ErrorTrap trap;
  XSetInputFocus(State().display, Frame(window), RevertToParent, CurrentTime);
}

HWND X11Backend::FocusedWindow() {
  ::Window focus;
  int revert;
  XGetInputFocus(state.display, &focus, &revert);
  return WindowFromXid(focus);
}

void X11Backend::Activate(HWND window) {
  if (!IsLiveWindow(window))
    return;
  // Only a window on screen can take the focus; one that is not yet is activated once it is.
  Of(window).activateWhenShown = !IsOnScreen(window);
  if (!IsOnScreen(window))
    return;
  if (!WindowManagerRunning()) {
    FocusFrame(window);
    return;
  }
  constexpr long kFromApplication = 1;
  SendToRoot(Frame(window), state.atoms._NET_ACTIVE_WINDOW, kFromApplication, CurrentTime);
}

void X11Backend::ReturnFocus(HWND window) {
  if (IsLiveWindow(window) && IsOnScreen(window) && !WindowManagerRunning())
    FocusFrame(window);
  XSync(state.display, False);
}

// Reads the window manager's frame sizes around a window: left, right, top, bottom.
static bool ReadFrameExtents(::Window xid, long extents[4]) {
  auto found = ReadProperty(xid, State().atoms._NET_FRAME_EXTENTS, XA_CARDINAL, 4);
  if (found.size() == 4)
    std::copy_n(found.begin(), 4, extents);
  return found.size() == 4;
}

// Whether an event tells that a window's frame extents are known.
static Bool IsFrameExtentsNotice(Display *, XEvent *event, XPointer frame) {
  return event->type == PropertyNotify &&
         event->xproperty.window == *reinterpret_cast<::Window *>(frame) &&
         event->xproperty.atom == State().atoms._NET_FRAME_EXTENTS;
}

// Asks the window manager how thick its frame around a window not yet mapped will be, and
// waits a little for that one answer, taking no other event meanwhile.
static void LearnFrameExtents(HWND window, long extents[4]) {
  if (!WindowManagerRunning())
    return;
  ::Window frame = Frame(window);
  SendToRoot(frame, State().atoms._NET_REQUEST_FRAME_EXTENTS);
  XFlush(State().display);
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  XEvent notice;
  while (!XCheckIfEvent(State().display, &notice, IsFrameExtentsNotice,
                        reinterpret_cast<XPointer>(&frame))) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !WaitForNewXEvents(static_cast<int>(left.count())))
      break;
  }
  ReadFrameExtents(frame, extents);
}

// The window's outer rectangle on the screen, the window manager's frame included.
static XRectangle OuterArea(HWND window) {
  ::Window root, child;
  int x, y;
  unsigned width, height, border, depth;
  Display *display = State().display;
  XGetGeometry(display, Frame(window), &root, &x, &y, &width, &height, &border, &depth);
  XTranslateCoordinates(display, Frame(window), State().root, 0, 0, &x, &y, &child);
  long frame[4] = {0, 0, 0, 0};
  ReadFrameExtents(Frame(window), frame);
  return {static_cast<short>(x - frame[0]), static_cast<short>(y - frame[2]),
          static_cast<unsigned short>(width + frame[0] + frame[1]),
          static_cast<unsigned short>(height + frame[2] + frame[3])};
}

void X11Backend::Centre(HWND window, HWND over) {
  long frame[4] = {0, 0, 0, 0};
  LearnFrameExtents(window, frame);
  RECT work = WorkArea();
  XRectangle area = {static_cast<short>(work.left), static_cast<short>(work.top),
                     static_cast<unsigned short>(work.right - work.left),
                     static_cast<unsigned short>(work.bottom - work.top)};
  if (IsLiveWindow(over) && IsShown(over) && IsOnScreen(over))
    area = OuterArea(over);
  int width = ClientSize(window).cx, height = ClientSize(window).cy + MenuBarHeight(window);
  int outerWidth = width + static_cast<int>(frame[0] + frame[1]);
  int outerHeight = height + static_cast<int>(frame[2] + frame[3]);
  int x = std::clamp(area.x + (area.width - outerWidth) / 2, 0,
                     std::max(0, state.screenWidth - outerWidth));
  int y = std::clamp(area.y + (area.height - outerHeight) / 2, 0,
                     std::max(0, state.screenHeight - outerHeight));
  // With north-west gravity a window manager puts its frame's corner where the window is.
  XMoveWindow(state.display, Frame(window), x, y);
  XSizeHints *size = XAllocSizeHints();
  long supplied;
  XGetWMNormalHints(state.display, Frame(window), size, &supplied);
  size->flags |= USPosition | PPosition | PWinGravity;
  size->x = x;
  size->y = y;
  size->win_gravity = NorthWestGravity;
  XSetWMNormalHints(state.display, Frame(window), size);
  XFree(size);
}

// Takes the pointer and the keyboard for the menu; false when another client holds them.
bool X11Backend::GrabInput(HWND window) {
  Display *display = state.display;
  ErrorTrap trap; // a frame destroyed meanwhile fails the grab, with no more to it
  int pointer = XGrabPointer(display, Frame(window), True,
                             ButtonPressMask | ButtonReleaseMask | PointerMotionMask, GrabModeAsync,
                             GrabModeAsync, None, None, CurrentTime);
  int keyboard = pointer == GrabSuccess ? XGrabKeyboard(display, Frame(window), False,
                                                        GrabModeAsync, GrabModeAsync, CurrentTime)
                                        : GrabNotViewable;
  if (pointer == GrabSuccess && keyboard == GrabSuccess && !trap.Failed())
    return true;
  if (pointer == GrabSuccess)
    XUngrabPointer(display, CurrentTime);
  if (keyboard == GrabSuccess)
    XUngrabKeyboard(display, CurrentTime);
  return false;
}

void X11Backend::ReleaseInput() {
  XUngrabKeyboard(state.display, CurrentTime);
  XUngrabPointer(state.display, CurrentTime);
}

// Keeps what a window is about to cover of its owner's client area. The layer does this
// itself rather than asking the server for backing store, which would cost every frame a
// copy and would hide uncovered parts of the window from the repaints they must get.
void X11Backend::SaveUnder(HWND window) {
  HWND owner = OwnerOf(window);
  X11Window &native = Of(window);
  if (IsMinimized(owner) || !Client(owner) || native.savedUnder)
    return;
  // Only what shows on the screen can be read back; what cannot is painted anew instead.
  ErrorTrap trap;
  int ownerX, ownerY, x, y;
  ::Window child;
  XTranslateCoordinates(state.display, Client(owner), state.root, 0, 0, &ownerX, &ownerY, &child);
  XTranslateCoordinates(state.display, native.frame, state.root, 0, 0, &x, &y, &child);
  int left = std::max(0, x - ownerX), top = std::max(0, y - ownerY);
  SIZE ownerSize = ClientSize(owner), size = ClientSize(window);
  int right = std::min<int>(ownerSize.cx, x - ownerX + size.cx);
  int bottom = std::min<int>(ownerSize.cy, y - ownerY + size.cy);
  if (right <= left || bottom <= top)
    return;
  native.savedUnder =
      XGetImage(state.display, Client(owner), left, top, static_cast<unsigned>(right - left),
                static_cast<unsigned>(bottom - top), AllPlanes, ZPixmap);
  native.savedX = left;
  native.savedY = top;
  if (trap.Failed() && native.savedUnder) {
    XDestroyImage(native.savedUnder);
    native.savedUnder = nullptr;
  }
}

void X11Backend::DiscardSavedUnder(HWND window) {
  X11Window &native = Of(window);
  if (native.savedUnder) {
    XDestroyImage(native.savedUnder);
    native.savedUnder = nullptr;
  }
}

// Puts back what the window covered once it is gone; the exposures its going causes, which
// come later, are then let go, so that the owner is not painted for them. Waiting for them
// instead would cost the frame that follows a menu command a round trip.
void X11Backend::RestoreUnder(HWND window) {
  X11Window &native = Of(window);
  XImage *image = native.savedUnder;
  if (!image)
    return;
  native.savedUnder = nullptr;
  HWND owner = OwnerOf(window);
  if (!IsLiveWindow(owner) || IsGoing(owner) || !Client(owner)) {
    XDestroyImage(image);
    return;
  }
  X11Window &ownerNative = Of(owner);
  ownerNative.restoredFrom = native.hiddenFrom;
  ownerNative.restoredTo = NextRequest(state.display) - 1;
  ownerNative.restored = {native.savedX, native.savedY, native.savedX + image->width,
                          native.savedY + image->height};
  XPutImage(state.display, Client(owner), ownerNative.gc, image, 0, 0, native.savedX, native.savedY,
            static_cast<unsigned>(image->width), static_cast<unsigned>(image->height));
  XDestroyImage(image);
}

} // namespace winapi::x11
