// Menus: loading from resources, the menu bar strip and the modal loop that tracks it.
#include "accessibility.h"
#include "layer.h"

#include <algorithm>

namespace winapi {

constexpr WORD kMenuResourceType = 4;

// Metrics at 96 dots per inch.
constexpr int kBarItemPadding = 7; // either side of a bar title

constexpr int kPopupTextLeft = 20; // room a check mark would take

constexpr int kPopupTextRight = 20; // room a sub-menu arrow would take

constexpr int kPopupItemHeight = 21;

constexpr int kPopupBorder = 1;

constexpr char kPopupClass[] = "#32768"; // the class of pop-up menu windows, as on Windows

// Left edge and width of each title on the bar, in frame coordinates.
static std::vector<std::pair<int, int>> BarLayout(HMENU menu) {
  std::vector<std::pair<int, int>> layout;
  int x = 0;
  for (const MenuItem &item : menu->items) {
    int width = TextWidth(item.text) + 2 * Scaled(kBarItemPadding);
    layout.emplace_back(x, width);
    x += width;
  }
  return layout;
}

// Baseline that centres the UI font's text in a strip of this height.
static int CentredBaseline(int top, int height) {
  FontMetrics font = Font();
  return top + (height - (font.ascent + font.descent)) / 2 + font.ascent;
}

// Everything one run of the menu loop knows.
struct MenuTracker {
  HWND window; // the menu's owner; null once it has been destroyed
  HMENU bar;
  std::vector<std::pair<int, int>> layout;
  int frameRootX = 0, frameRootY = 0;
  int barItem = -1;     // highlighted title
  int popupItem = -1;   // highlighted item of the open pop-up
  HWND popup = nullptr; // the open pop-up's window
  RECT popupRect{};     // where it is on the screen
  bool done = false;
  UINT command = 0;
};

// Draws the menu bar with one title highlighted (or none, for -1).
static void DrawBar(HWND window, int highlighted) {
  if (!window->menu)
    return;
  Backend &native = Native();
  native.Fill(window, Part::kMenuBar,
              {0, 0, std::max(1, window->clientWidth), Scaled(kMenuBarHeight)},
              GetSysColor(COLOR_MENUBAR), nullptr);
  auto layout = BarLayout(window->menu);
  for (std::size_t i = 0; i < layout.size(); ++i) {
    bool lit = static_cast<int>(i) == highlighted;
    auto [left, width] = layout[i];
    if (lit)
      native.Fill(window, Part::kMenuBar, {left, 0, left + width, Scaled(kMenuBarHeight)},
                  GetSysColor(COLOR_HIGHLIGHT), nullptr);
    native.Text(window, Part::kMenuBar, left + Scaled(kBarItemPadding),
                CentredBaseline(0, Scaled(kMenuBarHeight)),
                GetSysColor(lit ? COLOR_HIGHLIGHTTEXT : COLOR_MENUTEXT),
                window->menu->items[i].text, nullptr);
  }
}

void DrawMenuBarStrip(HWND window) {
  window->barStale = false;
  bool tracked = layer.menu && layer.menu->window == window;
  DrawBar(window, tracked ? layer.menu->barItem : -1);
}

void DrawStaleBar(HWND window) {
  if (!window->barStale)
    return;
  window->barStale = false;
  if (!window->menu || !IsLiveWindow(window))
    return;
  DrawMenuBarStrip(window);
  Native().Flush();
}

void DrawStaleBars() {
  for (HWND window : layer.windows)
    DrawStaleBar(window);
}

// Draws the bar again as its menu closes, at once or after the window's next frame.
static void RedrawBarAfterMenu(HWND window) {
  if (Native().BarDrawnAfterFrame())
    window->barStale = true;
  else
    DrawMenuBarStrip(window);
}

static HMENU OpenMenu(const MenuTracker &tracker) {
  return tracker.barItem >= 0 ? tracker.bar->items[tracker.barItem].popup : nullptr;
}

// The bar title under a point on the screen, or -1.
static int TitleAt(const MenuTracker &tracker, POINT point) {
  int x = point.x - tracker.frameRootX, y = point.y - tracker.frameRootY;
  if (y < 0 || y >= Scaled(kMenuBarHeight))
    return -1;
  for (std::size_t i = 0; i < tracker.layout.size(); ++i)
    if (x >= tracker.layout[i].first && x < tracker.layout[i].first + tracker.layout[i].second)
      return static_cast<int>(i);
  return -1;
}

// Whether a point on the screen is on the open pop-up.
static bool OnPopup(const MenuTracker &tracker, POINT point) {
  const RECT &r = tracker.popupRect;
  return tracker.popup && point.x >= r.left && point.x < r.right && point.y >= r.top &&
         point.y < r.bottom;
}

// The pop-up item under a point on the screen, or -1.
static int PopupItemAt(const MenuTracker &tracker, POINT point) {
  HMENU menu = OpenMenu(tracker);
  if (!menu || !OnPopup(tracker, point))
    return -1;
  int x = point.x - tracker.popupRect.left;
  int y = point.y - tracker.popupRect.top - kPopupBorder;
  int width = tracker.popupRect.right - tracker.popupRect.left;
  if (x < kPopupBorder || x >= width - kPopupBorder || y < 0)
    return -1;
  int item = y / Scaled(kPopupItemHeight);
  return item < static_cast<int>(menu->items.size()) ? item : -1;
}

// Paints the open pop-up: its border, its face and its items, one of them highlighted.
static void PaintPopup(const MenuTracker &tracker, HDC dc) {
  HMENU menu = OpenMenu(tracker);
  if (!menu)
    return;
  int width = tracker.popupRect.right - tracker.popupRect.left;
  int height = tracker.popupRect.bottom - tracker.popupRect.top;
  FillWithColor(dc, {0, 0, width, height}, GetSysColor(COLOR_BTNSHADOW));
  FillWithColor(dc, {kPopupBorder, kPopupBorder, width - kPopupBorder, height - kPopupBorder},
                GetSysColor(COLOR_MENU));
  for (std::size_t i = 0; i < menu->items.size(); ++i) {
    int top = kPopupBorder + static_cast<int>(i) * Scaled(kPopupItemHeight);
    bool lit = static_cast<int>(i) == tracker.popupItem;
    if (lit)
      FillWithColor(dc, {kPopupBorder, top, width - kPopupBorder, top + Scaled(kPopupItemHeight)},
                    GetSysColor(COLOR_HIGHLIGHT));
    DrawTextLine(dc, kPopupBorder + Scaled(kPopupTextLeft),
                 CentredBaseline(top, Scaled(kPopupItemHeight)),
                 GetSysColor(lit ? COLOR_HIGHLIGHTTEXT : COLOR_MENUTEXT), menu->items[i].text);
  }
}

// The procedure of pop-up menu windows: each paints the items of the menu it shows.
static LRESULT CALLBACK PopupProc(HWND popup, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_PAINT)
    return DefWindowProcA(popup, message, wParam, lParam);
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(popup, &paint);
  if (layer.menu && layer.menu->popup == popup)
    PaintPopup(*layer.menu, dc);
  EndPaint(popup, &paint);
  return 0;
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
  accessibility::Notice();
}

// Closes the open pop-up, if any; its window puts back what it covered.
static void ClosePopup(MenuTracker &tracker) {
  if (!tracker.popup)
    return;
  if (HMENU menu = OpenMenu(tracker))
    SendMessageA(tracker.window, WM_UNINITMENUPOPUP, reinterpret_cast<WPARAM>(menu), 0);
  HWND popup = tracker.popup;
  tracker.popup = nullptr;
  tracker.popupItem = -1;
  DestroyWindow(popup);
}

// The size of a pop-up showing a menu's items.
static SIZE PopupSize(HMENU menu) {
  int textWidth = 0;
  for (const MenuItem &item : menu->items)
    textWidth = std::max(textWidth, TextWidth(item.text));
  return {2 * kPopupBorder + Scaled(kPopupTextLeft) + textWidth + Scaled(kPopupTextRight),
          2 * kPopupBorder +
              std::max<int>(1, static_cast<int>(menu->items.size())) * Scaled(kPopupItemHeight)};
}

// Opens the pop-up of the highlighted title below it, with one item selected or none.
static void OpenPopup(MenuTracker &tracker, int selectedItem) {
  HMENU menu = OpenMenu(tracker);
  if (!menu || !tracker.window)
    return;
  SendMessageA(tracker.window, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu),
               MAKELPARAM(tracker.barItem, 0));
  if (tracker.done || !tracker.window)
    return;
  SIZE size = PopupSize(menu);
  int width = size.cx, height = size.cy;
  int x = tracker.frameRootX + tracker.layout[tracker.barItem].first;
  int y = tracker.frameRootY + Scaled(kMenuBarHeight);
  const WindowClass *popupClass =
      LayerClass(kPopupClass, PopupProc, CS_SAVEBITS, GetSysColorBrush(COLOR_MENU));
  tracker.popupRect = {x, y, x + width, y + height};
  tracker.popupItem = selectedItem < static_cast<int>(menu->items.size()) ? selectedItem : -1;
  tracker.popup = CreateWindowExA(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, popupClass->name.c_str(), "",
                                  WS_POPUP, x, y, width, height, tracker.window, nullptr,
                                  GetModuleHandleA(nullptr), nullptr);
  if (!tracker.popup)
    return;
  // The display may round the size to whole pixels of its own; the pop-up fills what it got.
  RECT client;
  GetClientRect(tracker.popup, &client);
  tracker.popupRect = {x, y, x + client.right, y + client.bottom};
  ShowWindow(tracker.popup, SW_SHOWNOACTIVATE);
  UpdateWindow(tracker.popup);
  if (tracker.popupItem >= 0)
    SendSelection(tracker);
  else
    accessibility::Notice();
}

// Highlights another title, opening its pop-up when one is to be shown.
static void SelectTitle(MenuTracker &tracker, int title, bool showPopup, int selectedItem) {
  if (title == tracker.barItem && (tracker.popup != nullptr) == showPopup)
    return;
  ClosePopup(tracker);
  tracker.barItem = title;
  if (!tracker.window)
    return;
  DrawMenuBarStrip(tracker.window);
  SendSelection(tracker);
  if (showPopup)
    OpenPopup(tracker, selectedItem);
}

// Highlights another item of the open pop-up. The pop-up is painted once no input waits, as
// any window is: a pointer that moves over an item and clicks it at once ends the menu
// without a paint nobody would see.
static void SelectItem(MenuTracker &tracker, int item) {
  if (item == tracker.popupItem || !tracker.popup)
    return;
  tracker.popupItem = item;
  InvalidateRect(tracker.popup, nullptr, FALSE);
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
  SelectTitle(tracker, title, tracker.popup != nullptr, 0);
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

// A key message taken from the queue while the menu is active.
static void OnMenuKey(MenuTracker &tracker, const MSG &msg) {
  if (msg.message == WM_CHAR || msg.message == WM_SYSCHAR) {
    HMENU menu = tracker.popup ? OpenMenu(tracker) : tracker.bar;
    // No item has a mnemonic, so the procedure's default answer selects nothing.
    SendMessageA(tracker.window, WM_MENUCHAR,
                 MAKEWPARAM(static_cast<unsigned char>(msg.wParam), tracker.popup ? MF_POPUP : 0),
                 reinterpret_cast<LPARAM>(menu));
    return;
  }
  if (msg.message != WM_KEYDOWN && msg.message != WM_SYSKEYDOWN)
    return; // key releases belong to the menu too, and change nothing
  switch (msg.wParam) {
  case VK_ESCAPE:
    if (tracker.popup) {
      ClosePopup(tracker);
      DrawMenuBarStrip(tracker.window);
      SendSelection(tracker);
    } else {
      tracker.done = true;
    }
    return;
  case VK_LEFT:
    StepTitle(tracker, -1);
    return;
  case VK_RIGHT:
    StepTitle(tracker, 1);
    return;
  case VK_DOWN:
    StepItem(tracker, 1);
    return;
  case VK_UP:
    StepItem(tracker, -1);
    return;
  case VK_RETURN:
    if (tracker.popup)
      Choose(tracker);
    else
      OpenPopup(tracker, 0);
    return;
  case VK_MENU:
  case VK_F10:
    tracker.done = true;
    return;
  default:
    TranslateMessage(&msg); // a character becomes WM_CHAR, which comes back here
    return;
  }
}

// Whether a mouse message is a button going down or up.
static bool IsButtonDown(UINT message) {
  switch (message) {
  case WM_LBUTTONDOWN:
  case WM_RBUTTONDOWN:
  case WM_MBUTTONDOWN:
  case WM_NCLBUTTONDOWN:
  case WM_NCRBUTTONDOWN:
  case WM_NCMBUTTONDOWN:
    return true;
  default:
    return false;
  }
}

static bool IsButtonUp(UINT message) {
  switch (message) {
  case WM_LBUTTONUP:
  case WM_RBUTTONUP:
  case WM_MBUTTONUP:
  case WM_NCLBUTTONUP:
  case WM_NCRBUTTONUP:
  case WM_NCMBUTTONUP:
    return true;
  default:
    return false;
  }
}

// A mouse message taken from the queue while the menu holds the pointer: where on the
// screen it happened is what counts, whichever window it was for. A button going down or up
// away from the menu ends it; over a client area it is that window's too, and true says to
// leave it in the queue for the window.
static bool OnMenuMouse(MenuTracker &tracker, const MSG &msg) {
  int title = TitleAt(tracker, msg.pt);
  int item = PopupItemAt(tracker, msg.pt);
  bool onMenu = title >= 0 || OnPopup(tracker, msg.pt);
  bool onClient = msg.message >= WM_MOUSEFIRST && msg.message <= WM_MOUSELAST;
  if (msg.message == WM_MOUSEMOVE || msg.message == WM_NCMOUSEMOVE) {
    if (title >= 0 && title != tracker.barItem && tracker.popup)
      SelectTitle(tracker, title, true, -1);
    else if (tracker.popup && title < 0)
      SelectItem(tracker, item);
  } else if (IsButtonDown(msg.message)) {
    if (title >= 0 && title == tracker.barItem && tracker.popup) {
      tracker.done = true; // the open title again closes the menu
    } else if (title >= 0) {
      SelectTitle(tracker, title, true, -1);
    } else if (!onMenu) {
      tracker.done = true;
      return onClient;
    }
  } else if (IsButtonUp(msg.message)) {
    if (item >= 0) {
      SelectItem(tracker, item);
      Choose(tracker);
    } else if (!onMenu) {
      tracker.done = true; // released away from the menu after a drag
      return onClient;
    }
  }
  return false;
}

// Whether a message is keyboard input, which the menu takes.
static bool IsKeyMessage(UINT message) {
  return message >= WM_KEYFIRST && message <= WM_KEYLAST;
}

// Whether a message is mouse input, client or non-client, which the menu takes.
static bool IsMouseMessage(UINT message) {
  return (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST) ||
         (message >= WM_NCMOUSEMOVE && message <= WM_NCMBUTTONUP);
}

// The menu's modal loop, on the thread's one queue: it takes the keys and clicks from it
// in the order they came and dispatches everything else, so painting and other work go on.
static void RunMenuLoop(MenuTracker &tracker) {
  while (!tracker.done && tracker.window) {
    MSG msg;
    if (!PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (!tracker.done && tracker.window)
        WaitMessage();
      continue;
    }
    if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(msg.wParam)); // for the loop the menu returns to
      tracker.done = true;
    } else if (IsKeyMessage(msg.message)) {
      OnMenuKey(tracker, msg);
    } else if (IsMouseMessage(msg.message)) {
      if (OnMenuMouse(tracker, msg))
        PutBackInput(msg);
    } else {
      DispatchMessageA(&msg);
    }
  }
}

void TrackMenuBar(HWND window, bool byKeyboard, POINT screenPoint, char character) {
  if (!window->menu || window->menu->items.empty() || layer.menu)
    return;
  MenuTracker tracker{window, window->menu, BarLayout(window->menu)};
  POINT origin = Native().ScreenOrigin(window);
  tracker.frameRootX = origin.x;
  tracker.frameRootY = origin.y;
  layer.menu = &tracker;
  SendMessageA(window, WM_ENTERMENULOOP, FALSE, 0);
  SendMessageA(window, WM_INITMENU, reinterpret_cast<WPARAM>(tracker.bar), 0);
  bool grabbed = tracker.window && !tracker.done && Native().GrabInput(window);
  if (!grabbed) {
    tracker.done = true; // without the pointer and keyboard no menu can be tracked
  } else if (character) {
    // Alt with a letter: no title has it as a mnemonic, so the menu closes at once.
    SendMessageA(window, WM_MENUCHAR, MAKEWPARAM(static_cast<unsigned char>(character), 0),
                 reinterpret_cast<LPARAM>(tracker.bar));
    tracker.done = true;
  } else if (byKeyboard) {
    SelectTitle(tracker, 0, false, -1);
  } else {
    int title = TitleAt(tracker, screenPoint);
    SelectTitle(tracker, title < 0 ? 0 : title, true, -1);
  }

  RunMenuLoop(tracker);

  if (grabbed) {
    Native().ReleaseInput();
  }
  ClosePopup(tracker);
  tracker.barItem = -1;
  layer.menu = nullptr;
  if (tracker.window) {
    RedrawBarAfterMenu(window);
    SendMessageA(window, WM_MENUSELECT, MAKEWPARAM(0, 0xFFFF), 0);
    SendMessageA(window, WM_EXITMENULOOP, FALSE, 0);
    if (tracker.command)
      PostMessageA(window, WM_COMMAND, MAKEWPARAM(tracker.command, 0), 0);
  }
  accessibility::Notice();
  Native().Flush();
}

void EndMenuOf(HWND window) {
  if (layer.menu && layer.menu->window == window)
    SendMessageA(window, WM_CANCELMODE, 0, 0);
}

void CancelMenu(HWND window) {
  if (layer.menu && (!window || layer.menu->window == window))
    layer.menu->done = true;
}

bool IsMenuPopup(HWND window) {
  return window->windowClass->ownClass && window->windowClass->name == kPopupClass;
}

MenuHighlight HighlightOf(HWND window) {
  if (!layer.menu || layer.menu->window != window)
    return {};
  return {layer.menu->barItem, layer.menu->popup ? layer.menu->popupItem : -1,
          layer.menu->popup != nullptr};
}

RECT MenuTitleRect(HWND window, int title) {
  auto [left, width] = BarLayout(window->menu)[title];
  return {left, 0, left + width, Scaled(kMenuBarHeight)};
}

RECT MenuItemRect(HWND window, int title, int item) {
  MenuTracker *tracker = layer.menu;
  RECT popup;
  if (tracker && tracker->window == window && tracker->barItem == title && tracker->popup) {
    popup = {tracker->popupRect.left - tracker->frameRootX,
             tracker->popupRect.top - tracker->frameRootY,
             tracker->popupRect.right - tracker->frameRootX,
             tracker->popupRect.bottom - tracker->frameRootY};
  } else {
    SIZE size = PopupSize(window->menu->items[title].popup);
    int left = MenuTitleRect(window, title).left;
    popup = {left, Scaled(kMenuBarHeight), left + size.cx, Scaled(kMenuBarHeight) + size.cy};
  }
  int top = popup.top + kPopupBorder + item * Scaled(kPopupItemHeight);
  return {popup.left + kPopupBorder, top, popup.right - kPopupBorder,
          top + Scaled(kPopupItemHeight)};
}

void ClickMenuTitle(HWND window, int title) {
  if (!IsLiveWindow(window) || !window->menu ||
      title >= static_cast<int>(window->menu->items.size()))
    return;
  MenuTracker *tracker = layer.menu;
  if (!tracker) {
    RECT r = MenuTitleRect(window, title);
    POINT origin = Native().ScreenOrigin(window);
    SendMessageA(window, WM_SYSCOMMAND, SC_MOUSEMENU | HTMENU,
                 MAKELPARAM(origin.x + (r.left + r.right) / 2, origin.y + r.bottom / 2));
  } else if (tracker->window == window) {
    if (title == tracker->barItem && tracker->popup)
      tracker->done = true; // the open title again closes the menu
    else
      SelectTitle(*tracker, title, true, -1);
  }
}

void ClickMenuItem(HWND window, int title, int item) {
  if (!IsLiveWindow(window) || !window->menu ||
      title >= static_cast<int>(window->menu->items.size()))
    return;
  HMENU popup = window->menu->items[title].popup;
  if (!popup || item >= static_cast<int>(popup->items.size()))
    return;
  MenuTracker *tracker = layer.menu;
  if (tracker && tracker->window == window) {
    SelectTitle(*tracker, title, true, -1);
    SelectItem(*tracker, item);
    Choose(*tracker);
  } else if (!tracker && !popup->items[item].popup && popup->items[item].id) {
    PostMessageA(window, WM_COMMAND, MAKEWPARAM(popup->items[item].id, 0), 0);
  }
}

void ForgetMenuWindow(HWND window) {
  if (!layer.menu)
    return;
  if (layer.menu->popup == window)
    layer.menu->popup = nullptr;
  if (layer.menu->window == window) {
    layer.menu->window = nullptr;
    layer.menu->done = true;
  }
}

} // namespace winapi

using namespace winapi;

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
