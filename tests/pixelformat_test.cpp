// Pixel formats and WGL contexts over GLX: the choice among formats, and the
// formats, contexts and presenting on a private X server, with GLX and without.

// Google Test comes first: X11 headers define macros (None, Bool) it uses as names.
#include <gtest/gtest.h>

#include "layer.h"
#include "x11/x11.h"
#include "loop.h"
#include "artifacts.h"
#include "support.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <cstdio>
#include <dlfcn.h>
#include <functional>

using namespace winapi; // the layer's own state and operations, which these tests reach

using namespace std::chrono_literals;
using support::VirtualDisplay;

namespace {

// Both bits are needed, so tests compare the masked flags with the whole constant: (flags &
// kWindowGL) == kWindowGL fails when one bit is missing, whereas a plain nonzero test would pass
// with either.
constexpr DWORD kWindowGL = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL;
// This includes kWindowGL, so a match against kDouble means window drawing, OpenGL and double
// buffering together. Comparing that match with GLX_DOUBLEBUFFER alone works only where kWindowGL
// has been checked first.
constexpr DWORD kDouble = kWindowGL | PFD_DOUBLEBUFFER;

// A made-up format with the flags and sizes given.
PixelFormat Format(DWORD flags, int color, int depth, int alpha = 0, int stencil = 0) {
  // The slow, samples and trueColor members are left as PixelFormat initialises them. The three
  // helpers below each change one of them, so two rows can differ in a single property.
  PixelFormat format;
  format.flags = flags;
  format.colorBits = static_cast<BYTE>(color);
  format.depthBits = static_cast<BYTE>(depth);
  format.alphaBits = static_cast<BYTE>(alpha);
  format.stencilBits = static_cast<BYTE>(stencil);
  return format;
}

// The same format with a configuration caveat.
PixelFormat Slow(PixelFormat format) {
  // The parameter is a copy, so the caller's format keeps its value and the helpers can wrap a
  // Format call directly.
  format.slow = true;
  return format;
}

// The same format with multisampling.
PixelFormat Multisampled(PixelFormat format) {
  format.samples = 4;
  return format;
}

// The same format on a visual that is not TrueColor.
PixelFormat NotTrueColor(PixelFormat format) {
  format.trueColor = false;
  return format;
}

// A descriptor asking for RGBA with the flags and sizes given.
PIXELFORMATDESCRIPTOR Wanted(DWORD flags, int color, int depth, int alpha = 0, int stencil = 0) {
  // The braces zero the whole descriptor, so fields not set below, such as the red, green and blue
  // sizes and the accumulation bits, ask for nothing. Sizes pass through BYTE and must stay within
  // 0 to 255.
  PIXELFORMATDESCRIPTOR wanted{};
  wanted.nSize = sizeof wanted;
  wanted.nVersion = 1;
  wanted.dwFlags = flags;
  wanted.iPixelType = PFD_TYPE_RGBA;
  wanted.cColorBits = static_cast<BYTE>(color);
  wanted.cDepthBits = static_cast<BYTE>(depth);
  wanted.cAlphaBits = static_cast<BYTE>(alpha);
  wanted.cStencilBits = static_cast<BYTE>(stencil);
  wanted.iLayerType = PFD_MAIN_PLANE;
  return wanted;
}

// What the program asks for: double-buffered RGBA, 24 colour and 32 depth bits.
const PIXELFORMATDESCRIPTOR kProgramWants = Wanted(kDouble, 24, 32);

// One row of the table. The order of formats is part of the input, because the answer is a
// position in the list and full ties go to the lowest one.
struct ChoiceCase {
  std::vector<PixelFormat> formats;
  PIXELFORMATDESCRIPTOR wanted;
  int expected; // 1-based, 0 for none
  const char *reason;
};

// Calls the choice directly on made-up lists, so it needs no display or device context. Rows
// usually set a format that is better on a lesser point against one that is better on a weightier
// point. A change to the ranking therefore shows up as the wrong position.
TEST(Choice, PicksTheClosestFormatInTheOrderOfWhatMatters) {
  // Two traces with 24 colour and 32 depth bits wanted. Of 16/32 and 24/16, the first has the
  // exact depth but is 8 colour bits short, so position 2 is expected and colour must be weighed
  // before depth. Of 48 and 32 colour bits at equal depth, both are enough, with 24 and 8 to
  // spare, so the smaller excess wins, again position 2.
  const ChoiceCase cases[] = {
      {{Format(kDouble, 24, 32), Format(kDouble, 16, 16), Format(kDouble, 32, 24)},
       kProgramWants,
       1,
       "an exact match at the start wins"},
      {{Format(kDouble, 16, 16), Format(kDouble, 24, 32), Format(kWindowGL, 24, 32)},
       kProgramWants,
       2,
       "an exact match in the middle wins"},
      {{Format(kDouble, 16, 16), Format(kDouble, 32, 24), Format(kWindowGL, 24, 32),
        Format(kDouble, 24, 32)},
       kProgramWants,
       4,
       "an exact match at the end wins"},
      {{Format(kWindowGL, 24, 32), Format(kDouble, 16, 16)},
       kProgramWants,
       2,
       "double buffering asked for outweighs colour and depth bits"},
      {{Format(kDouble, 24, 32), Format(kWindowGL, 16, 16)},
       Wanted(kWindowGL, 24, 32),
       2,
       "single buffering asked for outweighs colour and depth bits"},
      {{Format(kWindowGL, 16, 16), Format(kDouble, 24, 32)},
       Wanted(kWindowGL | PFD_DOUBLEBUFFER_DONTCARE, 24, 32),
       2,
       "with PFD_DOUBLEBUFFER_DONTCARE the bits decide, not the buffering"},
      {{Format(kWindowGL, 24, 32), Format(kDouble, 16, 16)},
       Wanted(kDouble | PFD_DOUBLEBUFFER_DONTCARE, 24, 32),
       1,
       "PFD_DOUBLEBUFFER_DONTCARE overrides PFD_DOUBLEBUFFER"},
      {{Format(kDouble | PFD_STEREO, 24, 32), Format(kDouble, 24, 32)},
       kProgramWants,
       2,
       "stereo not asked for loses"},
      {{Format(PFD_DRAW_TO_WINDOW | PFD_DOUBLEBUFFER, 24, 32), Format(kDouble, 16, 16)},
       kProgramWants,
       2,
       "OpenGL support outweighs everything after it"},
      {{Format(PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER, 24, 32), Format(kDouble, 16, 16)},
       kProgramWants,
       2,
       "drawing to a window outweighs everything after it"},
      {{Format(kDouble, 16, 32), Format(kDouble, 24, 16)},
       kProgramWants,
       2,
       "colour bits count before depth bits"},
      {{Format(kDouble, 16, 32), Format(kDouble, 32, 32)},
       kProgramWants,
       2,
       "24 colour bits asked: 32 (at least as many) beats 16"},
      {{Format(kDouble, 48, 32), Format(kDouble, 32, 32)},
       kProgramWants,
       2,
       "among formats with at least the colour asked, the closest"},
      {{Format(kDouble, 8, 32), Format(kDouble, 16, 32)},
       kProgramWants,
       2,
       "when every format is short of the colour asked, the most there is"},
      {{Format(kDouble, 24, 16), Format(kDouble, 24, 24)},
       kProgramWants,
       2,
       "32 depth asked, only 16 and 24 offered: the 24"},
      {{Format(kDouble, 24, 24)},
       kProgramWants,
       1,
       "32 depth asked, only 24 offered: a near match is still chosen"},
      {{Format(kDouble, 24, 16), Format(kDouble, 24, 32)},
       Wanted(kDouble, 24, 24),
       2,
       "24 depth asked: 32 (at least as many) beats 16"},
      {{Format(kDouble, 24, 0), Format(kDouble, 24, 32)},
       Wanted(kDouble | PFD_DEPTH_DONTCARE, 24, 32),
       1,
       "with PFD_DEPTH_DONTCARE the depth does not matter: the first"},
      {{Format(kDouble, 24, 32, 8), Format(kDouble, 24, 32, 0)},
       kProgramWants,
       2,
       "no alpha asked: a format without alpha"},
      {{Format(kDouble, 24, 32, 0), Format(kDouble, 24, 32, 8)},
       Wanted(kDouble, 24, 32, 8),
       2,
       "8 alpha bits asked: a format with alpha"},
      {{Format(kDouble, 24, 32, 0, 8), Format(kDouble, 24, 32, 0, 0)},
       kProgramWants,
       2,
       "no stencil asked: a format without stencil"},
      {{Format(kDouble, 24, 32, 8, 0), Format(kDouble, 24, 24, 0, 0)},
       kProgramWants,
       1,
       "depth bits count before alpha bits"},
      {{Slow(Format(kDouble, 24, 32)), Format(kDouble, 24, 32)},
       kProgramWants,
       2,
       "a slow format loses a tie"},
      {{Multisampled(Format(kDouble, 24, 32)), Format(kDouble, 24, 32)},
       kProgramWants,
       2,
       "a multisampled format loses a tie"},
      {{NotTrueColor(Format(kDouble, 24, 32)), Format(kDouble, 24, 32)},
       kProgramWants,
       2,
       "a format whose visual is not TrueColor loses a tie"},
      {{Slow(Format(kDouble, 24, 32)), Format(kDouble, 16, 16)},
       kProgramWants,
       1,
       "slowness only breaks ties: a slow exact match beats a fast short one"},
      {{Multisampled(Format(kDouble, 24, 32)), Format(kDouble, 24, 16)},
       kProgramWants,
       1,
       "multisampling only breaks ties"},
      {{Format(kDouble, 16, 16), Format(kDouble, 24, 32), Format(kDouble, 24, 32)},
       kProgramWants,
       2,
       "equal formats: the lowest index"},
      {{}, kProgramWants, 0, "an empty list: none"},
      {{Format(PFD_DRAW_TO_BITMAP, 16, 16), Format(PFD_DRAW_TO_BITMAP | PFD_DOUBLEBUFFER, 24, 32)},
       kProgramWants,
       2,
       "no window or OpenGL formats at all: still the closest"},
      {{Format(PFD_DRAW_TO_BITMAP, 24, 32)},
       kProgramWants,
       1,
       "a single format that fits nothing is still chosen"},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the reason names
  // the row that failed.
  for (const ChoiceCase &row : cases)
    EXPECT_EQ(ChooseFromFormats(row.formats, row.wanted), row.expected) << row.reason;
}

// The device context the painting procedure clears and presents, while set.
HDC paintTarget = nullptr;

// Paints the client area blue with OpenGL on paintTarget and presents it.
LRESULT CALLBACK BlueProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // While paintTarget is null, WM_PAINT falls through to the default procedure, so windows in
  // tests that never set it get no OpenGL painting. A test that sets it must already have a
  // context current on that device context, because the gl calls below act on whatever is current.
  if (message == WM_PAINT && paintTarget) {
    PAINTSTRUCT paint;
    // The device context BeginPaint returns is ignored, as drawing goes to paintTarget. The
    // BeginPaint and EndPaint pair is still needed to validate the update region, or WM_PAINT
    // would keep coming back.
    BeginPaint(window, &paint);
    glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    SwapBuffers(paintTarget);
    EndPaint(window, &paint);
    return 0;
  }
  // A nonzero result says the background has been dealt with, so nothing is erased ahead of the
  // OpenGL frame.
  if (message == WM_ERASEBKGND)
    return 1;
  return DefWindowProcA(window, message, wParam, lParam);
}

// How many pixels of an image have the colour.
int PixelsOf(const support::Image &image, std::uint32_t color) {
  // The match is exact, with no tolerance, on values laid out as 0xRRGGBB: blue is 0x0000ff and
  // red 0xff0000. Tests compare the count with width * height to show that a colour covers the
  // whole area.
  int count = 0;
  for (std::uint32_t pixel : image.pixels)
    count += pixel == color;
  return count;
}

// Windows of a class without a background brush on a private display.
class OnADisplay : public ::testing::Test {
protected:
  // The options come in through the constructor because the display object is built here, before
  // SetUp makes it current. A derived fixture that needs other server arguments has to pass them
  // at this point.
  explicit OnADisplay(VirtualDisplay::Options options = {})
      : display_(std::make_unique<VirtualDisplay>(options)) {}
  void SetUp() override {
    // This comes before the first window call, so that the layer works on the private display.
    display_->setCurrent();
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = BlueProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "Probe";
    // A fatal failure here makes Google Test skip the test body but still run TearDown.
    ASSERT_NE(RegisterClassA(&windowClass), 0);
  }
  void TearDown() override {
    // The variable is global and outlives the test. Left set, it would have the next test's
    // WM_PAINT draw on a device context of a window that is gone.
    paintTarget = nullptr;
    // The layer is reset while display_ still exists, since members are destroyed only with the
    // fixture, after TearDown.
    ResetLayer();
  }
  // A hidden window of the class.
  HWND NewWindow() {
    // Without WS_VISIBLE the window stays hidden until ShowWindow. CW_USEDEFAULT leaves position
    // and size open, so tests must read the size from the client rectangle or the captured image
    // and not assume one.
    return CreateWindowExA(0, "Probe", "Probe", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, 0,
                           CW_USEDEFAULT, 0, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
  }
  // The test's own connection to the display.
  Display *Test() { return display_->connection(); }
  // What the screen shows of the window's client area, once the layer's drawing is in.
  support::Image Client(HWND window) {
    // The layer draws on its own connection and the capture uses the test's, and the server keeps
    // no order between two connections. Waiting until the layer's requests are processed keeps the
    // capture from showing an older state.
    XSync(x11::State().display, False);
    return support::CaptureWindow(Test(), x11::Client(window));
  }
  // Keeps a capture among the test's artifacts.
  void Save(const std::string &name, const support::Image &image) {
    support::SavePng(image, support::ArtifactDir() + "/" + name + ".png");
  }

  std::unique_ptr<VirtualDisplay> display_;
};

using RealDisplay = OnADisplay;

TEST_F(RealDisplay, TheClosestFormatIsDoubleBufferedWithTheBitsAskedFor) {
  HWND window = NewWindow();
  HDC dc = GetDC(window);
  int index = ChoosePixelFormat(dc, &kProgramWants);
  ASSERT_GT(index, 0);
  PIXELFORMATDESCRIPTOR chosen{};
  // The return value is the highest valid index, not the one asked about, hence a comparison with
  // >= and not equality.
  EXPECT_GE(DescribePixelFormat(dc, index, sizeof chosen, &chosen), index);
  EXPECT_EQ(chosen.nSize, sizeof chosen);
  EXPECT_EQ(chosen.dwFlags & kDouble, kDouble);
  EXPECT_FALSE(chosen.dwFlags & PFD_STEREO);
  EXPECT_EQ(chosen.iPixelType, PFD_TYPE_RGBA);
  // Colour bits exclude alpha, so 8 red, 8 green and 8 blue give 24 here even for a format that
  // also has alpha. The sum checked below must agree.
  EXPECT_EQ(chosen.cColorBits, 24);
  EXPECT_EQ(chosen.cDepthBits, 32);
  EXPECT_EQ(chosen.cRedBits + chosen.cGreenBits + chosen.cBlueBits, 24);
  ReleaseDC(window, dc);
}

// One attribute of the GLX configuration behind a pixel format, as GLX itself gives it.
int GLXAttribute(int index, int attribute) {
  // If the query writes nothing, -1 stays in place, which no bit count read from a BYTE field can
  // equal, so the size comparisons fail instead of passing by chance.
  int value = -1;
  // Pixel format indices are 1-based and the vector is 0-based, so index 1 reads element 0. There
  // is no range check, so callers pass only 1 to the number of formats. The casts turn the stored
  // untyped pointer back into a GLX handle.
  glXGetFBConfigAttrib(
      x11::State().display,
      static_cast<GLXFBConfig>(const_cast<void *>(layer.gl.pixelFormats[index - 1].config)),
      attribute, &value);
  return value;
}

TEST_F(RealDisplay, DescribePixelFormatCountsTheFormatsAndRefusesIndicesOutOfRange) {
  HWND window = NewWindow();
  HDC dc = GetDC(window);
  // With a null descriptor the call only reports how many formats there are. The loop below takes
  // its range from this count.
  int count = DescribePixelFormat(dc, 1, sizeof(PIXELFORMATDESCRIPTOR), nullptr);
  ASSERT_GT(count, 1);
  EXPECT_EQ(count, static_cast<int>(layer.gl.pixelFormats.size()));
  EXPECT_EQ(DescribePixelFormat(dc, 0, 0, nullptr), count) << "a null descriptor counts";
  PIXELFORMATDESCRIPTOR described{};
  int withAlpha = 0;
  for (int index = 1; index <= count; ++index) {
    ASSERT_EQ(DescribePixelFormat(dc, index, sizeof described, &described), count) << index;
    // Asserting both bits for each format is also what lets the next check treat a kDouble match
    // as a statement about double buffering alone.
    EXPECT_EQ(described.dwFlags & kWindowGL, kWindowGL) << index;
    // What the layer learnt without reading each attribute is what GLX says of each.
    EXPECT_EQ((described.dwFlags & kDouble) == kDouble, GLXAttribute(index, GLX_DOUBLEBUFFER) != 0)
        << index;
    EXPECT_EQ((described.dwFlags & PFD_STEREO) != 0, GLXAttribute(index, GLX_STEREO) != 0) << index;
    EXPECT_EQ(described.cAlphaBits, GLXAttribute(index, GLX_ALPHA_SIZE)) << index;
    // GLX counts alpha in the buffer size while the descriptor keeps it out of cColorBits: 24
    // colour and 8 alpha bits correspond to a GLX_BUFFER_SIZE of 32.
    EXPECT_EQ(described.cColorBits + described.cAlphaBits, GLXAttribute(index, GLX_BUFFER_SIZE))
        << index;
    withAlpha += described.cAlphaBits > 0;
  }
  EXPECT_GT(withAlpha, 0) << "formats with alpha and without are both there";
  EXPECT_LT(withAlpha, count) << "formats with alpha and without are both there";
  // These are the values just outside both ends of the range and further out. With 10 formats they
  // are 0, -1, 11 and 110.
  for (int index : {0, -1, count + 1, count + 100}) {
    // Cleared on each round because the loop above left nSize filled in. Only from zero does the
    // later check show that a refused call wrote nothing.
    described = {};
    EXPECT_EQ(DescribePixelFormat(dc, index, sizeof described, &described), 0) << index;
    EXPECT_EQ(described.nSize, 0) << "written for " << index;
  }
  EXPECT_EQ(ChoosePixelFormat(nullptr, &kProgramWants), 0) << "no device context";
  EXPECT_EQ(ChoosePixelFormat(dc, nullptr), 0) << "no descriptor";
  ReleaseDC(window, dc);
}

// The visual id a pixel format draws with.
VisualID FormatVisual(int index) {
  // The result is allocated by Xlib and must be released with XFree, so the id is copied out
  // first. A configuration without an X visual gives null, reported as 0.
  XVisualInfo *info = glXGetVisualFromFBConfig(
      x11::State().display,
      static_cast<GLXFBConfig>(const_cast<void *>(layer.gl.pixelFormats[index - 1].config)));
  VisualID id = info ? info->visualid : 0;
  if (info)
    XFree(info);
  return id;
}

TEST_F(RealDisplay, SetPixelFormatSetsItOnceAndTheClientDrawsWithItsVisual) {
  HWND window = NewWindow();
  HDC dc = GetDC(window);
  int index = ChoosePixelFormat(dc, &kProgramWants);
  ASSERT_GT(index, 0);
  int count = DescribePixelFormat(dc, index, 0, nullptr);
  // Another format, one with a visual of its own when there is one.
  int other = index % count + 1;
  // The starting value is the next index, wrapping round: with 10 formats, 3 gives 4 and 10 gives
  // 1. The search prefers a format with a different visual, because accepting that one by mistake
  // would also change what the X window needs.
  for (int candidate = 1; candidate <= count; ++candidate)
    if (candidate != index && FormatVisual(candidate) != FormatVisual(index)) {
      other = candidate;
      break;
    }
  EXPECT_EQ(GetPixelFormat(dc), 0);
  // Refused indices must not use up the single chance to set a format; the window still reports 0
  // afterwards and takes a valid index below.
  for (int bad : {0, -1, count + 1})
    EXPECT_FALSE(SetPixelFormat(dc, bad, &kProgramWants)) << bad;
  EXPECT_EQ(GetPixelFormat(dc), 0);

  EXPECT_FALSE(IsWindowVisible(window));
  EXPECT_TRUE(SetPixelFormat(dc, index, &kProgramWants));
  EXPECT_EQ(GetPixelFormat(dc), index);
  EXPECT_TRUE(SetPixelFormat(dc, index, &kProgramWants)) << "the same again";
  // Once set, the format is fixed: repeating the same index succeeds, another one fails, and the
  // stored index stays as it was.
  EXPECT_FALSE(SetPixelFormat(dc, other, &kProgramWants)) << "a different one";
  EXPECT_EQ(GetPixelFormat(dc), index);
  HDC second = GetDC(window);
  EXPECT_EQ(GetPixelFormat(second), index) << "the format belongs to the window";
  ReleaseDC(window, second);

  // The attributes are read over the test's connection, so the layer's pending requests have to
  // reach the server first.
  XSync(x11::State().display, False);
  XWindowAttributes attributes{};
  // The client X window is looked up now and not kept from before SetPixelFormat, because X fixes
  // a window's visual at creation and a new format can call for another X window.
  ASSERT_TRUE(XGetWindowAttributes(Test(), x11::Client(window), &attributes));
  EXPECT_EQ(XVisualIDFromVisual(attributes.visual), FormatVisual(index));
  EXPECT_NE(attributes.map_state, IsViewable) << "the window is still hidden";

  // Hidden while it got its format, the window then shows and paints with OpenGL.
  HGLRC context = wglCreateContext(dc);
  ASSERT_NE(context, nullptr);
  // The context is made current before paintTarget is set and the window shown, since BlueProc
  // draws as soon as a WM_PAINT arrives with paintTarget set.
  ASSERT_TRUE(wglMakeCurrent(dc, context));
  paintTarget = dc;
  ShowWindow(window, SW_SHOW);
  UpdateWindow(window);
  ASSERT_TRUE(
      support::WaitUntil([&] { return support::IsWindowViewable(Test(), x11::Client(window)); }));
  // Gives messages that follow from showing the window, such as further paints, time to be handled
  // before the capture.
  Pump(200ms);
  support::Image image = Client(window);
  Save("painted", image);
  EXPECT_EQ(PixelsOf(image, 0x0000ff), image.width * image.height);
  // The test never calls SwapBuffers itself; the count can rise only through the painting
  // procedure.
  EXPECT_GT(figures.framesPresented, 0);
  ReleaseDC(window, dc);
}

// Two windows: one whose device context has the program's pixel format, one without any.
class Contexts : public OnADisplay {
protected:
  // The base SetUp has to run first, because it makes the display current and registers the class
  // that NewWindow uses.
  void SetUp() override {
    OnADisplay::SetUp();
    plainWindow_ = NewWindow();
    glWindow_ = NewWindow();
    plain_ = GetDC(plainWindow_);
    gl_ = GetDC(glWindow_);
    // If no format is found, ChoosePixelFormat returns 0, which SetPixelFormat refuses, so this
    // one assertion covers both calls. The plain window deliberately gets no format.
    ASSERT_TRUE(SetPixelFormat(gl_, ChoosePixelFormat(gl_, &kProgramWants), &kProgramWants));
  }
  HWND plainWindow_ = nullptr, glWindow_ = nullptr;
  HDC plain_ = nullptr, gl_ = nullptr;
};

// Which context and device context a step leaves current.
struct Current {
  HGLRC context;
  HDC dc;
};

TEST_F(Contexts, CreateMakeCurrentAndDeleteBehaveAsOnWindows) {
  // Both handles are still null when the table is built. The lambdas capture them by reference, so
  // each step sees what earlier steps stored.
  HGLRC first = nullptr, second = nullptr;
  struct Step {
    const char *what;
    std::function<bool()> act; // whether the call succeeded
    bool succeeds;
    std::function<Current()> current;
  };
  auto none = [] { return Current{nullptr, nullptr}; };
  // The steps form one sequence and cannot be reordered or run alone. For instance, the failing
  // call on plain_ unbinds the second context, so the next step has to bind it again before the
  // deletions. The deleted handles are kept and passed in again on purpose, to check that they are
  // refused.
  const Step steps[] = {
      {"a DC without a pixel format gets no context",
       [&] { return wglCreateContext(plain_) != nullptr; }, false, none},
      {"a DC with one gets a context", [&] { return (first = wglCreateContext(gl_)) != nullptr; },
       true, none},
      {"and another", [&] { return (second = wglCreateContext(gl_)) != nullptr; }, true, none},
      {"making the first current", [&] { return wglMakeCurrent(gl_, first); }, true,
       [&] {
         return Current{first, gl_};
       }},
      {"unbinding", [&] { return wglMakeCurrent(nullptr, nullptr); }, true, none},
      {"unbinding when nothing is current", [&] { return wglMakeCurrent(nullptr, nullptr); }, true,
       none},
      {"making the first current again", [&] { return wglMakeCurrent(gl_, first); }, true,
       [&] {
         return Current{first, gl_};
       }},
      {"switching to the second", [&] { return wglMakeCurrent(gl_, second); }, true,
       [&] {
         return Current{second, gl_};
       }},
      {"a call that fails leaves nothing current", [&] { return wglMakeCurrent(plain_, second); },
       false, none},
      {"making the second current again", [&] { return wglMakeCurrent(gl_, second); }, true,
       [&] {
         return Current{second, gl_};
       }},
      {"deleting the first, not current", [&] { return wglDeleteContext(first); }, true,
       [&] {
         return Current{second, gl_};
       }},
      {"deleting it twice", [&] { return wglDeleteContext(first); }, false,
       [&] {
         return Current{second, gl_};
       }},
      {"deleting the current second unbinds it", [&] { return wglDeleteContext(second); }, true,
       none},
      {"deleting that twice", [&] { return wglDeleteContext(second); }, false, none},
      {"making a deleted context current", [&] { return wglMakeCurrent(gl_, first); }, false, none},
      {"making the other deleted one current", [&] { return wglMakeCurrent(gl_, second); }, false,
       none},
      {"deleting no context", [&] { return wglDeleteContext(nullptr); }, false, none},
      {"presenting on a DC without a pixel format", [&] { return SwapBuffers(plain_); }, false,
       none},
      {"presenting on no DC", [&] { return SwapBuffers(nullptr); }, false, none},
  };
  for (const Step &step : steps) {
    SCOPED_TRACE(step.what);
    EXPECT_EQ(step.act(), step.succeeds);
    // Evaluated only after the step has acted, because a creating step assigns the handle that
    // later expectations return.
    Current expected = step.current();
    EXPECT_EQ(wglGetCurrentContext(), expected.context);
    EXPECT_EQ(wglGetCurrentDC(), expected.dc);
    // The layer's record is compared with GLX itself, so a step that updates one and not the other
    // is caught.
    if (expected.context)
      EXPECT_EQ(glXGetCurrentContext(), expected.context->native);
    else
      EXPECT_EQ(glXGetCurrentContext(), nullptr);
  }
  // Both created contexts were deleted, and the refused creation on the plain device context must
  // not have left an entry either.
  EXPECT_TRUE(layer.gl.liveContexts.empty());
}

TEST_F(Contexts, TheContextOffersFixedFunctionOpenGL11) {
  HGLRC context = wglCreateContext(gl_);
  ASSERT_NE(context, nullptr);
  ASSERT_TRUE(wglMakeCurrent(gl_, context));
  const char *version = reinterpret_cast<const char *>(glGetString(GL_VERSION));
  ASSERT_NE(version, nullptr);
  int major = 0, minor = 0;
  // A GL version string starts with major.minor and may go on with vendor text, which the format
  // ignores.
  ASSERT_EQ(std::sscanf(version, "%d.%d", &major, &minor), 2) << version;
  EXPECT_TRUE(major > 1 || minor >= 1) << version;
  // The profile mask exists only from OpenGL 3.2 on. Asking an older context, say 3.1, would raise
  // an error that the glGetError check below would report.
  if (major > 3 || (major == 3 && minor >= 2)) {
    GLint profile = 0;
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    EXPECT_FALSE(profile & GL_CONTEXT_CORE_PROFILE_BIT) << version;
  }
  // Reading the error also clears it, so the check at the end covers only the fixed-function calls
  // in between.
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  // Matrix stacks and glBegin are absent from a core profile and would raise GL_INVALID_OPERATION
  // there, so a clean error state at the end shows that the old calls are really accepted.
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glRotatef(10.0f, 1.0f, 0.0f, 0.0f);
  glBegin(GL_LINES);
  glColor3f(1.0f, 0.0f, 0.0f);
  glVertex3f(0.0f, 0.0f, 0.0f);
  glVertex3f(1.0f, 1.0f, 0.0f);
  glEnd();
  glPopMatrix();
  glFinish();
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(Contexts, SwapBuffersPresentsWhatWasDrawn) {
  HGLRC context = wglCreateContext(gl_);
  ASSERT_NE(context, nullptr);
  ASSERT_TRUE(wglMakeCurrent(gl_, context));
  ShowWindow(glWindow_, SW_SHOW);
  ASSERT_TRUE(support::WaitUntil(
      [&] { return support::IsWindowViewable(Test(), x11::Client(glWindow_)); }));
  // paintTarget is null in this test, so paint messages handled here draw nothing with OpenGL and
  // present no frame.
  Pump(200ms);
  RECT client;
  GetClientRect(glWindow_, &client);
  // Fits the viewport to the client area. The matrices of the new context are still identity, so
  // coordinates from -1 to 1 span the window and x = 0 falls in its middle.
  glViewport(0, 0, client.right, client.bottom);
  // Green everywhere, a red fixed-function quad over the left half.
  glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glColor3f(1.0f, 0.0f, 0.0f);
  glBegin(GL_QUADS);
  glVertex2f(-1.0f, -1.0f);
  glVertex2f(0.0f, -1.0f);
  glVertex2f(0.0f, 1.0f);
  glVertex2f(-1.0f, 1.0f);
  glEnd();
  // Completes the drawing before the capture. Otherwise an absence of green could just mean that
  // rendering had not happened yet.
  glFinish();
  support::Image before = Client(glWindow_);
  EXPECT_EQ(PixelsOf(before, 0x00ff00), 0) << "the back buffer showed before the swap";
  // Remembered so that the checks below measure the change made by one swap, whatever the count
  // was before.
  long presented = figures.framesPresented;
  EXPECT_TRUE(SwapBuffers(gl_));
  EXPECT_EQ(figures.framesPresented, presented + 1);
  support::Image after;
  // The swapped frame can reach the screen after SwapBuffers returns, so captures repeat until red
  // and green together cover every pixel. The last capture stays in after even if that never
  // happens, and is saved for inspection before the assertions.
  support::WaitUntil([&] {
    after = Client(glWindow_);
    return PixelsOf(after, 0x00ff00) + PixelsOf(after, 0xff0000) == after.width * after.height;
  });
  Save("swapped", after);
  ASSERT_EQ(after.width, client.right);
  // With a client 300 wide, half is 150, so the red count must be 150 times the height. The two
  // sample points sit in the middle of each half, at x = 75 and x = 225, which also proves which
  // side is which.
  int half = after.width / 2;
  EXPECT_EQ(PixelsOf(after, 0xff0000), half * after.height);
  EXPECT_EQ(after.at(half / 2, after.height / 2), 0xff0000u);
  EXPECT_EQ(after.at(half + half / 2, after.height / 2), 0x00ff00u);
  EXPECT_FALSE(SwapBuffers(plain_));
  // The refused swap on the plain device context must not be counted as a frame.
  EXPECT_EQ(figures.framesPresented, presented + 1);
}

// A display whose X server has no GLX.
class WithoutGLX : public OnADisplay {
protected:
  // Passes "-extension GLX" to the X server, which switches that extension off. The rest of the
  // fixture is inherited unchanged.
  WithoutGLX() : OnADisplay(VirtualDisplay::Options{.serverArgs = {"-extension", "GLX"}}) {}
};

// GLU's quadric calls, looked up at run time: the tests link only OpenGL itself.
struct Glu {
  // Must stay the first member: members are initialised in the order of declaration, and the
  // function pointers below use this handle. If the library cannot be loaded they all become null,
  // as does a pointer whose symbol is not found, so check all three before calling.
  void *library = dlopen("libGLU.so.1", RTLD_NOW);
  GLUquadric *(*newQuadric)() = library
                                    ? reinterpret_cast<GLUquadric *(*)()>(dlsym(library,
                                                                                "gluNewQuadric"))
                                    : nullptr;
  void (*sphere)(GLUquadric *, GLdouble, GLint, GLint) =
      library ? reinterpret_cast<void (*)(GLUquadric *, GLdouble, GLint, GLint)>(dlsym(library,
                                                                                       "gluSphere"))
              : nullptr;
  void (*deleteQuadric)(GLUquadric *) =
      library ? reinterpret_cast<void (*)(GLUquadric *)>(dlsym(library, "gluDeleteQuadric"))
              : nullptr;
};

TEST_F(WithoutGLX, NoFormatsNoContextsAndGLCallsDoNothing) {
  HWND window = NewWindow();
  ASSERT_NE(window, nullptr);
  HDC dc = GetDC(window);
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(ChoosePixelFormat(dc, &kProgramWants), 0);
  EXPECT_EQ(DescribePixelFormat(dc, 1, sizeof(PIXELFORMATDESCRIPTOR), nullptr), 0);
  PIXELFORMATDESCRIPTOR described{};
  EXPECT_EQ(DescribePixelFormat(dc, 1, sizeof described, &described), 0);
  EXPECT_FALSE(SetPixelFormat(dc, 1, &kProgramWants));
  EXPECT_EQ(GetPixelFormat(dc), 0);
  EXPECT_EQ(wglCreateContext(dc), nullptr);
  // A null context asks for unbinding, which succeeds even though this device context has no pixel
  // format and nothing was current.
  EXPECT_TRUE(wglMakeCurrent(dc, nullptr));
  EXPECT_EQ(wglGetCurrentContext(), nullptr);
  EXPECT_EQ(wglGetCurrentDC(), nullptr);
  EXPECT_EQ(glXGetCurrentContext(), nullptr);
  EXPECT_FALSE(SwapBuffers(dc));
  EXPECT_EQ(figures.framesPresented, 0);

  // What the program goes on to call with nothing current.
  Glu glu;
  ASSERT_TRUE(glu.newQuadric && glu.sphere && glu.deleteQuadric) << "GLU could not be loaded";
  // None of these calls has a result to check. The test passes this stretch if they return and
  // execution goes on with no context current.
  glClearColor(0.8f, 0.8f, 0.8f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glViewport(0, 0, 100, 100);
  glPushMatrix();
  GLUquadric *quadric = glu.newQuadric();
  // Creating a quadric can fail and return null. When it works, gluSphere issues many GL calls of
  // its own, again with nothing current.
  if (quadric) {
    glu.sphere(quadric, 1.0, 20, 20);
    glu.deleteQuadric(quadric);
  }
  glPopMatrix();
  glFinish();
  // The window still shows and the layer still works.
  ShowWindow(window, SW_SHOW);
  UpdateWindow(window);
  // Waits on the frame window, where the tests with GLX wait on the client.
  EXPECT_TRUE(
      support::WaitUntil([&] { return support::IsWindowViewable(Test(), x11::Frame(window)); }));
  // ReleaseDC returns 1 when the device context was released, which shows that ordinary window
  // handling still works after the refused OpenGL calls.
  EXPECT_EQ(ReleaseDC(window, dc), 1);
}

} // namespace
