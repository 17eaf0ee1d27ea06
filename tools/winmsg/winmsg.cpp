// winmsg: posts or sends a window message to a program's window on the X display,
// the way another Windows program would with PostMessage or SendMessage.
#include "x11/requests.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <poll.h>
#include <string>
#include <vector>

namespace {

namespace requests = winapi::requests;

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
    "usage: winmsg [--class NAME] [--caption TEXT] [--window ID] [--all | --first]\n"
    "              [--post | --send] [--timeout MS] MESSAGE [WPARAM [LPARAM]]\n"
    "       winmsg [--class NAME] [--caption TEXT] --list\n"
    "       winmsg --help | --version\n"
    "\n"
    "Finds windows by Win32 class (WM_CLASS) and/or caption, or takes an X window id,\n"
    "and posts or sends them MESSAGE (a number, or WM_USER, WM_COMMAND, ...);\n"
    "--list prints the ids of the windows that match.\n"
    "A send waits for the window procedure's result and prints it.\n"
    "Numbers are decimal, or hexadecimal after 0x. WPARAM is 0 to 4294967295,\n"
    "LPARAM -2147483648 to 2147483647 (both 0 when not given).\n"
    "\n"
    "exit codes: 0 done, 2 bad arguments, 3 no such window, 4 more than one window,\n"
    "            5 no answer in time, 6 the window refused the message, 7 no display\n";

struct Options {
  std::string windowClass, caption;
  bool haveClass = false, haveCaption = false;
  Window window = 0;
  bool all = false, first = false, send = true, list = false;
  int timeoutMs = 5000;
  unsigned message = 0;
  unsigned long wParam = 0;
  long lParam = 0;
};

void Fail(const std::string &what) {
  std::fprintf(stderr, "winmsg: %s\n", what.c_str());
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
      auto id = Number("--window's X window id", value(), 1, 0xFFFFFFFFLL);
      if (!id)
        return false;
      options->window = static_cast<Window>(*id);
    } else if (arg == "--timeout") {
      auto ms = Number("--timeout's milliseconds", value(), 1, 3600000);
      if (!ms)
        return false;
      options->timeoutMs = static_cast<int>(*ms);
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

bool xErrorSeen = false;
int NoteError(Display *, XErrorEvent *) {
  xErrorSeen = true;
  return 0;
}

// The text of a window's property, or nothing when it has none.
std::optional<std::string> Text(Display *display, Window window, Atom property, Atom type) {
  Atom actual;
  int format;
  unsigned long count, after;
  unsigned char *data = nullptr;
  if (XGetWindowProperty(display, window, property, 0, 4096, False, type, &actual, &format, &count,
                         &after, &data) != Success ||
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
bool Matches(Display *display, Window window, const Options &options) {
  XClassHint hint{};
  if (!XGetClassHint(display, window, &hint))
    return false;
  bool classOk = !options.haveClass || (hint.res_class && options.windowClass == hint.res_class);
  if (hint.res_name)
    XFree(hint.res_name);
  if (hint.res_class)
    XFree(hint.res_class);
  if (!classOk)
    return false;
  if (!options.haveCaption)
    return true;
  auto utf8 = Text(display, window, XInternAtom(display, "_NET_WM_NAME", False),
                   XInternAtom(display, "UTF8_STRING", False));
  auto name = utf8 ? utf8 : Text(display, window, XA_WM_NAME, XA_STRING);
  return name && *name == options.caption;
}

// Collects matching windows under a window; window managers put ours inside frames.
void Collect(Display *display, Window parent, const Options &options, std::vector<Window> *found) {
  Window root, up, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, parent, &root, &up, &children, &count))
    return;
  for (unsigned i = 0; i < count; ++i) {
    if (Matches(display, children[i], options))
      found->push_back(children[i]);
    else
      Collect(display, children[i], options, found);
  }
  if (children)
    XFree(children);
}

// The windows the message goes to, or the exit code that says why there are none.
int FindTargets(Display *display, const Options &options, std::vector<Window> *targets) {
  if (options.window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, options.window, &attributes) || xErrorSeen ||
        ((options.haveClass || options.haveCaption) &&
         !Matches(display, options.window, options))) {
      Fail("no such window");
      return kNoWindow;
    }
    targets->push_back(options.window);
    return kOk;
  }
  Collect(display, DefaultRootWindow(display), options, targets);
  if (targets->empty()) {
    Fail("no window matches");
    return kNoWindow;
  }
  if (targets->size() > 1 && !options.all && !options.first) {
    std::fprintf(stderr, "winmsg: %zu windows match; say --all, --first or --window:\n",
                 targets->size());
    for (Window window : *targets)
      std::fprintf(stderr, "  0x%lx\n", window);
    return kSeveralWindows;
  }
  if (options.first)
    targets->erase(targets->begin() + 1, targets->end());
  return kOk;
}

// Sends the request to one window; for a send, the reply goes to our own window.
void Request(Display *display, Window target, Window replyTo, long serial, const Options &options) {
  requests::Request request{options.message, static_cast<std::uint32_t>(options.wParam),
                            static_cast<std::int32_t>(options.lParam), replyTo,
                            static_cast<std::uint32_t>(serial)};
  XEvent event =
      requests::EncodeRequest(request, target, XInternAtom(display, requests::kRequestType, False));
  XSendEvent(display, target, False, NoEventMask, &event);
}

// Waits for the reply to one send; its exit code, after printing the result.
int AwaitReply(Display *display, Window target, long serial, const Options &options, bool named,
               std::chrono::steady_clock::time_point deadline) {
  Atom answerType = XInternAtom(display, requests::kAnswerType, False);
  while (true) {
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type != ClientMessage)
        continue;
      auto answer = requests::DecodeAnswer(event.xclient, answerType);
      if (!answer || answer->serial != static_cast<std::uint32_t>(serial))
        continue;
      if (!answer->ran) {
        std::fprintf(stderr, "winmsg: window 0x%lx refused message 0x%x\n", target,
                     options.message);
        return kRefused;
      }
      if (named)
        std::printf("0x%lx ", target);
      std::printf("%lld\n", static_cast<long long>(answer->result));
      return kOk;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) {
      std::fprintf(stderr, "winmsg: window 0x%lx did not answer within %d ms\n", target,
                   options.timeoutMs);
      return kTimeout;
    }
    pollfd connection{ConnectionNumber(display), POLLIN, 0};
    poll(&connection, 1, static_cast<int>(left));
  }
}

// Finds the windows and posts or sends them the message; the exit code.
int Run(Display *display, const Options &options) {
  std::vector<Window> targets;
  if (int status = FindTargets(display, options, &targets); status != kOk)
    return status;
  if (options.list) {
    for (Window window : targets)
      std::printf("0x%lx\n", window);
    return kOk;
  }
  Window replyTo = 0;
  if (options.send)
    replyTo = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  int status = kOk;
  long serial = 1;
  for (Window target : targets) {
    Request(display, target, replyTo, serial, options);
    if (options.send) {
      auto deadline =
          std::chrono::steady_clock::now() + std::chrono::milliseconds(options.timeoutMs);
      int result = AwaitReply(display, target, serial, options, targets.size() > 1, deadline);
      if (result != kOk)
        status = result;
    }
    ++serial;
  }
  XSync(display, False);
  return status;
}

} // namespace

int main(int argc, char **argv) {
  Options options;
  if (!ParseArguments(argc, argv, &options)) {
    std::fputs(kUsage, stderr);
    return kBadArguments;
  }
  Display *display = XOpenDisplay(nullptr);
  if (!display) {
    Fail("cannot open the X display");
    return kNoDisplay;
  }
  XSetErrorHandler(NoteError);
  int status = Run(display, options);
  XCloseDisplay(display);
  return status;
}
