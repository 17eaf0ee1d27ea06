// libFuzzer target: the channel's framing and decoding of what one peer writes, as the window's
// side reads it into a peer's inbox in pieces of any size; and the same bytes as winmsg reads a
// window's frames.
//
// Input layout: [0] and [1] the sizes of the pieces the bytes come in (each piece 1 + [0] % 64
// and 1 + [1] in turn, as far as the inbox has room), [2...] the bytes of the connection.
#include "channel.h"
#include "layer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

using namespace winapi; // the layer's own state and operations, which these tests reach

namespace {

// Ends the run as a crash, for libFuzzer to keep the input.
void Check(bool holds) {
  if (!holds)
    __builtin_trap();
}

// What an inbox made of the bytes: the requests in order, and whether they broke the format.
struct Taken {
  std::vector<ChannelRequest> requests;
  bool broken = false;
};

// Whether two requests are the same in every field.
bool Same(const ChannelRequest &a, const ChannelRequest &b) {
  return a.kind == b.kind && a.message == b.message && a.wParam == b.wParam &&
         a.lParam == b.lParam && a.serial == b.serial;
}

// Feeds the bytes to an inbox in pieces of the sizes given (0: as much as it has room for),
// taking every whole request after each piece, as the window's side does after each read.
Taken Feed(const std::uint8_t *data, std::size_t size, std::size_t first, std::size_t second) {
  ChannelInbox inbox;
  Taken taken;
  std::size_t at = 0;
  for (int piece = 0; at < size; ++piece) {
    std::span<std::uint8_t> space = inbox.Space();
    if (space.empty()) {
      // Only a broken inbox has no room: a partial request is far shorter than it.
      Check(inbox.broken);
      break;
    }
    Check(space.size() + wire::kRequestMost > kInboxSize);
    std::size_t wanted = (piece % 2 ? second : first);
    std::size_t count = std::min({wanted ? wanted : space.size(), space.size(), size - at});
    std::memcpy(space.data(), data + at, count);
    inbox.Received(count);
    at += count;
    while (std::optional<ChannelRequest> request = inbox.Next())
      taken.requests.push_back(*request);
    // What is left is never a whole request, and never more than the longest one.
    Check(inbox.broken || inbox.Held() < wire::kRequestMost);
    Check(inbox.Held() <= kInboxSize);
  }
  taken.broken = inbox.broken;
  return taken;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *input, std::size_t size) {
  if (size < 2)
    return 0;
  const std::uint8_t *data = input + 2;
  size -= 2;
  Taken pieces = Feed(data, size, 1 + input[0] % 64, 1 + static_cast<std::size_t>(input[1]));
  Taken whole = Feed(data, size, 0, 0);

  // How the bytes were cut into reads changes nothing.
  Check(pieces.broken == whole.broken);
  Check(pieces.requests.size() == whole.requests.size());
  for (std::size_t i = 0; i < whole.requests.size(); ++i)
    Check(Same(pieces.requests[i], whole.requests[i]));

  // Each request is the frame the format makes of it, in the order of the bytes; what follows
  // the last is a frame not complete yet, or one that broke the format.
  std::size_t at = 0;
  for (const ChannelRequest &request : whole.requests) {
    wire::Frame frame = wire::Split(data + at, size - at, true);
    Check(frame.shape == wire::Frame::kWhole);
    wire::Request wire = wire::DecodeRequest(frame);
    std::string again = wire::EncodeRequest(wire);
    Check(again.size() == frame.size && std::memcmp(again.data(), data + at, frame.size) == 0);
    at += frame.size;
    Check(request.message == wire.message && request.serial == wire.serial);
    Check(request.wParam == static_cast<WPARAM>(wire.wParam) && request.wParam <= 0xFFFFFFFFu);
    Check(request.lParam == static_cast<LPARAM>(wire.lParam));
    Check(request.lParam >= INT32_MIN && request.lParam <= INT32_MAX);
    bool offered = AcceptedFromOutside(request.message);
    switch (request.kind) {
    case ChannelRequest::kDescribe:
      Check(wire.kind == wire::kDescribe && request.message == 0 && request.serial == 0);
      break;
    case ChannelRequest::kPost:
      Check(wire.kind == wire::kPost && offered && request.serial == 0);
      break;
    case ChannelRequest::kSend:
      Check(wire.kind == wire::kSend && offered);
      break;
    case ChannelRequest::kRefusedSend:
      Check(wire.kind == wire::kSend && !offered);
      break;
    case ChannelRequest::kDropped:
      Check(wire.kind == wire::kPost && !offered);
      break;
    }
  }
  wire::Frame rest = wire::Split(data + at, size - at, true);
  Check(rest.shape == (whole.broken ? wire::Frame::kMalformed : wire::Frame::kIncomplete));

  // The same bytes as a window's frames, as winmsg reads them: each well-formed one is what
  // the format makes of what it carries.
  for (std::size_t from = 0; from < size;) {
    wire::Frame frame = wire::Split(data + from, size - from, false);
    if (frame.shape != wire::Frame::kWhole)
      break;
    std::string again;
    if (auto answer = wire::DecodeAnswer(frame))
      again = wire::EncodeAnswer(*answer);
    else if (auto description = wire::DecodeDescription(frame))
      again = wire::EncodeDescription(*description);
    if (!again.empty() && !(frame.kind == wire::kAnswer && frame.body[12] > 1))
      Check(again.size() == frame.size && std::memcmp(again.data(), data + from, frame.size) == 0);
    from += frame.size;
  }
  return 0;
}
