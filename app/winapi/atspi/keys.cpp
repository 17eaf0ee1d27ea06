// Keys go to the screen readers before the program, as on a desktop whose toolkits hand
// each key to the registry: each is sent to the registry's device event controller as it
// comes, without waiting, and held, with any input that comes after it, until the answer
// says whether a reader took it for itself. A registry that does not answer within a
// short while lets the key through, and keys are no longer held for it until it answers
// again.
#include "accessibility.h"
#include "atspi/bridge.h"

namespace winapi::atspi {

namespace {

// How long a key waits for the registry at most.
constexpr std::uint64_t kAnswerBoundUs = 400 * 1000;

// AT-SPI's types of key events.
constexpr std::uint32_t kKeyPressed = 0, kKeyReleased = 1;

HeldInput *FindHeld(std::uint64_t serial) {
  for (HeldInput &input : TheBridge()->held)
    if (input.serial == serial)
      return &input;
  return nullptr;
}

// The registry's answer for a key: whether a reader consumed it.
int OnAnswer(sd_bus_message *reply, void *serial, sd_bus_error *) {
  Bridge &bridge = *TheBridge();
  int consumed = 0;
  bool answered =
      !sd_bus_message_get_error(reply) && sd_bus_message_read(reply, "b", &consumed) >= 0;
  bridge.registryAnswers = answered;
  if (HeldInput *input = FindHeld(reinterpret_cast<std::uintptr_t>(serial))) {
    input->answered = true;
    input->consumed = answered && consumed;
  }
  ReleaseHeld();
  return 0;
}

// Sends a key to the registry; the answer comes to OnAnswer with the serial.
bool Forward(const KeyEvent &key, std::uint64_t serial) {
  Bridge &bridge = *TheBridge();
  sd_bus_message *call = nullptr;
  if (sd_bus_message_new_method_call(bridge.bus, &call, "org.a11y.atspi.Registry",
                                     "/org/a11y/atspi/registry/deviceeventcontroller",
                                     "org.a11y.atspi.DeviceEventController",
                                     "NotifyListenersSync") < 0)
    return false;
  bool text = key.character >= 0x20 && key.character < 0x7f;
  std::string string = text ? std::string(1, key.character) : key.name;
  int sent = sd_bus_message_append(
      call, "(uinnisb)", key.press ? kKeyPressed : kKeyReleased,
      static_cast<std::int32_t>(key.keysym), static_cast<std::int16_t>(key.keycode),
      static_cast<std::int16_t>(key.modifiers), static_cast<std::int32_t>(key.time), string.c_str(),
      text ? 1 : 0);
  if (sent >= 0)
    sent = sd_bus_call_async(bridge.bus, nullptr, call, OnAnswer,
                             reinterpret_cast<void *>(static_cast<std::uintptr_t>(serial)),
                             kAnswerBoundUs);
  sd_bus_message_unref(call);
  return sent >= 0;
}

} // namespace

void ReleaseHeld() {
  Bridge &bridge = *TheBridge();
  bool gone = !bridge.bus;
  while (!bridge.held.empty() && (bridge.held.front().answered || gone)) {
    HeldInput input = std::move(bridge.held.front());
    bridge.held.pop_front();
    if (!input.consumed)
      input.deliver();
  }
}

} // namespace winapi::atspi

namespace winapi::accessibility {

using namespace atspi;

bool HoldKey(const KeyEvent &key, std::function<void()> deliver) {
  Bridge *bridge = TheBridge();
  if (!bridge || !bridge->bus || !bridge->registered)
    return false;
  std::uint64_t serial = bridge->nextHeld++;
  if (!Forward(key, serial) || !bridge->registryAnswers)
    return HoldAfterKeys(std::move(deliver));
  bridge->held.push_back({serial, std::move(deliver)});
  return true;
}

bool HoldAfterKeys(std::function<void()> deliver) {
  Bridge *bridge = TheBridge();
  if (!bridge || bridge->held.empty())
    return false;
  bridge->held.push_back({bridge->nextHeld++, std::move(deliver), true});
  return true;
}

} // namespace winapi::accessibility
