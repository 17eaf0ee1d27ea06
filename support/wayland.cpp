// The native Wayland desktops' side of the support: the seat's virtual devices, the views in
// sway's tree, and input through wtype and sway's seat commands.
#include "support.h"
#include "internal.h"

#include <X11/Xutil.h>
#include <nlohmann/json.hpp>
#include <wayland-client.h>

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <type_traits>

namespace support {

using namespace std::chrono_literals;

namespace internal {

namespace {

// The virtual-input protocols sway offers, written out as wayland-scanner would from their
// XML (wlr-virtual-pointer-unstable-v1 and virtual-keyboard-unstable-v1): each interface's
// requests in their order, with their signatures; none of them has events.
extern const wl_interface kVirtualPointerInterface;
extern const wl_interface kVirtualKeyboardInterface;

const wl_interface *kNoTypes[] = {nullptr, nullptr, nullptr, nullptr, nullptr};
const wl_interface *kCreatePointerTypes[] = {&wl_seat_interface, &kVirtualPointerInterface};
const wl_interface *kCreateKeyboardTypes[] = {&wl_seat_interface, &kVirtualKeyboardInterface};

const wl_message kPointerManagerRequests[] = {
    {"create_virtual_pointer", "?on", kCreatePointerTypes},
    {"destroy", "", kNoTypes},
};
const wl_interface kPointerManagerInterface = {.name = "zwlr_virtual_pointer_manager_v1",
                                               .version = 1,
                                               .method_count = 2,
                                               .methods = kPointerManagerRequests,
                                               .event_count = 0,
                                               .events = nullptr};

const wl_message kPointerRequests[] = {
    {"motion", "uff", kNoTypes},   {"motion_absolute", "uuuuu", kNoTypes},
    {"button", "uuu", kNoTypes},   {"axis", "uuf", kNoTypes},
    {"frame", "", kNoTypes},       {"axis_source", "u", kNoTypes},
    {"axis_stop", "uu", kNoTypes}, {"axis_discrete", "uufi", kNoTypes},
    {"destroy", "", kNoTypes},
};
constexpr uint32_t kPointerMotionAbsolute = 1, kPointerButton = 2, kPointerFrame = 4,
                   kPointerDestroy = 8;
const wl_interface kVirtualPointerInterface = {.name = "zwlr_virtual_pointer_v1",
                                               .version = 1,
                                               .method_count = 9,
                                               .methods = kPointerRequests,
                                               .event_count = 0,
                                               .events = nullptr};

const wl_message kKeyboardManagerRequests[] = {
    {"create_virtual_keyboard", "on", kCreateKeyboardTypes},
};
const wl_interface kKeyboardManagerInterface = {.name = "zwp_virtual_keyboard_manager_v1",
                                                .version = 1,
                                                .method_count = 1,
                                                .methods = kKeyboardManagerRequests,
                                                .event_count = 0,
                                                .events = nullptr};

const wl_message kKeyboardRequests[] = {
    {"keymap", "uhu", kNoTypes},
    {"key", "uuu", kNoTypes},
    {"modifiers", "uuuu", kNoTypes},
    {"destroy", "", kNoTypes},
};
constexpr uint32_t kKeyboardKeymap = 0, kKeyboardKey = 1, kKeyboardDestroy = 3;
const wl_interface kVirtualKeyboardInterface = {.name = "zwp_virtual_keyboard_v1",
                                                .version = 1,
                                                .method_count = 4,
                                                .methods = kKeyboardRequests,
                                                .event_count = 0,
                                                .events = nullptr};

// The keymap the kept keyboard has: a plain US keyboard, from the system's XKB data.
constexpr const char kKeymap[] = "xkb_keymap {\n"
                                 "  xkb_keycodes { include \"evdev+aliases(qwerty)\" };\n"
                                 "  xkb_types { include \"complete\" };\n"
                                 "  xkb_compatibility { include \"complete\" };\n"
                                 "  xkb_symbols { include \"pc+us+inet(evdev)\" };\n"
                                 "};\n";

// A global as the registry announced it.
struct Global {
  uint32_t name, version;
  std::string interface;
};

// Notes each global the registry announces.
void OnGlobal(void *data, wl_registry *, uint32_t name, const char *interface, uint32_t version) {
  static_cast<std::vector<Global> *>(data)->push_back({name, version, interface});
}

// Ignores a global going away (the list is read once, right after the first round trip).
void OnGlobalRemove(void *, wl_registry *, uint32_t) {}

const wl_registry_listener kRegistryListener = {OnGlobal, OnGlobalRemove};

// Marks the round trip's sync as answered.
void OnSyncDone(void *data, wl_callback *, uint32_t) {
  *static_cast<bool *>(data) = true;
}

const wl_callback_listener kSyncListener = {OnSyncDone};

// Sends what is queued and handles events until the compositor has answered all of it, as
// wl_display_roundtrip does, but for no longer than the time; false when it did not answer
// or the connection broke.
bool Roundtrip(wl_display *display, std::chrono::milliseconds timeout) {
  bool done = false;
  wl_callback *callback = wl_display_sync(display);
  wl_callback_add_listener(callback, &kSyncListener, &done);
  auto end = std::chrono::steady_clock::now() + timeout;
  bool broken = false;
  while (!done && !broken) {
    if (wl_display_prepare_read(display) != 0) {
      broken = wl_display_dispatch_pending(display) < 0;
      continue;
    }
    if (wl_display_flush(display) < 0 && errno != EAGAIN) {
      wl_display_cancel_read(display);
      broken = true;
      break;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      wl_display_cancel_read(display);
      break;
    }
    pollfd socket = {wl_display_get_fd(display), POLLIN, 0};
    int ready = ::poll(&socket, 1, static_cast<int>(left.count()));
    if (ready > 0) {
      broken = wl_display_read_events(display) < 0;
    } else {
      wl_display_cancel_read(display);
      broken = ready < 0 && errno != EINTR;
    }
    if (!broken)
      broken = wl_display_dispatch_pending(display) < 0;
  }
  wl_callback_destroy(callback);
  return done && wl_display_get_error(display) == 0;
}

// The globals the compositor offers once it has answered, or none when it did not.
std::vector<Global> ListGlobals(wl_display *display, std::chrono::milliseconds timeout) {
  std::vector<Global> globals;
  wl_registry *registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistryListener, &globals);
  bool answered = Roundtrip(display, timeout);
  wl_registry_destroy(registry);
  if (!answered)
    globals.clear();
  return globals;
}

// A file of the keymap's text with its closing NUL, as the keymap request takes it.
int KeymapFile() {
  int fd = ::memfd_create("tamsivora-keymap", MFD_CLOEXEC);
  if (fd < 0)
    return -1;
  const char *at = kKeymap;
  size_t left = sizeof kKeymap;
  while (left > 0) {
    ssize_t written = ::write(fd, at, left);
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0) {
      ::close(fd);
      return -1;
    }
    at += written;
    left -= static_cast<size_t>(written);
  }
  return fd;
}

} // namespace

// Connects, then makes the pointer and the keyboard, with a keymap, and waits for sway to take
// them.
SeatDevices::SeatDevices(const std::string &socketPath) {
  display_ = wl_display_connect(socketPath.c_str());
  if (!display_)
    throw std::runtime_error("SeatDevices: cannot connect to " + socketPath + ": " +
                             strerror(errno));
  std::vector<Global> globals = ListGlobals(display_, 5000ms);
  wl_registry *registry = wl_display_get_registry(display_);
  for (const Global &global : globals) {
    if (global.interface == "wl_seat" && !seat_)
      seat_ =
          static_cast<wl_proxy *>(wl_registry_bind(registry, global.name, &wl_seat_interface, 1));
    else if (global.interface == kPointerManagerInterface.name)
      pointerManager_ = static_cast<wl_proxy *>(
          wl_registry_bind(registry, global.name, &kPointerManagerInterface, 1));
    else if (global.interface == kKeyboardManagerInterface.name)
      keyboardManager_ = static_cast<wl_proxy *>(
          wl_registry_bind(registry, global.name, &kKeyboardManagerInterface, 1));
  }
  wl_registry_destroy(registry);
  if (!seat_ || !pointerManager_ || !keyboardManager_) {
    std::string missing = !seat_             ? "wl_seat"
                          : !pointerManager_ ? kPointerManagerInterface.name
                                             : kKeyboardManagerInterface.name;
    close();
    throw std::runtime_error("SeatDevices: " + socketPath + " offers no " + missing);
  }
  pointer_ =
      wl_proxy_marshal_constructor(pointerManager_, 0, &kVirtualPointerInterface, seat_, nullptr);
  keyboard_ =
      wl_proxy_marshal_constructor(keyboardManager_, 0, &kVirtualKeyboardInterface, seat_, nullptr);
  int keymap = KeymapFile();
  if (keymap >= 0) {
    wl_proxy_marshal(keyboard_, kKeyboardKeymap,
                     static_cast<uint32_t>(WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1), keymap,
                     static_cast<uint32_t>(sizeof kKeymap));
    ::close(keymap); // the request holds a copy of the descriptor
  }
  if (keymap < 0 || !Roundtrip(display_, 5000ms)) {
    int error = wl_display_get_error(display_);
    close();
    throw std::runtime_error("SeatDevices: " + socketPath + " did not take the devices" +
                             (error ? std::string(": ") + strerror(error) : std::string()));
  }
}

// Milliseconds of the monotonic clock, as input events carry their time.
uint32_t EventTime() {
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

void SeatDevices::key(uint32_t code, bool pressed) {
  wl_proxy_marshal(keyboard_, kKeyboardKey, EventTime(), code,
                   static_cast<uint32_t>(pressed ? WL_KEYBOARD_KEY_STATE_PRESSED
                                                 : WL_KEYBOARD_KEY_STATE_RELEASED));
  wl_display_flush(display_);
}

void SeatDevices::moveTo(int x, int y, int width, int height) {
  wl_proxy_marshal(pointer_, kPointerMotionAbsolute, EventTime(), static_cast<uint32_t>(x),
                   static_cast<uint32_t>(y), static_cast<uint32_t>(width),
                   static_cast<uint32_t>(height));
  wl_proxy_marshal(pointer_, kPointerFrame);
  wl_display_flush(display_);
}

void SeatDevices::button(uint32_t code, bool pressed) {
  wl_proxy_marshal(pointer_, kPointerButton, EventTime(), code,
                   static_cast<uint32_t>(pressed ? WL_POINTER_BUTTON_STATE_PRESSED
                                                 : WL_POINTER_BUTTON_STATE_RELEASED));
  wl_proxy_marshal(pointer_, kPointerFrame);
  wl_display_flush(display_);
}

// Unplugs both devices and disconnects.
SeatDevices::~SeatDevices() {
  close();
}

// Destroys what was made, in the reverse order, and closes the connection.
void SeatDevices::close() {
  if (!display_)
    return;
  if (pointer_) {
    wl_proxy_marshal(pointer_, kPointerDestroy);
    wl_proxy_destroy(pointer_);
  }
  if (keyboard_) {
    wl_proxy_marshal(keyboard_, kKeyboardDestroy);
    wl_proxy_destroy(keyboard_);
  }
  for (wl_proxy *proxy : {keyboardManager_, pointerManager_, seat_})
    if (proxy)
      wl_proxy_destroy(proxy);
  wl_display_flush(display_);
  wl_display_disconnect(display_);
  display_ = nullptr;
}

bool WaylandRoundtrip(wl_display *display, std::chrono::milliseconds timeout) {
  return Roundtrip(display, timeout);
}

// Connects once, lists the globals and disconnects.
std::vector<std::string> WaylandGlobals(const std::string &socketPath,
                                        std::chrono::milliseconds timeout) {
  std::vector<std::string> names;
  wl_display *display = wl_display_connect(socketPath.c_str());
  if (!display)
    return names;
  for (const Global &global : ListGlobals(display, timeout))
    names.push_back(global.interface);
  wl_display_disconnect(display);
  return names;
}

} // namespace internal

namespace {

using Kind = VirtualDisplay::Wayland;

using Json = nlohmann::json;

// A member of a node of sway's tree, or the fallback when it is missing or of another type.
template <class T> T Member(const Json &node, const char *name, T fallback = T()) {
  auto member = node.find(name);
  if (member == node.end())
    return fallback;
  bool fits;
  if constexpr (std::is_same_v<T, bool>)
    fits = member->is_boolean();
  else if constexpr (std::is_arithmetic_v<T>)
    fits = member->is_number();
  else
    fits = member->is_string();
  return fits ? member->template get<T>() : fallback;
}

// A member of a node that is itself a node, or an empty one.
const Json &Node(const Json &node, const char *name) {
  static const Json none = Json::object();
  auto member = node.find(name);
  return member != node.end() && member->is_object() ? *member : none;
}

// The views in a node of the tree and all below it, tiled and floating.
void CollectViews(const Json &node, bool floating, std::vector<View> &views) {
  if (node.contains("shell")) {
    View view;
    view.id = Member<long>(node, "id");
    view.shell = Member<std::string>(node, "shell");
    view.appId = Member<std::string>(node, "app_id",
                                     Member<std::string>(Node(node, "window_properties"), "class"));
    view.title = Member<std::string>(node, "name");
    const Json &outer = Node(node, "rect"), &inner = Node(node, "window_rect");
    view.rect = {Member<int>(outer, "x") + Member<int>(inner, "x"),
                 Member<int>(outer, "y") + Member<int>(inner, "y"), Member<int>(inner, "width"),
                 Member<int>(inner, "height")};
    view.pid = Member<int>(node, "pid");
    view.focused = Member<bool>(node, "focused");
    view.visible = Member<bool>(node, "visible");
    view.floating = floating;
    views.push_back(view);
  }
  auto collect = [&](const char *list, bool floats) {
    auto children = node.find(list);
    if (children != node.end() && children->is_array())
      for (const Json &child : *children)
        CollectViews(child, floats, views);
  };
  collect("nodes", floating);
  collect("floating_nodes", true);
}

// Whether input to the desktop goes through its X server's XTEST; throws on weston, which
// takes none from outside.
bool TakesXInput(VirtualDisplay &display) {
  Kind kind = display.options().wayland;
  if (kind == Kind::weston)
    throw std::logic_error("VirtualDisplay: weston's headless desktop takes no input from here");
  return kind == Kind::none;
}

// A modifier as wtype sets its state ("alt") and the key that holds it down ("Alt_L").
struct Modifier {
  std::string state, key;
};

// The modifier a short name stands for, if it is one.
std::optional<Modifier> ModifierNamed(const std::string &name) {
  std::string lower = name;
  for (char &c : lower)
    c = static_cast<char>(::tolower(static_cast<unsigned char>(c)));
  if (lower == "alt")
    return Modifier{"alt", "Alt_L"};
  if (lower == "ctrl" || lower == "control")
    return Modifier{"ctrl", "Control_L"};
  if (lower == "shift")
    return Modifier{"shift", "Shift_L"};
  if (lower == "super" || lower == "win" || lower == "logo")
    return Modifier{"logo", "Super_L"};
  return std::nullopt;
}

// Runs wtype with the arguments as a client of the desktop and waits for it to finish.
void RunWtype(VirtualDisplay &display, const std::vector<std::string> &arguments) {
  // wtype's keyboard is new to the seat: the client is told the keyboard entered its window
  // only after sway hears of it, and a key pressed before then is one it finds already held.
  std::vector<std::string> argv = {"wtype", "-s", "50"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  Process wtype(display.clientCommand(argv), display.clientEnvironment());
  auto code = wtype.wait(10000ms);
  if (code != 0) {
    std::string command;
    for (const auto &argument : arguments)
      command += " " + argument;
    throw std::runtime_error("wtype" + command +
                             (code ? " exited with code " + std::to_string(*code)
                                   : std::string(" did not end within 10 s")) +
                             ": " + wtype.errors());
  }
}

// sway's name for a pointer button by its X number (1 left, 2 middle, 3 right...).
std::string ButtonName(unsigned button) {
  if (button < 1 || button > 9)
    throw std::invalid_argument("no pointer button " + std::to_string(button));
  return "button" + std::to_string(button);
}

} // namespace

// Reads sway's whole tree and collects its views.
std::vector<View> Views(VirtualDisplay &display) {
  return ViewsOf(display.swaymsg({"-t", "get_tree"}));
}

// Collects the views of a tree as swaymsg -t get_tree writes it.
std::vector<View> ViewsOf(const std::string &tree) {
  Json root;
  try {
    root = Json::parse(tree);
  } catch (const Json::parse_error &error) {
    throw std::runtime_error(std::string("sway's tree is not JSON: ") + error.what());
  }
  std::vector<View> views;
  if (root.is_object())
    CollectViews(root, false, views);
  return views;
}

// Polls sway's tree until one view matches, or the time is up.
std::optional<View> WaitForView(VirtualDisplay &display, const std::string &appId,
                                const std::string &title, std::chrono::milliseconds timeout) {
  std::vector<View> found;
  auto end = std::chrono::steady_clock::now() + timeout;
  while (true) {
    found.clear();
    for (const View &view : Views(display))
      if ((appId.empty() || view.appId == appId) && (title.empty() || view.title == title))
        found.push_back(view);
    if (found.size() == 1)
      return found[0];
    if (std::chrono::steady_clock::now() > end)
      return std::nullopt;
    struct timespec pause = {0, 20000000};
    nanosleep(&pause, nullptr);
  }
}

// Presses the modifiers, types the key and releases them in the reverse order, in one wtype run.
void Key(VirtualDisplay &display, const std::string &combination) {
  if (display.options().wayland == Kind::kde)
    return internal::KdeKey(display, combination);
  if (display.options().wayland == Kind::gnome)
    return internal::GnomeKey(display, combination);
  if (TakesXInput(display))
    return Key(display.connection(), combination);
  std::vector<std::string> names = internal::KeyNames(combination);
  std::vector<Modifier> held;
  for (size_t i = 0; i + 1 < names.size(); ++i) {
    auto modifier = ModifierNamed(names[i]);
    if (!modifier)
      throw std::invalid_argument("Key: \"" + names[i] + "\" in \"" + combination +
                                  "\" is no modifier");
    held.push_back(*modifier);
  }
  std::string last = names.back();
  std::optional<Modifier> alone = ModifierNamed(last);
  // Checked against the X names, which are XKB's, before wtype guesses at a name it lacks.
  KeySym keysym = alone ? NoSymbol : XStringToKeysym(last.c_str());
  if (!alone && keysym == NoSymbol)
    throw std::invalid_argument("Key: no keysym named \"" + last + "\"");
  // wtype looks names up in any case ("-k E" types e), so a capital letter goes as text, which
  // it types as that keysym, with Shift held for it as a keyboard has it.
  KeySym lower, upper;
  XConvertCase(keysym, &lower, &upper);
  bool capital = !alone && keysym == upper && lower != upper && last.size() == 1;
  if (capital && std::none_of(held.begin(), held.end(),
                              [](const Modifier &modifier) { return modifier.state == "shift"; }))
    held.push_back(*ModifierNamed("shift"));
  std::vector<std::string> arguments;
  for (const Modifier &modifier : held)
    arguments.insert(arguments.end(), {"-P", modifier.key, "-M", modifier.state});
  if (alone)
    arguments.insert(arguments.end(),
                     {"-P", alone->key, "-M", alone->state, "-p", alone->key, "-m", alone->state});
  else if (capital)
    arguments.push_back(last); // text, not an option: it starts with no '-'
  else
    arguments.insert(arguments.end(), {"-k", last});
  for (auto modifier = held.rbegin(); modifier != held.rend(); ++modifier)
    arguments.insert(arguments.end(), {"-p", modifier->key, "-m", modifier->state});
  RunWtype(display, arguments);
}

// Puts sway's cursor at the layout point, as a mouse that moved there.
void MovePointer(VirtualDisplay &display, int x, int y) {
  if (display.options().wayland == Kind::kde)
    return internal::KdeMovePointer(display, x, y);
  if (display.options().wayland == Kind::gnome)
    return internal::GnomeMovePointer(display, x, y);
  if (TakesXInput(display))
    return MovePointer(display.connection(), x, y);
  display.swaymsg({"seat", "-", "cursor", "set", std::to_string(x), std::to_string(y)});
}

// Holds a button of sway's cursor down.
void PressButton(VirtualDisplay &display, unsigned button) {
  if (display.options().wayland == Kind::kde)
    return internal::KdeButton(display, button, true);
  if (display.options().wayland == Kind::gnome)
    return internal::GnomeButton(display, button, true);
  if (TakesXInput(display))
    return PressButton(display.connection(), button);
  display.swaymsg({"seat", "-", "cursor", "press", ButtonName(button)});
}

// Lets a button of sway's cursor go.
void ReleaseButton(VirtualDisplay &display, unsigned button) {
  if (display.options().wayland == Kind::kde)
    return internal::KdeButton(display, button, false);
  if (display.options().wayland == Kind::gnome)
    return internal::GnomeButton(display, button, false);
  if (TakesXInput(display))
    return ReleaseButton(display.connection(), button);
  display.swaymsg({"seat", "-", "cursor", "release", ButtonName(button)});
}

// Moves to the point and presses and releases the button there.
void Click(VirtualDisplay &display, int x, int y, unsigned button) {
  MovePointer(display, x, y);
  PressButton(display, button);
  ReleaseButton(display, button);
}

} // namespace support
