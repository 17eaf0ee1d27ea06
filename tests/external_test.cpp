// Other programs talking to the running program through winmsg: what it takes,
// what it refuses, second copies, and the headless run.

// Google Test comes first: X11 headers define macros (None, Bool) it uses as names.
#include <gtest/gtest.h>

#include "xsupport.h"

#include <X11/Xatom.h>

#include <filesystem>
#include <memory>
#include <png.h>

using namespace std::chrono_literals;
using xsupport::Image;
using xsupport::Process;
using xsupport::VirtualDisplay;

namespace {

constexpr std::uint32_t kGrey = 0xcccccc;
constexpr std::uint32_t kRed = 0xff0000;

int RedPixels(const Image &image) {
  return static_cast<int>(std::count(image.pixels.begin(), image.pixels.end(), kRed));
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
        std::vector<std::string>{xsupport::BuiltProgram("tamsivora")}, Environment()));
    std::size_t before = windows_.size();
    EXPECT_TRUE(xsupport::WaitUntil([&] {
      auto found = xsupport::FindWindows(X(), "Kelvoran", "Tamsivora");
      for (Window window : found)
        if (std::find(windows_.begin(), windows_.end(), window) == windows_.end() &&
            xsupport::IsWindowViewable(X(), window))
          windows_.push_back(window);
      return windows_.size() > before;
    }));
    if (windows_.size() <= before)
      return 0;
    int x = 4 + 640 * static_cast<int>(before);
    XMoveResizeWindow(X(), windows_.back(), x, 23, 600, 19 + 400);
    XSync(X(), False);
    EXPECT_TRUE(xsupport::WaitUntil([&] {
      Rect place = xsupport::RootGeometry(X(), windows_.back());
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
    std::vector<std::string> argv{xsupport::BuiltProgram("winmsg")};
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
    xsupport::Rect client = xsupport::RootGeometry(X(), window);
    return xsupport::CaptureScreen(X(),
                                   {client.x, client.y + 19, client.width, client.height - 19});
  }
  // What it shows once the sphere is drawn, or gone, as expected, and the picture holds
  // still. A command it does not know is answered after the repaints queued before it,
  // but a repaint posted by a resize may still follow: only waiting is sure.
  Image Shown(Window window, bool sphere) {
    Send(window, {"WM_COMMAND", "0"});
    Image image, previous;
    EXPECT_TRUE(xsupport::WaitUntil([&] {
      previous = image;
      image = Capture(window);
      usleep(30000);
      return (RedPixels(image) > 500) == sphere && image.pixels == previous.pixels;
    })) << (sphere ? "no steady sphere appeared" : "the sphere stayed");
    return image;
  }
  using Rect = xsupport::Rect;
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
  xsupport::SavePng(shown, xsupport::ArtifactDir() + "/shown.png");
  EXPECT_EQ(Send(window, {"WM_COMMAND", "12345"}), "0\n");
  EXPECT_EQ(Send(window, {"WM_COMMAND", "0x10000"}), "0\n"); // identifier 0, code 1
  EXPECT_EQ(Send(window, {"WM_COMMAND", std::to_string(40002 | (1 << 16))}), "1\n");
  Shown(window, false); // hidden again
  EXPECT_EQ(Send(window, {"WM_COMMAND", "40001"}), "1\n");
  ExpectExit(0, 1);
}

TEST_F(Talking, APostedToggleAndExitWork) {
  Window window = Start();
  Outcome post = Winmsg({"--class", "Kelvoran", "--post", "WM_COMMAND", "40002"});
  EXPECT_EQ(post.status, 0);
  EXPECT_EQ(post.output, "");
  // A post is taken after what is sent, so only waiting shows when it is drawn.
  EXPECT_TRUE(xsupport::WaitUntil([&] { return RedPixels(Capture(window)) > 500; }));
  EXPECT_EQ(Winmsg({"--caption", "Tamsivora", "--post", "WM_COMMAND", "40001"}).status, 0);
  ExpectExit(0, 1);
}

// The width and height of the box around the red pixels.
std::pair<int, int> RedExtent(const Image &image) {
  int left = image.width, right = -1, top = image.height, bottom = -1;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x)
      if (image.at(x, y) == kRed) {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
  return {right - left + 1, bottom - top + 1};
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
  xsupport::SavePng(got, xsupport::ArtifactDir() + "/after-three-setups.png");
  xsupport::SavePng(expected, xsupport::ArtifactDir() + "/after-one-setup.png");
  EXPECT_GT(RedPixels(got), 500);
  EXPECT_EQ(got.pixels, expected.pixels);
  auto [width, height] = RedExtent(got);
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
  Atom type = XInternAtom(X(), "_WINAPI_MESSAGE", False);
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
      {{"--class", "Kelvoran", "WM_COMMAND", "-1"}, 2, "wParam"},
      {{"--class", "Kelvoran", "WM_COMMAND", "0x100000000"}, 2, "wParam"},
      {{"--class", "Kelvoran", "WM_COMMAND", "1", "2147483648"}, 2, "lParam"},
      {{"--class", "Kelvoran", "--all", "--first", "WM_USER"}, 2, "exclude"},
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
  Process noDisplay({xsupport::BuiltProgram("winmsg"), "--class", "Kelvoran", "WM_USER"},
                    {{"DISPLAY", ":7655"}});
  EXPECT_EQ(noDisplay.wait(5000ms).value_or(-1), 7);
}

// Reads a PNG file into pixels, or an empty image.
Image ReadPng(const std::string &path) {
  Image image;
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str()))
    return image;
  png.format = PNG_FORMAT_RGB;
  std::vector<unsigned char> bytes(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, bytes.data(), 0, nullptr))
    return image;
  image.width = static_cast<int>(png.width);
  image.height = static_cast<int>(png.height);
  for (std::size_t i = 0; i + 2 < bytes.size(); i += 3)
    image.pixels.push_back(bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2]);
  return image;
}

TEST(Headless, TheRunWithoutADisplayLeavesPicturesOfTheTurningSphere) {
  std::string folder = xsupport::ArtifactDir() + "/pictures";
  std::filesystem::remove_all(folder);
  std::string build = std::filesystem::path(xsupport::BuiltProgram("tamsivora")).parent_path();
  Process run({SOURCE_DIR "/tools/headless.sh", build, folder}, {{"DISPLAY", ""}});
  auto status = run.wait(60000ms);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0) << run.errors();
  EXPECT_NE(run.output().find("exited with 1"), std::string::npos) << run.output();
  EXPECT_NE(run.output().find(folder), std::string::npos);
  std::vector<Image> pictures;
  for (const char *name : {"0-grey", "1-sphere-at-0-degrees", "2-sphere-at-10-degrees",
                           "3-sphere-at-20-degrees", "4-sphere-at-30-degrees"}) {
    pictures.push_back(ReadPng(folder + "/" + name + ".png"));
    ASSERT_EQ(pictures.back().width, 952) << name;
    EXPECT_EQ(pictures.back().height, 741) << name;
  }
  EXPECT_EQ(RedPixels(pictures[0]), 0);
  for (std::size_t i = 1; i < pictures.size(); ++i) {
    EXPECT_GT(RedPixels(pictures[i]), 1000) << i;
    EXPECT_NE(pictures[i].pixels, pictures[i - 1].pixels) << "the sphere did not turn at " << i;
  }
  EXPECT_EQ(pictures[0].at(500, 400), kGrey);
}

} // namespace
