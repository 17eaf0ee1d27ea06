// How another program asks a window of the layer for a window message over the layer's own
// channel, and how the answers come back: the one definition of where the channel is and of
// its wire format, for the layer, winmsg, the tests and the fuzzer. The channel serves
// displays that give no client another's windows (Wayland's); over X11 the same requests go
// as client messages (x11/requests.h).
//
// Where: $XDG_RUNTIME_DIR/winapi-channel, a directory of the user's that only the user may
// use (mode 0700), holds a Unix stream socket for each window a program of the layer offers,
// named by the window's channel id in hexadecimal: "0x" and lower-case digits, no leading
// zero (0x1e240401). The id is the program's process id shifted left by 10 bits, with the
// number of the window in the process in the low 10 bits (Linux keeps process ids below 2^22,
// so an id fits 32 bits). A name that starts with a dot is a socket being made, not there to
// connect to. A socket nobody listens on (a connection to it is refused) was left by a killed
// program: winmsg passes over it, the next program of the layer that opens the channel
// removes it.
//
// Every frame is a header of four bytes and a body; integers are little-endian:
//   [0] the version, 1; [1] the kind; [2..3] the length of the body.
// From the other program, one connection carrying any number of requests:
//   kDescribe, no body: asks which window this is.
//   kPost, 12 bytes: u32 message, u32 wParam, i32 lParam.
//   kSend, 16 bytes: the same, then u32 a serial number the answer repeats.
// From the window:
//   kDescription: u32 the window's id, u32 its process id, u16 the length of its Win32 class
//     name and the name, u16 the length of its caption and the caption (at most
//     kClassNameLimit and kCaptionLimit bytes; a longer caption is cut).
//   kAnswer, 17 bytes: u32 the serial, u64 the result, u8 1 when the procedure ran and 0
//     when the window refused the message, u32 the window's id.
// A frame of another version or kind, or whose length is not what its kind has, is malformed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace winapi::wire {

inline constexpr char kDirectoryName[] = "winapi-channel";
inline constexpr std::uint8_t kVersion = 1;
inline constexpr std::size_t kHeaderSize = 4;
inline constexpr std::size_t kClassNameLimit = 256;
inline constexpr std::size_t kCaptionLimit = 4096;
inline constexpr int kIdShift = 10; // windows a process may offer at once: 2^10 - 1

enum Kind : std::uint8_t {
  kDescribe = 1,
  kPost = 2,
  kSend = 3,
  kDescription = 0x81,
  kAnswer = 0x83,
};

inline constexpr std::size_t kPostSize = 12;
inline constexpr std::size_t kSendSize = 16;
inline constexpr std::size_t kAnswerSize = 17;
inline constexpr std::size_t kDescriptionLeast = 12;
inline constexpr std::size_t kDescriptionMost = kDescriptionLeast + kClassNameLimit + kCaptionLimit;
// The longest frame of a request: the most a server needs to hold of one.
inline constexpr std::size_t kRequestMost = kHeaderSize + kSendSize;

// A request from another program.
struct Request {
  Kind kind = kDescribe;
  std::uint32_t message = 0;
  std::uint32_t wParam = 0; // zero-extended where it arrives
  std::int32_t lParam = 0;  // sign-extended where it arrives
  std::uint32_t serial = 0; // of a send
  bool operator==(const Request &) const = default;
};

// Which window answers on a socket.
struct Description {
  std::uint32_t id = 0;
  std::uint32_t pid = 0;
  std::string className;
  std::string caption;
  bool operator==(const Description &) const = default;
};

// The answer to a send.
struct Answer {
  std::uint32_t serial = 0;
  std::uint64_t result = 0;
  bool ran = false; // false when the window refused the message
  std::uint32_t id = 0;
  bool operator==(const Answer &) const = default;
};

// One frame cut from the front of a connection's bytes.
struct Frame {
  enum Shape { kIncomplete, kMalformed, kWhole }; // what the bytes hold of it
  Shape shape = kIncomplete;
  Kind kind = kDescribe;
  const std::uint8_t *body = nullptr;
  std::size_t bodySize = 0;
  std::size_t size = 0; // header and body: what the frame takes of the bytes
};

// The least and the most a body of a kind may hold.
struct BodyBounds {
  std::size_t least, most;
};

// The bounds of a body of this kind; nothing for a kind the format does not have.
inline std::optional<BodyBounds> BoundsOf(std::uint8_t kind) {
  switch (kind) {
  case kDescribe:
    return BodyBounds{0, 0};
  case kPost:
    return BodyBounds{kPostSize, kPostSize};
  case kSend:
    return BodyBounds{kSendSize, kSendSize};
  case kAnswer:
    return BodyBounds{kAnswerSize, kAnswerSize};
  case kDescription:
    return BodyBounds{kDescriptionLeast, kDescriptionMost};
  default:
    return std::nullopt;
  }
}

// Reads a little-endian number of `count` bytes.
inline std::uint64_t ReadNumber(const std::uint8_t *at, int count) {
  std::uint64_t value = 0;
  for (int i = count - 1; i >= 0; --i)
    value = value << 8 | at[i];
  return value;
}

// Appends a little-endian number of `count` bytes.
inline void AppendNumber(std::string &to, std::uint64_t value, int count) {
  for (int i = 0; i < count; ++i)
    to.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// The first frame of the bytes: whole, not complete yet, or malformed as soon as its header
// says so. Only the kinds a side reads are well-formed for it: requests for the window,
// the description and answers for the other program.
inline Frame Split(const std::uint8_t *data, std::size_t size, bool fromClient) {
  Frame frame, malformed;
  malformed.shape = Frame::kMalformed;
  if (size < 1)
    return frame;
  if (data[0] != kVersion)
    return malformed;
  if (size < 2)
    return frame;
  std::optional<BodyBounds> bounds = BoundsOf(data[1]);
  bool request = data[1] == kDescribe || data[1] == kPost || data[1] == kSend;
  if (!bounds || request != fromClient)
    return malformed;
  if (size < kHeaderSize)
    return frame;
  std::size_t length = ReadNumber(data + 2, 2);
  if (length < bounds->least || length > bounds->most)
    return malformed;
  if (size < kHeaderSize + length)
    return frame;
  frame.shape = Frame::kWhole;
  frame.kind = static_cast<Kind>(data[1]);
  frame.body = data + kHeaderSize;
  frame.bodySize = length;
  frame.size = kHeaderSize + length;
  return frame;
}

// The header of a frame of this kind and body length.
inline std::string Header(Kind kind, std::size_t bodySize) {
  std::string frame;
  frame.push_back(static_cast<char>(kVersion));
  frame.push_back(static_cast<char>(kind));
  AppendNumber(frame, bodySize, 2);
  return frame;
}

// The frame that carries a request.
inline std::string EncodeRequest(const Request &request) {
  if (request.kind == kDescribe)
    return Header(kDescribe, 0);
  bool send = request.kind == kSend;
  std::string frame = Header(send ? kSend : kPost, send ? kSendSize : kPostSize);
  AppendNumber(frame, request.message, 4);
  AppendNumber(frame, request.wParam, 4);
  AppendNumber(frame, static_cast<std::uint32_t>(request.lParam), 4);
  if (send)
    AppendNumber(frame, request.serial, 4);
  return frame;
}

// The request a whole frame from the other program carries.
inline Request DecodeRequest(const Frame &frame) {
  Request request;
  request.kind = frame.kind;
  if (frame.kind == kPost || frame.kind == kSend) {
    request.message = static_cast<std::uint32_t>(ReadNumber(frame.body, 4));
    request.wParam = static_cast<std::uint32_t>(ReadNumber(frame.body + 4, 4));
    request.lParam =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(ReadNumber(frame.body + 8, 4)));
  }
  if (frame.kind == kSend)
    request.serial = static_cast<std::uint32_t>(ReadNumber(frame.body + 12, 4));
  return request;
}

// The frame that carries a description; the class name and the caption are cut to their limits.
inline std::string EncodeDescription(const Description &description) {
  std::string_view className(description.className), caption(description.caption);
  className = className.substr(0, kClassNameLimit);
  caption = caption.substr(0, kCaptionLimit);
  std::string frame = Header(kDescription, kDescriptionLeast + className.size() + caption.size());
  AppendNumber(frame, description.id, 4);
  AppendNumber(frame, description.pid, 4);
  AppendNumber(frame, className.size(), 2);
  frame.append(className);
  AppendNumber(frame, caption.size(), 2);
  frame.append(caption);
  return frame;
}

// The description a whole frame from the window carries; nothing when its lengths disagree.
inline std::optional<Description> DecodeDescription(const Frame &frame) {
  if (frame.kind != kDescription)
    return std::nullopt;
  Description description;
  description.id = static_cast<std::uint32_t>(ReadNumber(frame.body, 4));
  description.pid = static_cast<std::uint32_t>(ReadNumber(frame.body + 4, 4));
  std::size_t classSize = ReadNumber(frame.body + 8, 2);
  if (classSize > kClassNameLimit || kDescriptionLeast + classSize > frame.bodySize)
    return std::nullopt;
  const std::uint8_t *at = frame.body + 10;
  description.className.assign(reinterpret_cast<const char *>(at), classSize);
  at += classSize;
  std::size_t captionSize = ReadNumber(at, 2);
  if (captionSize > kCaptionLimit || kDescriptionLeast + classSize + captionSize != frame.bodySize)
    return std::nullopt;
  description.caption.assign(reinterpret_cast<const char *>(at + 2), captionSize);
  return description;
}

// The frame that carries an answer.
inline std::string EncodeAnswer(const Answer &answer) {
  std::string frame = Header(kAnswer, kAnswerSize);
  AppendNumber(frame, answer.serial, 4);
  AppendNumber(frame, answer.result, 8);
  AppendNumber(frame, answer.ran ? 1 : 0, 1);
  AppendNumber(frame, answer.id, 4);
  return frame;
}

// The answer a whole frame from the window carries; nothing for another kind.
inline std::optional<Answer> DecodeAnswer(const Frame &frame) {
  if (frame.kind != kAnswer)
    return std::nullopt;
  return Answer{static_cast<std::uint32_t>(ReadNumber(frame.body, 4)),
                ReadNumber(frame.body + 4, 8), frame.body[12] != 0,
                static_cast<std::uint32_t>(ReadNumber(frame.body + 13, 4))};
}

// The name of the socket of the window with this id.
inline std::string SocketName(std::uint32_t id) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (std::uint32_t rest = id; rest; rest >>= 4)
    hex.insert(hex.begin(), digits[rest & 15]);
  return "0x" + (hex.empty() ? std::string("0") : hex);
}

// The id a socket's name gives, or nothing for a name that is not a window's.
inline std::optional<std::uint32_t> IdFromName(std::string_view name) {
  if (name.size() < 3 || name.size() > 10 || name.substr(0, 2) != "0x" || name[2] == '0')
    return std::nullopt;
  std::uint32_t id = 0;
  for (char digit : name.substr(2)) {
    int value = digit >= '0' && digit <= '9'   ? digit - '0'
                : digit >= 'a' && digit <= 'f' ? digit - 'a' + 10
                                               : -1;
    if (value < 0)
      return std::nullopt;
    id = id << 4 | static_cast<std::uint32_t>(value);
  }
  return id;
}

// The user's runtime directory XDG_RUNTIME_DIR names, without a trailing slash; nothing when
// it names no absolute path.
inline std::optional<std::string> RuntimeDirectory() {
  const char *runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || runtime[0] != '/')
    return std::nullopt;
  std::string directory = runtime;
  while (directory.size() > 1 && directory.back() == '/')
    directory.pop_back();
  return directory;
}

// The channel's directory for this process's user, in its runtime directory; nothing when
// there is none.
inline std::optional<std::string> Directory() {
  std::optional<std::string> runtime = RuntimeDirectory();
  if (!runtime)
    return std::nullopt;
  return *runtime + (*runtime == "/" ? "" : "/") + kDirectoryName;
}

// Whether the path is a directory (not a link to one) of this process's user that nobody
// else may read, write or enter: the only one the channel is used in.
inline bool SafeDirectory(const std::string &path) {
  struct stat status;
  return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
         status.st_uid == ::geteuid() && (status.st_mode & 077) == 0;
}

} // namespace winapi::wire
