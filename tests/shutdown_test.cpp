// A whole session of the program, ended cleanly, under a memory checker: memcheck over the
// ci build's binary, or the asan build's own sanitizers with leak detection on. The sphere is
// toggled through the menu and by winmsg, the window grows, shrinks, is minimised and restored,
// and closed by File > Exit or by the window manager. The same session in process shows, by
// the layer's own counts, every device context and GL context given back and none current.

// Google Test comes first: X11 headers define macros (None, Bool) it uses as names.
#include <gtest/gtest.h>

#include "app.h"
#include "layer.h"
#include "x11/x11.h"
#include "loop.h"
#include "artifacts.h"
#include "projection.h"
#include "support.h"

#include <X11/Xutil.h>
#include <dlfcn.h>
#include <link.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace winapi; // the layer's own state and operations, which these tests reach

using namespace std::chrono_literals;
using support::Image;
using support::Process;
using support::Rect;
using support::VirtualDisplay;

namespace {

constexpr const char *kChildMark = "SHUTDOWN_TEST_CHECKED"; // set in a run under the checker

// How a process is run under the checker and how its verdict is read.
struct Checker {
  std::vector<std::string> launcher;              // put in front of the command
  std::map<std::string, std::string> environment; // added to the test's own
  std::chrono::milliseconds patience;             // for any one step of the session
};

// What the checker reports ends the checked process with this code.
constexpr int kReported = 86;

#if defined(__SANITIZE_ADDRESS__)
// The build's own sanitizers, leak detection on (the one place it is: the leak suppressions
// come with the build's defaults, cmake/sanitizer_options.cpp), every report fatal and on stderr.
Checker CheckerLoggingTo(const std::string &) {
  return {{},
          {{"ASAN_OPTIONS", "detect_leaks=1:halt_on_error=1:exitcode=" + std::to_string(kReported)},
           {"UBSAN_OPTIONS", "halt_on_error=1:print_stacktrace=1"}},
          60s};
}
#else
// Memcheck with every definite and indirect leak an error; stacks deep enough for the
// suppressions, symbolised even in libraries unloaded before the end.
Checker CheckerLoggingTo(const std::string &log) {
  return {{VALGRIND, "--leak-check=full", "--errors-for-leak-kinds=definite,indirect",
           "--show-leak-kinds=definite,indirect", "--error-exitcode=" + std::to_string(kReported),
           "--keep-debuginfo=yes", "--num-callers=40", "--child-silent-after-fork=yes",
           "--gen-suppressions=all", "--suppressions=" VALGRIND_SUPPRESSIONS, "--log-file=" + log},
          {},
          120s};
}
#endif

// Expects a checked process to end by itself with the code given, and the checker to have
// found nothing; what it wrote is shown when not.
void ExpectClean(Process &process, int code, const std::string &log, bool quiet) {
  auto status = process.wait(600s);
  ASSERT_TRUE(status.has_value()) << "it did not end";
  std::string errors = process.errors();
  std::string report = support::ReadFile(log);
  EXPECT_FALSE(process.signaled()) << errors << report;
  EXPECT_NE(*status, kReported) << "the checker found something:\n" << errors << report;
  EXPECT_EQ(*status, code) << process.output() << errors << report;
#if defined(__SANITIZE_ADDRESS__)
  EXPECT_EQ(errors.find("Sanitizer"), std::string::npos) << errors;
  EXPECT_EQ(errors.find("runtime error"), std::string::npos) << errors;
#else
  // Memcheck ran to its end and checked the heap.
  EXPECT_NE(report.find("HEAP SUMMARY"), std::string::npos) << report;
  EXPECT_NE(report.find("ERROR SUMMARY: 0 errors"), std::string::npos) << report;
#endif
  if (quiet) {
    EXPECT_EQ(errors, "");
  }
}

// Polls a condition for a while, as another X client does.
bool Within(std::chrono::milliseconds patience, const std::function<bool()> &condition) {
  return support::WaitUntil(
      [&] {
        if (condition())
          return true;
        usleep(20000);
        return false;
      },
      patience);
}

// What the screen shows of the menu bar.
Image Bar(Display *x, ::Window frame) {
  Rect place = support::RootGeometry(x, frame);
  return support::CaptureScreen(x, {place.x, place.y, place.width, kMenuBarHeight});
}

// Whether a menu pop-up is open on the screen.
bool PopupOpen(Display *x) {
  return !support::MappedOverrideRedirect(x).empty();
}

// Chooses the first item of File or Edit by keyboard: F10, Right for Edit, Down and Return.
// Each key waits for the menu to answer the one before, since keys typed ahead of the menu
// loop reach the window instead. What went wrong, or nothing.
std::string ChooseByKeyboard(Display *x, ::Window frame, bool editMenu,
                             std::chrono::milliseconds patience) {
  for (const char *key : {"F10", "Right"}) {
    if (std::string(key) == "Right" && !editMenu)
      break;
    Image before = Bar(x, frame);
    support::Key(x, key);
    if (!Within(patience, [&] { return Bar(x, frame).pixels != before.pixels; }))
      return std::string(key) + " lit no title";
  }
  support::Key(x, "Down");
  if (!Within(patience, [&] { return PopupOpen(x); }))
    return "Down opened no pop-up";
  support::Key(x, "Return");
  if (!Within(patience, [&] { return !PopupOpen(x); }))
    return "the pop-up stayed after Return";
  return "";
}

// Opens Edit by a click on its title and clicks its one item. What went wrong, or nothing.
std::string ChooseEditByMouse(Display *x, ::Window frame, std::chrono::milliseconds patience) {
  Rect place = support::RootGeometry(x, frame);
  support::Click(x, place.x + 50, place.y + kMenuBarHeight / 2);
  std::vector<Window> popups;
  if (!Within(patience, [&] {
        popups = support::MappedOverrideRedirect(x);
        return popups.size() == 1;
      }))
    return "a click on Edit opened no pop-up";
  Rect box = support::RootGeometry(x, popups[0]);
  support::Click(x, box.x + box.width / 2, box.y + box.height / 2);
  if (!Within(patience, [&] { return !PopupOpen(x); }))
    return "the pop-up stayed after the click";
  return "";
}

// Where the session runs and how it ends.
struct Ending {
  const char *name;
  bool inProcess; // the window procedure runs in the test's process, not the real binary
  bool byMenu;    // File > Exit, else the window manager's close
};
void PrintTo(const Ending &ending, std::ostream *out) {
  *out << ending.name;
}
// In process only with the sanitizers: under memcheck the menu scripts, forked from the checked
// process, are themselves run under it and too slow to drive the menu.
const Ending kEndings[] = {
    {"program_file_exit", false, true},
    {"program_window_manager", false, false},
#if defined(__SANITIZE_ADDRESS__)
    {"in_process_file_exit", true, true},
    {"in_process_window_manager", true, false},
#endif
};

// Keeps every library loaded now for the rest of the process: closing the display unloads the
// GL driver, and what it leaves allocated could then no longer be told by its library.
void KeepLoadedLibraries() {
  std::vector<std::string> names;
  dl_iterate_phdr(
      [](dl_phdr_info *info, size_t, void *found) {
        if (info->dlpi_name && *info->dlpi_name)
          static_cast<std::vector<std::string> *>(found)->push_back(info->dlpi_name);
        return 0;
      },
      &names);
  for (const std::string &name : names)
    dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}

// One step of the session: what is done from outside, and the picture that follows.
struct Step {
  const char *name;
  enum Action {
    kNothing,
    kEditByKeyboard, // Edit > gluSphere() by F10 and the arrows
    kEditByMouse,    // by clicks on the title and the item
    kPost,           // WM_COMMAND posted by winmsg
    kSend,           // sent by winmsg, which waits for the answer
    kResize,         // to the size below, through the window manager
    kMinimiseAndRestore,
  } action;
  int width, height; // of the client area after it
  bool sphere;       // shown after it
};
const Step kSession[] = {
    {"first-frame", Step::kNothing, 952, 722, false},
    {"shown-by-keyboard", Step::kEditByKeyboard, 952, 722, true},
    {"hidden-by-a-post", Step::kPost, 952, 722, false},
    {"shown-by-a-send", Step::kSend, 952, 722, true},
    {"larger", Step::kResize, 1100, 800, true},
    {"smaller", Step::kResize, 600, 450, true},
    {"restored", Step::kMinimiseAndRestore, 600, 450, true},
    {"hidden-by-mouse", Step::kEditByMouse, 600, 450, false},
    {"shown-at-the-end", Step::kPost, 600, 450, true},
};

class Shutdown : public ::testing::TestWithParam<Ending> {
protected:
  // The test's own Xlib calls, the menu scripts' among them, go through the X11 backend's
  // table (x11/libraries.h), filled in here whether or not the layer runs in process.
  void SetUp() override {
    ASSERT_TRUE(winapi::x11::LoadLibraries());
    checker_ = CheckerLoggingTo(Log());
  }
  // A private X server with openbox, which minimises, restores and closes the window.
  void StartDisplay() {
    VirtualDisplay::Options options;
    options.windowManager = true;
    display_ = std::make_unique<VirtualDisplay>(options);
  }

  Display *X() { return display_->connection(); }
  std::string Log() { return support::ArtifactDir() + "/checker.log"; }
  std::map<std::string, std::string> Environment() {
    std::map<std::string, std::string> environment = checker_.environment;
    environment["DISPLAY"] = display_->name();
    return environment;
  }

  // Waits for a condition; the program's messages are dispatched meanwhile when it runs here.
  bool Until(const std::function<bool()> &condition) {
    if (GetParam().inProcess)
      return PumpUntil(condition, checker_.patience, &quitFetched_);
    return Within(checker_.patience, condition);
  }

  // The client area as the screen shows it, below the menu bar.
  Image Client() {
    Rect frame = support::RootGeometry(X(), frame_);
    return support::CaptureScreen(
        X(), {frame.x, frame.y + kMenuBarHeight, frame.width, frame.height - kMenuBarHeight});
  }
  // Whether the client area is the scene at this size: grey, with the red sphere or without.
  static bool Shows(const Image &image, bool sphere, int width, int height) {
    if (image.width != width || image.height != height)
      return false;
    int red = support::CountPixels(image, projection::kLine);
    int grey = support::CountPixels(image, projection::kBackground);
    return red + grey == static_cast<int>(image.pixels.size()) && (sphere ? red > 500 : red == 0);
  }
  // Waits until the client area shows the scene expected after a step.
  void ExpectPicture(const Step &step) {
    Image image;
    bool shown = Until([&] {
      image = Client();
      return Shows(image, step.sphere, step.width, step.height);
    });
    if (!shown)
      support::SavePng(image, support::ArtifactDir() + "/" + step.name + ".png");
    ASSERT_TRUE(shown) << "a " << image.width << "x" << image.height << " picture, not "
                       << step.width << "x" << step.height << (step.sphere ? " with" : " without")
                       << " the sphere";
  }

  // Runs a menu script from a child process with its own X connection, as another client,
  // while the program's messages go on being dispatched; the menu's modal loop runs inside
  // the dispatch when the program runs here.
  void RunMenuScript(bool byMouse, bool editMenu) {
    int result[2];
    ASSERT_EQ(pipe(result), 0);
    std::string name = display_->name();
    ::Window frame = frame_;
    auto patience = checker_.patience;
    pid_t pid = fork();
    if (pid == 0) {
      close(result[0]);
      Display *x = XOpenDisplay(name.c_str());
      std::string error = !x        ? "no X connection"
                          : byMouse ? ChooseEditByMouse(x, frame, patience)
                                    : ChooseByKeyboard(x, frame, editMenu, patience);
      ssize_t written = write(result[1], error.data(), error.size());
      _exit(written == static_cast<ssize_t>(error.size()) && error.empty() ? 0 : 1);
    }
    close(result[1]);
    ASSERT_GT(pid, 0);
    int status = -1;
    bool ended = Until([&] { return waitpid(pid, &status, WNOHANG) == pid; });
    if (!ended) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    char text[512];
    ssize_t got = read(result[0], text, sizeof text);
    close(result[0]);
    ASSERT_TRUE(ended) << "the menu script did not end";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the menu script: " << std::string(text, got > 0 ? static_cast<size_t>(got) : 0);
  }
  // Toggles the sphere by winmsg, posting the command or sending it and waiting for the answer.
  void ToggleByWinmsg(bool send) {
    std::vector<std::string> argv{support::BuiltProgram("winmsg"), "--class", "Kelvoran"};
    if (send)
      argv.insert(argv.end(), {"--timeout", "120000"});
    else
      argv.push_back("--post");
    argv.insert(argv.end(), {"WM_COMMAND", "40002"});
    Process winmsg(argv, {{"DISPLAY", display_->name()}});
    ASSERT_TRUE(Until([&] { return !winmsg.running(); })) << "winmsg did not end";
    EXPECT_EQ(winmsg.wait(0ms), 0) << winmsg.errors();
    EXPECT_EQ(winmsg.output(), send ? "1\n" : "");
  }
  // Resizes the window from outside, through the window manager, to this client size.
  void Resize(int width, int height) {
    XResizeWindow(X(), frame_, static_cast<unsigned>(width),
                  static_cast<unsigned>(height + kMenuBarHeight));
    XSync(X(), False);
    ASSERT_TRUE(Until([&] {
      Rect frame = support::RootGeometry(X(), frame_);
      return frame.width == width && frame.height == height + kMenuBarHeight;
    })) << "not resized";
  }
  // Iconifies the window through the window manager, then activates it again.
  void MinimiseAndRestore() {
    support::SendToRoot(X(), frame_, "WM_CHANGE_STATE", IconicState);
    ASSERT_TRUE(Until([&] { return !support::IsWindowViewable(X(), frame_); })) << "not minimised";
    support::SendToRoot(X(), frame_, "_NET_ACTIVE_WINDOW", 2, CurrentTime);
    ASSERT_TRUE(Until([&] { return support::IsWindowViewable(X(), frame_); })) << "not restored";
  }

  // The session from the first frame to the close request, each step checked by its picture.
  void RunSession() {
    for (const Step &step : kSession) {
      SCOPED_TRACE(step.name);
      switch (step.action) {
      case Step::kNothing:
        break;
      case Step::kEditByKeyboard:
        ASSERT_NO_FATAL_FAILURE(RunMenuScript(false, true));
        break;
      case Step::kEditByMouse:
        ASSERT_NO_FATAL_FAILURE(RunMenuScript(true, true));
        break;
      case Step::kPost:
      case Step::kSend:
        ASSERT_NO_FATAL_FAILURE(ToggleByWinmsg(step.action == Step::kSend));
        break;
      case Step::kResize:
        ASSERT_NO_FATAL_FAILURE(Resize(step.width, step.height));
        break;
      case Step::kMinimiseAndRestore:
        ASSERT_NO_FATAL_FAILURE(MinimiseAndRestore());
        break;
      }
      ASSERT_NO_FATAL_FAILURE(ExpectPicture(step));
    }
    if (GetParam().byMenu) {
      ASSERT_NO_FATAL_FAILURE(RunMenuScript(false, false));
    } else {
      // openbox passes the request on as WM_DELETE_WINDOW.
      support::SendToRoot(X(), frame_, "_NET_CLOSE_WINDOW", CurrentTime, 2);
    }
  }

  std::unique_ptr<VirtualDisplay> display_;
  Checker checker_;
  ::Window frame_ = 0;
  bool quitFetched_ = false;
};

INSTANTIATE_TEST_SUITE_P(Sessions, Shutdown, ::testing::ValuesIn(kEndings),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_P(Shutdown, EndsWithNoErrorNoLeakAndEverythingGivenBack) {
  if (!GetParam().inProcess) {
    // The real binary under the checker, driven from here.
    StartDisplay();
    std::vector<std::string> argv = checker_.launcher;
    argv.push_back(support::BuiltProgram("tamsivora"));
    Process program(argv, Environment());
    frame_ = support::WaitForWindow(X(), "Kelvoran", "Tamsivora", checker_.patience);
    ASSERT_NE(frame_, 0u) << program.errors() << support::ReadFile(Log());
    ASSERT_NO_FATAL_FAILURE(RunSession());
    ExpectClean(program, 1, Log(), true);
    return;
  }
  if (!std::getenv(kChildMark)) {
    // This very test again, in a process of its own under the checker.
    std::vector<std::string> argv = checker_.launcher;
    argv.push_back(std::filesystem::read_symlink("/proc/self/exe").string());
    const auto *test = ::testing::UnitTest::GetInstance()->current_test_info();
    argv.push_back(std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name());
    std::map<std::string, std::string> environment = checker_.environment;
    environment[kChildMark] = "1";
    Process child(argv, environment);
    ExpectClean(child, 0, Log(), false);
    if (HasFailure())
      std::cout << child.output();
    return;
  }
  // The window procedure and message loop here, in the process under the checker.
  StartDisplay();
  display_->setCurrent();
  HWND window = CreateMainWindow(GetModuleHandleA(nullptr), SW_SHOWDEFAULT);
  ASSERT_NE(window, nullptr);
  frame_ = x11::Frame(window);
  EXPECT_EQ(layer.gl.liveContexts.size(), 1u);
  ASSERT_NO_FATAL_FAILURE(RunSession());
  ASSERT_TRUE(PumpUntil([&] { return quitFetched_; }, checker_.patience, &quitFetched_))
      << "WM_QUIT never came";
  EXPECT_FALSE(IsWindow(window));
  EXPECT_TRUE(layer.windows.empty());
  EXPECT_GE(figures.dcsHandedOut, 1);
  EXPECT_EQ(figures.dcsReleased, figures.dcsHandedOut);
  EXPECT_TRUE(layer.liveDCs.empty());
  EXPECT_TRUE(layer.paintDCs.empty());
  EXPECT_TRUE(layer.gl.liveContexts.empty());
  EXPECT_EQ(layer.gl.currentContext, nullptr);
  EXPECT_EQ(wglGetCurrentContext(), nullptr);
  EXPECT_EQ(wglGetCurrentDC(), nullptr);
  EXPECT_EQ(glXGetCurrentContext(), nullptr);
  KeepLoadedLibraries();
  ResetLayer();
}

} // namespace
