// libFuzzer target: the decoder of other programs' client messages on any event.
//
// Input layout (missing bytes read as zero):
//   [0] format, [1] message type (0 _WINAPI_MESSAGE, 1 _WINAPI_REPLY, 2 WM_PROTOCOLS,
//   3 none, otherwise the raw value below), [2] window (low two bits: 0 the frame,
//   1 the client child, 2 none, 3 the raw value below; bit 2: the frame is gone),
//   [3..10] a raw value, [11..50] the five longs of the data.
#include "layer.h"
#include "x11/x11.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace winapi; // the layer's own state and operations, which these tests reach

namespace {

constexpr Atom kMessageAtom = 0x1c5, kReplyAtom = 0x1c6, kProtocolsAtom = 0x1a0;
constexpr ::Window kFrame = 0x1e00001, kClient = 0x1e00002;

// Reads little-endian bytes from the input, zero past its end.
std::uint64_t Bytes(const std::uint8_t *data, std::size_t size, std::size_t at, int count) {
  std::uint64_t value = 0;
  for (int i = count - 1; i >= 0; --i)
    value = value << 8 | (at + i < size ? data[at + i] : 0);
  return value;
}

// Ends the run as a crash, for libFuzzer to keep the input.
void Check(bool holds) {
  if (!holds)
    __builtin_trap();
}

bool Same(const std::optional<x11::ExternalRequest> &a,
          const std::optional<x11::ExternalRequest> &b) {
  if (a.has_value() != b.has_value())
    return false;
  return !a || (a->kind == b->kind && a->target == b->target && a->message == b->message &&
                a->wParam == b->wParam && a->lParam == b->lParam && a->replyTo == b->replyTo &&
                a->serial == b->serial);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // The decoder needs only the backend's atoms, not a display.
  layer.backend = new x11::X11Backend;
  x11::State().atoms._WINAPI_MESSAGE = kMessageAtom;
  x11::State().atoms._WINAPI_REPLY = kReplyAtom;
  x11::State().atoms.WM_PROTOCOLS = kProtocolsAtom;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::uint64_t raw = Bytes(data, size, 3, 8);
  XClientMessageEvent event{};
  event.type = ClientMessage;
  event.format = static_cast<int>(Bytes(data, size, 0, 1));
  const Atom types[] = {kMessageAtom, kReplyAtom, kProtocolsAtom, 0};
  std::uint64_t type = Bytes(data, size, 1, 1);
  event.message_type = type < 4 ? types[type] : static_cast<Atom>(raw);
  std::uint64_t place = Bytes(data, size, 2, 1);
  const ::Window windows[] = {kFrame, kClient, 0, static_cast<::Window>(raw)};
  event.window = windows[place & 3];
  ::Window frame = place & 4 ? 0 : kFrame;
  for (int i = 0; i < 5; ++i)
    event.data.l[i] = static_cast<long>(Bytes(data, size, 11 + 8 * i, 8));

  std::optional<x11::ExternalRequest> request = x11::DecodeExternalMessage(event, frame);
  bool wellFormed = event.format == 32 && event.message_type == kMessageAtom && frame != 0 &&
                    event.window == frame;
  auto message = static_cast<std::uint32_t>(event.data.l[0]);
  bool offered = message == WM_USER || message == WM_COMMAND;
  bool sent = static_cast<std::uint32_t>(event.data.l[3]) != 0;

  // Nothing comes of a client message that is not a request to this frame.
  Check(wellFormed || !request);
  // A request the window takes, or a send, is never lost: a send is always answered.
  Check(!wellFormed || !(offered || sent) || request);
  if (request) {
    Check(request->target == frame);
    Check(request->wParam <= 0xFFFFFFFFu);
    Check(request->lParam >= INT32_MIN && request->lParam <= INT32_MAX);
    Check(request->replyTo <= 0xFFFFFFFFu);
    Check((request->kind == x11::ExternalRequest::kPost) == (request->replyTo == 0));
    if (request->kind == x11::ExternalRequest::kRefusedSend)
      Check(request->replyTo != 0 && request->message != WM_USER && request->message != WM_COMMAND);
    else
      Check(request->message == WM_USER || request->message == WM_COMMAND);
  }

  // Only the 32 bits the wire carries count: the same event as Xlib hands it over after
  // the trip (sign-extended), or zero-extended, reads the same.
  XClientMessageEvent signExtended = event, zeroExtended = event;
  for (int i = 0; i < 5; ++i) {
    signExtended.data.l[i] = static_cast<std::int32_t>(event.data.l[i]);
    zeroExtended.data.l[i] = static_cast<long>(static_cast<std::uint32_t>(event.data.l[i]));
  }
  Check(Same(request, x11::DecodeExternalMessage(signExtended, frame)));
  Check(Same(request, x11::DecodeExternalMessage(zeroExtended, frame)));
  return 0;
}
