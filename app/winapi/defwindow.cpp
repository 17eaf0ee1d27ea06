// Default processing of window messages: DefWindowProcA.
#include "layer.h"

namespace winapi {

// Fills the area a paint may touch with the class background brush.
static LRESULT EraseBackground(HWND window, HDC dc) {
  HBRUSH brush = window->windowClass->background;
  if (!brush || !dc)
    return 0;
  RECT client{0, 0, window->clientWidth, window->clientHeight};
  FillRect(dc, &client, brush);
  return 1;
}

// Paints nothing but validates, so that WM_PAINT stops coming.
static LRESULT PaintDefault(HWND window) {
  PAINTSTRUCT paint;
  BeginPaint(window, &paint);
  EndPaint(window, &paint);
  return 0;
}

// Carries out a system command: close, minimise, maximise, restore, the menu bar.
static LRESULT SystemCommand(HWND window, WPARAM command, LPARAM lParam) {
  switch (command & 0xFFF0) {
  case SC_CLOSE:
    SendMessageA(window, WM_CLOSE, 0, 0);
    break;
  case SC_MINIMIZE:
    ShowWindow(window, SW_MINIMIZE);
    break;
  case SC_MAXIMIZE:
    ShowWindow(window, SW_SHOWMAXIMIZED);
    break;
  case SC_RESTORE:
    ShowWindow(window, SW_RESTORE);
    break;
  case SC_MOUSEMENU:
    TrackMenuBar(window, false,
                 {static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))}, 0);
    break;
  case SC_KEYMENU:
    TrackMenuBar(window, true, {0, 0}, static_cast<char>(lParam));
    break;
  default:
    break;
  }
  return 0;
}

// Keys and buttons: Alt+F4 closes, F10 and a lone Alt enter the menu bar. A lone Alt is
// one whose going down this processing saw, with no other key or button before it came up.
static LRESULT Input(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  KeyboardState &keys = layer.keyboard;
  bool altHeld = (lParam & (1L << 29)) != 0;
  bool repeat = (lParam & (1L << 30)) != 0;
  switch (message) {
  case WM_SYSKEYDOWN:
    if (wParam == VK_MENU) {
      if (!repeat)
        keys.menuKeyArmed = true;
      return 0;
    }
    keys.menuKeyArmed = false;
    if (wParam == VK_F4 && altHeld)
      PostMessageA(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    return 0;
  case WM_SYSKEYUP: {
    bool lone = wParam == VK_MENU && keys.menuKeyArmed;
    keys.menuKeyArmed = false;
    if (wParam == VK_F10 || lone)
      SendMessageA(window, WM_SYSCOMMAND, SC_KEYMENU, 0);
    return 0;
  }
  case WM_SYSCHAR:
    if (altHeld && wParam != ' ' && wParam != 0x1b)
      SendMessageA(window, WM_SYSCOMMAND, SC_KEYMENU, static_cast<LPARAM>(wParam));
    return 0;
  case WM_NCLBUTTONDOWN:
    keys.menuKeyArmed = false;
    if (wParam == HTMENU)
      SendMessageA(window, WM_SYSCOMMAND, SC_MOUSEMENU | HTMENU, lParam);
    return 0;
  default: // other keys and buttons going down
    keys.menuKeyArmed = false;
    return 0;
  }
}

} // namespace winapi

using namespace winapi;

LRESULT WINAPI DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!IsLiveWindow(window))
    return 0;
  if (traces.defaulted && !window->windowClass->ownClass)
    traces.defaulted(window, message);
  switch (message) {
  case WM_NCCREATE:
    return TRUE;
  case WM_CLOSE:
    DestroyWindow(window);
    return 0;
  case WM_QUERYENDSESSION:
    return TRUE;
  case WM_ERASEBKGND:
    return EraseBackground(window, reinterpret_cast<HDC>(wParam));
  case WM_PAINT:
    return PaintDefault(window);
  case WM_SYSCOMMAND:
    return SystemCommand(window, wParam, lParam);
  case WM_CANCELMODE:
    CancelMenu(window);
    return 0;
  case WM_KILLFOCUS:
    layer.keyboard.menuKeyArmed = false;
    return 0;
  case WM_SYSKEYDOWN:
  case WM_SYSKEYUP:
  case WM_SYSCHAR:
  case WM_KEYDOWN:
  case WM_NCLBUTTONDOWN:
  case WM_NCRBUTTONDOWN:
  case WM_NCMBUTTONDOWN:
  case WM_LBUTTONDOWN:
  case WM_RBUTTONDOWN:
  case WM_MBUTTONDOWN:
    return Input(window, message, wParam, lParam);
  default:
    return 0;
  }
}
