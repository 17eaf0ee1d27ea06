// winmsg: posts or sends a window message to a program's window, the way another Windows
// program would with PostMessage or SendMessage: on the X display, or over the layer's own
// channel, where programs on a display that gives no client another's windows (Wayland's)
// offer theirs.
#include "channelwire.h"
#include "x11/requests.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace requests = winapi::requests;
namespace wire = winapi::wire;
using Clock = std::chrono::steady_clock;

enum Exit {
  kOk = 0,
  kBadArguments = 2,
  kNoWindow = 3,
  kSeveralWindows = 4,
  kTimeout = 5,
  kRefused = 6,
  kNoDisplay = 7,
};

const char *kUsage =
    "usage: winmsg [--x11 | --channel] [--class NAME] [--caption TEXT] [--window ID]\n"
    "              [--all | --first] [--post | --send] [--timeout MS]\n"
    "              MESSAGE [WPARAM [LPARAM]]\n"
    "       winmsg [--x11 | --channel] [--class NAME] [--caption TEXT] --list\n"
    "       winmsg --help | --version\n"
    "\n"
    "Finds windows by Win32 class and/or caption, or takes a window id, and posts or\n"
    "sends them MESSAGE (a number, or WM_USER, WM_COMMAND, ...);\n"
    "--list prints the ids of the windows that match.\n"
    "A send waits for the window procedure's result and prints it. Class and caption\n"
    "match as FindWindow matches them: ASCII letters in either case.\n"
    "Numbers are decimal, or hexadecimal after 0x. WPARAM is 0 to 4294967295,\n"
    "LPARAM -2147483648 to 2147483647 (both 0 when not given).\n"
    "\n"
    "The windows are looked for on the X display (--x11: X window ids, the class as\n"
    "WM_CLASS) or on the channel that programs on a Wayland display offer theirs on\n"
    "(--channel: $XDG_RUNTIME_DIR/winapi-channel, with ids of its own).\n"
    "Without either, the channel when WAYLAND_DISPLAY is set and the X display\n"
    "otherwise; when that one is not there, or no window there matches the class\n"
    "and caption, the other.\n"
    "--timeout MS (5000 by default) bounds the search, from the connection to the\n"
    "display to the windows' answers, and then each send's wait for its result.\n"
    "\n"
    "exit codes: 0 done, 2 bad arguments, 3 no such window, 4 more than one window,\n"
    "            5 no answer in time, 6 the window refused the message, 7 no display\n";

// Where the windows are looked for.
enum class Place { kEither, kX11, kChannel };

struct Options {
  std::string windowClass, caption;
  bool haveClass = false, haveCaption = false;
  Place place = Place::kEither;
  unsigned long window = 0;
  bool all = false, first = false, send = true, list = false;
  int timeoutMs = 5000;
  Clock::time_point started = Clock::now(); // the search's timeout counts from here
  unsigned message = 0;
  unsigned long wParam = 0;
  long lParam = 0;
};

void Fail(const std::string &what) {
  std::fprintf(stderr, "winmsg: %s\n", what.c_str());
}

// Whether two names are the same but for the case of ASCII letters, as the ANSI entry points
// compare class names and captions.
bool SameName(const std::string &one, const std::string &other) {
  auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
  return one.size() == other.size() &&
         std::equal(one.begin(), one.end(), other.begin(),
                    [&](char a, char b) { return lower(a) == lower(b); });
}

// When the search gives up: the timeout after winmsg started.
Clock::time_point SearchDeadline(const Options &options) {
  return options.started + std::chrono::milliseconds(options.timeoutMs);
}

// A whole number in decimal, or in hexadecimal after 0x, with a minus sign before a negative
// one; nothing when the text is not one. A leading 0 is no octal: 0116102 is 116102.
std::optional<long long> WholeNumber(const std::string &text) {
  bool negative = !text.empty() && text[0] == '-';
  std::string digits = text.substr(negative ? 1 : 0);
  bool hex = digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X');
  if (hex)
    digits = digits.substr(2);
  if (digits.empty() ||
      digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos)
    return std::nullopt;
  // More digits than fit stand for a number beyond every bound.
  std::size_t first = std::min(digits.find_first_not_of('0'), digits.size());
  if (digits.size() - first > (hex ? 15u : 18u))
    return negative ? LLONG_MIN : LLONG_MAX;
  long long value = std::stoll(digits, nullptr, hex ? 16 : 10);
  return negative ? -value : value;
}

// A number given for `what`, within the bounds; nothing, after saying why, when it is not.
std::optional<long long> Number(const char *what, const char *text, long long low, long long high) {
  std::string given = text ? text : "";
  auto value = WholeNumber(given);
  std::string bounds = std::to_string(low) + " to " + std::to_string(high);
  if (!value) {
    Fail(std::string(what) + " must be a number, in decimal or 0x hexadecimal (" + bounds +
         "), not \"" + given + "\"");
    return std::nullopt;
  }
  if (*value < low || *value > high) {
    Fail(std::string(what) + " " + given + " is out of range: it must be " + bounds);
    return std::nullopt;
  }
  return value;
}

// A message given by its Win32 name or its number.
std::optional<long long> MessageNumber(const char *text) {
  static const std::map<std::string, long long> names = {
      {"WM_CREATE", 0x0001},  {"WM_DESTROY", 0x0002},    {"WM_SIZE", 0x0005},
      {"WM_PAINT", 0x000F},   {"WM_CLOSE", 0x0010},      {"WM_QUIT", 0x0012},
      {"WM_COMMAND", 0x0111}, {"WM_SYSCOMMAND", 0x0112}, {"WM_USER", 0x0400},
  };
  auto found = names.find(text);
  if (found != names.end())
    return found->second;
  if (!WholeNumber(text)) {
    Fail(std::string("the message must be a number or a known WM_ name, not \"") + text + "\"");
    return std::nullopt;
  }
  return Number("the message", text, 0, 0xFFFFFFFFLL);
}

// Reads the command line; false (after saying why) when it does not make sense.
bool ParseArguments(int argc, char **argv, Options *options) {
  std::vector<const char *> positional;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> const char * { return i + 1 < argc ? argv[++i] : nullptr; };
    if (arg == "--class") {
      const char *name = value();
      if (!name)
        return Fail("--class needs a name"), false;
      options->windowClass = name;
      options->haveClass = true;
    } else if (arg == "--caption") {
      const char *text = value();
      if (!text)
        return Fail("--caption needs a text"), false;
      options->caption = text;
      options->haveCaption = true;
    } else if (arg == "--window") {
      auto id = Number("--window's window id", value(), 1, 0xFFFFFFFFLL);
      if (!id)
        return false;
      options->window = static_cast<unsigned long>(*id);
    } else if (arg == "--timeout") {
      auto ms = Number("--timeout's milliseconds", value(), 1, 3600000);
      if (!ms)
        return false;
      options->timeoutMs = static_cast<int>(*ms);
    } else if (arg == "--x11" || arg == "--channel") {
      Place place = arg == "--x11" ? Place::kX11 : Place::kChannel;
      if (options->place != Place::kEither && options->place != place)
        return Fail("--x11 and --channel exclude each other"), false;
      options->place = place;
    } else if (arg == "--all") {
      options->all = true;
    } else if (arg == "--list") {
      options->list = true;
      options->all = true;
    } else if (arg == "--first") {
      options->first = true;
    } else if (arg == "--post") {
      options->send = false;
    } else if (arg == "--send") {
      options->send = true;
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(kOk);
    } else if (arg == "--version") {
      std::printf("winmsg %s\n", TAMSIVORA_VERSION);
      std::exit(kOk);
    } else if (arg.size() > 1 && arg[0] == '-' && !WholeNumber(arg)) {
      return Fail("unknown option " + arg), false;
    } else {
      positional.push_back(argv[i]);
    }
  }
  if (options->list && options->first)
    return Fail("--list prints every window that matches and --first picks one of them: "
                "give one of the two"),
           false;
  if (options->list && positional.empty())
    return options->haveClass || options->haveCaption ||
           (Fail("say which windows: --class or --caption"), false);
  if (positional.empty() || positional.size() > 3)
    return Fail("give a message and at most a wParam and an lParam"), false;
  if (options->all && options->first)
    return Fail("--all and --first exclude each other"), false;
  if (!options->window && !options->haveClass && !options->haveCaption)
    return Fail("say which window: --class, --caption or --window"), false;
  auto message = MessageNumber(positional[0]);
  if (!message)
    return false;
  options->message = static_cast<unsigned>(*message);
  if (positional.size() > 1) {
    auto wParam = Number("wParam", positional[1], 0, 0xFFFFFFFFLL);
    if (!wParam)
      return false;
    options->wParam = static_cast<unsigned long>(*wParam);
  }
  if (positional.size() > 2) {
    auto lParam = Number("lParam", positional[2], -0x80000000LL, 0x7FFFFFFFLL);
    if (!lParam)
      return false;
    options->lParam = static_cast<long>(*lParam);
  }
  return true;
}

// A way to the windows: the X display, or the layer's channel.
class Transport {
public:
  virtual ~Transport() = default;
  // Whether the window with this id is there, of the class and caption asked for: kOk, or
  // kNoWindow; another exit code after saying why.
  virtual int Check(unsigned long id, const Options &options) = 0;
  // The windows of the class and caption asked for, in the order they were made: kOk, even
  // when there is none; another exit code after saying why.
  virtual int Find(const Options &options, std::vector<unsigned long> *found) = 0;
  // Posts the message to a window, or sends it and waits until the deadline for the answer,
  // printing the result (after the window's id when named); the exit code.
  virtual int Deliver(unsigned long id, std::uint32_t serial, const Options &options, bool named,
                      Clock::time_point deadline) = 0;

  // What Find gives, looked for once: the search has one timeout, however often it is asked.
  int Search(const Options &options, std::vector<unsigned long> *found) {
    if (!searched_)
      searchStatus_ = Find(options, &found_);
    searched_ = true;
    found->insert(found->end(), found_.begin(), found_.end());
    return searchStatus_;
  }

private:
  bool searched_ = false;
  int searchStatus_ = kOk;
  std::vector<unsigned long> found_;
};

// Prints the result of a send, at once, since winmsg may yet end without returning; kOk.
int PrintResult(unsigned long id, std::uint64_t result, bool named) {
  if (named)
    std::printf("0x%lx ", id);
  std::printf("%lld\n", static_cast<long long>(result));
  std::fflush(stdout);
  return kOk;
}

// Says that a window refused the message; kRefused.
int Refused(unsigned long id, const Options &options) {
  std::fprintf(stderr, "winmsg: window 0x%lx refused message 0x%x\n", id, options.message);
  return kRefused;
}

// Says that a window did not answer in time; kTimeout.
int TooLate(unsigned long id, const Options &options) {
  std::fprintf(stderr, "winmsg: window 0x%lx did not answer within %d ms\n", id, options.timeoutMs);
  return kTimeout;
}

// Milliseconds left until the deadline, 0 when it has passed.
int Left(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

// Ends winmsg with kTimeout, after one line, when a call to the X display is still waiting at
// its deadline: Xlib waits for the server as long as it takes, a stopped one forever.
class Watchdog {
public:
  Watchdog() : thread_([this] { Watch(); }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  Watchdog(const Watchdog &) = delete;
  Watchdog &operator=(const Watchdog &) = delete;

  // Watches the calls made from now until Disarm.
  void Arm(Clock::time_point deadline, int timeoutMs) {
    {
      std::lock_guard lock(mutex_);
      armed_ = true;
      deadline_ = deadline;
      line_ = "winmsg: the X display did not answer within " + std::to_string(timeoutMs) + " ms\n";
    }
    changed_.notify_all();
  }
  // Stops watching; once it returns, the watchdog will not end winmsg for what came before.
  void Disarm() {
    std::lock_guard lock(mutex_);
    armed_ = false;
  }

private:
  // Waits for each deadline armed, and ends winmsg at one that is still armed.
  void Watch() {
    std::unique_lock lock(mutex_);
    while (!quit_) {
      if (!armed_) {
        changed_.wait(lock);
      } else if (Clock::now() < deadline_) {
        changed_.wait_until(lock, deadline_);
      } else {
        // The lock stays held, so that nothing else is said after this.
        ssize_t written = write(STDERR_FILENO, line_.data(), line_.size());
        (void)written;
        _exit(kTimeout);
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool armed_ = false, quit_ = false;
  Clock::time_point deadline_;
  std::string line_;
  std::thread thread_;
};

// The one watchdog of the X display's calls, started on first use.
Watchdog &XWatchdog() {
  static Watchdog watchdog;
  return watchdog;
}

// The calls to the X display made while this lives end winmsg when still waiting at the
// deadline.
class Bounded {
public:
  Bounded(Clock::time_point deadline, int timeoutMs) { XWatchdog().Arm(deadline, timeoutMs); }
  ~Bounded() { XWatchdog().Disarm(); }
  Bounded(const Bounded &) = delete;
  Bounded &operator=(const Bounded &) = delete;
};

bool xErrorSeen = false;
int NoteError(Display *, XErrorEvent *) {
  xErrorSeen = true;
  return 0;
}

// The X display: windows found in the tree of windows, requests and answers as client
// messages (x11/requests.h).
class X11Transport final : public Transport {
public:
  // Takes the open display, whose errors are noted rather than fatal.
  X11Transport(Display *display, int timeoutMs) : display_(display), timeoutMs_(timeoutMs) {
    XSetErrorHandler(NoteError);
  }
  // Lets what was sent reach the server before the display is closed, within the timeout.
  ~X11Transport() override {
    Bounded bounded(Clock::now() + std::chrono::milliseconds(timeoutMs_), timeoutMs_);
    XSync(display_, False);
    XCloseDisplay(display_);
  }

  // The X window is there and has the class and caption asked for.
  int Check(unsigned long id, const Options &options) override {
    Bounded bounded(SearchDeadline(options), options.timeoutMs);
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display_, id, &attributes) || xErrorSeen ||
        ((options.haveClass || options.haveCaption) && !Matches(id, options)))
      return kNoWindow;
    return kOk;
  }

  // Every X window of the tree with the class and caption asked for.
  int Find(const Options &options, std::vector<unsigned long> *found) override {
    Bounded bounded(SearchDeadline(options), options.timeoutMs);
    Collect(DefaultRootWindow(display_), options, found);
    return kOk;
  }

  // A client message to the window; a send's answer comes to a window of winmsg's own.
  int Deliver(unsigned long id, std::uint32_t serial, const Options &options, bool named,
              Clock::time_point deadline) override {
    Bounded bounded(deadline, options.timeoutMs);
    if (options.send && !replyTo_)
      replyTo_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    requests::Request request{options.message, static_cast<std::uint32_t>(options.wParam),
                              static_cast<std::int32_t>(options.lParam),
                              options.send ? replyTo_ : 0, serial};
    XEvent event =
        requests::EncodeRequest(request, id, XInternAtom(display_, requests::kRequestType, False));
    XSendEvent(display_, id, False, NoEventMask, &event);
    return options.send ? AwaitReply(id, serial, options, named, deadline) : kOk;
  }

private:
  // The text of a window's property, or nothing when it has none.
  std::optional<std::string> Text(Window window, Atom property, Atom type) {
    Atom actual;
    int format;
    unsigned long count, after;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(display_, window, property, 0, 4096, False, type, &actual, &format,
                           &count, &after, &data) != Success ||
        !data || format != 8) {
      if (data)
        XFree(data);
      return std::nullopt;
    }
    std::string text(reinterpret_cast<char *>(data), count);
    XFree(data);
    return text;
  }

  // Whether a window has the class and caption asked for.
  bool Matches(Window window, const Options &options) {
    XClassHint hint{};
    if (!XGetClassHint(display_, window, &hint))
      return false;
    bool classOk =
        !options.haveClass || (hint.res_class && SameName(options.windowClass, hint.res_class));
    if (hint.res_name)
      XFree(hint.res_name);
    if (hint.res_class)
      XFree(hint.res_class);
    if (!classOk)
      return false;
    if (!options.haveCaption)
      return true;
    auto utf8 = Text(window, XInternAtom(display_, "_NET_WM_NAME", False),
                     XInternAtom(display_, "UTF8_STRING", False));
    auto name = utf8 ? utf8 : Text(window, XA_WM_NAME, XA_STRING);
    return name && SameName(*name, options.caption);
  }

  // Collects matching windows under a window; window managers put ours inside frames.
  void Collect(Window parent, const Options &options, std::vector<unsigned long> *found) {
    Window root, up, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, parent, &root, &up, &children, &count))
      return;
    for (unsigned i = 0; i < count; ++i) {
      if (Matches(children[i], options))
        found->push_back(children[i]);
      else
        Collect(children[i], options, found);
    }
    if (children)
      XFree(children);
  }

  // Waits for the reply to one send; its exit code, after printing the result.
  int AwaitReply(Window target, std::uint32_t serial, const Options &options, bool named,
                 Clock::time_point deadline) {
    Atom answerType = XInternAtom(display_, requests::kAnswerType, False);
    while (true) {
      while (XPending(display_)) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type != ClientMessage)
          continue;
        auto answer = requests::DecodeAnswer(event.xclient, answerType);
        if (!answer || answer->serial != serial)
          continue;
        if (!answer->ran)
          return Refused(target, options);
        return PrintResult(target, answer->result, named);
      }
      int left = Left(deadline);
      if (left <= 0) {
        XWatchdog().Disarm();
        return TooLate(target, options);
      }
      pollfd connection{ConnectionNumber(display_), POLLIN, 0};
      poll(&connection, 1, left);
    }
  }

  Display *display_;
  int timeoutMs_;
  Window replyTo_ = 0;
};

// One connection to a window's socket on the channel, with what it read and did not use yet.
struct Connection {
  unsigned long id = 0;
  int fd = -1;
  std::string read;
  bool closed = false; // the window's end closed, or wrote what is no frame of the format
  // It closed with what winmsg wrote still unread (the kernel says so: ECONNRESET), so none
  // of it was carried out.
  bool unread = false;
};

// The layer's channel: a socket for each window in the channel's directory, requests and
// answers in the format of channelwire.h.
class ChannelTransport final : public Transport {
public:
  // Looks in the channel's directory, already checked to be the user's alone.
  explicit ChannelTransport(std::string directory) : directory_(std::move(directory)) {}
  // Closes the connections; what was written to them is still read by the windows.
  ~ChannelTransport() override {
    for (const auto &connection : connections_)
      close(connection->fd);
  }

  // Someone listens on the window's socket and, when asked, it says the class and caption.
  int Check(unsigned long id, const Options &options) override {
    auto deadline = SearchDeadline(options);
    bool busy = false;
    Connection *connection = Connect(id, deadline, &busy);
    if (!connection)
      return busy ? TooLate(id, options) : kNoWindow;
    if (!options.haveClass && !options.haveCaption)
      return kOk;
    std::vector<Connection *> asked{connection};
    std::vector<bool> gone;
    std::vector<std::optional<wire::Description>> described = Describe(asked, deadline, &gone);
    if (!described[0] && !gone[0])
      return TooLate(id, options);
    return described[0] && Matches(*described[0], options) ? kOk : kNoWindow;
  }

  // Asks every window in the directory which it is, and keeps those that match.
  int Find(const Options &options, std::vector<unsigned long> *found) override {
    auto deadline = SearchDeadline(options);
    std::vector<Connection *> asked;
    std::vector<unsigned long> ids;
    int silent = 0;
    for (unsigned long id : Listed()) {
      bool busy = false;
      if (Connection *connection = Connect(id, deadline, &busy)) {
        asked.push_back(connection);
        ids.push_back(id);
      } else if (busy) {
        ++silent;
        std::fprintf(stderr, "winmsg: window 0x%lx took no connection within %d ms\n", id,
                     options.timeoutMs);
      }
    }
    std::vector<bool> gone;
    std::vector<std::optional<wire::Description>> described = Describe(asked, deadline, &gone);
    for (std::size_t i = 0; i < asked.size(); ++i) {
      if (described[i] && Matches(*described[i], options)) {
        found->push_back(ids[i]);
      } else if (!described[i] && !gone[i]) {
        ++silent;
        std::fprintf(stderr, "winmsg: window 0x%lx did not say which it is within %d ms\n", ids[i],
                     options.timeoutMs);
      }
    }
    if (found->empty() && silent > 0) {
      Fail("no window that answered matches");
      return kTimeout;
    }
    return kOk;
  }

  // Writes the request on the window's connection and, for a send, reads until its answer.
  // A window that crowded peers made drop winmsg before it read the request (the request
  // could not be written, or the kernel says it was left unread) is asked again on a new
  // connection until the deadline: nothing of it was carried out. One dropped after reading
  // it may have run a send, so that is not asked again.
  int Deliver(unsigned long id, std::uint32_t serial, const Options &options, bool named,
              Clock::time_point deadline) override {
    wire::Request request{options.send ? wire::kSend : wire::kPost, options.message,
                          static_cast<std::uint32_t>(options.wParam),
                          static_cast<std::int32_t>(options.lParam), serial};
    for (int attempt = 0;; ++attempt) {
      if (attempt > 0 && Left(deadline) <= 0)
        return TooLate(id, options);
      bool busy = false;
      Connection *connection = Connect(id, deadline, &busy);
      if (!connection && busy)
        return TooLate(id, options);
      if (!connection) {
        Fail("no such window");
        return kNoWindow;
      }
      int written = Write(*connection, wire::EncodeRequest(request), deadline);
      if (written == kTimeout)
        return TooLate(id, options);
      if (written != kOk || (!options.send && Unread(*connection))) {
        Forget(connection);
        continue;
      }
      if (!options.send)
        return kOk;
      if (int status = AwaitAnswer(*connection, serial, options, named, deadline);
          status != kNoWindow)
        return status;
      Forget(connection);
    }
  }

private:
  // Reads until the answer to a send and prints it: its exit code, or kNoWindow when the
  // window dropped the connection with the request unread.
  int AwaitAnswer(Connection &connection, std::uint32_t serial, const Options &options, bool named,
                  Clock::time_point deadline) {
    while (true) {
      wire::Frame frame = Read(connection, deadline);
      if (frame.shape != wire::Frame::kWhole) {
        if (!connection.closed)
          return TooLate(connection.id, options);
        if (connection.unread)
          return kNoWindow;
        std::fprintf(stderr, "winmsg: window 0x%lx went away without answering\n", connection.id);
        return kTimeout;
      }
      std::optional<wire::Answer> answer = wire::DecodeAnswer(frame);
      connection.read.erase(0, frame.size);
      if (!answer || answer->serial != serial)
        continue;
      if (!answer->ran)
        return Refused(connection.id, options);
      return PrintResult(connection.id, answer->result, named);
    }
  }

  // Whether the window has already closed the connection with what winmsg wrote unread.
  bool Unread(Connection &connection) {
    Receive(connection);
    return connection.closed && connection.unread;
  }

  // Closes a connection and forgets it, so that the next to the window is a new one.
  void Forget(Connection *connection) {
    close(connection->fd);
    connections_.erase(std::find_if(connections_.begin(), connections_.end(),
                                    [&](const auto &made) { return made.get() == connection; }));
  }

  // The ids of the sockets in the directory, in the order they were made.
  std::vector<unsigned long> Listed() {
    std::vector<std::pair<std::pair<long long, long long>, unsigned long>> listed;
    if (DIR *listing = opendir(directory_.c_str())) {
      while (dirent *entry = readdir(listing)) {
        std::optional<std::uint32_t> id = wire::IdFromName(entry->d_name);
        struct stat status;
        if (id && lstat((directory_ + "/" + entry->d_name).c_str(), &status) == 0 &&
            S_ISSOCK(status.st_mode))
          listed.push_back({{status.st_mtim.tv_sec, status.st_mtim.tv_nsec}, *id});
      }
      closedir(listing);
    }
    std::sort(listed.begin(), listed.end());
    std::vector<unsigned long> ids;
    for (const auto &entry : listed)
      ids.push_back(entry.second);
    return ids;
  }

  // The connection already made to a window, or null.
  Connection *Made(unsigned long id) {
    for (const auto &connection : connections_)
      if (connection->id == id)
        return connection.get();
    return nullptr;
  }

  // A connection to a window's socket, made once; null when nobody listens there (no such
  // window, or one a killed program left), or the one listening is another user. A socket too
  // busy to take a connection (its backlog full: the window is there, but not taking them) is
  // tried again until the deadline, and is then null with `busy` set.
  Connection *Connect(unsigned long id, Clock::time_point deadline, bool *busy) {
    if (Connection *made = Made(id))
      return made;
    if (id == 0 || id > 0xFFFFFFFFul)
      return nullptr;
    std::string path = directory_ + "/" + wire::SocketName(static_cast<std::uint32_t>(id));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
      return nullptr;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
      return nullptr;
    while (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
      if (errno == EINTR || (errno == EAGAIN && Left(deadline) > 0)) {
        usleep(static_cast<useconds_t>(std::min(2, Left(deadline)) * 1000));
        continue;
      }
      *busy = errno == EAGAIN;
      close(fd);
      return nullptr;
    }
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
        credentials.uid != geteuid()) {
      close(fd);
      return nullptr;
    }
    connections_.push_back(std::make_unique<Connection>(Connection{id, fd, {}, false, false}));
    return connections_.back().get();
  }

  // Writes a frame whole before the deadline: kOk, kTimeout, or kNoWindow when the window's
  // end has closed (and the frame is then unread).
  int Write(Connection &connection, const std::string &frame, Clock::time_point deadline) {
    std::size_t written = 0;
    while (written < frame.size()) {
      ssize_t count = send(connection.fd, frame.data() + written, frame.size() - written,
                           MSG_NOSIGNAL | MSG_DONTWAIT);
      if (count > 0) {
        written += static_cast<std::size_t>(count);
        continue;
      }
      if (errno == EINTR)
        continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        connection.closed = true;
        connection.unread = true; // the frame did not go
        return kNoWindow;
      }
      if (Left(deadline) <= 0)
        return kTimeout;
      pollfd room{connection.fd, POLLOUT, 0};
      poll(&room, 1, Left(deadline));
    }
    return kOk;
  }

  // Reads what the window wrote, without waiting; false when its end has closed, or broke the
  // format.
  bool Receive(Connection &connection) {
    char chunk[8192];
    while (true) {
      ssize_t count = recv(connection.fd, chunk, sizeof chunk, MSG_DONTWAIT);
      if (count > 0) {
        connection.read.append(chunk, static_cast<std::size_t>(count));
        // Far more than any answer it owes: no window of the layer's.
        if (connection.read.size() <= 4 * (wire::kHeaderSize + wire::kDescriptionMost))
          continue;
      } else if (count < 0 && errno == EINTR) {
        continue;
      } else if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return true;
      }
      connection.closed = true;
      connection.unread = count < 0 && errno == ECONNRESET;
      return false;
    }
  }

  // The first frame of what the window wrote, waiting for it until the deadline; not whole when
  // the time ran out or the connection closed (noted in it).
  wire::Frame Read(Connection &connection, Clock::time_point deadline) {
    while (true) {
      wire::Frame frame = Cut(connection);
      if (frame.shape == wire::Frame::kWhole || connection.closed)
        return frame;
      if (!Receive(connection))
        continue;
      frame = Cut(connection);
      if (frame.shape == wire::Frame::kWhole || connection.closed || Left(deadline) <= 0)
        return frame;
      pollfd readable{connection.fd, POLLIN, 0};
      poll(&readable, 1, Left(deadline));
    }
  }

  // The first frame of what was read from a window; a malformed one closes the connection.
  static wire::Frame Cut(Connection &connection) {
    auto *bytes = reinterpret_cast<const std::uint8_t *>(connection.read.data());
    wire::Frame frame = wire::Split(bytes, connection.read.size(), false);
    if (frame.shape == wire::Frame::kMalformed)
      connection.closed = true;
    return frame;
  }

  // Asks each window which it is, all at once, and gives each answer that came before the
  // deadline, in the same order; none for a window that did not answer or has gone, and then
  // `gone` says which (its connection closed, or none could be made again). A window that
  // dropped the connection before it read the question is asked again on a new one; `asked`
  // then holds that, or null.
  std::vector<std::optional<wire::Description>>
  Describe(std::vector<Connection *> &asked, Clock::time_point deadline, std::vector<bool> *gone) {
    std::vector<std::optional<wire::Description>> described(asked.size());
    std::vector<bool> waiting(asked.size(), false);
    gone->assign(asked.size(), false);
    for (std::size_t i = 0; i < asked.size(); ++i)
      waiting[i] = Write(*asked[i], wire::EncodeRequest({}), deadline) != kTimeout;
    while (true) {
      std::vector<pollfd> descriptors;
      for (std::size_t i = 0; i < asked.size(); ++i) {
        if (!waiting[i])
          continue;
        if (asked[i]->closed && asked[i]->unread && Left(deadline) > 0) {
          unsigned long id = asked[i]->id;
          Forget(asked[i]);
          bool busy = false;
          asked[i] = Connect(id, deadline, &busy);
          waiting[i] = asked[i] && Write(*asked[i], wire::EncodeRequest({}), deadline) != kTimeout;
          (*gone)[i] = !asked[i] && !busy;
          if (!waiting[i])
            continue;
        }
        Receive(*asked[i]);
        wire::Frame frame = Cut(*asked[i]);
        if (frame.shape == wire::Frame::kWhole) {
          described[i] = wire::DecodeDescription(frame);
          asked[i]->read.erase(0, frame.size);
          // A socket named for another id is no window of the channel's.
          if (!described[i] || described[i]->id != asked[i]->id) {
            described[i].reset();
            asked[i]->closed = true;
            (*gone)[i] = true;
          }
          waiting[i] = false;
        } else if (asked[i]->closed && !(asked[i]->unread && Left(deadline) > 0)) {
          waiting[i] = false;
          (*gone)[i] = !asked[i]->unread; // one crowded out until the deadline is there

        } else if (!asked[i]->closed) {
          descriptors.push_back({asked[i]->fd, POLLIN, 0});
        }
      }
      if (std::find(waiting.begin(), waiting.end(), true) == waiting.end() || Left(deadline) <= 0)
        return described;
      if (!descriptors.empty())
        poll(descriptors.data(), descriptors.size(), Left(deadline));
    }
  }

  // Whether a window described itself with the class and caption asked for.
  static bool Matches(const wire::Description &description, const Options &options) {
    return (!options.haveClass || SameName(description.className, options.windowClass)) &&
           (!options.haveCaption || SameName(description.caption, options.caption));
  }

  std::string directory_;
  std::vector<std::unique_ptr<Connection>> connections_; // where they are stays put
};

// The windows the message goes to, or the exit code that says why there are none.
int FindTargets(Transport &transport, const Options &options, std::vector<unsigned long> *targets) {
  if (options.window) {
    int status = transport.Check(options.window, options);
    if (status == kNoWindow)
      Fail("no such window");
    if (status != kOk)
      return status;
    targets->push_back(options.window);
    return kOk;
  }
  if (int status = transport.Search(options, targets); status != kOk)
    return status;
  if (targets->empty()) {
    Fail("no window matches");
    return kNoWindow;
  }
  if (targets->size() > 1 && !options.all && !options.first) {
    std::fprintf(stderr, "winmsg: %zu windows match; say --all, --first or --window:\n",
                 targets->size());
    for (unsigned long window : *targets)
      std::fprintf(stderr, "  0x%lx\n", window);
    return kSeveralWindows;
  }
  if (options.first)
    targets->erase(targets->begin() + 1, targets->end());
  return kOk;
}

// Finds the windows and posts or sends them the message; the exit code.
int Run(Transport &transport, const Options &options) {
  std::vector<unsigned long> targets;
  if (int status = FindTargets(transport, options, &targets); status != kOk)
    return status;
  if (options.list) {
    for (unsigned long window : targets)
      std::printf("0x%lx\n", window);
    std::fflush(stdout);
    return kOk;
  }
  int status = kOk;
  std::uint32_t serial = 1;
  for (unsigned long target : targets) {
    auto deadline = Clock::now() + std::chrono::milliseconds(options.timeoutMs);
    int result = transport.Deliver(target, serial, options, targets.size() > 1, deadline);
    if (result != kOk)
      status = result;
    ++serial;
  }
  return status;
}

// The X display, or null when it cannot be opened; winmsg ends with kTimeout when its server
// has not answered by the search's deadline.
std::unique_ptr<Transport> OpenX11(const Options &options) {
  Display *display;
  {
    Bounded bounded(SearchDeadline(options), options.timeoutMs);
    display = XOpenDisplay(nullptr);
  }
  return display ? std::make_unique<X11Transport>(display, options.timeoutMs) : nullptr;
}

// The channel, when its directory is there for the user; null, with why in `problem`, when not.
std::unique_ptr<Transport> OpenChannel(std::string *problem) {
  std::optional<std::string> directory = wire::Directory();
  struct stat status;
  if (!directory)
    *problem = "XDG_RUNTIME_DIR names no directory, so there is no window channel";
  else if (lstat(directory->c_str(), &status) != 0)
    *problem = "there is no window channel " + *directory;
  else if (!wire::SafeDirectory(*directory))
    *problem = "the window channel " + *directory +
               " is not a directory of the user's own that only the user may use";
  else
    return std::make_unique<ChannelTransport>(*directory);
  return nullptr;
}

// The way to the windows the options and the environment choose; null, after saying why, when
// there is none.
std::unique_ptr<Transport> Open(const Options &options) {
  const char *wayland = std::getenv("WAYLAND_DISPLAY");
  bool channelFirst =
      options.place == Place::kChannel || (options.place == Place::kEither && wayland && *wayland);
  std::string channelProblem;
  for (int attempt = 0; attempt < 2; ++attempt) {
    bool channel = (attempt == 0) == channelFirst;
    if (attempt == 1 && options.place != Place::kEither)
      break;
    if (auto transport = channel ? OpenChannel(&channelProblem) : OpenX11(options))
      return transport;
  }
  std::string x11Problem = "cannot open the X display";
  if (options.place == Place::kX11)
    Fail(x11Problem);
  else if (options.place == Place::kChannel)
    Fail(channelProblem);
  else
    Fail(channelFirst ? channelProblem + ", and " + x11Problem
                      : x11Problem + ", and " + channelProblem);
  return nullptr;
}

} // namespace

// Where no place was chosen, a search by class or caption that finds nothing in the place
// looked at first looks in the other one too: on a Wayland desktop a program may run on its
// Xwayland, and an X display may be at hand with a channel left by programs of a session before.
std::unique_ptr<Transport> WhereTheyAre(std::unique_ptr<Transport> first, const Options &options) {
  if (options.place != Place::kEither || options.window)
    return first;
  std::vector<unsigned long> found;
  if (first->Search(options, &found) != kOk || !found.empty())
    return first;
  std::string problem;
  bool onChannel = dynamic_cast<ChannelTransport *>(first.get()) != nullptr;
  std::unique_ptr<Transport> other = onChannel ? OpenX11(options) : OpenChannel(&problem);
  if (other && other->Search(options, &found) == kOk && !found.empty())
    return other;
  return first;
}

int main(int argc, char **argv) {
  Options options;
  if (!ParseArguments(argc, argv, &options)) {
    std::fputs(kUsage, stderr);
    return kBadArguments;
  }
  std::unique_ptr<Transport> transport = Open(options);
  if (!transport)
    return kNoDisplay;
  transport = WhereTheyAre(std::move(transport), options);
  return Run(*transport, options);
}
