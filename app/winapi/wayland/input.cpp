// Input from the seat: the pointer's entering, motion and buttons on the layer's surfaces,
// and the keyboard's focus and keys through xkbcommon with the compositor's keymap, repeated
// as the compositor asks.
#include "wayland/wayland.h"

#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>

namespace winapi::wayland {

// A window the layer minimised is back once the user works in it again: the pointer or the
// keyboard on it, since Wayland does not tell a client when its window is shown again.
static void RestoreIfMinimized(HWND window) {
  ReportRestored(window);
}

// Where the pointer is on the layer's screen.
static POINT PointerOnScreen() {
  Pointer &pointer = State().pointer;
  if (!pointer.window)
    return {0, 0};
  POINT origin = Of(pointer.window).origin;
  int top = IsClientSurface(pointer.window, pointer.surface) ? MenuBarHeight(pointer.window) : 0;
  return {origin.x + pointer.x, origin.y + top + pointer.y};
}

// The pointer's place or a button as a mouse message: on the client area a client one, on
// the menu bar strip a non-client one.
static void QueuePointer(UINT clientMessage, UINT nonClientMessage, std::uint32_t time) {
  Pointer &pointer = State().pointer;
  HWND window = pointer.window;
  if (!IsLiveWindow(window) || !IsEnabled(window)) {
    ReportPointer(nullptr, clientMessage, 0, 0, {0, 0}, time); // a button still ends a lone Alt
    return;
  }
  POINT point = PointerOnScreen();
  if (IsClientSurface(window, pointer.surface)) {
    WPARAM keys = pointer.buttons;
    ReportPointer(window, clientMessage, keys, MAKELPARAM(pointer.x, pointer.y), point, time);
    return;
  }
  bool onBar = pointer.x >= 0 && pointer.x < ClientSize(window).cx && pointer.y >= 0 &&
               pointer.y < MenuBarHeight(window);
  ReportPointer(window, nonClientMessage, onBar ? HTMENU : HTNOWHERE, MAKELPARAM(point.x, point.y),
                point, time);
}

static void OnPointerEnter(void *, wl_pointer *, std::uint32_t serial, wl_surface *surface,
                           wl_fixed_t x, wl_fixed_t y) {
  Pointer &pointer = State().pointer;
  ShowPointerShape(serial, surface);
  pointer.surface = surface;
  pointer.window = WindowOf(surface);
  pointer.x = static_cast<int>(wl_fixed_to_double(x) * State().scale);
  pointer.y = static_cast<int>(wl_fixed_to_double(y) * State().scale);
  RestoreIfMinimized(pointer.window);
}

static void OnPointerLeave(void *, wl_pointer *, std::uint32_t, wl_surface *surface) {
  Pointer &pointer = State().pointer;
  if (pointer.surface == surface) {
    pointer.surface = nullptr;
    pointer.window = nullptr;
  }
}

static void OnPointerMotion(void *, wl_pointer *, std::uint32_t time, wl_fixed_t x, wl_fixed_t y) {
  Pointer &pointer = State().pointer;
  RestoreIfMinimized(pointer.window);
  pointer.x = static_cast<int>(wl_fixed_to_double(x) * State().scale);
  pointer.y = static_cast<int>(wl_fixed_to_double(y) * State().scale);
  QueuePointer(WM_MOUSEMOVE, WM_NCMOUSEMOVE, time);
}

static void OnPointerButton(void *, wl_pointer *, std::uint32_t serial, std::uint32_t time,
                            std::uint32_t button, std::uint32_t state) {
  struct Kind {
    std::uint32_t code;
    WPARAM key;
    UINT clientDown, nonClientDown;
  };
  static const Kind kinds[] = {{BTN_LEFT, MK_LBUTTON, WM_LBUTTONDOWN, WM_NCLBUTTONDOWN},
                               {BTN_MIDDLE, MK_MBUTTON, WM_MBUTTONDOWN, WM_NCMBUTTONDOWN},
                               {BTN_RIGHT, MK_RBUTTON, WM_RBUTTONDOWN, WM_NCRBUTTONDOWN}};
  bool press = state == WL_POINTER_BUTTON_STATE_PRESSED;
  for (const Kind &kind : kinds) {
    if (kind.code != button)
      continue;
    if (press)
      State().inputSerial = serial;
    Pointer &pointer = State().pointer;
    RestoreIfMinimized(pointer.window);
    pointer.buttons = press ? pointer.buttons | kind.key : pointer.buttons & ~kind.key;
    QueuePointer(kind.clientDown + (press ? 0 : 1), kind.nonClientDown + (press ? 0 : 1), time);
  }
}

static void OnPointerAxis(void *, wl_pointer *, std::uint32_t, std::uint32_t, wl_fixed_t) {}

static const wl_pointer_listener
    kPointerListener = {OnPointerEnter, OnPointerLeave, OnPointerMotion, OnPointerButton,
                        OnPointerAxis,  nullptr,        nullptr,         nullptr,
                        nullptr,        nullptr}; // later versions' events are not bound

// The compositor's keymap, which the keys are read with, kept mapped to be read when a key
// needs it.
static void OnKeymap(void *, wl_keyboard *, std::uint32_t format, std::int32_t file,
                     std::uint32_t size) {
  Keyboard &keys = State().keyboard;
  if (keys.keymapText)
    munmap(keys.keymapText, keys.keymapSize);
  keys.keymapText = nullptr;
  void *text = format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1
                   ? mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file, 0)
                   : MAP_FAILED;
  close(file);
  if (text == MAP_FAILED)
    return;
  keys.keymapText = text;
  keys.keymapSize = size;
}

// Reads the keymap the compositor last sent, if not yet read, into the keyboard's keymap and a
// state of the modifiers it told; false when there is none to read keys with.
static bool ReadKeymap() {
  Keyboard &keys = State().keyboard;
  if (!keys.keymapText)
    return keys.state != nullptr;
  void *text = keys.keymapText;
  keys.keymapText = nullptr;
  if (!LoadLibrary(kXkbcommon)) {
    munmap(text, keys.keymapSize);
    return keys.state != nullptr;
  }
  if (!keys.context)
    keys.context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  xkb_keymap *keymap =
      keys.context ? xkb_keymap_new_from_buffer(keys.context, static_cast<const char *>(text),
                                                keys.keymapSize - 1, XKB_KEYMAP_FORMAT_TEXT_V1,
                                                XKB_KEYMAP_COMPILE_NO_FLAGS)
                   : nullptr;
  munmap(text, keys.keymapSize);
  if (!keymap)
    return keys.state != nullptr;
  if (keys.state)
    xkb_state_unref(keys.state);
  if (keys.keymap)
    xkb_keymap_unref(keys.keymap);
  keys.keymap = keymap;
  keys.state = xkb_state_new(keymap);
  if (keys.state)
    xkb_state_update_mask(keys.state, keys.modifiers[0], keys.modifiers[1], keys.modifiers[2], 0, 0,
                          keys.modifiers[3]);
  return keys.state != nullptr;
}

// The window whose keys a surface's focus gives: a menu's pop-up takes the keyboard for the
// window whose menu it is, which keeps the focus as on Windows.
static HWND FocusWindowOf(wl_surface *surface) {
  HWND window = WindowOf(surface);
  while (window && Unmanaged(StyleOf(window)) && OwnerOf(window))
    window = OwnerOf(window);
  return window;
}

// The keys go to the window whose surface the keyboard entered. Which window is active is
// what the compositor's configures say, not the keyboard, which a seat may lose and regain.
static void OnKeyboardEnter(void *, wl_keyboard *, std::uint32_t, wl_surface *surface, wl_array *) {
  State().keyboard.focus = FocusWindowOf(surface);
  RestoreIfMinimized(State().keyboard.focus);
}

static void OnKeyboardLeave(void *, wl_keyboard *, std::uint32_t, wl_surface *surface) {
  Keyboard &keys = State().keyboard;
  keys.repeatKey = 0;
  if (keys.focus == FocusWindowOf(surface))
    keys.focus = nullptr;
}

// Queues a key of the focused window's as the X11 backend would: its first level's key
// symbol, the character it types, and the modifiers held.
static void QueueKeyOf(std::uint32_t code, bool press, std::uint32_t time) {
  WaylandState &state = State();
  Keyboard &keys = state.keyboard;
  HWND window = keys.focus;
  if (!IsLiveWindow(window) || !IsEnabled(window) || !ReadKeymap())
    return;
  xkb_keycode_t keycode = code + 8;
  const xkb_keysym_t *symbols = nullptr;
  xkb_layout_index_t group = xkb_state_key_get_layout(keys.state, keycode);
  int count = xkb_keymap_key_get_syms_by_level(
      keys.keymap, keycode, group == XKB_LAYOUT_INVALID ? 0 : group, 0, &symbols);
  KeyEvent key{};
  key.press = press;
  key.keysym = count > 0 ? symbols[0] : 0;
  key.keycode = keycode;
  key.alt =
      xkb_state_mod_name_is_active(keys.state, XKB_MOD_NAME_ALT, XKB_STATE_MODS_EFFECTIVE) > 0;
  key.control =
      xkb_state_mod_name_is_active(keys.state, XKB_MOD_NAME_CTRL, XKB_STATE_MODS_EFFECTIVE) > 0;
  key.point = PointerOnScreen();
  key.time = time;
  key.modifiers = xkb_state_serialize_mods(keys.state, XKB_STATE_MODS_EFFECTIVE);
  static char name[64];
  if (xkb_keysym_get_name(key.keysym, name, sizeof name) > 0)
    key.name = name;
  char text[8] = {};
  if (press && xkb_state_key_get_utf8(keys.state, keycode, text, sizeof text) == 1)
    key.character = text[0];
  ReportKey(window, key);
}

static void OnKey(void *, wl_keyboard *, std::uint32_t serial, std::uint32_t time,
                  std::uint32_t code, std::uint32_t state) {
  Keyboard &keys = State().keyboard;
  bool press = state == WL_KEYBOARD_KEY_STATE_PRESSED;
  if (press)
    State().inputSerial = serial;
  RestoreIfMinimized(keys.focus);
  ReadKeymap();
  QueueKeyOf(code, press, time);
  if (press && keys.keymap && keys.repeatRate > 0 &&
      xkb_keymap_key_repeats(keys.keymap, code + 8)) {
    keys.repeatKey = code;
    keys.repeatTime = time;
    keys.nextRepeat =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(keys.repeatDelay);
  } else if (!press && code == keys.repeatKey) {
    keys.repeatKey = 0;
  }
}

static void OnModifiers(void *, wl_keyboard *, std::uint32_t, std::uint32_t depressed,
                        std::uint32_t latched, std::uint32_t locked, std::uint32_t group) {
  Keyboard &keys = State().keyboard;
  keys.modifiers[0] = depressed;
  keys.modifiers[1] = latched;
  keys.modifiers[2] = locked;
  keys.modifiers[3] = group;
  if (keys.state)
    xkb_state_update_mask(keys.state, depressed, latched, locked, 0, 0, group);
}

static void OnRepeatInfo(void *, wl_keyboard *, std::int32_t rate, std::int32_t delay) {
  Keyboard &keys = State().keyboard;
  keys.repeatRate = std::max(0, rate);
  keys.repeatDelay = std::max(0, delay);
  if (keys.repeatRate == 0)
    keys.repeatKey = 0;
}

static const wl_keyboard_listener kKeyboardListener = {OnKeymap, OnKeyboardEnter, OnKeyboardLeave,
                                                       OnKey,    OnModifiers,     OnRepeatInfo};

int NextRepeatIn() {
  Keyboard &keys = State().keyboard;
  if (!keys.repeatKey)
    return -1;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      keys.nextRepeat - std::chrono::steady_clock::now());
  return std::max<int>(0, static_cast<int>(left.count()));
}

void RepeatKeys() {
  Keyboard &keys = State().keyboard;
  auto now = std::chrono::steady_clock::now();
  auto interval = std::chrono::milliseconds(1000 / std::max(1, keys.repeatRate));
  while (keys.repeatKey && keys.nextRepeat <= now) {
    keys.repeatTime += static_cast<std::uint32_t>(interval.count());
    QueueKeyOf(keys.repeatKey, true, keys.repeatTime);
    keys.nextRepeat += interval;
  }
}

// The seat's pointer and keyboard, as it says it has them.
static void OnCapabilities(void *, wl_seat *seat, std::uint32_t capabilities) {
  WaylandState &state = State();
  bool pointer = capabilities & WL_SEAT_CAPABILITY_POINTER;
  bool keyboard = capabilities & WL_SEAT_CAPABILITY_KEYBOARD;
  if (pointer && !state.pointer.pointer) {
    state.pointer.pointer = wl_seat_get_pointer(seat);
    wl_pointer_add_listener(state.pointer.pointer, &kPointerListener, nullptr);
  } else if (!pointer && state.pointer.pointer) {
    wl_pointer_release(state.pointer.pointer);
    state.pointer = {};
  }
  if (keyboard && !state.keyboard.keyboard) {
    state.keyboard.keyboard = wl_seat_get_keyboard(seat);
    wl_keyboard_add_listener(state.keyboard.keyboard, &kKeyboardListener, nullptr);
  } else if (!keyboard && state.keyboard.keyboard) {
    wl_keyboard_release(state.keyboard.keyboard);
    state.keyboard.keyboard = nullptr;
    state.keyboard.focus = nullptr;
    state.keyboard.repeatKey = 0;
  }
}

static void OnSeatName(void *, wl_seat *, const char *) {}
static const wl_seat_listener kSeatListener = {OnCapabilities, OnSeatName};

void BindSeat(wl_registry *registry, std::uint32_t name, std::uint32_t version) {
  WaylandState &state = State();
  state.seat = static_cast<wl_seat *>(
      wl_registry_bind(registry, name, &wl_seat_interface, std::min<std::uint32_t>(version, 4)));
  wl_seat_add_listener(state.seat, &kSeatListener, nullptr);
}

void ForgetInputWindow(HWND window) {
  WaylandState &state = State();
  if (state.pointer.window == window) {
    state.pointer.window = nullptr;
    state.pointer.surface = nullptr;
  }
  if (state.keyboard.focus == window) {
    state.keyboard.focus = nullptr;
    state.keyboard.repeatKey = 0;
  }
}

} // namespace winapi::wayland
