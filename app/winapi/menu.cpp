// Menus: loading from resources, the menu bar strip and its modal tracking loop.
#include "layer.h"

#include <X11/Xatom.h>
#include <X11/keysym.h>

#include <algorithm>

constexpr WORD kMenuResourceType = 4;
constexpr int kBarItemPadding = 7;  // either side of a bar title
constexpr int kPopupTextLeft = 20;  // room a check mark would take
constexpr int kPopupTextRight = 20; // room a sub-menu arrow would take
constexpr int kPopupItemHeight = 21;
constexpr int kPopupBorder = 1;

HMENU WINAPI LoadMenuA(HINSTANCE instance, LPCSTR name) {
  if (!IS_INTRESOURCE(name))
    return nullptr;
  std::size_t size = 0;
  const BYTE *data = FindResourceData(instance, kMenuResourceType, LOWORD(name), &size);
  return data ? ParseMenuTemplate(data, size) : nullptr;
}

HMENU WINAPI GetMenu(HWND window) {
  return IsLiveWindow(window) ? window->menu : nullptr;
}

BOOL WINAPI DestroyMenu(HMENU menu) {
  if (!menu)
    return FALSE;
  FreeMenuObject(menu);
  return TRUE;
}

// Left edge and width of each title on the bar, in frame coordinates.
static std::vector<std::pair<int, int>> BarLayout(HMENU menu) {
  std::vector<std::pair<int, int>> layout;
  int x = 0;
  for (const MenuItem &item : menu->items) {
    int width = TextWidth(UIFont(), item.text) + 2 * kBarItemPadding;
    layout.emplace_back(x, width);
    x += width;
  }
  return layout;
}

// Baseline that centres the UI font's text in a strip of this height.
static int CentredBaseline(int top, int height) {
  XftFont *font = UIFont();
  if (!font)
    return top + height - 5;
  return top + (height - (font->ascent + font->descent)) / 2 + font->ascent;
}

// Draws the menu bar with one title highlighted (or none, for -1).
static void DrawBar(HWND window, int highlighted) {
  if (!window->menu || !window->frame)
    return;
  Display *display = layer.display;
  Visual *visual = DefaultVisual(display, layer.screen);
  Colormap colormap = DefaultColormap(display, layer.screen);
  GC gc = DefaultGC(display, layer.screen);
  XSetForeground(display, gc, PixelFor(GetSysColor(30), visual, colormap));
  XFillRectangle(display, window->frame, gc, 0, 0, std::max(1, window->clientWidth),
                 kMenuBarHeight);
  auto layout = BarLayout(window->menu);
  for (std::size_t i = 0; i < layout.size(); ++i) {
    bool lit = static_cast<int>(i) == highlighted;
    if (lit) {
      XSetForeground(display, gc, PixelFor(GetSysColor(13), visual, colormap));
      XFillRectangle(display, window->frame, gc, layout[i].first, 0, layout[i].second,
                     kMenuBarHeight);
    }
    DrawText(window->frame, visual, colormap, UIFont(), GetSysColor(lit ? 14 : 7),
             layout[i].first + kBarItemPadding, CentredBaseline(0, kMenuBarHeight),
             window->menu->items[i].text);
  }
}

void DrawMenuBar(HWND window) {
  DrawBar(window, -1);
}

// Everything one run of the menu loop knows.
struct MenuTracker {
  HWND window;
  HMENU bar;
  std::vector<std::pair<int, int>> layout;
  int frameRootX = 0, frameRootY = 0;
  int barItem = -1;   // highlighted title
  int popupItem = -1; // highlighted item of the open pop-up
  ::Window popup = 0;
  int popupX = 0, popupY = 0, popupWidth = 0, popupHeight = 0;
  XImage *savedUnder = nullptr; // what the pop-up covers, where the server keeps nothing
  int savedX = 0, savedY = 0;
  bool done = false;
  UINT command = 0;
};

static HMENU OpenMenu(const MenuTracker &tracker) {
  return tracker.barItem >= 0 ? tracker.bar->items[tracker.barItem].popup : nullptr;
}

// The bar title under a point on the screen, or -1.
static int TitleAt(const MenuTracker &tracker, int rootX, int rootY) {
  int x = rootX - tracker.frameRootX, y = rootY - tracker.frameRootY;
  if (y < 0 || y >= kMenuBarHeight)
    return -1;
  for (std::size_t i = 0; i < tracker.layout.size(); ++i)
    if (x >= tracker.layout[i].first && x < tracker.layout[i].first + tracker.layout[i].second)
      return static_cast<int>(i);
  return -1;
}

// The pop-up item under a point on the screen, or -1.
static int PopupItemAt(const MenuTracker &tracker, int rootX, int rootY) {
  HMENU menu = OpenMenu(tracker);
  if (!tracker.popup || !menu)
    return -1;
  int x = rootX - tracker.popupX, y = rootY - tracker.popupY - kPopupBorder;
  if (x < kPopupBorder || x >= tracker.popupWidth - kPopupBorder || y < 0)
    return -1;
  int item = y / kPopupItemHeight;
  return item < static_cast<int>(menu->items.size()) ? item : -1;
}

// Draws the open pop-up with its highlighted item.
static void DrawPopup(const MenuTracker &tracker) {
  HMENU menu = OpenMenu(tracker);
  if (!tracker.popup || !menu)
    return;
  Display *display = layer.display;
  Visual *visual = DefaultVisual(display, layer.screen);
  Colormap colormap = DefaultColormap(display, layer.screen);
  GC gc = DefaultGC(display, layer.screen);
  XSetForeground(display, gc, PixelFor(GetSysColor(16), visual, colormap));
  XFillRectangle(display, tracker.popup, gc, 0, 0, tracker.popupWidth, tracker.popupHeight);
  XSetForeground(display, gc, PixelFor(GetSysColor(4), visual, colormap));
  XFillRectangle(display, tracker.popup, gc, kPopupBorder, kPopupBorder,
                 tracker.popupWidth - 2 * kPopupBorder, tracker.popupHeight - 2 * kPopupBorder);
  for (std::size_t i = 0; i < menu->items.size(); ++i) {
    int top = kPopupBorder + static_cast<int>(i) * kPopupItemHeight;
    bool lit = static_cast<int>(i) == tracker.popupItem;
    if (lit) {
      XSetForeground(display, gc, PixelFor(GetSysColor(13), visual, colormap));
      XFillRectangle(display, tracker.popup, gc, kPopupBorder, top,
                     tracker.popupWidth - 2 * kPopupBorder, kPopupItemHeight);
    }
    DrawText(tracker.popup, visual, colormap, UIFont(), GetSysColor(lit ? 14 : 7),
             kPopupBorder + kPopupTextLeft, CentredBaseline(top, kPopupItemHeight),
             menu->items[i].text);
  }
}

// Tells the procedure which title or item is now selected.
static void SendSelection(const MenuTracker &tracker) {
  HMENU menu = OpenMenu(tracker);
  if (tracker.popupItem >= 0 && menu) {
    const MenuItem &item = menu->items[tracker.popupItem];
    WORD flags = MF_HILITE | (item.popup ? MF_POPUP : 0);
    WORD id = item.popup ? static_cast<WORD>(tracker.popupItem) : static_cast<WORD>(item.id);
    SendMessageA(tracker.window, WM_MENUSELECT, MAKEWPARAM(id, flags),
                 reinterpret_cast<LPARAM>(menu));
  } else if (tracker.barItem >= 0) {
    SendMessageA(tracker.window, WM_MENUSELECT, MAKEWPARAM(tracker.barItem, MF_HILITE | MF_POPUP),
                 reinterpret_cast<LPARAM>(tracker.bar));
  }
}

// Keeps what a pop-up will cover. The layer does this itself rather than asking the server
// for backing store, which would cost every frame a copy and would hide uncovered parts of
// the window from the repaints they must get.
static void SaveUnder(MenuTracker &tracker) {
  HWND window = tracker.window;
  int clientRootY = tracker.frameRootY + kMenuBarHeight;
  int x = std::max(0, tracker.popupX - tracker.frameRootX);
  int y = std::max(0, tracker.popupY - clientRootY);
  int right =
      std::min(window->clientWidth, tracker.popupX - tracker.frameRootX + tracker.popupWidth);
  int bottom = std::min(window->clientHeight, tracker.popupY - clientRootY + tracker.popupHeight);
  if (right <= x || bottom <= y || window->minimized)
    return;
  tracker.savedUnder =
      XGetImage(layer.display, window->client, x, y, right - x, bottom - y, AllPlanes, ZPixmap);
  tracker.savedX = x;
  tracker.savedY = y;
}

// Puts back what the pop-up covered and drops the exposures its closing caused.
static void RestoreUnder(MenuTracker &tracker) {
  if (!tracker.savedUnder)
    return;
  HWND window = tracker.window;
  XImage *image = tracker.savedUnder;
  tracker.savedUnder = nullptr;
  if (!IsLiveWindow(window)) {
    XDestroyImage(image);
    return;
  }
  XSync(layer.display, False);
  std::vector<XEvent> kept;
  XEvent event;
  while (XCheckTypedWindowEvent(layer.display, window->client, Expose, &event)) {
    bool inside = event.xexpose.x >= tracker.savedX && event.xexpose.y >= tracker.savedY &&
                  event.xexpose.x + event.xexpose.width <= tracker.savedX + image->width &&
                  event.xexpose.y + event.xexpose.height <= tracker.savedY + image->height;
    if (!inside)
      kept.push_back(event);
  }
  for (auto it = kept.rbegin(); it != kept.rend(); ++it)
    XPutBackEvent(layer.display, &*it);
  XPutImage(layer.display, window->client, window->gc, image, 0, 0, tracker.savedX, tracker.savedY,
            image->width, image->height);
  XDestroyImage(image);
}

// Closes the open pop-up, if any, putting back what it covered.
static void ClosePopup(MenuTracker &tracker) {
  if (!tracker.popup)
    return;
  if (HMENU menu = OpenMenu(tracker))
    SendMessageA(tracker.window, WM_UNINITMENUPOPUP, reinterpret_cast<WPARAM>(menu), 0);
  XDestroyWindow(layer.display, tracker.popup);
  tracker.popup = 0;
  tracker.popupItem = -1;
  RestoreUnder(tracker);
}

// Opens the pop-up of the highlighted title below it, with one item selected or none.
static void OpenPopup(MenuTracker &tracker, int selectedItem) {
  HMENU menu = OpenMenu(tracker);
  if (!menu || !IsLiveWindow(tracker.window))
    return;
  SendMessageA(tracker.window, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu),
               MAKELPARAM(tracker.barItem, 0));
  int textWidth = 0;
  for (const MenuItem &item : menu->items)
    textWidth = std::max(textWidth, TextWidth(UIFont(), item.text));
  tracker.popupWidth = 2 * kPopupBorder + kPopupTextLeft + textWidth + kPopupTextRight;
  tracker.popupHeight =
      2 * kPopupBorder + std::max<int>(1, static_cast<int>(menu->items.size())) * kPopupItemHeight;
  tracker.popupX = tracker.frameRootX + tracker.layout[tracker.barItem].first;
  tracker.popupY = tracker.frameRootY + kMenuBarHeight;
  SaveUnder(tracker);

  Display *display = layer.display;
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.save_under = True;
  attributes.background_pixmap = None;
  attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask;
  tracker.popup =
      XCreateWindow(display, layer.root, tracker.popupX, tracker.popupY, tracker.popupWidth,
                    tracker.popupHeight, 0, CopyFromParent, InputOutput, CopyFromParent,
                    CWOverrideRedirect | CWSaveUnder | CWBackPixmap | CWEventMask, &attributes);
  Atom type = layer.atoms._NET_WM_WINDOW_TYPE_DROPDOWN_MENU;
  XChangeProperty(display, tracker.popup, layer.atoms._NET_WM_WINDOW_TYPE, XA_ATOM, 32,
                  PropModeReplace, reinterpret_cast<unsigned char *>(&type), 1);
  XClassHint classHint{const_cast<char *>(layer.programName.c_str()), const_cast<char *>("Menu")};
  XSetClassHint(display, tracker.popup, &classHint);
  XMapRaised(display, tracker.popup);
  tracker.popupItem = selectedItem < static_cast<int>(menu->items.size()) ? selectedItem : -1;
  DrawPopup(tracker);
  if (tracker.popupItem >= 0)
    SendSelection(tracker);
}

// Highlights another title, opening its pop-up when one is to be shown.
static void SelectTitle(MenuTracker &tracker, int title, bool showPopup, int selectedItem) {
  if (title == tracker.barItem && (tracker.popup != 0) == showPopup)
    return;
  ClosePopup(tracker);
  tracker.barItem = title;
  DrawBar(tracker.window, title);
  SendSelection(tracker);
  if (showPopup)
    OpenPopup(tracker, selectedItem);
}

// Highlights another item of the open pop-up.
static void SelectItem(MenuTracker &tracker, int item) {
  if (item == tracker.popupItem)
    return;
  tracker.popupItem = item;
  DrawPopup(tracker);
  SendSelection(tracker);
}

// Carries out the highlighted pop-up item, if it is a command.
static void Choose(MenuTracker &tracker) {
  HMENU menu = OpenMenu(tracker);
  if (!menu || tracker.popupItem < 0)
    return;
  const MenuItem &item = menu->items[tracker.popupItem];
  if (item.popup || item.id == 0)
    return;
  tracker.command = item.id;
  tracker.done = true;
}

// Moves along the bar by one title, wrapping around.
static void StepTitle(MenuTracker &tracker, int step) {
  int count = static_cast<int>(tracker.layout.size());
  int title = ((tracker.barItem < 0 ? 0 : tracker.barItem) + step + count) % count;
  SelectTitle(tracker, title, tracker.popup != 0, 0);
}

// Moves within the open pop-up, or opens it, for Up and Down.
static void StepItem(MenuTracker &tracker, int step) {
  HMENU menu = OpenMenu(tracker);
  if (!menu)
    return;
  int count = static_cast<int>(menu->items.size());
  if (!tracker.popup) {
    OpenPopup(tracker, step > 0 ? 0 : count - 1);
    return;
  }
  if (count == 0)
    return;
  int item = tracker.popupItem < 0 ? (step > 0 ? 0 : count - 1)
                                   : (tracker.popupItem + step + count) % count;
  SelectItem(tracker, item);
}

// A key pressed while the menu is active.
static void OnMenuKey(MenuTracker &tracker, XKeyEvent &event) {
  KeySym keysym = XLookupKeysym(&event, 0);
  switch (keysym) {
  case XK_Escape:
    if (tracker.popup) {
      ClosePopup(tracker);
      DrawBar(tracker.window, tracker.barItem);
      SendSelection(tracker);
    } else {
      tracker.done = true;
    }
    return;
  case XK_Left:
    StepTitle(tracker, -1);
    return;
  case XK_Right:
    StepTitle(tracker, 1);
    return;
  case XK_Down:
    StepItem(tracker, 1);
    return;
  case XK_Up:
    StepItem(tracker, -1);
    return;
  case XK_Return:
  case XK_KP_Enter:
    if (tracker.popup)
      Choose(tracker);
    else
      OpenPopup(tracker, 0);
    return;
  case XK_Alt_L:
  case XK_Alt_R:
  case XK_F10:
    tracker.done = true;
    return;
  default:
    break;
  }
  char text[8];
  KeySym ignored;
  if (XLookupString(&event, text, sizeof text, &ignored, nullptr) == 1) {
    HMENU menu = tracker.popup ? OpenMenu(tracker) : tracker.bar;
    // No item has a mnemonic, so the procedure's default answer selects nothing.
    SendMessageA(tracker.window, WM_MENUCHAR,
                 MAKEWPARAM(static_cast<unsigned char>(text[0]), tracker.popup ? MF_POPUP : 0),
                 reinterpret_cast<LPARAM>(menu));
  }
}

// A pointer event anywhere on the screen while the menu holds the pointer.
static void OnMenuPointer(MenuTracker &tracker, XEvent &event) {
  int rootX = event.type == MotionNotify ? event.xmotion.x_root : event.xbutton.x_root;
  int rootY = event.type == MotionNotify ? event.xmotion.y_root : event.xbutton.y_root;
  int title = TitleAt(tracker, rootX, rootY);
  int item = PopupItemAt(tracker, rootX, rootY);
  if (event.type == MotionNotify) {
    if (title >= 0 && title != tracker.barItem && tracker.popup)
      SelectTitle(tracker, title, true, -1);
    else if (tracker.popup && title < 0)
      SelectItem(tracker, item);
    return;
  }
  if (event.type == ButtonPress) {
    if (title >= 0 && title == tracker.barItem && tracker.popup)
      tracker.done = true;
    else if (title >= 0)
      SelectTitle(tracker, title, true, -1);
    else if (item < 0 && !(tracker.popup && rootX >= tracker.popupX &&
                           rootX < tracker.popupX + tracker.popupWidth && rootY >= tracker.popupY &&
                           rootY < tracker.popupY + tracker.popupHeight))
      tracker.done = true;
    return;
  }
  if (event.type == ButtonRelease && item >= 0) {
    SelectItem(tracker, item);
    Choose(tracker);
  }
}

// Takes one X event inside the menu loop: input is the menu's, the rest goes on as usual.
static void OnMenuEvent(MenuTracker &tracker, XEvent &event) {
  switch (event.type) {
  case KeyPress:
    OnMenuKey(tracker, event.xkey);
    return;
  case KeyRelease:
    return;
  case ButtonPress:
  case ButtonRelease:
  case MotionNotify:
    OnMenuPointer(tracker, event);
    return;
  case Expose:
    if (event.xexpose.window == tracker.popup) {
      if (event.xexpose.count == 0)
        DrawPopup(tracker);
      return;
    }
    if (event.xexpose.window == tracker.window->frame) {
      if (event.xexpose.count == 0)
        DrawBar(tracker.window, tracker.barItem);
      return;
    }
    HandleXEvent(event);
    return;
  default:
    HandleXEvent(event);
    return;
  }
}

// Delivers what waits in the posted queue, so painting and other work go on.
static void DispatchPosted() {
  while (!layer.posted.empty()) {
    MSG msg = layer.posted.front().msg;
    layer.posted.pop_front();
    DispatchMessageA(&msg);
  }
}

void TrackMenuBar(HWND window, bool byKeyboard, POINT screenPoint, char character) {
  if (!window->menu || window->menu->items.empty())
    return;
  Fetching fetching;
  MenuTracker tracker{window, window->menu, BarLayout(window->menu)};
  Display *display = layer.display;
  ::Window child;
  XTranslateCoordinates(display, window->frame, layer.root, 0, 0, &tracker.frameRootX,
                        &tracker.frameRootY, &child);
  SendMessageA(window, WM_ENTERMENULOOP, FALSE, 0);
  SendMessageA(window, WM_INITMENU, reinterpret_cast<WPARAM>(tracker.bar), 0);
  XGrabPointer(display, window->frame, True,
               ButtonPressMask | ButtonReleaseMask | PointerMotionMask, GrabModeAsync,
               GrabModeAsync, None, None, CurrentTime);
  XGrabKeyboard(display, window->frame, False, GrabModeAsync, GrabModeAsync, CurrentTime);

  if (character) {
    // Alt with a letter: no title has it as a mnemonic, so the menu closes at once.
    SendMessageA(window, WM_MENUCHAR, MAKEWPARAM(static_cast<unsigned char>(character), 0),
                 reinterpret_cast<LPARAM>(tracker.bar));
    tracker.done = true;
  } else if (byKeyboard) {
    SelectTitle(tracker, 0, false, -1);
  } else {
    int title = TitleAt(tracker, screenPoint.x, screenPoint.y);
    SelectTitle(tracker, title < 0 ? 0 : title, true, -1);
  }

  while (!tracker.done && IsLiveWindow(window)) {
    if (XEvent event; TakeXEvent(&event)) {
      OnMenuEvent(tracker, event);
      continue;
    }
    DeliverDeferredSends();
    DispatchPosted();
    DispatchPaintMessages();
    if (!tracker.done && IsLiveWindow(window) && !XPending(display))
      WaitForXEvents(-1);
  }

  XUngrabKeyboard(display, CurrentTime);
  XUngrabPointer(display, CurrentTime);
  if (!IsLiveWindow(window)) {
    if (tracker.popup)
      XDestroyWindow(display, tracker.popup);
    if (tracker.savedUnder)
      XDestroyImage(tracker.savedUnder);
    XFlush(display);
    return;
  }
  ClosePopup(tracker);
  DrawBar(window, -1);
  SendMessageA(window, WM_MENUSELECT, MAKEWPARAM(0, 0xFFFF), 0);
  SendMessageA(window, WM_EXITMENULOOP, FALSE, 0);
  XFlush(display);
  if (tracker.command)
    PostMessageA(window, WM_COMMAND, MAKEWPARAM(tracker.command, 0), 0);
}
