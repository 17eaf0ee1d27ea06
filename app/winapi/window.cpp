// Windows: creation, destruction, showing, enabling and the client rectangle.
#include "accessibility.h"
#include "layer.h"

#include <algorithm>
#include <functional>

namespace winapi {

// Keeps the life of every window, from creation through showing, resizing and enabling to its end.
// A handle counts as live only while it is in layer.windows, and the public calls test that before
// they read the object. Messages go straight to the window's procedure through
// CallWindowProcedure, and a procedure may destroy its own window, so code that goes on afterwards
// tests the handle again. Size changes reported by the backend are stored at once, but their
// messages are queued and run after the backend call has returned.
bool IsLiveWindow(HWND window) {
  return window &&
         std::find(layer.windows.begin(), layer.windows.end(), window) != layer.windows.end();
}

// A dead handle gives 0 instead of a call, so a run of messages can go on after one of them
// destroyed the window.
LRESULT CallWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!IsLiveWindow(window))
    return 0;
  // Only the program's own procedures are traced, not those of the layer's menus and boxes.
  bool traced = !window->windowClass->ownClass;
  // The depth is kept in a local and put back after the call, so nested messages are traced one
  // level deeper and the level is right again whatever they did.
  int depth = traces.depth++;
  if (traced && traces.enter)
    traces.enter(window, message, wParam, lParam, depth);
  LRESULT result = window->proc(window, message, wParam, lParam);
  traces.depth = depth;
  // The window may be freed by now, so this relies on the flag read before the call and passes on
  // the handle only as a value.
  if (traced && traces.leave)
    traces.leave(window, message, result, depth);
  return result;
}

int MenuBarHeight(HWND window) {
  return window->menu ? Scaled(kMenuBarHeight) : 0;
}

// WS_CAPTION is two bits, WS_BORDER and WS_DLGFRAME, so the whole mask is compared: a pop-up with
// only a border still counts as unmanaged.
bool Unmanaged(DWORD style) {
  return (style & WS_POPUP) && (style & WS_CAPTION) != WS_CAPTION;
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
  // The frame is taken off both sides, the caption and menu bar off the height only. A rectangle
  // smaller than its decorations gives 0, not a negative size.
  int frame = FrameWidth(style, exStyle);
  *clientWidth = std::max(0, width - 2 * frame);
  *clientHeight = std::max(0, height - 2 * frame - CaptionHeight(style) -
                                  (hasMenu ? Scaled(kMenuBarHeight) : 0));
}

// A live window the given one owns, or null.
static HWND OwnedWindow(HWND owner) {
  // Windows already being destroyed are skipped, or the loop in DestroyWindow that asks for the
  // next owned window would never end.
  for (HWND window : layer.windows)
    if (window->owner == owner && !window->destroying)
      return window;
  return nullptr;
}

void SendSize(HWND window) {
  // Minimised is tested first because a window can be both: it keeps its maximised flag while
  // minimised, to be restored to it.
  WPARAM type = window->minimized   ? SIZE_MINIMIZED
                : window->maximized ? SIZE_MAXIMIZED
                                    : SIZE_RESTORED;
  RECT client;
  GetClientRect(window, &client);
  CallWindowProcedure(window, WM_SIZE, type, MAKELPARAM(client.right, client.bottom));
}

void SendSizeLater(HWND window) {
  // Type and size are worked out now and captured by value, so the message tells the state at the
  // time of the report even if it changes before the call runs.
  WPARAM type = window->minimized   ? SIZE_MINIMIZED
                : window->maximized ? SIZE_MAXIMIZED
                                    : SIZE_RESTORED;
  RECT client{};
  GetClientRect(window, &client);
  LPARAM size = MAKELPARAM(client.right, client.bottom);
  CallLater(window, [=] { CallWindowProcedure(window, WM_SIZE, type, size); });
}

void SetMinimized(HWND window, bool minimized) {
  if (window->minimized == minimized)
    return;
  // The flag changes before SendSize, which reads it: minimising thus sends SIZE_MINIMIZED with a
  // 0 by 0 client area, while clientWidth and clientHeight keep the real size.
  window->minimized = minimized;
  if (minimized) {
    EndMenuOf(window);
    ClearUpdateRegion(window);
  } else {
    InvalidateClient(window, 0, 0, window->clientWidth, window->clientHeight, true);
  }
  SendSize(window);
}

bool SetClientSize(HWND window, int width, int height) {
  width = std::max(0, width);
  height = std::max(0, height);
  // False means nothing changed, compared after clamping, and tells ReportResized to send no
  // message.
  if (width == window->clientWidth && height == window->clientHeight)
    return false;
  window->clientWidth = width;
  window->clientHeight = height;
  Native().ResizeClientArea(window);
  return true;
}

void ReportResized(HWND window, int width, int height) {
  int oldWidth = window->clientWidth, oldHeight = window->clientHeight;
  if (!SetClientSize(window, width, height))
    return;
  // Read back because SetClientSize may have clamped negative values to 0.
  width = window->clientWidth;
  height = window->clientHeight;
  // Growing uncovers strips to the right and below; shrinking keeps what is left.
  if (width > oldWidth)
    InvalidateClient(window, oldWidth, 0, width - oldWidth, height, true);
  // Growing from 100x80 to 120x90 invalidates 20x90 at (100, 0) and then 120x10 at (0, 80); the
  // two strips overlap in the new corner.
  if (height > oldHeight)
    InvalidateClient(window, 0, oldHeight, width, height - oldHeight, true);
  // The new size is kept but not announced while minimised; restoring the window sends WM_SIZE
  // with it.
  if (window->minimized)
    return;
  if (width > oldWidth || height > oldHeight)
    CallLater(window, [window] { EraseNow(window); });
  SendSizeLater(window);
}

// Makes a call into the backend that may report meanwhile; what the reports left for the
// procedures runs before this returns.
static void CallReporting(const std::function<void()> &call) {
  // The mark is taken before the call, to tell what the call queues from what was already waiting.
  std::uint64_t mark = PendingMark();
  {
    // The scope ends before the pending calls run, so procedures are not run as if inside the
    // backend. They may destroy the window, so callers must test it again.
    InBackend inside;
    call();
  }
  RunPendingCalls(mark);
}

// Shows the window and waits until it is on screen; true when the window system gave it
// another size.
static bool ShowNative(HWND window, bool activate) {
  window->mapped = true;
  bool resized = false;
  CallReporting([&] { resized = Native().Show(window, activate && !Unmanaged(window->style)); });
  return resized;
}

static void HideNative(HWND window) {
  window->mapped = false;
  Native().Hide(window);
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

  // A default place and size are taken from the primary monitor's work area.
  bool explicitPosition = x != CW_USEDEFAULT;
  RECT work = Native().WorkArea();
  // Only x decides: with CW_USEDEFAULT there, the y passed in is ignored. Width does the same for
  // height below.
  if (!explicitPosition) {
    x = work.left;
    y = work.top;
  }
  // A work area of 1920x1040 gives a window of 1440x780.
  if (width == CW_USEDEFAULT) {
    width = (work.right - work.left) * 3 / 4;
    height = (work.bottom - work.top) * 3 / 4;
  }
  if (!menu && windowClass->menuId)
    menu = LoadMenuA(windowClass->instance, MAKEINTRESOURCEA(windowClass->menuId));

  auto *window = new WindowObject;
  window->windowClass = windowClass;
  window->proc = windowClass->proc;
  window->caption = windowName ? windowName : "";
  // WS_VISIBLE is held back until ShowWindow really shows the window; the CREATESTRUCTA below
  // still carries the style as asked for.
  window->style = style & ~WS_VISIBLE;
  window->exStyle = exStyle;
  // The window takes the menu over, whether passed in or loaded from the class: DestroyWindow
  // destroys it.
  window->menu = menu;
  window->owner = parent;
  ClientSizeFor(style, exStyle, menu != nullptr, width, height, &window->clientWidth,
                &window->clientHeight);
  int frame = FrameWidth(style, exStyle);
  // The position handed over lies inside the frame and below the caption, not at the corner of the
  // Win32 window rectangle.
  Native().CreateNative(window, {x + frame, y + frame + CaptionHeight(style)}, explicitPosition);
  // It must be listed before the first message, since CallWindowProcedure ignores a window that is
  // not.
  layer.windows.push_back(window);

  CREATESTRUCTA create{
      param,      instance,  menu,   parent, height, width, y, x, static_cast<LONG>(style),
      windowName, className, exStyle};
  LPARAM createParam = reinterpret_cast<LPARAM>(&create);
  // A zero answer here, or -1 to WM_CREATE, refuses the window. If the procedure has already
  // destroyed it, DestroyWindow finds it dead and does nothing.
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
  // The flag makes a second call from within WM_DESTROY, or from an owned window's procedure,
  // return FALSE instead of tearing down twice.
  if (!IsLiveWindow(window) || window->destroying)
    return FALSE;
  window->destroying = true;
  // Other programs reach it no more, from the moment it starts to go.
  channel::Withdraw(window);
  // Owned windows go first, as on Windows.
  for (HWND owned; (owned = OwnedWindow(window));)
    DestroyWindow(owned);
  ForgetMenuWindow(window);
  DropPendingCalls(window);
  if (window->visible) {
    window->visible = false;
    HideNative(window);
  }
  // Both messages go out while the window is still listed; after the erase below they would not be
  // delivered.
  CallWindowProcedure(window, WM_DESTROY, 0, 0);
  CallWindowProcedure(window, WM_NCDESTROY, 0, 0);

  std::erase(layer.windows, window);
  accessibility::Notice();
  DropPendingCalls(window); // what its going left
  // Neither queue may still name the handle once the object is freed.
  for (auto *queue : {&layer.queue.posted, &layer.queue.input})
    std::erase_if(*queue, [&](const QueuedMessage &queued) { return queued.msg.hwnd == window; });
  Native().DestroyNative(window);
  if (window->menu)
    DestroyMenu(window->menu);
  delete window;
  return TRUE;
}

BOOL WINAPI EnableWindow(HWND window, BOOL enable) {
  if (!IsLiveWindow(window))
    return FALSE;
  // The result is the earlier state, not success: enabling a disabled window gives TRUE, disabling
  // an enabled one FALSE.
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
  // Screen readers hear what became of it once it is done.
  struct Told {
    ~Told() { accessibility::Notice(); }
  } told;
  // The result tells whether the window was visible before, not whether the call worked.
  BOOL wasVisible = window->visible;
  if (showCommand == SW_HIDE) {
    if (!wasVisible)
      return FALSE;
    CallWindowProcedure(window, WM_SHOWWINDOW, FALSE, 0);
    window->visible = false;
    HideNative(window);
    return TRUE;
  }

  bool minimize = showCommand == SW_SHOWMINIMIZED || showCommand == SW_MINIMIZE ||
                  showCommand == SW_SHOWMINNOACTIVE;
  bool maximize = showCommand == SW_SHOWMAXIMIZED;
  // Commands in none of these groups, such as SW_SHOW, leave the maximised state as it is.
  bool restore = showCommand == SW_SHOWNORMAL || showCommand == SW_SHOWDEFAULT ||
                 showCommand == SW_RESTORE || showCommand == SW_SHOWNOACTIVATE;
  if (!wasVisible) {
    // Sent before the flag is set, so IsWindowVisible still says no inside the procedure.
    CallWindowProcedure(window, WM_SHOWWINDOW, TRUE, 0);
    if (!IsLiveWindow(window))
      return FALSE;
    window->visible = true;
    window->style |= WS_VISIBLE;
  }
  bool firstShow = !window->everShown;
  window->everShown = true;

  if (minimize) {
    if (!window->minimized || !window->mapped) {
      CallReporting([&] { Native().Minimize(window); });
      if (!IsLiveWindow(window))
        return wasVisible;
    }
    // Does nothing if the flag was already set, so WM_SIZE is not sent twice.
    SetMinimized(window, true);
    return wasVisible;
  }

  bool wasMinimized = window->minimized;
  // Restoring a minimised window gives it back as it was before: maximised, when it was.
  if (wasMinimized && showCommand == SW_RESTORE)
    maximize = window->maximized;
  // For a window minimised from maximised, SW_RESTORE makes both sides true, so the backend is not
  // asked again; SW_SHOWNORMAL makes them differ and ends the maximising.
  if (maximize != window->maximized && (maximize || restore)) {
    window->maximized = maximize;
    CallReporting([&] { Native().Maximize(window, maximize); });
    if (!IsLiveWindow(window))
      return wasVisible;
  }
  // The flag is cleared directly rather than through SetMinimized, which would send WM_SIZE before
  // the window is shown and its size settled.
  if (wasMinimized && (restore || maximize)) {
    window->minimized = false;
    InvalidateClient(window, 0, 0, window->clientWidth, window->clientHeight, true);
  }
  bool activate = showCommand != SW_SHOWNOACTIVATE && showCommand != SW_SHOWNA;
  bool resized = false;
  if (!window->mapped || wasMinimized || !window->viewable)
    resized = ShowNative(window, activate);
  if (!IsLiveWindow(window))
    return wasVisible;
  if (!wasVisible || wasMinimized || resized) {
    InvalidateClient(window, 0, 0, window->clientWidth, window->clientHeight, true);
    EraseNow(window);
  }
  // Creation sends no WM_SIZE itself, so the first show does. Showing a window again at an
  // unchanged size sends none.
  if (IsLiveWindow(window) && (firstShow || wasMinimized || resized))
    SendSize(window);
  return wasVisible;
}
