// Other programs talking to the running program through winmsg: what it takes,
// what it refuses, second copies, and the headless run; and client messages written
// straight to its window, well-formed or not.

// Google Test comes first: X11 headers define macros (None, Bool) it uses as names.
#include <gtest/gtest.h>

#include "x11/requests.h"
#include "artifacts.h"
#include "projection.h"
#include "support.h"

#include <X11/Xatom.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <poll.h>
#include <random>

using namespace std::chrono_literals;
using support::Image;
using support::Process;
using support::VirtualDisplay;

namespace {

int RedPixels(const Image &image) {
  return support::CountPixels(image, projection::kLine);
}

// What one run of winmsg did.
struct Outcome {
  int status;
  std::string output, errors;
};

class Talking : public ::testing::Test {
protected:
  void SetUp() override { display_ = std::make_unique<VirtualDisplay>(); }

  // Starts a copy of the program and returns its window, made smaller and moved to a
  // place of its own so that copies side by side can each be seen whole.
  Window Start() {
    programs_.push_back(std::make_unique<Process>(
        std::vector<std::string>{support::BuiltProgram("tamsivora")}, Environment()));
    std::size_t before = windows_.size();
    EXPECT_TRUE(support::WaitUntil([&] {
      auto found = support::FindWindows(X(), "Kelvoran", "Tamsivora");
      for (Window window : found)
        if (std::find(windows_.begin(), windows_.end(), window) == windows_.end() &&
            support::IsWindowViewable(X(), window))
          windows_.push_back(window);
      return windows_.size() > before;
    }));
    if (windows_.size() <= before)
      return 0;
    int x = 4 + 640 * static_cast<int>(before);
    XMoveResizeWindow(X(), windows_.back(), x, 23, 600, 19 + 400);
    XSync(X(), False);
    EXPECT_TRUE(support::WaitUntil([&] {
      Rect place = support::RootGeometry(X(), windows_.back());
      return place.x == x && place.width == 600;
    }));
    // Let it take the new size (and paint for it) before anything else arrives.
    Send(windows_.back(), {"WM_COMMAND", "0"});
    usleep(50000);
    return windows_.back();
  }
  std::map<std::string, std::string> Environment() { return {{"DISPLAY", display_->name()}}; }
  Display *X() { return display_->connection(); }

  // Runs winmsg with these arguments to the end.
  Outcome Winmsg(const std::vector<std::string> &arguments) {
    std::vector<std::string> argv{support::BuiltProgram("winmsg")};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    Process winmsg(argv, Environment());
    auto status = winmsg.wait(10000ms);
    EXPECT_TRUE(status.has_value()) << "winmsg did not end";
    return {status.value_or(-1), winmsg.output(), winmsg.errors()};
  }
  static std::string Id(Window window) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%lx", window);
    return text;
  }
  // Sends to one window and expects it to answer; the answer.
  std::string Send(Window window, const std::vector<std::string> &message) {
    std::vector<std::string> arguments{"--window", Id(window)};
    arguments.insert(arguments.end(), message.begin(), message.end());
    Outcome outcome = Winmsg(arguments);
    EXPECT_EQ(outcome.status, 0) << outcome.errors;
    return outcome.output;
  }
  // What the client area shows now.
  Image Capture(Window window) {
    support::Rect client = support::RootGeometry(X(), window);
    return support::CaptureScreen(X(), {client.x, client.y + 19, client.width, client.height - 19});
  }
  // What it shows once the sphere is drawn, or gone, as expected, and the picture holds
  // still. A command it does not know is answered after the repaints queued before it,
  // but a repaint posted by a resize may still follow: only waiting is sure.
  Image Shown(Window window, bool sphere) {
    Send(window, {"WM_COMMAND", "0"});
    Image image, previous;
    EXPECT_TRUE(support::WaitUntil([&] {
      previous = image;
      image = Capture(window);
      usleep(30000);
      return (RedPixels(image) > 500) == sphere && image.pixels == previous.pixels;
    })) << (sphere ? "no steady sphere appeared" : "the sphere stayed");
    return image;
  }
  using Rect = support::Rect;
  void ExpectExit(std::size_t copy, int code) {
    auto status = programs_.at(copy)->wait(20000ms);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, code) << programs_.at(copy)->errors();
  }

  std::unique_ptr<VirtualDisplay> display_;
  std::vector<std::unique_ptr<Process>> programs_;
  std::vector<Window> windows_;
};

TEST_F(Talking, ASentToggleActsAsTheMenuDoesAndUnknownCommandsAnswerZero) {
  Window window = Start();
  ASSERT_NE(window, 0u);
  Shown(window, false);
  EXPECT_EQ(Send(window, {"WM_COMMAND", "40002"}), "1\n");
  Image shown = Shown(window, true);
  EXPECT_GT(RedPixels(shown), 500);
  support::SavePng(shown, support::ArtifactDir() + "/shown.png");
  EXPECT_EQ(Send(window, {"WM_COMMAND", "12345"}), "0\n");
  EXPECT_EQ(Send(window, {"WM_COMMAND", "0x10000"}), "0\n"); // identifier 0, code 1
  // A leading 0 is no octal: 0116102 is 116102, whose low word is no command.
  EXPECT_EQ(Send(window, {"WM_COMMAND", "0116102"}), "0\n");
  EXPECT_GT(RedPixels(Shown(window, true)), 500) << "0116102 toggled the sphere";
  EXPECT_EQ(Send(window, {"WM_COMMAND", std::to_string(40002 | (1 << 16))}), "1\n");
  Shown(window, false);                                     // hidden again
  EXPECT_EQ(Send(window, {"WM_COMMAND", "040002"}), "1\n"); // the decimal 40002
  Shown(window, true);
  EXPECT_EQ(Send(window, {"WM_COMMAND", "0x9C42"}), "1\n");
  Shown(window, false);
  EXPECT_EQ(Send(window, {"WM_COMMAND", "40001"}), "1\n");
  ExpectExit(0, 1);
}

TEST_F(Talking, APostedToggleAndExitWork) {
  Window window = Start();
  Outcome post = Winmsg({"--class", "Kelvoran", "--post", "WM_COMMAND", "40002"});
  EXPECT_EQ(post.status, 0);
  EXPECT_EQ(post.output, "");
  // A post is taken after what is sent, so only waiting shows when it is drawn.
  EXPECT_TRUE(support::WaitUntil([&] { return RedPixels(Capture(window)) > 500; }));
  EXPECT_EQ(Winmsg({"--caption", "Tamsivora", "--post", "WM_COMMAND", "40001"}).status, 0);
  ExpectExit(0, 1);
}

TEST_F(Talking, ARepeatedSetUpKeepsThePictureRight) {
  // Started at one size and shown at another, the sphere is stretched until a set-up
  // request takes the new shape; one request or three give the same picture.
  Window once = Start();
  Window thrice = Start();
  EXPECT_EQ(Send(once, {"WM_USER"}), "1\n");
  for (const char *wParam : {"0", "7", "4294967295"})
    EXPECT_EQ(Send(thrice, {"WM_USER", wParam, "-9"}), "1\n");
  for (Window window : {once, thrice})
    Send(window, {"WM_COMMAND", "40002"});
  Image expected = Shown(once, true), got = Shown(thrice, true);
  support::SavePng(got, support::ArtifactDir() + "/after-three-setups.png");
  support::SavePng(expected, support::ArtifactDir() + "/after-one-setup.png");
  EXPECT_GT(RedPixels(got), 500);
  EXPECT_EQ(got.pixels, expected.pixels);
  auto [width, height] = support::ColourExtent(got, projection::kLine);
  EXPECT_NEAR(width, height, 3) << "the perspective is not that of the 600 by 400 client area";
}

TEST_F(Talking, WhatIsNotOfferedIsRefusedAndChangesNothing) {
  Window window = Start();
  Send(window, {"WM_COMMAND", "40002"});
  Image before = Shown(window, true);
  struct Case {
    const char *message;
  };
  for (const char *message : {"WM_CREATE", "WM_DESTROY", "WM_PAINT", "WM_CLOSE", "WM_SIZE",
                              "WM_SYSCOMMAND", "WM_QUIT", "0x7777", "0", "0xFFFFFFFF"}) {
    Outcome sent = Winmsg({"--window", Id(window), message, "61536", "0"});
    EXPECT_EQ(sent.status, 6) << message;
    EXPECT_NE(sent.errors.find("refused"), std::string::npos) << sent.errors;
    EXPECT_EQ(Winmsg({"--window", Id(window), "--post", message, "61536"}).status, 0) << message;
  }
  // Client messages that are not well-formed requests are dropped without a word.
  Atom type = XInternAtom(X(), winapi::requests::kRequestType, False);
  for (int format : {8, 16}) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = type;
    event.xclient.format = format;
    event.xclient.data.l[0] = 0x0111;
    event.xclient.data.l[1] = 40002;
    XSendEvent(X(), window, False, NoEventMask, &event);
  }
  XSync(X(), False);
  EXPECT_TRUE(programs_[0]->running());
  EXPECT_EQ(Shown(window, true).pixels, before.pixels); // no frame was drawn, nothing toggled
}

TEST_F(Talking, SecondCopiesAreKeptApart) {
  Window first = Start();
  Window second = Start();
  ASSERT_NE(first, second);
  Outcome ambiguous = Winmsg({"--class", "Kelvoran", "WM_COMMAND", "40002"});
  EXPECT_EQ(ambiguous.status, 4);
  EXPECT_NE(ambiguous.errors.find(Id(first)), std::string::npos);
  Send(second, {"WM_COMMAND", "40002"});
  Shown(first, false);
  Shown(second, true);

  Outcome all = Winmsg({"--class", "Kelvoran", "--all", "WM_COMMAND", "40002"});
  EXPECT_EQ(all.status, 0);
  EXPECT_NE(all.output.find(Id(first) + " 1"), std::string::npos) << all.output;
  EXPECT_NE(all.output.find(Id(second) + " 1"), std::string::npos) << all.output;
  Shown(first, true);
  Shown(second, false);

  Outcome list = Winmsg({"--class", "Kelvoran", "--list"});
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(list.output, Id(first) + "\n" + Id(second) + "\n");
  EXPECT_EQ(Winmsg({"--class", "Kelvoran", "--first", "WM_COMMAND", "40001"}).status, 0);
  EXPECT_EQ(Send(second, {"WM_COMMAND", "40001"}), "1\n");
  ExpectExit(0, 1);
  ExpectExit(1, 1);
}

TEST_F(Talking, ClearErrorsAndExitCodes) {
  Window window = Start();
  struct Case {
    std::vector<std::string> arguments;
    int status;
    const char *says;
  };
  const Case cases[] = {
      {{"--class", "Nothing", "WM_USER"}, 3, "no window"},
      {{"--window", "0x7fffff0", "WM_USER"}, 3, "no such window"},
      {{"--window", Id(window), "--class", "Other", "WM_USER"}, 3, "no such window"},
      {{"WM_USER"}, 2, "say which window"},
      {{"--class", "Kelvoran"}, 2, "give a message"},
      {{"--class", "Kelvoran", "WM_NOTHING"}, 2, "message must be"},
      {{"--class", "Kelvoran", "WM_COMMAND", "-1"}, 2, "wParam -1 is out of range"},
      {{"--class", "Kelvoran", "WM_COMMAND", "0x100000000"}, 2, "wParam 0x100000000 is out of"},
      {{"--class", "Kelvoran", "WM_COMMAND", "123456789012345678901234"}, 2, "is out of range"},
      {{"--class", "Kelvoran", "WM_COMMAND", "12a"}, 2, "decimal or 0x hexadecimal"},
      {{"--class", "Kelvoran", "WM_COMMAND", "0x"}, 2, "not \"0x\""},
      {{"--class", "Kelvoran", "WM_COMMAND", "1", "2147483648"}, 2, "lParam 2147483648 is out"},
      {{"--class", "Kelvoran", "0x100000000"}, 2, "the message 0x100000000 is out of range"},
      {{"--class", "Kelvoran", "--all", "--first", "WM_USER"}, 2, "exclude"},
      {{"--class", "Kelvoran", "--list", "--first"}, 2, "give one of the two"},
      {{"--window", "07", "WM_USER"}, 3, "no such window"}, // 7, not an octal id
      {{"--class", "Kelvoran", "--timeout", "0", "WM_USER"}, 2, "--timeout"},
      {{"--bogus", "WM_USER"}, 2, "unknown option"},
  };
  for (const Case &c : cases) {
    Outcome outcome = Winmsg(c.arguments);
    EXPECT_EQ(outcome.status, c.status) << c.says;
    EXPECT_NE(outcome.errors.find(c.says), std::string::npos) << outcome.errors;
    EXPECT_EQ(outcome.output, "");
  }
  // A program that does not run its loop gets no chance to answer: the send gives up.
  programs_[0]->kill(SIGSTOP);
  auto start = std::chrono::steady_clock::now();
  Outcome late = Winmsg({"--window", Id(window), "--timeout", "300", "WM_USER"});
  EXPECT_EQ(late.status, 5);
  EXPECT_NE(late.errors.find("did not answer within 300 ms"), std::string::npos);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  programs_[0]->kill(SIGCONT);
  // Help and version need no display.
  const std::pair<const char *, const char *> asks[] = {
      {"--help", "usage: winmsg"}, {"--version", "winmsg " TAMSIVORA_VERSION "\n"}};
  for (const auto &[option, says] : asks) {
    Process asked({support::BuiltProgram("winmsg"), option}, {{"DISPLAY", ":7655"}});
    EXPECT_EQ(asked.wait(5000ms).value_or(-1), 0) << option;
    EXPECT_NE(asked.output().find(says), std::string::npos) << asked.output();
  }
  Process noDisplay({support::BuiltProgram("winmsg"), "--class", "Kelvoran", "WM_USER"},
                    {{"DISPLAY", ":7655"}});
  EXPECT_EQ(noDisplay.wait(5000ms).value_or(-1), 7);
}

// Message numbers and the program's command identifiers, as Win32 and resources/resource.h
// define them.
constexpr long kWmCreate = 0x0001, kWmDestroy = 0x0002, kWmSize = 0x0005, kWmPaint = 0x000F,
               kWmClose = 0x0010, kWmQuit = 0x0012, kWmCommand = 0x0111, kWmSysCommand = 0x0112,
               kWmUser = 0x0400, kScClose = 0xF060;
constexpr long kIdmExit = 40001, kIdmSphere = 40002;

// Client messages the test writes itself, as a careless or hostile program may, with none of
// the checks winmsg makes: other formats and types, the client window instead of the frame,
// messages the window does not take, parameters with high bits set, and a random stream.
class Careless : public Talking {
protected:
  enum class Type { kMessage, kReply, kUnknown, kNone, kNotAnAtom };
  enum class To { kFrame, kClient };
  struct Raw {
    int format;
    Type type;
    To to;
    long message, wParam, lParam;
  };
  // What the program does with one: nothing, or an answer, a toggle or the end.
  enum class Effect { kDropped, kRefused, kAnswersZero, kAnswersOne, kToggles, kExits };
  struct Answer {
    long serial;
    bool ran;
    long result;
    bool operator==(const Answer &other) const = default;
  };

  void SetUp() override {
    Talking::SetUp();
    replyTo_ = XCreateSimpleWindow(X(), DefaultRootWindow(X()), 0, 0, 1, 1, 0, 0, 0);
    messageType_ = XInternAtom(X(), winapi::requests::kRequestType, False);
    replyType_ = XInternAtom(X(), winapi::requests::kAnswerType, False);
    unknownType_ = XInternAtom(X(), "_WINAPI_SOMETHING_ELSE", False);
  }

  // What the program says it does with a message written so: only a format-32 request to
  // the frame counts, only WM_USER and WM_COMMAND are taken, every field is the 32 bits the
  // wire carries, and a command is the low word of wParam, its high word being the
  // notification code and lParam the control, as in Win32.
  static Effect Expected(const Raw &raw) {
    if (raw.format != 32 || raw.type != Type::kMessage || raw.to != To::kFrame)
      return Effect::kDropped;
    auto message = static_cast<std::uint32_t>(raw.message);
    if (message == kWmUser)
      return Effect::kAnswersOne;
    if (message != kWmCommand)
      return Effect::kRefused;
    switch (static_cast<std::uint32_t>(raw.wParam) & 0xFFFF) {
    case kIdmSphere:
      return Effect::kToggles;
    case kIdmExit:
      return Effect::kExits;
    default:
      return Effect::kAnswersZero;
    }
  }

  // Writes the message to the window and notes what must come of it; a toggle is waited
  // for until it is drawn, so that every frame the sphere turns by is one the test counts.
  void Deliver(Window window, const Raw &raw, bool send, Effect effect) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = raw.to == To::kFrame ? window : ClientOf(window);
    // In the order of Type; no atom has the number 0x1FFFFFFF.
    const Atom types[] = {messageType_, replyType_, unknownType_, 0, 0x1FFFFFFF};
    event.xclient.message_type = types[static_cast<int>(raw.type)];
    event.xclient.format = raw.format;
    event.xclient.data.l[0] = raw.message;
    event.xclient.data.l[1] = raw.wParam;
    event.xclient.data.l[2] = raw.lParam;
    event.xclient.data.l[3] = send ? static_cast<long>(replyTo_) : 0;
    event.xclient.data.l[4] = ++serial_;
    XSendEvent(X(), event.xclient.window, False, NoEventMask, &event);
    if (send && effect != Effect::kDropped)
      expected_.push_back({serial_, effect != Effect::kRefused,
                           effect == Effect::kAnswersZero || effect == Effect::kRefused ? 0 : 1});
    setUp_ = setUp_ || (effect == Effect::kAnswersOne);
    if (effect == Effect::kToggles) {
      shown_ = !shown_;
      turns_ += shown_ ? 1 : 0;
      drawnSetUp_ = setUp_;
      WaitForFrame(window, shown_);
    }
  }
  // The client area's X window inside the frame.
  Window ClientOf(Window frame) {
    auto children = support::Children(X(), frame);
    EXPECT_EQ(children.size(), 1u);
    return children.empty() ? frame : children.front();
  }
  // Waits until the window shows the sphere, or no longer does.
  void WaitForFrame(Window window, bool sphere) {
    XFlush(X());
    EXPECT_TRUE(
        support::WaitUntil([&] { return (RedPixels(Capture(window)) > 500) == sphere; }, 20000ms))
        << "the toggle was not drawn";
  }
  // Reads answers until the given number have come or the time is up.
  std::vector<Answer> Answers(std::size_t count) {
    std::vector<Answer> answers;
    auto end = std::chrono::steady_clock::now() + 20s;
    XFlush(X());
    while (answers.size() < count && std::chrono::steady_clock::now() < end) {
      if (!XPending(X())) {
        pollfd connection{ConnectionNumber(X()), POLLIN, 0};
        poll(&connection, 1, 50);
        continue;
      }
      XEvent event;
      XNextEvent(X(), &event);
      if (event.type != ClientMessage || event.xclient.window != replyTo_)
        continue;
      if (auto wire = winapi::requests::DecodeAnswer(event.xclient, replyType_))
        answers.push_back({static_cast<long>(wire->serial), wire->ran,
                           static_cast<long>(static_cast<std::uint32_t>(wire->result))});
    }
    return answers;
  }
  // Sends a well-formed request the window answers 0 to: every answer before its own is
  // one owed to what was delivered since the last time, in order, and nothing else.
  void Settle(Window window) {
    Deliver(window, {32, Type::kMessage, To::kFrame, kWmCommand, 0, 0}, true, Effect::kAnswersZero);
    std::vector<Answer> answers = Answers(expected_.size());
    EXPECT_EQ(answers, expected_);
    expected_.clear();
  }
  // Brings the reference copy to the state the test tracked, through winmsg alone, and
  // expects the window to show the same picture: the sphere shown or not, turned by as many
  // frames as the toggles the window took, in the perspective of the window's new size
  // once a set-up request was taken before the last frame.
  void ExpectTrackedPicture(Window window, Window reference) {
    if (drawnSetUp_) {
      EXPECT_EQ(Send(reference, {"WM_USER"}), "1\n");
    }
    bool shown = false;
    int turns = 0;
    while (shown != shown_ || (shown_ && turns % 36 != turns_ % 36)) {
      EXPECT_EQ(Send(reference, {"WM_COMMAND", std::to_string(kIdmSphere)}), "1\n");
      shown = !shown;
      turns += shown ? 1 : 0;
      WaitForFrame(reference, shown);
    }
    Image got = Shown(window, shown_), expected = Shown(reference, shown_);
    support::SavePng(got, support::ArtifactDir() + "/window.png");
    support::SavePng(expected, support::ArtifactDir() + "/reference.png");
    EXPECT_EQ(got.pixels, expected.pixels)
        << "shown " << shown_ << " after " << turns_ << " frames with the sphere";
  }
  // The program still runs, takes a well-formed send and answers it.
  void ExpectStillAnswering(Window window) {
    EXPECT_TRUE(programs_[0]->running());
    EXPECT_EQ(Send(window, {"WM_USER"}), "1\n");
    EXPECT_EQ(Send(window, {"WM_COMMAND", "12345"}), "0\n");
  }

  Window replyTo_ = 0;
  Atom messageType_ = 0, replyType_ = 0, unknownType_ = 0;
  long serial_ = 0;
  std::vector<Answer> expected_;
  bool shown_ = false;      // the sphere, as the messages taken so far have left it
  int turns_ = 0;           // frames drawn with the sphere, each turning it 10 degrees
  bool setUp_ = false;      // a set-up request was taken
  bool drawnSetUp_ = false; // ... before the last frame
};

TEST_F(Careless, BadRequestsAreDroppedOrRefusedAndOddParametersDoWhatTheProgramSays) {
  Window window = Start();
  Window reference = Start();
  ASSERT_NE(window, 0u);
  ASSERT_NE(reference, 0u);
  using T = Type;
  struct Case {
    const char *what;
    Raw raw;
    Effect effect;
  };
  const Case cases[] = {
      {"format 8", {8, T::kMessage, To::kFrame, kWmCommand, kIdmSphere, 0}, Effect::kDropped},
      {"format 16", {16, T::kMessage, To::kFrame, kWmCommand, kIdmSphere, 0}, Effect::kDropped},
      {"a type nobody offers",
       {32, T::kUnknown, To::kFrame, kWmCommand, kIdmSphere, 0},
       Effect::kDropped},
      {"the reply's type",
       {32, T::kReply, To::kFrame, kWmCommand, kIdmSphere, 0},
       Effect::kDropped},
      {"no type", {32, T::kNone, To::kFrame, kWmCommand, kIdmSphere, 0}, Effect::kDropped},
      {"a type that is no atom",
       {32, T::kNotAnAtom, To::kFrame, kWmCommand, kIdmSphere, 0},
       Effect::kDropped},
      {"to the client window",
       {32, T::kMessage, To::kClient, kWmCommand, kIdmSphere, 0},
       Effect::kDropped},
      {"WM_CREATE", {32, T::kMessage, To::kFrame, kWmCreate, 0, 0}, Effect::kRefused},
      {"WM_DESTROY", {32, T::kMessage, To::kFrame, kWmDestroy, 0, 0}, Effect::kRefused},
      {"WM_SIZE", {32, T::kMessage, To::kFrame, kWmSize, 0, 80 << 16 | 100}, Effect::kRefused},
      {"WM_PAINT", {32, T::kMessage, To::kFrame, kWmPaint, 0, 0}, Effect::kRefused},
      {"WM_CLOSE", {32, T::kMessage, To::kFrame, kWmClose, 0, 0}, Effect::kRefused},
      {"WM_QUIT", {32, T::kMessage, To::kFrame, kWmQuit, 0, 0}, Effect::kRefused},
      {"WM_SYSCOMMAND SC_CLOSE",
       {32, T::kMessage, To::kFrame, kWmSysCommand, kScClose, 0},
       Effect::kRefused},
      {"WM_USER + 1", {32, T::kMessage, To::kFrame, kWmUser + 1, 0, 0}, Effect::kRefused},
      {"WM_COMMAND + 0x10000",
       {32, T::kMessage, To::kFrame, kWmCommand + 0x10000, kIdmSphere, 0},
       Effect::kRefused},
      {"WM_USER + 0x10000",
       {32, T::kMessage, To::kFrame, kWmUser + 0x10000, 0, 0},
       Effect::kRefused},
      {"message 0xFFFFFFFF", {32, T::kMessage, To::kFrame, 0xFFFFFFFF, 0, 0}, Effect::kRefused},
      {"message 0x80000111",
       {32, T::kMessage, To::kFrame, 0x80000111, kIdmSphere, 0},
       Effect::kRefused},
      {"message 0", {32, T::kMessage, To::kFrame, 0, 0, 0}, Effect::kRefused},
      // Bits above the low 32 never reach the program: Xlib sends 32 bits a field.
      {"WM_CLOSE with higher bits",
       {32, T::kMessage, To::kFrame, 0x7F00000000 | kWmClose, 0, 0},
       Effect::kRefused},
      {"WM_COMMAND with higher bits",
       {32, T::kMessage, To::kFrame, 0x7F00000000 | kWmCommand, kIdmSphere, 0},
       Effect::kToggles},
      {"an id with higher bits",
       {32, T::kMessage, To::kFrame, kWmCommand, 0x7FFFFFFF00000000 | kIdmSphere, 0},
       Effect::kToggles},
      // A command is the low word of wParam; the high word and lParam change nothing.
      {"wParam 0xFFFFFFFF",
       {32, T::kMessage, To::kFrame, kWmCommand, 0xFFFFFFFF, 0},
       Effect::kAnswersZero},
      {"wParam 0x80000000",
       {32, T::kMessage, To::kFrame, kWmCommand, 0x80000000, -0x80000000L},
       Effect::kAnswersZero},
      {"id 0 with a code",
       {32, T::kMessage, To::kFrame, kWmCommand, 0x12340000, 0},
       Effect::kAnswersZero},
      {"the next id",
       {32, T::kMessage, To::kFrame, kWmCommand, kIdmSphere + 1, 0},
       Effect::kAnswersZero},
      {"the toggle with lParam -2^31",
       {32, T::kMessage, To::kFrame, kWmCommand, kIdmSphere, -0x80000000L},
       Effect::kToggles},
      {"the toggle with code 0xFFFF",
       {32, T::kMessage, To::kFrame, kWmCommand, 0xFFFF0000 | kIdmSphere, -1},
       Effect::kToggles},
      {"the toggle with code 0x8000",
       {32, T::kMessage, To::kFrame, kWmCommand, 0x80000000 | kIdmSphere, 0x7FFFFFFF},
       Effect::kToggles},
      {"the toggle as an accelerator",
       {32, T::kMessage, To::kFrame, kWmCommand, 0x10000 | kIdmSphere, 0},
       Effect::kToggles},
      {"WM_USER with wParam 0xFFFFFFFF",
       {32, T::kMessage, To::kFrame, kWmUser, 0xFFFFFFFF, -0x80000000L},
       Effect::kAnswersOne},
      {"WM_USER with a wide lParam",
       {32, T::kMessage, To::kFrame, kWmUser, 0, 0x123456789},
       Effect::kAnswersOne},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Expected(c.raw), c.effect);
    for (bool send : {true, false})
      Deliver(window, c.raw, send, c.effect);
    Settle(window);
  }
  if (!shown_) // the comparison below then sees the sphere at its angle
    Deliver(window, {32, Type::kMessage, To::kFrame, kWmCommand, kIdmSphere, 0}, false,
            Effect::kToggles);
  ExpectTrackedPicture(window, reference);
  ExpectStillAnswering(window);
}

TEST_F(Careless, ACommandWhoseLowWordIsExitEndsItWhateverTheRest) {
  struct Case {
    long wParam, lParam;
    bool send;
  };
  const Case cases[] = {
      {0xFFFF0000 | kIdmExit, -1, true},
      {0x10000 | kIdmExit, -0x80000000L, false},
      {0x80000000 | kIdmExit, 0x7FFFFFFF, true},
      {0x7FFFFFFF00000000 | kIdmExit, 0, false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    Window window = Start();
    ASSERT_NE(window, 0u);
    Raw raw{32, Type::kMessage, To::kFrame, kWmCommand, cases[i].wParam, cases[i].lParam};
    ASSERT_EQ(Expected(raw), Effect::kExits);
    Deliver(window, raw, cases[i].send, Effect::kExits);
    EXPECT_EQ(Answers(expected_.size()), expected_);
    expected_.clear();
    ExpectExit(i, 1);
    windows_.clear(); // the next copy may be given the same window id
  }
}

TEST_F(Careless, ARandomStreamOfThemLeavesThePictureItsAcceptedMessagesMake) {
  Window window = Start();
  Window reference = Start();
  ASSERT_NE(window, 0u);
  ASSERT_NE(reference, 0u);
  constexpr unsigned kSeed = 20240611;
  constexpr int kMessages = 3000;
  SCOPED_TRACE("seed " + std::to_string(kSeed));
  std::mt19937_64 random(kSeed);
  auto chance = [&](unsigned percent) { return random() % 100 < percent; };
  auto pick = [&](const auto &pool) { return pool[random() % std::size(pool)]; };
  const Type types[] = {Type::kReply, Type::kUnknown, Type::kNone, Type::kNotAnAtom};
  const long messages[] = {kWmCommand, kWmCommand, kWmCommand, kWmCommand,
                           kWmUser,    kWmCreate,  kWmDestroy, kWmSize,
                           kWmPaint,   kWmClose,   kWmQuit,    kWmSysCommand,
                           0,          0x10111,    0xFFFFFFFF, 0x7F00000000 | kWmCommand};
  const long wParams[] = {0,
                          kIdmSphere,
                          0xFFFF0000 | kIdmSphere,
                          0x10000 | kIdmSphere,
                          0xFFFFFFFF,
                          0x80000000,
                          12345,
                          kScClose,
                          0x12340000,
                          kIdmSphere + 1};
  const long lParams[] = {0, -1, -0x80000000L, 0x7FFFFFFF, 0x123456789};
  std::map<Effect, int> seen;
  for (int i = 0; i < kMessages; ++i) {
    Raw raw{chance(85)   ? 32
            : chance(50) ? 8
                         : 16,
            chance(85) ? Type::kMessage : pick(types),
            chance(90) ? To::kFrame : To::kClient,
            chance(5) ? static_cast<long>(random()) : pick(messages),
            chance(20) ? static_cast<long>(random()) : pick(wParams),
            chance(20) ? static_cast<long>(random()) : pick(lParams)};
    if ((static_cast<std::uint32_t>(raw.wParam) & 0xFFFF) == kIdmExit)
      raw.wParam ^= 1; // the end of the program has its own test
    Effect effect = Expected(raw);
    ++seen[effect];
    Deliver(window, raw, chance(50), effect);
    if (i % 50 == 49)
      Settle(window);
    if (HasFailure())
      break;
  }
  Settle(window);
  EXPECT_GT(seen[Effect::kToggles], 50);
  EXPECT_GT(seen[Effect::kDropped], 500);
  EXPECT_GT(seen[Effect::kRefused], 300);
  ExpectTrackedPicture(window, reference);
  ExpectStillAnswering(window);
}

TEST(Headless, TheRunWithoutADisplayLeavesPicturesOfTheTurningSphere) {
  std::string folder = support::ArtifactDir() + "/pictures";
  std::filesystem::remove_all(folder);
  std::string build = std::filesystem::path(support::BuiltProgram("tamsivora")).parent_path();
  Process run({SOURCE_DIR "/tools/headless.sh", build, folder}, {{"DISPLAY", ""}});
  auto status = run.wait(150000ms);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0) << run.errors();
  EXPECT_NE(run.output().find("exited with 1"), std::string::npos) << run.output();
  EXPECT_NE(run.output().find(folder), std::string::npos);
  std::vector<Image> pictures;
  for (const char *name : {"0-grey", "1-sphere-at-0-degrees", "2-sphere-at-10-degrees",
                           "3-sphere-at-20-degrees", "4-sphere-at-30-degrees"}) {
    pictures.push_back(support::LoadPng(folder + "/" + name + ".png"));
    ASSERT_EQ(pictures.back().width, 952) << name;
    EXPECT_EQ(pictures.back().height, 741) << name;
  }
  EXPECT_EQ(RedPixels(pictures[0]), 0);
  for (std::size_t i = 1; i < pictures.size(); ++i) {
    EXPECT_GT(RedPixels(pictures[i]), 1000) << i;
    EXPECT_NE(pictures[i].pixels, pictures[i - 1].pixels) << "the sphere did not turn at " << i;
  }
  EXPECT_EQ(pictures[0].at(500, 400), projection::kBackground);
}

} // namespace
