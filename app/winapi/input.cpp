// Keyboard and mouse input as Win32 queues it, whatever the window system: virtual keys from
// key symbols (X11's and xkbcommon's are the same numbers), key messages with their flags,
// and mouse moves folded into one still waiting.
#include "layer.h"

#include <xkbcommon/xkbcommon-keysyms.h>

namespace winapi {

WPARAM VirtualKeyOf(std::uint32_t keysym) {
  if (keysym >= XKB_KEY_a && keysym <= XKB_KEY_z)
    return 'A' + (keysym - XKB_KEY_a);
  if (keysym >= XKB_KEY_A && keysym <= XKB_KEY_Z)
    return 'A' + (keysym - XKB_KEY_A);
  if (keysym >= XKB_KEY_0 && keysym <= XKB_KEY_9)
    return '0' + (keysym - XKB_KEY_0);
  if (keysym >= XKB_KEY_F1 && keysym <= XKB_KEY_F12)
    return VK_F1 + (keysym - XKB_KEY_F1);
  switch (keysym) {
  case XKB_KEY_Return:
  case XKB_KEY_KP_Enter:
    return VK_RETURN;
  case XKB_KEY_Escape:
    return VK_ESCAPE;
  case XKB_KEY_space:
    return VK_SPACE;
  case XKB_KEY_Tab:
    return VK_TAB;
  case XKB_KEY_BackSpace:
    return VK_BACK;
  case XKB_KEY_Left:
    return VK_LEFT;
  case XKB_KEY_Right:
    return VK_RIGHT;
  case XKB_KEY_Up:
    return VK_UP;
  case XKB_KEY_Down:
    return VK_DOWN;
  case XKB_KEY_Alt_L:
  case XKB_KEY_Alt_R:
  case XKB_KEY_Meta_L:
  case XKB_KEY_Meta_R:
    return VK_MENU;
  case XKB_KEY_Shift_L:
  case XKB_KEY_Shift_R:
    return VK_SHIFT;
  case XKB_KEY_Control_L:
  case XKB_KEY_Control_R:
    return VK_CONTROL;
  default:
    return 0;
  }
}

void QueueKey(HWND window, const KeyEvent &key) {
  KeyboardState &keys = layer.keyboard;
  WPARAM vk = VirtualKeyOf(key.keysym);
  if (!vk || key.keycode > 255)
    return;
  bool press = key.press;
  bool &down = keys.down[key.keycode];
  if (vk == VK_MENU) {
    if (press && !down)
      keys.altAlone = true;
  } else if (press) {
    keys.altAlone = false;
  }
  // Alt itself is a system key going down, and coming up only when nothing came between.
  bool system = vk == VK_MENU ? press || keys.altAlone : vk == VK_F10 || (key.alt && !key.control);
  UINT message = press ? (system ? WM_SYSKEYDOWN : WM_KEYDOWN) : (system ? WM_SYSKEYUP : WM_KEYUP);
  LPARAM lParam = 1 | (static_cast<LPARAM>((key.keycode - 8) & 0xff) << 16);
  if (key.alt || (vk == VK_MENU && !press))
    lParam |= 1L << 29;
  if (down || !press)
    lParam |= 1L << 30;
  if (!press)
    lParam |= 1L << 31;
  down = press;
  if (vk == VK_MENU && !press)
    keys.altAlone = false;
  QueueInput(window, message, vk, static_cast<LPARAM>(static_cast<DWORD>(lParam)), key.point,
             key.time, press ? key.character : 0);
}

void QueueMouse(HWND window, UINT message, WPARAM wParam, LPARAM lParam, POINT point, DWORD time) {
  bool move = message == WM_MOUSEMOVE || message == WM_NCMOUSEMOVE;
  if (move && !layer.queue.input.empty()) {
    MSG &last = layer.queue.input.back().msg;
    if (last.hwnd == window && last.message == message) {
      last.wParam = wParam;
      last.lParam = lParam;
      last.pt = point;
      last.time = time;
      return;
    }
  }
  QueueInput(window, message, wParam, lParam, point, time);
}

} // namespace winapi
