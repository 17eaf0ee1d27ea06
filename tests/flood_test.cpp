// Floods of messages: from another program to the real binary (posted toggles, sent set-up
// requests, a mix with refused messages) and from the program itself into its own queue. The
// window keeps answering, the posted queue never holds more than its limit, a post that finds it
// full is refused and counted, the sphere ends as the accepted toggles leave it, and memory
// stays flat.

// Google Test comes first: X11 headers define macros (None, Bool) it uses as names.
#include <gtest/gtest.h>

#include "app.h"
#include "layer.h"
#include "x11/x11.h"
#include "loop.h"
#include "projection.h"
#include "resource.h"
#include "scene.h"
#include "x11/requests.h"
#include "artifacts.h"
#include "program_figures.h"
#include "support.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>

using namespace winapi; // the layer's own state and operations, which these tests reach

using namespace std::chrono_literals;
using support::Image;
using support::Process;
using support::VirtualDisplay;

namespace {

constexpr UINT kUnknownCommand = 12345;
// The client area the tests give the window: small, so that a frame costs little; in process,
// large enough for the sphere's angle to show to the degree.
constexpr int kClientWidth = 240;
constexpr int kClientHeight = 180;
constexpr int kOwnWidth = 400;
constexpr int kOwnHeight = 300;
// How much the resident set may grow over a flood: what the queue and Xlib's reads of the
// connection take (a burst can reach Xlib's queue at once, some 200 bytes a message), far
// below what holding a flood of a hundred thousand would.
constexpr long kMemoryMarginKiB = 8192;

// How many messages a flood sends: TAMSIVORA_FLOOD_MESSAGES when set, or the default given.
long FloodCount(long fallback) {
  const char *text = std::getenv("TAMSIVORA_FLOOD_MESSAGES");
  long count = text ? std::atol(text) : 0;
  return count > 0 ? count : fallback;
}

// Seconds since a moment, for the figures the tests print.
double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Prints one line of figures and keeps it in the test's XML report.
void Figures(std::string name, const std::string &text) {
  std::cout << "[ figures  ] " << name << ": " << text << std::endl;
  std::replace(name.begin(), name.end(), ' ', '-'); // an XML attribute's name
  ::testing::Test::RecordProperty(name, text);
}

// A process's resident set now and at its highest, from /proc.
struct Memory {
  long residentKiB = -1, peakKiB = -1;
};
Memory MemoryOf(int pid) {
  Memory memory;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  long value;
  while (status >> key) {
    if (key == "VmRSS:" && status >> value)
      memory.residentKiB = value;
    else if (key == "VmHWM:" && status >> value)
      memory.peakKiB = value;
  }
  return memory;
}
std::string Describe(const Memory &memory) {
  return "VmRSS " + std::to_string(memory.residentKiB) + " KiB, VmHWM " +
         std::to_string(memory.peakKiB) + " KiB";
}

// The system call a process's main thread waits in, or -1 while it runs, and the CPU time it has
// used in clock ticks, from /proc.
struct MainThread {
  long syscall = -2, ticks = -1;
  // In the layer's own wait: poll with no timeout on the display's connection and the wake
  // descriptor. Mesa waits for the server's present events in a poll of the connection alone,
  // as long as the server takes, with frames still to draw.
  bool blocked = false;
  bool operator==(const MainThread &) const = default;
};
MainThread MainThreadOf(int pid) {
  MainThread thread;
  std::string base = "/proc/" + std::to_string(pid);
  std::ifstream syscallFile(base + "/syscall");
  std::string first, descriptors, count, timeout;
  if (syscallFile >> first)
    thread.syscall = first == "running" ? -1 : std::atol(first.c_str());
  if (syscallFile >> descriptors >> count >> timeout) {
    unsigned long long value = std::strtoull(timeout.c_str(), nullptr, 16);
    bool watchesTwo = std::strtoull(count.c_str(), nullptr, 16) >= 2;
    thread.blocked = watchesTwo && ((thread.syscall == SYS_poll && static_cast<int>(value) == -1) ||
                                    (thread.syscall == SYS_ppoll && value == 0));
  }
  std::ifstream statFile(base + "/stat");
  std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
  std::istringstream fields(stat.substr(stat.rfind(')') + 2)); // from the third field on
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; fields >> field && i <= 15; ++i) {
    if (i == 14)
      utime = std::atol(field.c_str());
    else if (i == 15)
      stime = std::atol(field.c_str());
  }
  thread.ticks = utime + stime;
  return thread;
}

using Stats = ProgramFigures;

int RedPixels(const Image &image) {
  return support::CountPixels(image, projection::kLine);
}
bool AllGrey(const Image &image) {
  return !image.pixels.empty() && support::CountPixels(image, projection::kBackground) ==
                                      static_cast<int>(image.pixels.size());
}

// The sphere is shown after an odd number of toggles and hidden after an even one.
void ExpectShownAfter(const Image &picture, long toggles) {
  if (toggles % 2)
    EXPECT_GT(RedPixels(picture), 200) << toggles << " toggles left the sphere hidden";
  else
    EXPECT_TRUE(AllGrey(picture)) << toggles << " toggles left the sphere shown";
}

// What the window said to one send.
struct Answer {
  bool ran = false;
  std::uint64_t result = 0;
  int count = 0; // answers with this serial
};

// Another program's end of the conversation, on an X connection of its own: posts and sends as
// _WINAPI_MESSAGE client messages, as fast as Xlib writes them, and the answers by serial.
class Requests {
public:
  Requests(const std::string &displayName, Window target) : target_(target) {
    display_ = XOpenDisplay(displayName.c_str());
    if (!display_)
      throw std::runtime_error("cannot open " + displayName);
    request_ = XInternAtom(display_, requests::kRequestType, False);
    reply_ = XInternAtom(display_, requests::kAnswerType, False);
    replyTo_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    XSync(display_, False);
  }
  ~Requests() { XCloseDisplay(display_); }
  Requests(const Requests &) = delete;
  Requests &operator=(const Requests &) = delete;

  void Post(UINT message, std::uint32_t wParam = 0, std::int32_t lParam = 0) {
    Write(message, wParam, lParam, 0, 0);
  }
  // Sends without waiting; the serial its answer will carry.
  std::uint32_t Send(UINT message, std::uint32_t wParam = 0, std::int32_t lParam = 0) {
    Write(message, wParam, lParam, replyTo_, ++serial_);
    return serial_;
  }
  // Sends and waits for the answer.
  std::optional<Answer> SendAndWait(UINT message, std::uint32_t wParam = 0,
                                    std::chrono::milliseconds timeout = 120000ms) {
    std::uint32_t serial = Send(message, wParam);
    if (!AwaitAnswers(0, timeout))
      return std::nullopt;
    return answers.at(serial);
  }
  // Reads answers until at most this many sends wait for one; false when the time ran out.
  bool AwaitAnswers(std::size_t outstanding, std::chrono::milliseconds timeout = 120000ms) {
    XFlush(display_);
    auto end = std::chrono::steady_clock::now() + timeout;
    while (Unanswered() > outstanding) {
      if (XPending(display_)) {
        XEvent event;
        XNextEvent(display_, &event);
        Take(event);
        continue;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0)
        return false;
      pollfd connection{ConnectionNumber(display_), POLLIN, 0};
      poll(&connection, 1, static_cast<int>(std::min<long>(left.count(), 1000)));
    }
    return true;
  }
  // Sends a message that changes nothing and waits for its answer: by then the window has
  // taken every request sent before it from the connection.
  bool Answers() {
    auto answer = SendAndWait(WM_COMMAND, kUnknownCommand);
    return answer && answer->ran && answer->result == 0;
  }
  void Flush() { XFlush(display_); }
  void Sync() { XSync(display_, False); } // the server has handled all of them
  std::size_t Unanswered() const { return serial_ - answered_; }
  std::uint32_t sends() const { return serial_; }

  std::map<std::uint32_t, Answer> answers;
  long strayAnswers = 0; // with a serial never sent, or a second time

private:
  void Write(UINT message, std::uint32_t wParam, std::int32_t lParam, Window replyTo,
             std::uint32_t serial) {
    XEvent event =
        requests::EncodeRequest({message, wParam, lParam, replyTo, serial}, target_, request_);
    XSendEvent(display_, target_, False, NoEventMask, &event);
  }
  void Take(const XEvent &event) {
    if (event.type != ClientMessage)
      return;
    auto wire = requests::DecodeAnswer(event.xclient, reply_);
    if (!wire)
      return;
    std::uint32_t serial = wire->serial;
    if (serial == 0 || serial > serial_) {
      ++strayAnswers;
      return;
    }
    Answer &answer = answers[serial];
    if (++answer.count > 1) {
      ++strayAnswers;
      return;
    }
    ++answered_;
    answer.ran = wire->ran;
    answer.result = wire->result;
  }

  Display *display_ = nullptr;
  Window target_, replyTo_ = 0;
  Atom request_ = 0, reply_ = 0;
  std::uint32_t serial_ = 0;
  std::size_t answered_ = 0;
};

// The real binary on a private X server, with its figures written to a file at exit.
class Flooded : public ::testing::Test {
protected:
  // The test's own Xlib calls go through the X11 backend's table (x11/libraries.h), filled in
  // here before the layer is first asked for its display.
  void SetUp() override {
    ASSERT_TRUE(x11::LoadLibraries());
    display_ = std::make_unique<VirtualDisplay>();
  }

  // Starts a copy of the program and returns its window, made small and placed beside the
  // copies before it, with the set-up done again for the new size.
  Window Start() {
    std::size_t copy = programs_.size();
    stats_.push_back(support::ArtifactDir() + "/stats-" + std::to_string(copy) + ".txt");
    std::remove(stats_.back().c_str());
    programs_.push_back(std::make_unique<Process>(
        std::vector<std::string>{support::BuiltProgram("tamsivora")},
        std::map<std::string, std::string>{{"DISPLAY", display_->name()},
                                           {"WINAPI_STATS", stats_.back()}}));
    Window window = 0;
    EXPECT_TRUE(support::WaitUntil(
        [&] {
          for (Window found : support::FindWindows(X(), "Kelvoran", "Tamsivora"))
            if (std::find(windows_.begin(), windows_.end(), found) == windows_.end() &&
                support::IsWindowViewable(X(), found))
              window = found;
          return window != 0;
        },
        10000ms));
    if (!window)
      return 0;
    windows_.push_back(window);
    int x = 4 + (kClientWidth + 40) * static_cast<int>(copy);
    XMoveResizeWindow(X(), window, x, 23, kClientWidth, kMenuBarHeight + kClientHeight);
    XSync(X(), False);
    EXPECT_TRUE(support::WaitUntil([&] {
      support::Rect place = support::RootGeometry(X(), window);
      return place.x == x && place.width == kClientWidth;
    }));
    requests_.push_back(std::make_unique<Requests>(display_->name(), window));
    auto setUp = requests_.back()->SendAndWait(WM_USER);
    EXPECT_TRUE(setUp && setUp->ran);
    return window;
  }
  Display *X() { return display_->connection(); }
  Requests &To(std::size_t copy) { return *requests_.at(copy); }

  // Waits until a copy has dispatched everything sent to it so far. Once it has answered a send
  // behind them, every earlier request is in its queue or was refused; its main thread waits
  // in the layer's own wait only when nothing is left to dispatch, so that waiting there,
  // unchanged over a few looks, shows the queue empty.
  bool Drained(std::size_t copy) {
    if (!To(copy).Answers())
      return false;
    int pid = Pid(copy);
    int still = 0;
    MainThread last;
    return support::WaitUntil(
        [&] {
          MainThread now = MainThreadOf(pid);
          still = now.blocked && now == last ? still + 1 : 0;
          last = now;
          if (still >= 3)
            return true;
          usleep(20000);
          return false;
        },
        120000ms);
  }

  // Shows and hides the sphere a few times, each frame drawn before the next toggle, so that
  // the sphere has turned by three frames; leaves it hidden.
  void WarmUp(std::size_t copy) {
    for (int i = 0; i < 6; ++i) {
      auto answer = To(copy).SendAndWait(WM_COMMAND, IDM_SPHERE);
      ASSERT_TRUE(answer && answer->ran);
      ASSERT_TRUE(Drained(copy));
    }
  }
  // A smaller flood of posted toggles first, so that the renderer's threads and buffers have
  // grown to what a flood needs before the memory is measured; leaves the sphere hidden.
  void WarmUpWithAFlood(std::size_t copy) {
    WarmUp(copy);
    for (int i = 0; i < 2000; ++i)
      To(copy).Post(WM_COMMAND, IDM_SPHERE);
    ASSERT_TRUE(Drained(copy));
  }
  // What the client area shows now.
  Image Capture(std::size_t copy) {
    support::Rect frame = support::RootGeometry(X(), windows_.at(copy));
    return support::CaptureScreen(
        X(), {frame.x, frame.y + kMenuBarHeight, frame.width, frame.height - kMenuBarHeight});
  }
  // The picture once every message posted so far has been dispatched.
  Image Settled(std::size_t copy) {
    EXPECT_TRUE(Drained(copy)) << "the window did not answer or did not settle";
    return Capture(copy);
  }
  // Posts File > Exit and expects the program to end with 1, having said nothing; its figures.
  Stats Exit(std::size_t copy) {
    To(copy).Post(WM_COMMAND, IDM_EXIT);
    To(copy).Flush();
    auto status = programs_.at(copy)->wait(60000ms);
    EXPECT_TRUE(status.has_value()) << "it did not exit";
    EXPECT_EQ(status.value_or(-1), 1);
    std::string errors = programs_.at(copy)->errors();
    EXPECT_TRUE(errors.empty()) << errors.substr(0, 400);
    auto stats = ReadProgramFigures(stats_.at(copy));
    EXPECT_TRUE(stats.has_value()) << "no figures in " << stats_.at(copy);
    return stats.value_or(Stats{});
  }
  void ExpectFlat(const Memory &before, const Memory &after) {
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer holds freed memory back for a while; the resident set says nothing.
    (void)before;
    (void)after;
    return;
#endif
    EXPECT_LT(after.residentKiB - before.residentKiB, kMemoryMarginKiB)
        << "before: " << Describe(before) << "; after: " << Describe(after);
    EXPECT_LT(after.peakKiB - before.residentKiB, kMemoryMarginKiB)
        << "before: " << Describe(before) << "; after: " << Describe(after);
  }
  int Pid(std::size_t copy) {
    return programs_.at(copy)->pid();
  }

  std::unique_ptr<VirtualDisplay> display_;
  std::vector<std::unique_ptr<Process>> programs_;
  std::vector<std::string> stats_;
  std::vector<Window> windows_;
  std::vector<std::unique_ptr<Requests>> requests_;
};

// Posts from outside are taken as they come; those that find the queue full are refused, as
// PostMessageA refuses them, and the rest decide the picture.
TEST_F(Flooded, PostedTogglesBeyondAFullQueueAreRefusedAndTheRestDecideThePicture) {
  // Sent twice, as the mix is: the first flood may raise the resident set once, by what
  // arrived faster than the program handles it; the second must find that memory free again.
  const long count = FloodCount(15001);
  ASSERT_NE(Start(), 0u);
  WarmUpWithAFlood(0);
  Memory start = MemoryOf(Pid(0)), before;
  Image picture;
  double posting = 0, taken = 0, done = 0;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round ? "the second flood" : "the first flood");
    if (round == 1)
      before = MemoryOf(Pid(0));
    auto began = std::chrono::steady_clock::now();
    for (long i = 0; i < count; ++i)
      To(0).Post(WM_COMMAND, IDM_SPHERE);
    To(0).Flush();
    posting = SecondsSince(began);
    // A send behind the flood is taken once every post before it is in the queue.
    auto answer = To(0).SendAndWait(WM_COMMAND, kUnknownCommand);
    ASSERT_TRUE(answer.has_value()) << "the window did not answer behind the flood";
    EXPECT_TRUE(answer->ran);
    EXPECT_EQ(answer->result, 0u);
    taken = SecondsSince(began);
    picture = Settled(0);
    done = SecondsSince(began);
  }
  support::SavePng(picture, support::ArtifactDir() + "/after.png");
  Memory after = MemoryOf(Pid(0));
  ExpectFlat(before, after);
  Stats stats = Exit(0);
  // Only toggles were refused: a dispatched toggle leaves room for the repaint it posts.
  const long accepted = 2 * count - stats.postedRefused;
  ExpectShownAfter(picture, accepted);
  EXPECT_GE(accepted, 2 * std::min<long>(count, kPostedQueueLimit - 1));
  EXPECT_LE(stats.postedPeak, static_cast<long>(kPostedQueueLimit));
  if (count > static_cast<long>(kPostedQueueLimit)) {
    EXPECT_EQ(stats.postedPeak, static_cast<long>(kPostedQueueLimit));
  }
  // Each toggle's repaint is a frame: the warm-up's and the floods'.
  EXPECT_GE(stats.framesPresented, 6 + 2000 + accepted);
  Figures("posted-toggles",
          std::to_string(count) + " posted twice, each in " + std::to_string(posting) +
              " s, in the queue " + std::to_string(taken) + " s and dispatched " +
              std::to_string(done) + " s after its first; posted_peak " +
              std::to_string(stats.postedPeak) + ", posted_refused " +
              std::to_string(stats.postedRefused) + ", frames " +
              std::to_string(stats.framesPresented) + "; at the start: " + Describe(start) +
              "; before the second: " + Describe(before) + "; after: " + Describe(after));
}

TEST_F(Flooded, PostsWhileTheMenuIsOpenAreTakenToo) {
  // The menu's own loop takes X events and dispatches what is posted meanwhile.
  const long count = FloodCount(12001);
  ASSERT_NE(Start(), 0u);
  support::Rect frame = support::RootGeometry(X(), windows_[0]);
  support::Click(X(), frame.x + 50, frame.y + kMenuBarHeight / 2); // Edit
  ASSERT_TRUE(support::WaitUntil([&] { return support::MappedOverrideRedirect(X()).size() == 1; }))
      << "the Edit menu did not open";
  for (long i = 0; i < count; ++i)
    To(0).Post(WM_COMMAND, IDM_SPHERE);
  To(0).Sync();
  // The keys wait behind the flood; the menu closes once it has taken all of it.
  support::Key(X(), "Escape");
  support::Key(X(), "Escape");
  ASSERT_TRUE(
      support::WaitUntil([&] { return support::MappedOverrideRedirect(X()).empty(); }, 120000ms))
      << "the menu did not close";
  Image picture = Settled(0);
  support::SavePng(picture, support::ArtifactDir() + "/after.png");
  Stats stats = Exit(0);
  const long accepted = count - stats.postedRefused;
  ExpectShownAfter(picture, accepted);
  EXPECT_GE(accepted, std::min<long>(count, kPostedQueueLimit - 1));
  EXPECT_LE(stats.postedPeak, static_cast<long>(kPostedQueueLimit));
  EXPECT_GE(stats.framesPresented, accepted);
  Figures("menu-open", std::to_string(count) + " posted, " + std::to_string(accepted) +
                           " accepted, posted_peak " + std::to_string(stats.postedPeak));
}

TEST_F(Flooded, SentSetUpRequestsAreAllAnsweredAndThePictureStaysOnePerspective) {
  const long count = FloodCount(100000);
  ASSERT_NE(Start(), 0u); // set up once, by Start
  ASSERT_NE(Start(), 0u); // set up once by Start, then flooded
  WarmUp(0);              // both turn the sphere alike, so their pictures can be compared
  WarmUp(1);
  Memory before = MemoryOf(Pid(1));
  // Pipelined: a few hundred sends wait for their answers at any time, each with its serial.
  constexpr std::size_t kOutstanding = 256;
  auto start = std::chrono::steady_clock::now();
  std::uint32_t first = To(1).sends() + 1;
  for (long i = 0; i < count; ++i) {
    To(1).Send(WM_USER, static_cast<std::uint32_t>(i), -static_cast<std::int32_t>(i % 1000));
    if (To(1).Unanswered() >= kOutstanding) {
      ASSERT_TRUE(To(1).AwaitAnswers(kOutstanding / 2)) << "no answers after " << i;
    }
  }
  ASSERT_TRUE(To(1).AwaitAnswers(0));
  double seconds = SecondsSince(start);
  long ran = 0, results = 0;
  for (std::uint32_t serial = first; serial < first + count; ++serial) {
    const Answer &answer = To(1).answers[serial];
    ran += answer.ran && answer.count == 1;
    results += answer.result == 1;
  }
  EXPECT_EQ(ran, count);
  EXPECT_EQ(results, count);
  EXPECT_EQ(To(1).strayAnswers, 0);
  Memory after = MemoryOf(Pid(1));
  ExpectFlat(before, after);

  for (std::size_t copy : {0u, 1u}) {
    auto shown = To(copy).SendAndWait(WM_COMMAND, IDM_SPHERE);
    ASSERT_TRUE(shown && shown->ran && shown->result == 1);
  }
  Image expected = Settled(0), got = Settled(1);
  support::SavePng(expected, support::ArtifactDir() + "/after-one-setup.png");
  support::SavePng(got, support::ArtifactDir() + "/after-the-flood.png");
  EXPECT_GT(RedPixels(got), 200);
  EXPECT_EQ(got.pixels, expected.pixels);
  auto [width, height] = support::ColourExtent(got, projection::kLine);
  EXPECT_NEAR(width, height, 3) << "the perspective is not that of the client area";
  Stats stats = Exit(1);
  EXPECT_EQ(stats.postedRefused, 0);
  Exit(0);
  Figures("sent-setups", std::to_string(count) + " sent, " + std::to_string(ran) +
                             " answered as run, in " + std::to_string(seconds) +
                             " s; before: " + Describe(before) + "; after: " + Describe(after));
}

// The mix is sent twice. What arrives while the program writes to the X server is read into
// its memory meanwhile, so the first flood may raise the resident set once, by what it sent
// faster than the program handles it; the second, alike, must find that memory free again.
TEST_F(Flooded, AMixEndsInTheStateTheAcceptedMessagesMake) {
  const long count = FloodCount(15000);
  ASSERT_NE(Start(), 0u);
  WarmUpWithAFlood(0);
  Memory start = MemoryOf(Pid(0));
  long allToggles = 0;
  Image lastPicture;
  Memory before;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round ? "the second flood" : "the first flood");
    if (round == 1)
      before = MemoryOf(Pid(0));
    // What the window is sent or posted, and what it does with it.
    struct Kind {
      bool send;
      UINT message;
      std::uint32_t wParam;
      bool taken;           // the procedure runs
      std::uint64_t result; // of a send that runs
      bool toggles;
    };
    const Kind kinds[] = {
        {false, WM_COMMAND, IDM_SPHERE, true, 0, true},
        {false, WM_COMMAND, IDM_SPHERE, true, 0, true},
        {false, WM_COMMAND, IDM_SPHERE | (1u << 16), true, 0, true},
        {false, WM_USER, 7, true, 0, false},
        {false, WM_COMMAND, kUnknownCommand, true, 0, false},
        {true, WM_COMMAND, IDM_SPHERE, true, 1, true},
        {true, WM_USER, 0xFFFFFFFFu, true, 1, false},
        {true, WM_COMMAND, 0, true, 0, false},
        {false, WM_CLOSE, 0, false, 0, false},
        {false, WM_QUIT, 0, false, 0, false},
        {false, WM_DESTROY, 0, false, 0, false},
        {false, WM_COMMAND - 1, IDM_SPHERE, false, 0, false},
        {false, 0x7777, IDM_EXIT, false, 0, false},
        {false, 0xFFFFFFFFu, IDM_SPHERE, false, 0, false},
        {true, WM_CLOSE, 0, false, 0, false},
        {true, WM_QUIT, 0, false, 0, false},
        {true, WM_DESTROY, 0, false, 0, false},
        {true, WM_USER + 1, 0, false, 0, false},
        {true, 0, IDM_SPHERE, false, 0, false},
    };
    std::mt19937 random(20240611);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(kinds) - 1);
    std::map<std::uint32_t, const Kind *> expected;
    long toggles = 0, posts = 0, sends = 0, refused = 0;
    auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < count; ++i) {
      const Kind &kind = kinds[pick(random)];
      toggles += kind.taken && kind.toggles;
      refused += !kind.taken;
      if (kind.send) {
        ++sends;
        expected[To(0).Send(kind.message, kind.wParam)] = &kind;
      } else {
        ++posts;
        To(0).Post(kind.message, kind.wParam);
      }
    }
    ASSERT_TRUE(To(0).AwaitAnswers(0)) << To(0).Unanswered() << " sends were not answered";
    Image picture = Settled(0);
    double seconds = SecondsSince(start);
    long wrong = 0;
    for (const auto &[serial, kind] : expected) {
      const Answer &answer = To(0).answers[serial];
      bool right = answer.count == 1 && answer.ran == kind->taken &&
                   answer.result == (kind->taken ? kind->result : 0);
      wrong += !right;
      EXPECT_TRUE(right) << "send " << serial << " of message 0x" << std::hex << kind->message
                         << std::dec << ": ran " << answer.ran << ", result " << answer.result
                         << ", answered " << answer.count << " times";
      if (wrong > 5)
        break;
    }
    EXPECT_EQ(To(0).strayAnswers, 0);
    support::SavePng(picture, support::ArtifactDir() + "/after.png");
    EXPECT_TRUE(programs_[0]->running());
    allToggles += toggles;
    lastPicture = picture;
    Figures(round ? "mix-second" : "mix-first",
            std::to_string(count) + " messages (" + std::to_string(posts) + " posted, " +
                std::to_string(sends) + " sent, " + std::to_string(refused) + " of them refused, " +
                std::to_string(toggles) + " toggles) in " + std::to_string(seconds) + " s; " +
                Describe(MemoryOf(Pid(0))));
  }
  Memory after = MemoryOf(Pid(0));
  ExpectFlat(before, after);
  Stats stats = Exit(0);
  // Which posts a full queue refused is not known, toggles or others, so the state is only
  // certain when none were.
  if (stats.postedRefused == 0) {
    ExpectShownAfter(lastPicture, allToggles);
  }
  EXPECT_LE(stats.postedPeak, static_cast<long>(kPostedQueueLimit));
  Figures("mix", "posted_peak " + std::to_string(stats.postedPeak) + ", posted_refused " +
                     std::to_string(stats.postedRefused) + "; at the start: " + Describe(start) +
                     "; before the second: " + Describe(before) + "; after: " + Describe(after));
}

// The program's own window in this process, made small, on a private X server.
class OwnQueue : public ::testing::Test {
protected:
  void SetUp() override {
    display_ = std::make_unique<VirtualDisplay>();
    display_->setCurrent();
    sphereVisible = 0;
    window_ = CreateMainWindow(GetModuleHandleA(nullptr), SW_SHOWDEFAULT);
    ASSERT_NE(window_, nullptr);
    XResizeWindow(display_->connection(), x11::Frame(window_), kOwnWidth,
                  kMenuBarHeight + kOwnHeight);
    XSync(display_->connection(), False);
    ASSERT_TRUE(PumpUntil([&] {
      RECT client;
      GetClientRect(window_, &client);
      return client.right == kOwnWidth && client.bottom == kOwnHeight;
    }));
    SendMessageA(window_, WM_USER, 0, 0); // the set-up, for the new size
    Pump(200ms);
  }
  void TearDown() override { ResetLayer(); }

  // Dispatches until the frames reach a count and the queue is empty, then a while longer;
  // gives up once nothing has been drawn or taken from the queue for ten seconds.
  void DispatchUntilFrames(long frames) {
    auto done = [&] { return figures.framesPresented >= frames && layer.queue.posted.empty(); };
    while (!done()) {
      long framesBefore = figures.framesPresented;
      std::size_t queuedBefore = layer.queue.posted.size();
      auto moved = [&] {
        return done() || figures.framesPresented != framesBefore ||
               layer.queue.posted.size() != queuedBefore;
      };
      if (!PumpUntil(moved, 10000ms))
        break;
    }
    EXPECT_TRUE(done()) << figures.framesPresented << " of " << frames << " frames, "
                        << layer.queue.posted.size() << " messages still queued";
    Pump(200ms);
    EXPECT_EQ(figures.framesPresented, frames);
  }
  // What the client area shows, once the program's drawing has reached the server.
  Image Capture() {
    XSync(x11::State().display, False);
    return support::CaptureWindow(display_->connection(), x11::Client(window_));
  }
  // The picture is the sphere's at the angle, in the set-up's perspective.
  void ExpectSphere(const Image &image, double angle) {
    const projection::View view{static_cast<double>(kOwnWidth) / kOwnHeight, kOwnWidth, kOwnHeight};
    ASSERT_EQ(image.width, kOwnWidth);
    projection::Fit fit = projection::Compare(image, projection::BuildModel(view, angle));
    EXPECT_TRUE(fit.Agrees()) << "not the sphere at " << angle << " degrees: red " << fit.red
                              << ", off the lines " << fit.redOutside << ", matched "
                              << fit.samplesMatched << "/" << fit.samples;
    for (double other : {angle - 10.0, angle + 10.0}) {
      projection::Fit near = projection::Compare(image, projection::BuildModel(view, other));
      EXPECT_FALSE(near.Matched() >= 0.8 && near.Outside() < 0.05)
          << "the picture matches " << other << " degrees as well";
    }
  }

  std::unique_ptr<VirtualDisplay> display_;
  HWND window_ = nullptr;
};

TEST_F(OwnQueue, ABurstBeyondTheLimitIsRefusedAndWhatWasTakenIsDrawn) {
  struct Case {
    int before; // set-up requests posted ahead of the burst
    int burst;  // toggles posted at once
  };
  // Ten thousand toggles leave the sphere hidden and turn it not at all; behind 9,001 other
  // messages, 999 leave it shown in all their frames, each turning it 10 degrees.
  const Case cases[] = {{0, 20000}, {9001, 20000}};
  long shownFrames = 0; // frames drawn with the sphere so far
  for (const Case &c : cases) {
    std::string what = std::to_string(c.before) + " ahead of " + std::to_string(c.burst);
    SCOPED_TRACE(what);
    ASSERT_TRUE(layer.queue.posted.empty());
    sphereVisible = 0;
    for (int i = 0; i < c.before; ++i)
      ASSERT_TRUE(PostMessageA(window_, WM_USER, 0, 0));
    long frames = figures.framesPresented, refusedBefore = figures.postedRefused;
    int accepted = 0, firstRefused = -1;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < c.burst; ++i) {
      if (PostMessageA(window_, WM_COMMAND, IDM_SPHERE, 0))
        ++accepted;
      else if (firstRefused < 0)
        firstRefused = i;
    }
    const int room = static_cast<int>(kPostedQueueLimit) - c.before;
    EXPECT_EQ(accepted, room);
    EXPECT_EQ(firstRefused, room) << "posts were refused before the queue was full";
    EXPECT_EQ(layer.queue.posted.size(), kPostedQueueLimit);
    EXPECT_EQ(figures.postedPeak, kPostedQueueLimit);
    EXPECT_EQ(figures.postedRefused - refusedBefore, c.burst - room);
    // The window keeps working with its queue full: sends reach it at once, posts fail.
    EXPECT_EQ(SendMessageA(window_, WM_COMMAND, kUnknownCommand, 0), 0);
    EXPECT_FALSE(PostMessageA(window_, WM_PAINT, 0, 0));
    const long refused = c.burst - room + 1;
    EXPECT_EQ(figures.postedRefused - refusedBefore, refused);

    // Each toggle's repaint is posted as it is dispatched, into the room it leaves; all the
    // toggles come before the first repaint, so every frame shows the final state.
    DispatchUntilFrames(frames + accepted);
    EXPECT_EQ(figures.postedRefused - refusedBefore, refused) << "a repaint was refused";
    EXPECT_EQ(sphereVisible, accepted % 2);
    Image picture = Capture();
    support::SavePng(picture, support::ArtifactDir() + "/after-" + what + ".png");
    if (accepted % 2) {
      shownFrames += accepted;
      ExpectSphere(picture, std::fmod(10.0 * (shownFrames - 1), 360.0));
      ASSERT_TRUE(PostMessageA(window_, WM_COMMAND, IDM_SPHERE, 0));
      DispatchUntilFrames(frames + accepted + 1);
    } else {
      EXPECT_TRUE(AllGrey(picture));
      // Hidden, it kept its angle: shown again, it is where it was.
      ASSERT_TRUE(PostMessageA(window_, WM_COMMAND, IDM_SPHERE, 0));
      DispatchUntilFrames(frames + accepted + 1);
      ExpectSphere(Capture(), std::fmod(10.0 * shownFrames++, 360.0));
      ASSERT_TRUE(PostMessageA(window_, WM_COMMAND, IDM_SPHERE, 0));
      DispatchUntilFrames(frames + accepted + 2);
    }
    Figures("own-burst " + what, std::to_string(accepted) + " of " + std::to_string(c.burst) +
                                     " accepted, peak " + std::to_string(figures.postedPeak) +
                                     ", dispatched and drawn in " +
                                     std::to_string(SecondsSince(start)) + " s");
  }
}

TEST_F(OwnQueue, PostsFromAnotherProgramToAFullQueueAreRefusedAndSendsStillRun) {
  const long count = 5001;
  for (std::size_t i = 0; i < kPostedQueueLimit; ++i)
    ASSERT_TRUE(PostMessageA(window_, WM_COMMAND, kUnknownCommand, 0));
  Requests other(display_->name(), x11::Frame(window_));
  for (long i = 0; i < count; ++i)
    other.Post(WM_COMMAND, IDM_SPHERE);
  other.Sync(); // the flood has reached the program's connection
  long frames = figures.framesPresented;
  // Takes X events, dispatching nothing, until the condition holds: as inside GetMessageA,
  // where requests are carried out at once. The server hands a flood over as it is read.
  auto takeUntil = [&](const std::function<bool()> &condition) {
    support::WaitUntil(
        [&] {
          x11::ProcessXEvents();
          RunPendingCalls(); // what the events left for the procedures, as the pump runs it
          XFlush(x11::State().display); // the answers, as GetMessageA sends them before it waits
          if (condition())
            return true;
          WaitForEvents(50);
          return false;
        },
        30000ms);
  };
  takeUntil([&] { return figures.postedRefused >= count; });
  // All were taken from the connection and refused; nothing waits in Xlib.
  EXPECT_EQ(XEventsQueued(x11::State().display, QueuedAlready), 0);
  EXPECT_EQ(figures.postedRefused, count);
  EXPECT_EQ(layer.queue.posted.size(), kPostedQueueLimit);
  EXPECT_EQ(sphereVisible, 0);
  // A send still runs at once, ahead of the full queue; the repaint it posts finds it full.
  std::uint32_t serial = other.Send(WM_COMMAND, IDM_SPHERE);
  other.Flush();
  takeUntil([&] { return other.AwaitAnswers(0, 0ms); });
  ASSERT_EQ(other.Unanswered(), 0u);
  EXPECT_TRUE(other.answers[serial].ran);
  EXPECT_EQ(other.answers[serial].result, 1u);
  EXPECT_EQ(sphereVisible, 1);
  DispatchUntilFrames(frames); // the queue, with nothing to draw
  EXPECT_EQ(figures.postedRefused, count + 1);
  EXPECT_EQ(figures.postedPeak, kPostedQueueLimit);
  ASSERT_TRUE(PostMessageA(window_, WM_PAINT, 0, 0));
  DispatchUntilFrames(frames + 1);
  EXPECT_GT(RedPixels(Capture()), 200) << "the sphere is not shown";
}

} // namespace
