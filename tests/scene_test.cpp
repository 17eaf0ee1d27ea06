// The scene drawn by the real window procedure on a private X server, checked by its pixels.

// Google Test comes first: X11 headers define macros (None, Bool) it uses as names.
#include <gtest/gtest.h>

#include "app.h"
#include "loop.h"
#include "layer.h"
#include "x11/x11.h"
#include "projection.h"
#include "recorder.h"
#include "resource.h"
#include "scene.h"
#include "artifacts.h"
#include "support.h"

#include <GL/gl.h>

#include <array>
#include <cmath>
#include <functional>
#include <sstream>

using namespace winapi; // the layer's own state and operations, which these tests reach

using namespace std::chrono_literals;
using projection::Fit;
using projection::View;

namespace {

constexpr int kSetUpWidth = 952; // the client area a 1280x1024 screen gives the window
constexpr int kSetUpHeight = 722;
constexpr double kSetUpAspect = static_cast<double>(kSetUpWidth) / kSetUpHeight;

TEST(Frames, TheFirstFrameIsAllGrey) {
  support::VirtualDisplay display;
  display.setCurrent();
  HWND window = CreateMainWindow(GetModuleHandleA(nullptr), SW_SHOWDEFAULT);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(figures.framesPresented, 1);
  support::Image image = support::CaptureWindow(display.connection(), x11::Client(window));
  ASSERT_EQ(image.width, 952);
  int notGrey = 0;
  for (std::uint32_t pixel : image.pixels)
    notGrey += pixel != 0xccccccu;
  EXPECT_EQ(notGrey, 0);
  ResetLayer();
}

// The viewport in force at each WM_PAINT, read by a trace hook placed in front of the recorder's.
std::vector<std::array<GLint, 4>> paintViewports;
void (*recorderEnter)(HWND, UINT, WPARAM, LPARAM, int) = nullptr;

// Notes the current viewport when a paint begins, then lets the recorder see the call.
void EnterNotingViewport(HWND window, UINT message, WPARAM wParam, LPARAM lParam, int depth) {
  if (message == WM_PAINT && wglGetCurrentContext()) {
    std::array<GLint, 4> viewport{};
    glGetIntegerv(GL_VIEWPORT, viewport.data());
    paintViewports.push_back(viewport);
  }
  recorderEnter(window, message, wParam, lParam, depth);
}

// How a picture agreed with a model, for failure messages.
std::string Describe(const Fit &fit) {
  std::ostringstream text;
  text << "red " << fit.red << ", red off the lines " << fit.redOutside << ", stray outside "
       << fit.strayOutside << ", stray inside " << fit.strayInside << ", not pure red "
       << fit.offRed << ", samples matched " << fit.samplesMatched << "/" << fit.samples;
  return text.str();
}

// The perspective gluPerspective makes, column by column as OpenGL keeps it.
std::array<double, 16> PerspectiveMatrix(double fovy, double aspect, double zNear, double zFar) {
  double f = 1.0 / std::tan(fovy * projection::kPi / 360.0);
  std::array<double, 16> m{};
  m[0] = f / aspect;
  m[5] = f;
  m[10] = (zFar + zNear) / (zNear - zFar);
  m[11] = -1.0;
  m[14] = 2.0 * zFar * zNear / (zNear - zFar);
  return m;
}

// The program's window on a bare private X server, its messages recorded.
class Scene : public ::testing::Test {
protected:
  void SetUp() override {
    display_ = std::make_unique<support::VirtualDisplay>();
    display_->setCurrent();
    sphereVisible = 0;
    paintViewports.clear();
    recorder_.Install();
    recorderEnter = traces.enter;
    traces.enter = EnterNotingViewport;
    window_ = CreateMainWindow(GetModuleHandleA(nullptr), SW_SHOWDEFAULT);
    ASSERT_NE(window_, nullptr);
    Settle();
  }
  void TearDown() override {
    recorder_.Uninstall();
    ResetLayer();
  }

  // The loop of the tests, noting when it takes WM_QUIT.
  bool PumpUntil(const std::function<bool()> &condition,
                 std::chrono::milliseconds timeout = 5000ms) {
    return ::PumpUntil(condition, timeout, &quitFetched_);
  }
  // Dispatches whatever comes for a while.
  void Settle(std::chrono::milliseconds time = 150ms) {
    PumpUntil([] { return false; }, time);
  }
  // Pumps until the frame count reaches a number, then a while longer for any extra frames.
  void PumpFrames(long frames) {
    EXPECT_TRUE(PumpUntil([&] { return figures.framesPresented >= frames; }))
        << "only " << figures.framesPresented << " of " << frames << " frames";
    Settle();
    EXPECT_EQ(figures.framesPresented, frames) << recorder_.Dump();
  }
  // Asks for one more frame, by a posted WM_PAINT or by invalidating the client area.
  void Repaint(bool byInvalidating = false) {
    long frames = figures.framesPresented;
    if (byInvalidating)
      InvalidateRect(window_, nullptr, FALSE);
    else
      PostMessageA(window_, WM_PAINT, 0, 0);
    PumpFrames(frames + 1);
  }
  // Chooses Edit > gluSphere() as the menu does: a posted command, then the queue pumped.
  void Toggle() {
    long frames = figures.framesPresented;
    PostMessageA(window_, WM_COMMAND, IDM_SPHERE, 0);
    PumpFrames(frames + 1);
  }
  // Resizes the top-level window from the test's own X connection, as a user's drag would.
  void ResizeFrame(int clientWidth, int clientHeight) {
    Display *test = display_->connection();
    XResizeWindow(test, x11::Frame(window_), static_cast<unsigned>(clientWidth),
                  static_cast<unsigned>(clientHeight + kMenuBarHeight));
    XSync(test, False);
  }
  // Takes in X events, without dispatching queued messages, until the procedure has had WM_SIZE.
  bool AwaitSize(int sizesBefore) {
    return support::WaitUntil([&] {
      x11::ProcessXEvents();
      RunPendingCalls(); // what the events left for the procedure, as the pump runs it
      if (recorder_.Count("WM_SIZE") > sizesBefore)
        return true;
      WaitForEvents(5);
      return false;
    });
  }
  // What the screen shows of the client area, once the program's drawing has reached the server.
  support::Image Capture() {
    XSync(x11::State().display, False);
    return support::CaptureWindow(display_->connection(), x11::Client(window_));
  }
  void Save(const support::Image &image, const std::string &name) {
    support::SavePng(image, support::ArtifactDir() + "/" + name + ".png");
  }
  // The client area shows nothing but the background.
  void ExpectGrey(const support::Image &image, const std::string &what) {
    long other = 0;
    for (std::uint32_t pixel : image.pixels)
      other += pixel != projection::kBackground;
    EXPECT_GT(image.width, 0) << what;
    EXPECT_EQ(other, 0) << what;
  }
  // The picture is the sphere's at the angle and not at the angles next to it.
  void ExpectSphere(const support::Image &image, const View &view, double angle,
                    const std::string &what) {
    ASSERT_EQ(image.width, view.width) << what;
    ASSERT_EQ(image.height, view.height) << what;
    Fit fit = projection::Compare(image, projection::BuildModel(view, angle));
    EXPECT_TRUE(fit.Agrees()) << what << " at " << angle << " degrees: " << Describe(fit);
    for (double other : {angle - 10.0, angle + 10.0}) {
      Fit wrong = projection::Compare(image, projection::BuildModel(view, other));
      EXPECT_FALSE(wrong.Matched() >= 0.8 && wrong.Outside() < 0.05)
          << what << " matches " << other << " degrees as well: " << Describe(wrong);
    }
  }
  // The projection matrix in force is one perspective of the aspect, nothing multiplied in.
  void ExpectPerspective(double aspect, const std::string &what) {
    std::array<GLfloat, 16> actual{};
    glGetFloatv(GL_PROJECTION_MATRIX, actual.data());
    std::array<double, 16> expected = PerspectiveMatrix(45.0, aspect, 3.0, 7.0);
    for (int i = 0; i < 16; ++i)
      EXPECT_NEAR(actual[i], expected[i], 1e-5 * (1.0 + std::fabs(expected[i])))
          << what << ": element " << i;
  }

  std::unique_ptr<support::VirtualDisplay> display_;
  Recorder recorder_;
  HWND window_ = nullptr;
  bool quitFetched_ = false;
};

// The repaint after each step of a sequence, and the sphere's angle it should show.
struct Shown {
  bool visible;
  double angle; // degrees, when visible
};

TEST_F(Scene, EachShownFrameTurnsTheSphereTenDegreesFurther) {
  EXPECT_EQ(eyeDistance, 4.5f);
  EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
  ExpectPerspective(kSetUpAspect, "set-up");
  const View view{kSetUpAspect, kSetUpWidth, kSetUpHeight};
  Toggle();
  support::Image first = Capture();
  Save(first, "first");
  // The eye distance shows in the sphere's size.
  for (double eye : {4.0, 5.0}) {
    View nearOrFar = view;
    nearOrFar.eyeDistance = eye;
    EXPECT_FALSE(projection::Compare(first, projection::BuildModel(nearOrFar, 0.0)).Agrees())
        << "the first frame looks as from " << eye;
  }
  // The n-th frame showing the sphere draws it at 10 (n - 1) degrees; 180 and 360 degrees bring
  // the wire frame back onto its own lines.
  const std::vector<int> checked = {1, 2, 5, 19, 37};
  for (int shown = 1; shown <= checked.back(); ++shown) {
    if (shown > 1)
      Repaint(shown % 2 == 0);
    EXPECT_EQ(figures.framesPresented, 1 + shown);
    if (std::find(checked.begin(), checked.end(), shown) == checked.end())
      continue;
    double angle = 10.0 * (shown - 1);
    support::Image image = shown == 1 ? first : Capture();
    if (shown == 5)
      Save(image, "turned40");
    ExpectSphere(image, view, angle, "frame " + std::to_string(shown));
    if (angle == 180.0 || angle == 360.0) {
      EXPECT_TRUE(projection::Compare(image, projection::BuildModel(view, 0.0)).Agrees())
          << "frame " << shown << " differs from the picture at 0 degrees";
    }
  }
  for (const auto &viewport : paintViewports)
    EXPECT_EQ(viewport, (std::array<GLint, 4>{0, 0, kSetUpWidth, kSetUpHeight}));
}

TEST_F(Scene, AHiddenSphereLeavesGreyFramesAndKeepsItsAngle) {
  const View view{kSetUpAspect, kSetUpWidth, kSetUpHeight};
  struct Step {
    bool toggle; // Edit > gluSphere(), or else a plain repaint
    Shown shown;
  };
  const Step steps[] = {
      {true, {true, 0}},   {false, {true, 10}}, {true, {false, 0}},  {false, {false, 0}},
      {false, {false, 0}}, {true, {true, 20}},  {false, {true, 30}}, {true, {false, 0}},
      {true, {true, 40}},  {false, {true, 50}},
  };
  long frames = figures.framesPresented;
  int index = 0;
  for (const Step &step : steps) {
    std::string what = "step " + std::to_string(index++);
    if (step.toggle)
      Toggle();
    else
      Repaint();
    EXPECT_EQ(figures.framesPresented, ++frames) << what;
    EXPECT_EQ(sphereVisible, step.shown.visible ? 1 : 0) << what;
    support::Image image = Capture();
    if (step.shown.visible)
      ExpectSphere(image, view, step.shown.angle, what);
    else
      ExpectGrey(image, what);
  }
}

TEST_F(Scene, EachToggleIsOneCommandAndOnePostedPaint) {
  const View view{kSetUpAspect, kSetUpWidth, kSetUpHeight};
  double angle = 0;
  for (int toggle = 1; toggle <= 4; ++toggle) {
    std::string what = "toggle " + std::to_string(toggle);
    recorder_.Clear();
    long frames = figures.framesPresented;
    Toggle();
    EXPECT_EQ(figures.framesPresented, frames + 1) << what;
    EXPECT_EQ(recorder_.Names(), (std::vector<std::string>{"WM_COMMAND", "WM_PAINT"}))
        << what << "\n"
        << recorder_.Dump();
    ASSERT_EQ(recorder_.paints.size(), 1u) << what;
    // Nothing was invalid: the paint is the one the command posted, not one the system made.
    const RECT &update = recorder_.paints[0];
    EXPECT_TRUE(update.right <= update.left || update.bottom <= update.top) << what;
    EXPECT_EQ(recorder_.calls[0].wParam, static_cast<WPARAM>(IDM_SPHERE)) << what;
    EXPECT_EQ(recorder_.calls[0].result, 1) << what;
    bool visible = toggle % 2 == 1;
    EXPECT_EQ(sphereVisible, visible ? 1 : 0) << what;
    support::Image image = Capture();
    if (visible) {
      ExpectSphere(image, view, angle, what);
      angle += 10;
    } else {
      ExpectGrey(image, what);
    }
  }
}

TEST_F(Scene, ResizingKeepsTheSetUpAspectAndRepaintsAfterAShrinkOnly) {
  // One after the other, each from the size before it.
  struct Case {
    const char *name;
    int width, height;
    int postedPaints; // the procedure's own request for a repaint
    RECT uncovered;   // what the system will repaint, empty when nothing grew
  };
  const Case cases[] = {
      {"wider", 1200, 722, 0, {952, 0, 1200, 722}},
      {"taller", 1200, 960, 0, {0, 722, 1200, 960}},
      {"narrower", 700, 960, 1, {0, 0, 0, 0}},
      {"shorter", 700, 500, 1, {0, 0, 0, 0}},
      {"wider and shorter", 1000, 400, 1, {700, 0, 1000, 400}},
      {"narrower and taller", 952, 722, 1, {0, 400, 952, 722}},
      {"taller only", 952, 900, 0, {0, 722, 952, 900}},
  };
  Toggle();
  double angle = 10;
  for (const Case &c : cases) {
    recorder_.Clear();
    paintViewports.clear();
    long frames = figures.framesPresented;
    ResizeFrame(c.width, c.height);
    ASSERT_TRUE(AwaitSize(0)) << c.name;
    const Call *size = recorder_.Find("WM_SIZE");
    EXPECT_EQ(size->lParam, MAKELPARAM(c.width, c.height)) << c.name;
    int posted = 0;
    for (const QueuedMessage &queued : layer.queue.posted)
      posted += queued.msg.hwnd == window_ && queued.msg.message == WM_PAINT;
    EXPECT_EQ(posted, c.postedPaints) << c.name;
    RECT update{};
    bool invalid = GetUpdateRect(window_, &update, FALSE);
    EXPECT_EQ(invalid, c.uncovered.right > c.uncovered.left) << c.name;
    if (invalid) {
      EXPECT_EQ(update.left, c.uncovered.left) << c.name;
      EXPECT_EQ(update.top, c.uncovered.top) << c.name;
      EXPECT_EQ(update.right, c.uncovered.right) << c.name;
      EXPECT_EQ(update.bottom, c.uncovered.bottom) << c.name;
    }
    // Either way one frame: a posted paint also takes in what the growth uncovered. Growing
    // erases the uncovered part at once, before WM_SIZE, as Windows does.
    PumpFrames(frames + 1);
    std::vector<std::string> expected{"WM_SIZE", "WM_PAINT"};
    if (c.uncovered.right > c.uncovered.left)
      expected.insert(expected.begin(), "WM_ERASEBKGND");
    EXPECT_EQ(recorder_.TopLevelNames(), expected) << c.name << "\n" << recorder_.Dump();
    ASSERT_EQ(paintViewports.size(), 1u) << c.name;
    EXPECT_EQ(paintViewports[0], (std::array<GLint, 4>{0, 0, c.width, c.height})) << c.name;
    support::Image image = Capture();
    if (c.width == 1200 && c.height == 722)
      Save(image, "wider");
    if (c.width == 700 && c.height == 960)
      Save(image, "narrower");
    ExpectSphere(image, View{kSetUpAspect, c.width, c.height}, angle, c.name);
    angle += 10;
  }
  ExpectPerspective(kSetUpAspect, "after the resizes");
}

TEST_F(Scene, MinimisingAndRestoringDrawOneFrameEach) {
  const View view{kSetUpAspect, kSetUpWidth, kSetUpHeight};
  struct Way {
    const char *name;
    std::function<void(HWND)> minimise, restore;
  };
  const Way ways[] = {
      {"ShowWindow", [](HWND w) { ShowWindow(w, SW_MINIMIZE); },
       [](HWND w) { ShowWindow(w, SW_RESTORE); }},
      {"WM_SYSCOMMAND", [](HWND w) { SendMessageA(w, WM_SYSCOMMAND, SC_MINIMIZE, 0); },
       [](HWND w) { SendMessageA(w, WM_SYSCOMMAND, SC_RESTORE, 0); }},
  };
  Toggle();
  double angle = 0;
  for (const Way &way : ways) {
    Repaint();
    angle += 10;
    ExpectSphere(Capture(), view, angle, std::string(way.name) + " before minimising");

    recorder_.Clear();
    paintViewports.clear();
    long frames = figures.framesPresented;
    way.minimise(window_);
    EXPECT_TRUE(IsIconic(window_)) << way.name;
    const Call *size = recorder_.Find("WM_SIZE");
    ASSERT_NE(size, nullptr) << way.name;
    EXPECT_EQ(size->wParam, static_cast<WPARAM>(SIZE_MINIMIZED)) << way.name;
    EXPECT_EQ(size->lParam, 0) << way.name;
    // The shrink to nothing posts a repaint: a frame nobody sees, through an empty viewport.
    PumpFrames(frames + 1);
    ASSERT_EQ(paintViewports.size(), 1u) << way.name;
    EXPECT_EQ(paintViewports[0], (std::array<GLint, 4>{0, 0, 0, 0})) << way.name;

    paintViewports.clear();
    way.restore(window_);
    EXPECT_FALSE(IsIconic(window_)) << way.name;
    PumpFrames(frames + 2);
    ASSERT_EQ(paintViewports.size(), 1u) << way.name;
    EXPECT_EQ(paintViewports[0], (std::array<GLint, 4>{0, 0, kSetUpWidth, kSetUpHeight}))
        << way.name;
    angle += 20;
    ExpectSphere(Capture(), view, angle, std::string(way.name) + " after restoring");
  }
}

TEST_F(Scene, ARepeatedSetUpGivesOnePerspectiveOfThatMomentsSize) {
  // One after the other: a client size, then the set-up request again, then a repaint.
  struct Case {
    const char *name;
    int width, height; // the client size, for a resize; 0 to keep it
    bool minimised;    // the request comes while the window is minimised
    double aspect;     // of the perspective it should make
  };
  const Case cases[] = {
      {"at the same size", 0, 0, false, kSetUpAspect},
      {"after widening", 1200, 722, false, 1200.0 / 722.0},
      {"after shrinking", 600, 700, false, 600.0 / 700.0},
      {"while minimised", 0, 0, true, 1.0},
      {"once more after restoring", 0, 0, false, 600.0 / 700.0},
  };
  Toggle();
  double angle = 10;
  int width = kSetUpWidth, height = kSetUpHeight;
  for (const Case &c : cases) {
    if (c.width) {
      long frames = figures.framesPresented;
      ResizeFrame(c.width, c.height);
      ASSERT_TRUE(AwaitSize(recorder_.Count("WM_SIZE"))) << c.name;
      width = c.width;
      height = c.height;
      PumpFrames(frames + 1);
      angle += 10;
    }
    if (c.minimised) {
      long frames = figures.framesPresented;
      ShowWindow(window_, SW_MINIMIZE);
      PumpFrames(frames + 1);
      angle += 10;
    }
    SendMessageA(window_, WM_USER, 0, 0);
    ExpectPerspective(c.aspect, c.name);
    if (c.minimised) {
      long frames = figures.framesPresented;
      ShowWindow(window_, SW_RESTORE);
      PumpFrames(frames + 1);
    } else {
      Repaint();
    }
    ExpectSphere(Capture(), View{c.aspect, width, height}, angle, c.name);
    angle += 10;
  }
}

TEST_F(Scene, ClosingReleasesTheContextAndEveryDeviceContext) {
  Toggle();
  EXPECT_EQ(layer.gl.liveContexts.size(), 1u);
  EXPECT_NE(wglGetCurrentContext(), nullptr);
  EXPECT_GE(figures.dcsHandedOut, 1);
  SendMessageA(window_, WM_CLOSE, 0, 0);
  ASSERT_TRUE(PumpUntil([&] { return quitFetched_; }));
  EXPECT_FALSE(IsWindow(window_));
  auto expectReleased = [](const char *when) {
    EXPECT_GE(figures.dcsHandedOut, 1) << when;
    EXPECT_EQ(figures.dcsReleased, figures.dcsHandedOut) << when;
    EXPECT_TRUE(layer.liveDCs.empty()) << when;
    EXPECT_TRUE(layer.gl.liveContexts.empty()) << when;
    EXPECT_EQ(layer.gl.currentContext, nullptr) << when;
    EXPECT_EQ(wglGetCurrentContext(), nullptr) << when;
    EXPECT_EQ(wglGetCurrentDC(), nullptr) << when;
    EXPECT_EQ(glXGetCurrentContext(), nullptr) << when;
  };
  expectReleased("after closing");
  int handedOut = figures.dcsHandedOut, released = figures.dcsReleased;
  ReleaseRenderingContext(window_);
  expectReleased("after releasing again");
  EXPECT_EQ(figures.dcsHandedOut, handedOut);
  EXPECT_EQ(figures.dcsReleased, released);
}

} // namespace
