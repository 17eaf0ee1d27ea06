// Other programs' requests to a window of the layer in process, from a second X
// connection: they wait while the thread does not fetch messages, and are then carried out
// and answered in the order they came.

// Google Test comes first: X11 headers define macros (None, Bool) it uses as names.
#include <gtest/gtest.h>

#include "layer.h"
#include "x11/x11.h"
#include "loop.h"
#include "x11/requests.h"
#include "support.h"

using namespace winapi; // the layer's own state and operations, which these tests reach

using namespace std::chrono_literals;
using support::VirtualDisplay;

namespace {

// What the window procedure was asked from outside, in order.
std::vector<std::pair<UINT, WPARAM>> asked;

// Answers WM_COMMAND with its wParam plus one and WM_USER with 7.
LRESULT CALLBACK AskedProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COMMAND || message == WM_USER) {
    asked.emplace_back(message, wParam);
    return message == WM_USER ? 7 : static_cast<LRESULT>(wParam + 1);
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

// One answer to a send, as the sender reads it.
struct Answer {
  long serial;
  bool ran;
  long result;
  bool operator==(const Answer &other) const = default;
};

class Requests : public ::testing::Test {
protected:
  void SetUp() override {
    display_ = std::make_unique<VirtualDisplay>();
    display_->setCurrent();
    asked.clear();
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = AskedProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "Asked";
    ASSERT_NE(RegisterClassA(&windowClass), 0);
    window_ = CreateWindowExA(0, "Asked", "Asked", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200, nullptr,
                              nullptr, GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(window_, nullptr);
    frame_ = x11::Frame(window_);
    replyTo_ = XCreateSimpleWindow(Other(), DefaultRootWindow(Other()), 0, 0, 1, 1, 0, 0, 0);
    messageType_ = XInternAtom(Other(), requests::kRequestType, False);
    replyType_ = XInternAtom(Other(), requests::kAnswerType, False);
  }
  void TearDown() override { ResetLayer(); }
  // The other program's connection.
  Display *Other() { return display_->connection(); }

  // Sends a request from the other connection; a send when the serial is not 0.
  void Request(UINT message, WPARAM wParam, long serial, int format = 32, ::Window to = 0) {
    requests::Request request{static_cast<std::uint32_t>(message),
                              static_cast<std::uint32_t>(wParam), 0, serial ? replyTo_ : 0,
                              static_cast<std::uint32_t>(serial)};
    XEvent event = requests::EncodeRequest(request, to ? to : frame_, messageType_);
    event.xclient.format = format;
    XSendEvent(Other(), event.xclient.window, False, NoEventMask, &event);
  }
  // Takes in the answers that have come to the other connection so far.
  void ReadAnswers() {
    while (XPending(Other())) {
      XEvent event;
      XNextEvent(Other(), &event);
      if (event.type != ClientMessage)
        continue;
      if (auto wire = requests::DecodeAnswer(event.xclient, replyType_))
        answers_.push_back(
            {static_cast<long>(wire->serial), wire->ran, static_cast<long>(wire->result)});
    }
  }
  // Lets the other program's requests reach this process without fetching a message, for a
  // while: nothing may be carried out or answered meanwhile.
  void Idle(std::chrono::milliseconds time) {
    auto end = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < end) {
      WaitForEvents(10);
      ReadAnswers();
    }
  }

  std::unique_ptr<VirtualDisplay> display_;
  HWND window_ = nullptr;
  ::Window frame_ = 0, replyTo_ = 0;
  Atom messageType_ = 0, replyType_ = 0;
  std::vector<Answer> answers_;
};

TEST_F(Requests, WhileNotFetchingTheyWaitThenRunInOrderAndRefusedSendsAreAnswered) {
  // A refused send is answered, but only once the thread fetches; what is dropped (another
  // format, the client area's window, a post from outside of a refused message) never is.
  constexpr long kRefused = 0x7000;
  constexpr long kSends = 500;
  Request(WM_CLOSE, 0, kRefused);
  Request(WM_COMMAND, 1, kRefused + 1, 16);
  Request(WM_COMMAND, 1, kRefused + 2, 32, x11::Client(window_));
  Request(WM_PAINT, 0, 0);
  for (long i = 0; i < kSends; ++i)
    Request(WM_COMMAND, static_cast<WPARAM>(i), i + 1);
  Request(WM_USER, 0, 0);
  Request(WM_CLOSE, 0, kRefused + 3);
  XSync(Other(), False);
  Idle(300ms);
  EXPECT_TRUE(answers_.empty());
  EXPECT_TRUE(asked.empty());

  ASSERT_TRUE(PumpUntil(
      [&] {
        ReadAnswers();
        return answers_.size() >= kSends + 2 && asked.size() >= kSends + 1;
      },
      60s));
  Pump(200ms);
  ReadAnswers();
  ASSERT_EQ(answers_.size(), static_cast<std::size_t>(kSends + 2));
  EXPECT_EQ(answers_.front(), (Answer{kRefused, false, 0}));
  for (long i = 0; i < kSends; ++i)
    EXPECT_EQ(answers_[i + 1], (Answer{i + 1, true, i + 1})) << i;
  EXPECT_EQ(answers_.back(), (Answer{kRefused + 3, false, 0}));
  ASSERT_EQ(asked.size(), static_cast<std::size_t>(kSends + 1));
  for (long i = 0; i < kSends; ++i)
    EXPECT_EQ(asked[i], (std::pair<UINT, WPARAM>{WM_COMMAND, static_cast<WPARAM>(i)})) << i;
  EXPECT_EQ(asked.back(), (std::pair<UINT, WPARAM>{WM_USER, 0}));
}

TEST_F(Requests, ASendWaitingForAWindowThatWentIsRefused) {
  Request(WM_USER, 0, 1);
  Request(WM_COMMAND, 5, 0);
  Request(WM_COMMAND, 6, 2);
  XSync(Other(), False);
  Idle(100ms);
  DestroyWindow(window_);
  ASSERT_TRUE(PumpUntil([&] {
    ReadAnswers();
    return answers_.size() >= 2;
  }));
  EXPECT_EQ(answers_, (std::vector<Answer>{{1, false, 0}, {2, false, 0}}));
  EXPECT_TRUE(asked.empty());
}

} // namespace
