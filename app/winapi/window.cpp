// Windows: creation, destruction, showing and the client rectangle.
#include "layer.h"

#include <X11/Xatom.h>

#include <algorithm>
#include <chrono>
#include <unistd.h>

namespace winapi {

HWND WindowFromXid(::Window xid) {
  auto found = layer.x11.windowsByXid.find(xid);
  return found == layer.x11.windowsByXid.end() ? nullptr : found->second;
}

bool IsLiveWindow(HWND window) {
  return window &&
         std::find(layer.windows.begin(), layer.windows.end(), window) != layer.windows.end();
}

LRESULT CallWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!IsLiveWindow(window))
    return 0;
  // Only the program's own procedures are traced, not those of the layer's menus and boxes.
  bool traced = !window->windowClass->ownClass;
  int depth = layer.traces.depth++;
  if (traced && layer.traces.enter)
    layer.traces.enter(window, message, wParam, lParam, depth);
  LRESULT result = window->proc(window, message, wParam, lParam);
  layer.traces.depth = depth;
  if (traced && layer.traces.leave)
    layer.traces.leave(window, message, result, depth);
  return result;
}

// Height of the menu bar strip the layer draws above the client area.
static int MenuBarHeight(HWND window) {
  return window->menu ? kMenuBarHeight : 0;
}

// The thickness of the frame a window of this style has on each side.
static int FrameWidth(DWORD style, DWORD exStyle) {
  if (style & WS_THICKFRAME)
    return kFrameWidth;
  return (exStyle & WS_EX_DLGMODALFRAME) || (style & DS_MODALFRAME) ? kDialogFrameWidth : 0;
}

// The height of the caption a window of this style has.
static int CaptionHeight(DWORD style) {
  return (style & WS_CAPTION) == WS_CAPTION ? kCaptionHeight : 0;
}

// The client size a window of this style gets for a Win32 window rectangle.
static void ClientSizeFor(DWORD style, DWORD exStyle, bool hasMenu, int width, int height,
                          int *clientWidth, int *clientHeight) {
  int frame = FrameWidth(style, exStyle);
  *clientWidth = std::max(0, width - 2 * frame);
  *clientHeight =
      std::max(0, height - 2 * frame - CaptionHeight(style) - (hasMenu ? kMenuBarHeight : 0));
}

// Whether a window is left to itself by the window manager: a pop-up without a caption,
// such as a menu.
static bool Unmanaged(DWORD style) {
  return (style & WS_POPUP) && (style & WS_CAPTION) != WS_CAPTION;
}

// Asks the window manager for only the frame parts and functions the style has, when it
// lacks some: a message box, say, can be moved and closed but not resized.
static void SetMotifHints(HWND window) {
  DWORD style = window->style;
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
  XChangeProperty(layer.x11.display, window->frame, layer.x11.atoms._MOTIF_WM_HINTS,
                  layer.x11.atoms._MOTIF_WM_HINTS, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char *>(hints), 5);
}

// Sets the titles, class, protocols and size hints the window manager reads.
static void SetWindowManagerProperties(HWND window, bool explicitPosition) {
  XSizeHints *size = XAllocSizeHints();
  size->flags = PSize | (explicitPosition ? USPosition : 0);
  size->width = window->clientWidth;
  size->height = window->clientHeight + MenuBarHeight(window);
  if (!(window->style & WS_THICKFRAME)) {
    size->flags |= PMinSize | PMaxSize;
    size->min_width = size->max_width = size->width;
    size->min_height = size->max_height = size->height;
  }
  Atom type = (window->exStyle & WS_EX_DLGMODALFRAME) ? layer.x11.atoms._NET_WM_WINDOW_TYPE_DIALOG
              : Unmanaged(window->style) ? layer.x11.atoms._NET_WM_WINDOW_TYPE_DROPDOWN_MENU
                                         : layer.x11.atoms._NET_WM_WINDOW_TYPE_NORMAL;
  // The layer's own windows belong to the program, not to a class it registered.
  const std::string &className =
      window->windowClass->ownClass ? layer.programName : window->windowClass->name;
  SetTopLevelProperties(window->frame, window->caption, className, type, size);
  XFree(size);
  if (window->owner && window->owner->frame)
    XSetTransientForHint(layer.x11.display, window->frame, window->owner->frame);
  SetMotifHints(window);
}

// Makes the client area's X window, below the menu bar, with the given visual.
void CreateClientSurface(HWND window, Visual *visual, int depth) {
  Display *display = layer.x11.display;
  XSetWindowAttributes attributes{};
  unsigned long mask =
      CWBackPixmap | CWBorderPixel | CWBitGravity | CWBackingStore | CWEventMask | CWColormap;
  attributes.background_pixmap = None;
  attributes.bit_gravity = NorthWestGravity;
  attributes.event_mask =
      ExposureMask | VisibilityChangeMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask;
  Colormap colormap = visual == DefaultVisual(display, layer.x11.screen)
                          ? DefaultColormap(display, layer.x11.screen)
                          : XCreateColormap(display, layer.x11.root, visual, AllocNone);
  attributes.colormap = colormap;
  ::Window client = XCreateWindow(
      display, window->frame, 0, MenuBarHeight(window), std::max(1, window->clientWidth),
      std::max(1, window->clientHeight), 0, depth, InputOutput, visual, mask, &attributes);
  if (window->client) {
    layer.x11.windowsByXid.erase(window->client);
    XDestroyWindow(display, window->client);
    if (window->colormap != DefaultColormap(display, layer.x11.screen))
      XFreeColormap(display, window->colormap);
    XFreeGC(display, window->gc);
  }
  window->client = client;
  window->visual = visual;
  window->depth = depth;
  window->colormap = colormap;
  window->gc = XCreateGC(display, client, 0, nullptr);
  layer.x11.windowsByXid[client] = window;
  XMapWindow(display, client);
}

// Makes the top-level X window that holds the menu bar and the client area.
static void CreateFrame(HWND window, int x, int y) {
  Display *display = layer.x11.display;
  XSetWindowAttributes attributes{};
  attributes.background_pixmap = None;
  attributes.border_pixel = 0;
  attributes.bit_gravity = NorthWestGravity;
  attributes.override_redirect = Unmanaged(window->style);
  attributes.event_mask = StructureNotifyMask | PropertyChangeMask | ExposureMask | KeyPressMask |
                          KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                          FocusChangeMask;
  Visual *visual = DefaultVisual(display, layer.x11.screen);
  int depth = DefaultDepth(display, layer.x11.screen);
  window->frame = XCreateWindow(
      display, layer.x11.root, x, y, std::max(1, window->clientWidth),
      std::max(1, window->clientHeight + MenuBarHeight(window)), 0, depth, InputOutput, visual,
      CWBackPixmap | CWBorderPixel | CWBitGravity | CWOverrideRedirect | CWEventMask, &attributes);
  layer.x11.windowsByXid[window->frame] = window;
  CreateClientSurface(window, visual, depth);
}

static void HideFrame(HWND window);

// A live window the given one owns, or null.
static HWND OwnedWindow(HWND owner) {
  for (HWND window : layer.windows)
    if (window->owner == owner && !window->destroying)
      return window;
  return nullptr;
}

// Keeps what a window of a CS_SAVEBITS class is about to cover of its owner's client area.
// The layer does this itself rather than asking the server for backing store, which would
// cost every frame a copy and would hide uncovered parts of the window from the repaints
// they must get.
static void SaveUnder(HWND window) {
  HWND owner = window->owner;
  if (!(window->windowClass->style & CS_SAVEBITS) || !owner || owner->minimized || !owner->client ||
      window->savedUnder)
    return;
  // Only what shows on the screen can be read back; what cannot is painted anew instead.
  ErrorTrap trap;
  int ownerX, ownerY, x, y;
  ::Window child;
  XTranslateCoordinates(layer.x11.display, owner->client, layer.x11.root, 0, 0, &ownerX, &ownerY,
                        &child);
  XTranslateCoordinates(layer.x11.display, window->frame, layer.x11.root, 0, 0, &x, &y, &child);
  int left = std::max(0, x - ownerX), top = std::max(0, y - ownerY);
  int right = std::min(owner->clientWidth, x - ownerX + window->clientWidth);
  int bottom = std::min(owner->clientHeight, y - ownerY + window->clientHeight);
  if (right <= left || bottom <= top)
    return;
  window->savedUnder =
      XGetImage(layer.x11.display, owner->client, left, top, static_cast<unsigned>(right - left),
                static_cast<unsigned>(bottom - top), AllPlanes, ZPixmap);
  window->savedX = left;
  window->savedY = top;
  if (trap.Failed() && window->savedUnder) {
    XDestroyImage(window->savedUnder);
    window->savedUnder = nullptr;
  }
}

void DiscardSavedUnder(HWND owner) {
  for (HWND window : layer.windows)
    if (window->owner == owner && window->savedUnder) {
      XDestroyImage(window->savedUnder);
      window->savedUnder = nullptr;
    }
}

// Puts back what a CS_SAVEBITS window covered once it is gone, and drops the exposures its
// going caused, so that the owner is not painted for them.
static void RestoreUnder(HWND window) {
  XImage *image = window->savedUnder;
  if (!image)
    return;
  window->savedUnder = nullptr;
  HWND owner = window->owner;
  if (!IsLiveWindow(owner) || owner->destroying || !owner->client) {
    XDestroyImage(image);
    return;
  }
  XSync(layer.x11.display, False);
  std::vector<XEvent> kept;
  XEvent event;
  while (XCheckTypedWindowEvent(layer.x11.display, owner->client, Expose, &event)) {
    bool inside = event.xexpose.x >= window->savedX && event.xexpose.y >= window->savedY &&
                  event.xexpose.x + event.xexpose.width <= window->savedX + image->width &&
                  event.xexpose.y + event.xexpose.height <= window->savedY + image->height;
    if (!inside)
      kept.push_back(event);
  }
  for (auto it = kept.rbegin(); it != kept.rend(); ++it)
    XPutBackEvent(layer.x11.display, &*it);
  XPutImage(layer.x11.display, owner->client, owner->gc, image, 0, 0, window->savedX,
            window->savedY, static_cast<unsigned>(image->width),
            static_cast<unsigned>(image->height));
  XDestroyImage(image);
}

static bool SetClientSize(HWND window, int width, int height);

// Whether an event tells how the server shows a window being mapped: the frame's map and
// size, the client area's visibility and exposures.
static Bool IsShowingEvent(Display *, XEvent *event, XPointer argument) {
  HWND window = reinterpret_cast<HWND>(argument);
  switch (event->type) {
  case MapNotify:
    return event->xmap.window == window->frame;
  case ConfigureNotify:
    return event->xconfigure.window == window->frame;
  case VisibilityNotify:
  case Expose:
    return event->xany.window == window->client;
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
    if (!XCheckIfEvent(layer.x11.display, &event, IsShowingEvent,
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
      resized |= SetClientSize(window, event.xconfigure.width, height);
      break;
    }
    case VisibilityNotify:
      window->viewable = event.xvisibility.state != VisibilityFullyObscured;
      shown = true;
      break;
    case Expose:
      InvalidateClient(window, event.xexpose.x, event.xexpose.y, event.xexpose.width,
                       event.xexpose.height, true);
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

// Asks the window manager to add or remove maximised states.
static void RequestMaximized(HWND window, bool maximized) {
  if (!window->mapped) {
    // A window not yet mapped states what it wants in the property itself.
    Atom states[] = {layer.x11.atoms._NET_WM_STATE_MAXIMIZED_VERT,
                     layer.x11.atoms._NET_WM_STATE_MAXIMIZED_HORZ};
    XChangeProperty(layer.x11.display, window->frame, layer.x11.atoms._NET_WM_STATE, XA_ATOM, 32,
                    PropModeReplace, reinterpret_cast<unsigned char *>(states), maximized ? 2 : 0);
    return;
  }
  constexpr long kRemove = 0, kAdd = 1, kFromApplication = 1;
  SendToRoot(window->frame, layer.x11.atoms._NET_WM_STATE, maximized ? kAdd : kRemove,
             static_cast<long>(layer.x11.atoms._NET_WM_STATE_MAXIMIZED_VERT),
             static_cast<long>(layer.x11.atoms._NET_WM_STATE_MAXIMIZED_HORZ), kFromApplication);
}

// Resizes the frame for a maximised or restored window when no window manager does it.
static void ResizeFrameWithoutManager(HWND window, bool maximized) {
  if (maximized) {
    window->restoredWidth = window->clientWidth;
    window->restoredHeight = window->clientHeight;
    XMoveResizeWindow(layer.x11.display, window->frame, 0, 0, layer.x11.screenWidth,
                      layer.x11.screenHeight);
    ResizeClient(window, layer.x11.screenWidth, layer.x11.screenHeight - MenuBarHeight(window));
  } else if (window->restoredWidth) {
    XResizeWindow(layer.x11.display, window->frame, std::max(1, window->restoredWidth),
                  std::max(1, window->restoredHeight + MenuBarHeight(window)));
    ResizeClient(window, window->restoredWidth, window->restoredHeight);
  }
}

// Tells the procedure the client size for the current state.
static void SendSize(HWND window) {
  WPARAM type = window->minimized   ? SIZE_MINIMIZED
                : window->maximized ? SIZE_MAXIMIZED
                                    : SIZE_RESTORED;
  RECT client;
  GetClientRect(window, &client);
  CallWindowProcedure(window, WM_SIZE, type, MAKELPARAM(client.right, client.bottom));
}

void SetMinimized(HWND window, bool minimized) {
  if (window->minimized == minimized)
    return;
  window->minimized = minimized;
  if (minimized) {
    EndMenuOf(window);
    ClearUpdateRegion(window);
  } else
    InvalidateClient(window, 0, 0, window->clientWidth, window->clientHeight, true);
  SendSize(window);
}

// Gives the client area a new size, telling nobody; true when it changed.
static bool SetClientSize(HWND window, int width, int height) {
  width = std::max(0, width);
  height = std::max(0, height);
  if (width == window->clientWidth && height == window->clientHeight)
    return false;
  window->clientWidth = width;
  window->clientHeight = height;
  XResizeWindow(layer.x11.display, window->client, std::max(1, width), std::max(1, height));
  return true;
}

void ResizeClient(HWND window, int width, int height) {
  int oldWidth = window->clientWidth, oldHeight = window->clientHeight;
  if (!SetClientSize(window, width, height))
    return;
  width = window->clientWidth;
  height = window->clientHeight;
  // Growing uncovers strips to the right and below; shrinking keeps what is left.
  if (width > oldWidth)
    InvalidateClient(window, oldWidth, 0, width - oldWidth, height, true);
  if (height > oldHeight)
    InvalidateClient(window, 0, oldHeight, width, height - oldHeight, true);
  MergeQueuedExposures(window);
  if (window->minimized)
    return;
  if (width > oldWidth || height > oldHeight)
    EraseNow(window);
  if (IsLiveWindow(window))
    SendSize(window);
}

// Maps the frame and waits until it shows, activating it when asked to and no window
// manager would; true when the window manager gave it another size.
static bool MapFrame(HWND window, bool activate) {
  window->mapped = true;
  SaveUnder(window);
  XMapWindow(layer.x11.display, window->frame);
  bool resized = WaitUntilShown(window);
  if (activate && !Unmanaged(window->style) && !WindowManagerRunning())
    ActivateWindow(window);
  return resized;
}

// Iconifies the frame: through the window manager, or by unmapping it without one.
static void IconifyFrame(HWND window) {
  if (!WindowManagerRunning()) {
    window->mapped = false;
    XUnmapWindow(layer.x11.display, window->frame);
    return;
  }
  if (!window->mapped) {
    XWMHints *hints = XAllocWMHints();
    hints->flags = InputHint | StateHint;
    hints->input = True;
    hints->initial_state = IconicState;
    XSetWMHints(layer.x11.display, window->frame, hints);
    XFree(hints);
    window->mapped = true;
    XMapWindow(layer.x11.display, window->frame);
  } else if (!window->managerIconified && ReadWmState(window) != IconicState) {
    // Once the window manager has iconified it, asking again could reach it after a request
    // to restore the window, and iconify it once more.
    XIconifyWindow(layer.x11.display, window->frame, layer.x11.screen);
  }
  XFlush(layer.x11.display);
}

// Hides the window: unmaps it and tells the window manager it is withdrawn.
static void HideFrame(HWND window) {
  window->mapped = false;
  if (!window->frame)
    return;
  XWithdrawWindow(layer.x11.display, window->frame, layer.x11.screen);
  XFlush(layer.x11.display);
  RestoreUnder(window);
}

// Gives a frame on screen the input focus; it may go out of sight before the server gets
// to it, which is no error of the program's.
static void FocusFrame(HWND window) {
  ErrorTrap trap;
  XSetInputFocus(layer.x11.display, window->frame, RevertToParent, CurrentTime);
}

HWND FocusedWindow() {
  ::Window focus;
  int revert;
  XGetInputFocus(layer.x11.display, &focus, &revert);
  return WindowFromXid(focus);
}

void ActivateWindow(HWND window) {
  if (!IsLiveWindow(window))
    return;
  // Only a window on screen can take the focus; one that is not yet is activated once it is.
  window->activateWhenShown = !window->viewable;
  if (!window->viewable)
    return;
  if (!WindowManagerRunning()) {
    FocusFrame(window);
    return;
  }
  constexpr long kFromApplication = 1;
  SendToRoot(window->frame, layer.x11.atoms._NET_ACTIVE_WINDOW, kFromApplication, CurrentTime);
}

void ReturnFocus(HWND window) {
  if (IsLiveWindow(window) && window->viewable && !WindowManagerRunning())
    FocusFrame(window);
  XSync(layer.x11.display, False);
}

// Reads the window manager's frame sizes around a window: left, right, top, bottom.
static bool ReadFrameExtents(::Window xid, long extents[4]) {
  auto found = ReadProperty(xid, layer.x11.atoms._NET_FRAME_EXTENTS, XA_CARDINAL, 4);
  if (found.size() == 4)
    std::copy_n(found.begin(), 4, extents);
  return found.size() == 4;
}

// Whether an event tells that a window's frame extents are known.
static Bool IsFrameExtentsNotice(Display *, XEvent *event, XPointer frame) {
  return event->type == PropertyNotify &&
         event->xproperty.window == *reinterpret_cast<::Window *>(frame) &&
         event->xproperty.atom == layer.x11.atoms._NET_FRAME_EXTENTS;
}

// Asks the window manager how thick its frame around a window not yet mapped will be, and
// waits a little for that one answer, taking no other event meanwhile.
static void LearnFrameExtents(HWND window, long extents[4]) {
  if (!WindowManagerRunning())
    return;
  SendToRoot(window->frame, layer.x11.atoms._NET_REQUEST_FRAME_EXTENTS);
  XFlush(layer.x11.display);
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  XEvent notice;
  while (!XCheckIfEvent(layer.x11.display, &notice, IsFrameExtentsNotice,
                        reinterpret_cast<XPointer>(&window->frame))) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !WaitForXEvents(static_cast<int>(left.count())))
      break;
  }
  ReadFrameExtents(window->frame, extents);
}

// The window's outer rectangle on the screen, the window manager's frame included.
static XRectangle OuterArea(HWND window) {
  ::Window root, child;
  int x, y;
  unsigned width, height, border, depth;
  XGetGeometry(layer.x11.display, window->frame, &root, &x, &y, &width, &height, &border, &depth);
  XTranslateCoordinates(layer.x11.display, window->frame, layer.x11.root, 0, 0, &x, &y, &child);
  long frame[4] = {0, 0, 0, 0};
  ReadFrameExtents(window->frame, frame);
  return {static_cast<short>(x - frame[0]), static_cast<short>(y - frame[2]),
          static_cast<unsigned short>(width + frame[0] + frame[1]),
          static_cast<unsigned short>(height + frame[2] + frame[3])};
}

void CentreWindow(HWND window, HWND over) {
  long frame[4] = {0, 0, 0, 0};
  LearnFrameExtents(window, frame);
  XRectangle area = {0, 0, static_cast<unsigned short>(layer.x11.screenWidth),
                     static_cast<unsigned short>(layer.x11.screenHeight)};
  if (IsLiveWindow(over) && over->visible && over->viewable)
    area = OuterArea(over);
  int width = window->clientWidth, height = window->clientHeight + MenuBarHeight(window);
  int outerWidth = width + static_cast<int>(frame[0] + frame[1]);
  int outerHeight = height + static_cast<int>(frame[2] + frame[3]);
  int x = std::clamp(area.x + (area.width - outerWidth) / 2, 0,
                     std::max(0, layer.x11.screenWidth - outerWidth));
  int y = std::clamp(area.y + (area.height - outerHeight) / 2, 0,
                     std::max(0, layer.x11.screenHeight - outerHeight));
  // With north-west gravity a window manager puts its frame's corner where the window is.
  XMoveWindow(layer.x11.display, window->frame, x, y);
  XSizeHints *size = XAllocSizeHints();
  long supplied;
  XGetWMNormalHints(layer.x11.display, window->frame, size, &supplied);
  size->flags |= USPosition | PPosition | PWinGravity;
  size->x = x;
  size->y = y;
  size->win_gravity = NorthWestGravity;
  XSetWMNormalHints(layer.x11.display, window->frame, size);
  XFree(size);
}

} // namespace winapi

using namespace winapi;

HWND WINAPI CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x,
                            int y, int width, int height, HWND parent, HMENU menu,
                            HINSTANCE instance, LPVOID param) {
  // Top-level windows only; a pop-up's parent is its owner.
  if (!OpenLayerDisplay() || (parent && !(style & WS_POPUP)) || (parent && !IsLiveWindow(parent)))
    return nullptr;
  const WindowClass *windowClass = FindWindowClass(className);
  if (!windowClass)
    return nullptr;

  bool explicitPosition = x != CW_USEDEFAULT;
  if (!explicitPosition)
    x = y = 0;
  if (width == CW_USEDEFAULT) {
    width = layer.x11.screenWidth * 3 / 4;
    height = layer.x11.screenHeight * 3 / 4;
  }
  if (!menu && windowClass->menuId)
    menu = LoadMenuA(windowClass->instance, MAKEINTRESOURCEA(windowClass->menuId));

  auto *window = new WindowObject;
  window->windowClass = windowClass;
  window->proc = windowClass->proc;
  window->caption = windowName ? windowName : "";
  window->style = style & ~WS_VISIBLE;
  window->exStyle = exStyle;
  window->menu = menu;
  window->owner = parent;
  ClientSizeFor(style, exStyle, menu != nullptr, width, height, &window->clientWidth,
                &window->clientHeight);
  window->update = XCreateRegion();
  int frame = FrameWidth(style, exStyle);
  CreateFrame(window, x + frame, y + frame + CaptionHeight(style));
  SetWindowManagerProperties(window, explicitPosition);
  layer.windows.push_back(window);

  CREATESTRUCTA create{
      param,      instance,  menu,   parent, height, width, y, x, static_cast<LONG>(style),
      windowName, className, exStyle};
  LPARAM createParam = reinterpret_cast<LPARAM>(&create);
  if (!CallWindowProcedure(window, WM_NCCREATE, 0, createParam)) {
    DestroyWindow(window);
    return nullptr;
  }
  RECT rect{x, y, x + width, y + height};
  CallWindowProcedure(window, WM_NCCALCSIZE, FALSE, reinterpret_cast<LPARAM>(&rect));
  if (CallWindowProcedure(window, WM_CREATE, 0, createParam) == -1) {
    DestroyWindow(window);
    return nullptr;
  }
  if (IsLiveWindow(window) && (style & WS_VISIBLE))
    ShowWindow(window, SW_SHOW);
  return IsLiveWindow(window) ? window : nullptr;
}

BOOL WINAPI DestroyWindow(HWND window) {
  if (!IsLiveWindow(window) || window->destroying)
    return FALSE;
  window->destroying = true;
  // Owned windows go first, as on Windows.
  for (HWND owned; (owned = OwnedWindow(window));)
    DestroyWindow(owned);
  ForgetMenuWindow(window);
  if (window->visible) {
    window->visible = false;
    HideFrame(window);
  }
  CallWindowProcedure(window, WM_DESTROY, 0, 0);
  CallWindowProcedure(window, WM_NCDESTROY, 0, 0);

  std::erase(layer.windows, window);
  layer.x11.windowsByXid.erase(window->frame);
  layer.x11.windowsByXid.erase(window->client);
  for (auto *queue : {&layer.queue.posted, &layer.queue.input})
    std::erase_if(*queue, [&](const QueuedMessage &queued) { return queued.msg.hwnd == window; });
  XFreeGC(layer.x11.display, window->gc);
  if (window->frame)
    XDestroyWindow(layer.x11.display, window->frame);
  if (window->colormap != DefaultColormap(layer.x11.display, layer.x11.screen))
    XFreeColormap(layer.x11.display, window->colormap);
  XDestroyRegion(window->update);
  if (window->savedUnder)
    XDestroyImage(window->savedUnder);
  if (window->menu)
    DestroyMenu(window->menu);
  XFlush(layer.x11.display);
  delete window;
  return TRUE;
}

BOOL WINAPI EnableWindow(HWND window, BOOL enable) {
  if (!IsLiveWindow(window))
    return FALSE;
  BOOL wasDisabled = !window->enabled;
  if (window->enabled == (enable != FALSE))
    return wasDisabled;
  window->enabled = enable != FALSE;
  if (!window->enabled)
    EndMenuOf(window);
  CallWindowProcedure(window, WM_ENABLE, window->enabled, 0);
  return wasDisabled;
}

BOOL WINAPI IsWindowEnabled(HWND window) {
  return IsLiveWindow(window) && window->enabled;
}

BOOL WINAPI IsWindow(HWND window) {
  return IsLiveWindow(window);
}

BOOL WINAPI IsWindowVisible(HWND window) {
  return IsLiveWindow(window) && window->visible;
}

BOOL WINAPI IsIconic(HWND window) {
  return IsLiveWindow(window) && window->minimized;
}

BOOL WINAPI GetClientRect(HWND window, LPRECT rect) {
  if (!IsLiveWindow(window) || !rect)
    return FALSE;
  *rect = {0, 0, window->minimized ? 0 : window->clientWidth,
           window->minimized ? 0 : window->clientHeight};
  return TRUE;
}

BOOL WINAPI ShowWindow(HWND window, int showCommand) {
  if (!IsLiveWindow(window))
    return FALSE;
  BOOL wasVisible = window->visible;
  if (showCommand == SW_HIDE) {
    if (!wasVisible)
      return FALSE;
    CallWindowProcedure(window, WM_SHOWWINDOW, FALSE, 0);
    window->visible = false;
    HideFrame(window);
    return TRUE;
  }

  bool minimize = showCommand == SW_SHOWMINIMIZED || showCommand == SW_MINIMIZE ||
                  showCommand == SW_SHOWMINNOACTIVE;
  bool maximize = showCommand == SW_SHOWMAXIMIZED;
  bool restore = showCommand == SW_SHOWNORMAL || showCommand == SW_SHOWDEFAULT ||
                 showCommand == SW_RESTORE || showCommand == SW_SHOWNOACTIVATE;
  if (!wasVisible) {
    CallWindowProcedure(window, WM_SHOWWINDOW, TRUE, 0);
    if (!IsLiveWindow(window))
      return FALSE;
    window->visible = true;
    window->style |= WS_VISIBLE;
  }
  bool firstShow = !window->everShown;
  window->everShown = true;

  if (minimize) {
    if (!window->minimized || !window->mapped)
      IconifyFrame(window);
    SetMinimized(window, true);
    return wasVisible;
  }

  bool wasMinimized = window->minimized;
  if (maximize != window->maximized && (maximize || restore)) {
    window->maximized = maximize;
    if (WindowManagerRunning())
      RequestMaximized(window, maximize);
    else
      ResizeFrameWithoutManager(window, maximize);
  }
  if (wasMinimized && (restore || maximize)) {
    window->minimized = false;
    InvalidateClient(window, 0, 0, window->clientWidth, window->clientHeight, true);
  }
  bool activate = showCommand != SW_SHOWNOACTIVATE && showCommand != SW_SHOWNA;
  bool resized = false;
  if (!window->mapped || wasMinimized || !window->viewable)
    resized = MapFrame(window, activate);
  if (!wasVisible || wasMinimized || resized) {
    InvalidateClient(window, 0, 0, window->clientWidth, window->clientHeight, true);
    EraseNow(window);
  }
  if (IsLiveWindow(window) && (firstShow || wasMinimized || resized))
    SendSize(window);
  return wasVisible;
}
