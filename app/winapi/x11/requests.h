// How another program asks a window of the layer for a window message over X11, and how the
// answer to a send comes back: the one definition of the wire format, for the layer, winmsg,
// the tests and the benchmarks.
//
// A request is a ClientMessage of type _WINAPI_MESSAGE, format 32, sent to the window's
// top-level X window:
//   l[0] message, l[1] wParam, l[2] lParam, l[3] the sender's window for the answer (0 to
//   post), l[4] a serial number the answer repeats.
// An answer is a ClientMessage of type _WINAPI_REPLY, format 32, to that window:
//   l[0] the serial, l[1] and l[2] the result's low and high 32 bits,
//   l[3] 1 when the procedure ran, 0 when the message was refused, l[4] the window that answered.
// Each field is read from its low 32 bits, all that the wire carries between processes.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <optional>

namespace winapi::requests {

inline constexpr char kRequestType[] = "_WINAPI_MESSAGE";
inline constexpr char kAnswerType[] = "_WINAPI_REPLY";

// A window message for another program's window: posted when replyTo is 0, else sent.
struct Request {
  std::uint32_t message = 0;
  std::uint32_t wParam = 0; // zero-extended where it arrives
  std::int32_t lParam = 0;  // sign-extended where it arrives
  ::Window replyTo = 0;
  std::uint32_t serial = 0;
  bool operator==(const Request &) const = default;
};

// The answer to a send.
struct Answer {
  std::uint32_t serial = 0;
  std::uint64_t result = 0;
  bool ran = false; // false when the window refused the message
  ::Window window = 0;
  bool operator==(const Answer &) const = default;
};

// The low 32 bits of a field of a client message.
inline std::uint32_t Field(const XClientMessageEvent &event, int index) {
  return static_cast<std::uint32_t>(event.data.l[index]);
}

// The client message that carries a request to a window.
inline XEvent EncodeRequest(const Request &request, ::Window to, Atom requestType) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = to;
  event.xclient.message_type = requestType;
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(request.message);
  event.xclient.data.l[1] = static_cast<long>(request.wParam);
  event.xclient.data.l[2] = static_cast<long>(request.lParam);
  event.xclient.data.l[3] = static_cast<long>(request.replyTo);
  event.xclient.data.l[4] = static_cast<long>(request.serial);
  return event;
}

// The request a client message carries; nothing for another type or format.
inline std::optional<Request> DecodeRequest(const XClientMessageEvent &event, Atom requestType) {
  if (event.format != 32 || requestType == 0 || event.message_type != requestType)
    return std::nullopt;
  return Request{Field(event, 0), Field(event, 1), static_cast<std::int32_t>(Field(event, 2)),
                 static_cast<::Window>(Field(event, 3)), Field(event, 4)};
}

// The client message that carries an answer back to the sender.
inline XEvent EncodeAnswer(const Answer &answer, ::Window to, Atom answerType) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = to;
  event.xclient.message_type = answerType;
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(answer.serial);
  event.xclient.data.l[1] = static_cast<long>(answer.result & 0xffffffffu);
  event.xclient.data.l[2] = static_cast<long>(answer.result >> 32);
  event.xclient.data.l[3] = answer.ran ? 1 : 0;
  event.xclient.data.l[4] = static_cast<long>(answer.window);
  return event;
}

// The answer a client message carries; nothing for another type or format.
inline std::optional<Answer> DecodeAnswer(const XClientMessageEvent &event, Atom answerType) {
  if (event.format != 32 || answerType == 0 || event.message_type != answerType)
    return std::nullopt;
  std::uint64_t result = static_cast<std::uint64_t>(Field(event, 2)) << 32 | Field(event, 1);
  return Answer{Field(event, 0), result, Field(event, 3) != 0,
                static_cast<::Window>(Field(event, 4))};
}

} // namespace winapi::requests
