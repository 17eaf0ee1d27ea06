// GNOME's side of the support: the connection to the helper that runs mutter headless with its
// remote-desktop and screencast sessions, input through it by evdev codes, and frames of its
// monitor read back as images.
#include "support.h"
#include "internal.h"

#include <X11/Xutil.h>
#include <xkbcommon/xkbcommon.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace support {

using namespace std::chrono_literals;

namespace internal {

namespace {

// How long the helper has for one answer: a first frame with the pointer starts a stream.
constexpr int kAnswerMs = 20000;

} // namespace

// dbus-run-session gives the helper a bus of its own; Debian's python3 has the modules it needs.
std::vector<std::string> GnomeDesktop::Command(const std::string &socketPath,
                                               const std::string &waylandDisplay, int width,
                                               int height) {
  return {"dbus-run-session",
          "--",
          "/usr/bin/python3",
          std::string(SUPPORT_SOURCE_DIR) + "/gnome_desktop.py",
          socketPath,
          waylandDisplay,
          std::to_string(width),
          std::to_string(height)};
}

// Connects to the helper's socket.
GnomeDesktop::GnomeDesktop(const std::string &socketPath) : path_(socketPath) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socketPath.size() >= sizeof address.sun_path)
    throw std::runtime_error("GnomeDesktop: the socket's path is too long: " + socketPath);
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
    int error = errno;
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = -1;
    throw std::runtime_error("GnomeDesktop: cannot connect to " + socketPath + ": " +
                             strerror(error));
  }
}

GnomeDesktop::~GnomeDesktop() {
  if (fd_ >= 0)
    ::close(fd_);
}

// Writes the command's line whole.
void GnomeDesktop::send(const std::string &command) {
  if (fd_ < 0)
    throw std::runtime_error("GnomeDesktop: the desktop was stopped");
  std::string line = command + "\n";
  size_t sent = 0;
  while (sent < line.size()) {
    ssize_t written = ::send(fd_, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0)
      throw std::runtime_error("GnomeDesktop: the helper at " + path_ +
                               " is gone: " + strerror(errno));
    sent += static_cast<size_t>(written);
  }
}

// Reads until a whole line has come, or the helper has taken too long.
std::string GnomeDesktop::answer() {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerMs);
  while (pending_.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    pollfd socket = {fd_, POLLIN, 0};
    int ready = left.count() > 0 ? ::poll(&socket, 1, static_cast<int>(left.count())) : 0;
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready == 0)
      throw std::runtime_error("GnomeDesktop: the helper did not answer within " +
                               std::to_string(kAnswerMs / 1000) + " s");
    char buffer[65536];
    ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      throw std::runtime_error("GnomeDesktop: the helper at " + path_ + " is gone");
    pending_.append(buffer, static_cast<size_t>(got));
  }
  size_t newline = pending_.find('\n');
  std::string line = pending_.substr(0, newline);
  pending_.erase(0, newline + 1);
  return line;
}

// One command, one answer; anything but "ok" is the helper's reason for failing.
void GnomeDesktop::request(const std::string &command) {
  send(command);
  std::string line = answer();
  if (line != "ok")
    throw std::runtime_error("GnomeDesktop: \"" + command + "\" failed: " + line);
}

// The frame's line gives its size, and the RGB bytes follow.
Image GnomeDesktop::frame(bool pointer) {
  std::string command = pointer ? "frame 1" : "frame 0";
  send(command);
  std::string line = answer();
  Image image;
  if (std::sscanf(line.c_str(), "frame %d %d", &image.width, &image.height) != 2 ||
      image.width <= 0 || image.height <= 0)
    throw std::runtime_error("GnomeDesktop: \"" + command + "\" failed: " + line);
  size_t size = static_cast<size_t>(image.width) * image.height * 3;
  std::string bytes = std::move(pending_);
  pending_.clear();
  bytes.reserve(size);
  while (bytes.size() < size) {
    pollfd socket = {fd_, POLLIN, 0};
    int ready = ::poll(&socket, 1, kAnswerMs);
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready == 0)
      throw std::runtime_error("GnomeDesktop: the helper sent only part of a frame");
    std::vector<char> buffer(std::min<size_t>(size - bytes.size(), 1 << 20));
    ssize_t got = ::recv(fd_, buffer.data(), buffer.size(), 0);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      throw std::runtime_error("GnomeDesktop: the helper at " + path_ + " is gone");
    bytes.append(buffer.data(), static_cast<size_t>(got));
  }
  pending_ = bytes.substr(size);
  image.pixels.resize(static_cast<size_t>(image.width) * image.height);
  const auto *rgb = reinterpret_cast<const unsigned char *>(bytes.data());
  for (size_t i = 0; i < image.pixels.size(); ++i, rgb += 3)
    image.pixels[i] = std::uint32_t(rgb[0]) << 16 | std::uint32_t(rgb[1]) << 8 | rgb[2];
  return image;
}

// The helper ends mutter and the services once it reads this; the connection goes.
void GnomeDesktop::quit() {
  if (fd_ < 0)
    return;
  try {
    request("quit");
  } catch (const std::exception &) {
  }
  ::close(fd_);
  fd_ = -1;
}

// Looks through a US keymap's keys in order for the keysym on the first level, then the
// second: the main keys come before the keypad's.
std::optional<std::pair<unsigned, bool>> EvdevKey(unsigned long keysym) {
  static const std::unique_ptr<xkb_keymap, void (*)(xkb_keymap *)> keymap = [] {
    std::unique_ptr<xkb_context, void (*)(xkb_context *)> context(
        xkb_context_new(XKB_CONTEXT_NO_FLAGS), xkb_context_unref);
    xkb_rule_names names = {"evdev", "pc105", "us", "", ""};
    return std::unique_ptr<xkb_keymap, void (*)(xkb_keymap *)>(
        context ? xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS)
                : nullptr,
        xkb_keymap_unref);
  }();
  if (!keymap)
    throw std::runtime_error("EvdevKey: no US keymap can be made from the system's XKB data");
  // Keycodes of XKB are the kernel's evdev codes plus 8.
  for (xkb_level_index_t level = 0; level < 2; ++level)
    for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap.get());
         code <= xkb_keymap_max_keycode(keymap.get()); ++code) {
      const xkb_keysym_t *syms = nullptr;
      int count = xkb_keymap_key_get_syms_by_level(keymap.get(), code, 0, level, &syms);
      if (count == 1 && syms[0] == keysym && code >= 8)
        return std::make_pair(static_cast<unsigned>(code - 8), level == 1);
    }
  return std::nullopt;
}

std::optional<std::string> ModifierKeysymName(const std::string &name) {
  std::string lower = name;
  for (char &c : lower)
    c = static_cast<char>(::tolower(static_cast<unsigned char>(c)));
  if (lower == "alt")
    return "Alt_L";
  if (lower == "ctrl" || lower == "control")
    return "Control_L";
  if (lower == "shift")
    return "Shift_L";
  if (lower == "super" || lower == "win" || lower == "logo")
    return "Super_L";
  return std::nullopt;
}

// The evdev code of the key that types the keysym named, and whether it takes Shift.
static std::pair<unsigned, bool> EvdevKeyNamed(const std::string &name,
                                               const std::string &combination) {
  KeySym keysym = XStringToKeysym(name.c_str());
  if (keysym == NoSymbol)
    throw std::invalid_argument("Key: no keysym named \"" + name + "\"");
  auto key = EvdevKey(keysym);
  if (!key)
    throw std::invalid_argument("Key: no key of a US keyboard types \"" + name + "\" in \"" +
                                combination + "\"");
  return *key;
}

EvdevCombination EvdevKeys(const std::string &combination) {
  constexpr unsigned kLeftShift = 42;
  std::vector<std::string> names = KeyNames(combination);
  EvdevCombination keys;
  for (size_t i = 0; i + 1 < names.size(); ++i) {
    auto modifier = ModifierKeysymName(names[i]);
    if (!modifier)
      throw std::invalid_argument("Key: \"" + names[i] + "\" in \"" + combination +
                                  "\" is no modifier");
    keys.held.push_back(EvdevKeyNamed(*modifier, combination).first);
  }
  auto alone = ModifierKeysymName(names.back());
  auto [key, shifted] = EvdevKeyNamed(alone ? *alone : names.back(), combination);
  keys.key = key;
  if (shifted && std::find(keys.held.begin(), keys.held.end(), kLeftShift) == keys.held.end())
    keys.held.push_back(kLeftShift);
  return keys;
}

unsigned EvdevButton(unsigned button) {
  switch (button) {
  case 1:
    return 0x110; // BTN_LEFT
  case 2:
    return 0x112; // BTN_MIDDLE
  case 3:
    return 0x111; // BTN_RIGHT
  case 8:
    return 0x113; // BTN_SIDE
  case 9:
    return 0x114; // BTN_EXTRA
  default:
    throw std::invalid_argument("no pointer button " + std::to_string(button));
  }
}

} // namespace internal

namespace {

// Presses or releases a key by its evdev code.
void SendKey(internal::GnomeDesktop &gnome, unsigned code, bool pressed) {
  gnome.request("keycode " + std::to_string(code) + (pressed ? " 1" : " 0"));
}

} // namespace

namespace internal {

// Presses the modifiers in order, the last key (with Shift when its level needs it), then
// releases them all in the reverse order, as a keyboard would.
void GnomeKey(VirtualDisplay &display, const std::string &combination) {
  GnomeDesktop &gnome = GnomeOf(display);
  EvdevCombination keys = EvdevKeys(combination);
  for (unsigned modifier : keys.held)
    SendKey(gnome, modifier, true);
  SendKey(gnome, keys.key, true);
  SendKey(gnome, keys.key, false);
  for (auto modifier = keys.held.rbegin(); modifier != keys.held.rend(); ++modifier)
    SendKey(gnome, *modifier, false);
}

// Moves mutter's pointer to the point of the monitor's stream, whose coordinates are pixels.
void GnomeMovePointer(VirtualDisplay &display, int x, int y) {
  GnomeOf(display).request("move " + std::to_string(x) + " " + std::to_string(y));
}

// Presses or releases a button of mutter's pointer.
void GnomeButton(VirtualDisplay &display, unsigned button, bool pressed) {
  GnomeOf(display).request("button " + std::to_string(EvdevButton(button)) +
                           (pressed ? " 1" : " 0"));
}

} // namespace internal

} // namespace support
