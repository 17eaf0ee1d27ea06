// Drawing in memory (canvas.h) and the font libraries every backend shares (fonts.h): fills
// and clips to the pixel, the UI font's text inside its advance box and its clip, its widths
// and metrics against the X11 backend's Xft at the same dots per inch, and the choice of the
// UI font where fontconfig has no DejaVu, only a symbol font or no font at all.
// Google Test comes first: X11 headers define macros (None, Bool) it uses as names.
#include <gtest/gtest.h>

#include "artifacts.h"
#include "fontsets.h"
#include "support.h"

#include "canvas.h"
#include "fonts.h"
#include "layer.h"
#include "region.h"
#include "x11/x11.h"

#include <algorithm>
#include <cstdlib>
#include <numeric>

using namespace winapi; // the layer's own state and operations, which these tests reach

using fontsets::FontSet;
using support::VirtualDisplay;

namespace {

// A Windows colour, 0x00BBGGRR, as the program's RGB macro makes it.
constexpr COLORREF Colour(int r, int g, int b) {
  return static_cast<COLORREF>(r | g << 8 | b << 16);
}

// Whether a point is inside a rectangle.
bool Inside(const RECT &r, int x, int y) {
  return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

// A pixel no drawing makes, different at every point, to see what a drawing left alone.
std::uint32_t Untouched(int x, int y) {
  return 0x5a000000u | static_cast<std::uint32_t>(y * 977 + x * 31);
}

// One fill: the canvas, the rectangle, and the clip as the rectangles added to a region and
// those then taken out of it.
struct FillCase {
  const char *name;
  int width, height;
  int stride; // bytes per row of memory given; 0 for the canvas's own memory
  RECT rect;
  bool clipped;
  std::vector<RECT> added = {};
  std::vector<RECT> taken = {};
};
void PrintTo(const FillCase &fill, std::ostream *out) {
  *out << fill.name;
}

const FillCase kFills[] = {
    {"whole_canvas", 16, 12, 0, {0, 0, 16, 12}, false},
    {"inside", 16, 12, 0, {3, 2, 9, 7}, false},
    {"over_every_edge", 16, 12, 0, {-5, -3, 40, 30}, false},
    {"empty", 16, 12, 0, {5, 5, 5, 9}, false},
    {"inverted", 16, 12, 0, {8, 8, 3, 3}, false},
    {"wholly_outside", 16, 12, 0, {16, 0, 30, 12}, false},
    {"one_pixel", 16, 12, 0, {15, 11, 16, 12}, false},
    {"clip_one_rectangle", 16, 12, 0, {0, 0, 16, 12}, true, {{2, 3, 7, 9}}},
    {"clip_two_apart", 16, 12, 0, {1, 1, 15, 11}, true, {{0, 0, 3, 3}, {10, 6, 16, 12}}},
    {"clip_overlapping_rectangles",
     16,
     12,
     0,
     {0, 0, 16, 12},
     true,
     {{1, 1, 8, 8}, {5, 5, 12, 11}}},
    {"clip_with_a_hole", 16, 12, 0, {2, 1, 15, 12}, true, {{0, 0, 16, 12}}, {{4, 4, 10, 8}}},
    {"clip_empty", 16, 12, 0, {0, 0, 16, 12}, true},
    {"clip_outside_the_canvas",
     16,
     12,
     0,
     {-8, -8, 30, 30},
     true,
     {{20, 20, 30, 30}, {-9, -9, 0, 0}}},
    {"clip_over_the_canvas_edge",
     16,
     12,
     0,
     {0, 0, 16, 12},
     true,
     {{-4, 8, 6, 20}, {12, -3, 19, 2}}},
    {"clip_apart_from_the_rectangle", 16, 12, 0, {0, 0, 5, 5}, true, {{8, 8, 12, 12}}},
    {"given_memory_with_padded_rows", 16, 12, 16 * 4 + 12, {-2, 3, 18, 9}, false},
    {"given_memory_clipped",
     16,
     12,
     16 * 4 + 4,
     {0, 0, 16, 12},
     true,
     {{0, 0, 16, 2}, {0, 10, 16, 12}}},
    {"one_by_one", 1, 1, 0, {0, 0, 1, 1}, false},
    {"no_pixels", 0, 0, 0, {0, 0, 5, 5}, false},
};

class CanvasFill : public ::testing::TestWithParam<FillCase> {};

INSTANTIATE_TEST_SUITE_P(Cases, CanvasFill, ::testing::ValuesIn(kFills),
                         [](const auto &info) { return std::string(info.param.name); });

// Every pixel of the rectangle inside the clip (and the canvas) takes the colour; every
// other pixel, and the padding after each row of memory given, stays as it was.
TEST_P(CanvasFill, SetsExactlyThePixelsOfTheRectangleInsideTheClip) {
  const FillCase &fill = GetParam();
  int stride = fill.stride ? fill.stride : fill.width * 4;
  int words = std::max(stride / 4, 1);
  std::vector<std::uint32_t> memory(static_cast<std::size_t>(words) * fill.height + 8);
  for (std::size_t i = 0; i < memory.size(); ++i)
    memory[i] = Untouched(static_cast<int>(i % words), static_cast<int>(i / words));
  std::vector<std::uint32_t> before = memory;
  std::unique_ptr<Canvas> own;
  if (!fill.stride) {
    own = std::make_unique<Canvas>(fill.width, fill.height);
    ASSERT_EQ(own->Stride(), fill.width * 4);
    for (int y = 0; y < fill.height; ++y)
      for (int x = 0; x < fill.width; ++x)
        ASSERT_EQ(own->At(x, y), 0u) << "a new canvas is transparent black";
    auto *pixels = static_cast<std::uint32_t *>(own->Pixels());
    std::copy(memory.begin(), memory.begin() + fill.width * fill.height, pixels);
  }
  Canvas given(memory.data(), fill.width, fill.height, stride);
  Canvas &canvas = own ? *own : given;
  winapi::Region clip;
  for (const RECT &rect : fill.added)
    clip.Add(rect);
  for (const RECT &rect : fill.taken)
    clip.Subtract(rect);
  const COLORREF color = Colour(0x12, 0x34, 0x56);
  canvas.Fill(fill.rect, color, fill.clipped ? &clip : nullptr);

  int filled = 0;
  for (int y = 0; y < fill.height; ++y)
    for (int x = 0; x < fill.width; ++x) {
      bool inClip = !fill.clipped || (std::any_of(fill.added.begin(), fill.added.end(),
                                                  [&](const RECT &r) { return Inside(r, x, y); }) &&
                                      std::none_of(fill.taken.begin(), fill.taken.end(),
                                                   [&](const RECT &r) { return Inside(r, x, y); }));
      bool expected = Inside(fill.rect, x, y) && inClip;
      filled += expected;
      ASSERT_EQ(canvas.At(x, y), expected ? 0xff123456u : Untouched(x, y))
          << "at " << x << "," << y;
    }
  if (!fill.stride)
    EXPECT_EQ(memory, before) << "a canvas of its own wrote to memory it was not given";
  else
    for (std::size_t i = 0; i < memory.size(); ++i) {
      bool beyond =
          static_cast<int>(i % words) >= fill.width || static_cast<int>(i / words) >= fill.height;
      ASSERT_TRUE(!beyond || memory[i] == before[i])
          << "word " << i << " beyond the pixels was written";
    }
  RecordProperty("filled", filled);
}

// The colours' pixels: 0xAARRGGBB, opaque, from Windows' 0x00BBGGRR.
TEST(CanvasPixel, IsOpaqueArgbOfTheColour) {
  EXPECT_EQ(CanvasPixel(Colour(0x12, 0x34, 0x56)), 0xff123456u);
  EXPECT_EQ(CanvasPixel(Colour(0, 0, 0)), 0xff000000u);
  EXPECT_EQ(CanvasPixel(Colour(255, 255, 255)), 0xffffffffu);
  EXPECT_EQ(CanvasPixel(Colour(255, 0, 0)), 0xffff0000u);
  EXPECT_EQ(CanvasPixel(Colour(0, 0, 255)), 0xff0000ffu);
}

// A request for the UI font at these dots per inch, with fontconfig's own defaults.
UIFontRequest At(int dpi) {
  UIFontRequest request;
  request.dpi = dpi;
  return request;
}

// The font libraries, loaded once for the whole process as a backend loads them.
const FontLibraries *Libraries() {
  static FontLoader loader;
  return loader.Libraries();
}

// A canvas of its own filled with one colour.
std::unique_ptr<Canvas> Blank(int width, int height, COLORREF color) {
  auto canvas = std::make_unique<Canvas>(width, height);
  canvas->Fill({0, 0, width, height}, color, nullptr);
  return canvas;
}

// Whether a pixel is dark: each of its colours below half.
bool Dark(std::uint32_t pixel) {
  return (pixel >> 16 & 0xff) < 128 && (pixel >> 8 & 0xff) < 128 && (pixel & 0xff) < 128;
}

// Keeps a canvas as a picture among the test's artifacts.
void Save(const Canvas &canvas, const std::string &name) {
  support::Image image;
  image.width = canvas.Width();
  image.height = canvas.Height();
  for (int y = 0; y < canvas.Height(); ++y)
    for (int x = 0; x < canvas.Width(); ++x)
      image.pixels.push_back(canvas.At(x, y) & 0xffffff);
  support::SavePng(image, support::ArtifactDir() + "/" + name + ".png");
}

// The text tests, at 96 dots per inch and at 192 (a Wayland output at scale 2).
class CanvasText : public ::testing::TestWithParam<int> {
protected:
  void SetUp() override {
    ASSERT_NE(Libraries(), nullptr) << "fontconfig or FreeType is not installed";
    font_ = std::make_unique<CanvasFont>(Libraries(), GetParam());
    ASSERT_TRUE(font_->HasGlyphs());
  }
  std::unique_ptr<CanvasFont> font_;
};

INSTANTIATE_TEST_SUITE_P(Dpi, CanvasText, ::testing::Values(96, 192),
                         [](const auto &info) { return "dpi_" + std::to_string(info.param); });

// The machine's fonts give DejaVu Sans, as the X11 backend's menus have it.
TEST_P(CanvasText, IsDejaVuSansAtEightPoints) {
  EXPECT_EQ(font_->Family(), "DejaVu Sans");
  FontMetrics metrics = font_->Metrics();
  double em = 8.0 * GetParam() / 72.0;
  EXPECT_GT(metrics.ascent, em * 0.7);
  EXPECT_LT(metrics.ascent, em * 1.2);
  EXPECT_GT(metrics.descent, 0);
  EXPECT_LT(metrics.descent, em * 0.5);
}

// "File" and "Edit" in black on white: dark pixels, not a box of them, all inside the box
// from the pen to its advance and from the ascent to the descent; nothing beyond a pixel
// around it changes.
TEST_P(CanvasText, FileAndEditInkOnlyTheirAdvanceBoxes) {
  FontMetrics metrics = font_->Metrics();
  for (const char *word : {"File", "Edit"}) {
    auto canvas = Blank(40 * GetParam() / 96 + 20, 3 * metrics.ascent, Colour(255, 255, 255));
    int x = 7, baseline = 2 * metrics.ascent;
    int width = font_->TextWidth(word);
    EXPECT_GT(width, metrics.ascent) << word << " is too narrow for four letters";
    EXPECT_LT(width, 3 * metrics.ascent) << word << " is too wide for four letters";
    canvas->Text(*font_, x, baseline, Colour(0, 0, 0), word, nullptr);
    Save(*canvas, word);
    RECT box = {x, baseline - metrics.ascent, x + width, baseline + metrics.descent};
    RECT around = {box.left - 1, box.top - 1, box.right + 1, box.bottom + 1};
    int dark = 0, darkInside = 0;
    for (int py = 0; py < canvas->Height(); ++py)
      for (int px = 0; px < canvas->Width(); ++px) {
        std::uint32_t pixel = canvas->At(px, py);
        dark += Dark(pixel);
        darkInside += Dark(pixel) && Inside(box, px, py);
        ASSERT_TRUE(Inside(around, px, py) || pixel == 0xffffffffu)
            << word << " drew at " << px << "," << py;
      }
    EXPECT_GT(dark, 4 * metrics.ascent) << word << " shows too little ink";
    EXPECT_EQ(darkInside, dark) << word << " has dark pixels outside its advance box";
    EXPECT_LT(dark, (box.right - box.left) * (box.bottom - box.top) * 6 / 10)
        << word << " is a dark box";
  }
}

// Text within a region of two rectangles: outside it nothing changes, inside it the pixels
// are those the same text draws unclipped.
TEST_P(CanvasText, DrawsOnlyInsideTheClip) {
  FontMetrics metrics = font_->Metrics();
  int width = font_->TextWidth("File Edit");
  int x = 5, baseline = metrics.ascent + 3;
  int w = width + 10, h = metrics.ascent + metrics.descent + 6;
  auto whole = Blank(w, h, Colour(255, 255, 255));
  whole->Text(*font_, x, baseline, Colour(0, 0, 0), "File Edit", nullptr);
  winapi::Region clip;
  RECT left = {0, 0, x + width / 3, baseline - metrics.ascent / 2};
  RECT right = {x + width / 2, baseline - metrics.ascent / 3, w, h};
  clip.Add(left);
  clip.Add(right);
  auto clipped = Blank(w, h, Colour(255, 255, 255));
  clipped->Text(*font_, x, baseline, Colour(0, 0, 0), "File Edit", &clip);
  Save(*whole, "unclipped");
  Save(*clipped, "clipped");
  int inkInside = 0;
  for (int py = 0; py < h; ++py)
    for (int px = 0; px < w; ++px) {
      bool in = Inside(left, px, py) || Inside(right, px, py);
      ASSERT_EQ(clipped->At(px, py), in ? whole->At(px, py) : 0xffffffffu)
          << "at " << px << "," << py << (in ? ", inside the clip" : ", outside the clip");
      inkInside += in && Dark(clipped->At(px, py));
    }
  EXPECT_GT(inkInside, 0) << "the clip shows none of the text";

  winapi::Region empty;
  auto none = Blank(w, h, Colour(255, 255, 255));
  none->Text(*font_, x, baseline, Colour(0, 0, 0), "File Edit", &empty);
  for (int py = 0; py < h; ++py)
    for (int px = 0; px < w; ++px)
      ASSERT_EQ(none->At(px, py), 0xffffffffu) << "an empty clip let the text draw";
}

// The edges of the glyphs are blended: over a coloured ground, pixels between it and the
// text's colour, channel by channel; on transparent black the pixels are the text's colour
// premultiplied by its coverage.
TEST_P(CanvasText, BlendsTheGlyphsEdgesOverWhatIsThere) {
  auto canvas = Blank(120 * GetParam() / 96, 3 * font_->Metrics().ascent, Colour(200, 100, 50));
  canvas->Text(*font_, 2, 2 * font_->Metrics().ascent, Colour(20, 40, 240), "File Edit", nullptr);
  int partial = 0, nearlyFull = 0;
  for (int py = 0; py < canvas->Height(); ++py)
    for (int px = 0; px < canvas->Width(); ++px) {
      std::uint32_t pixel = canvas->At(px, py);
      ASSERT_EQ(pixel >> 24, 0xffu) << "an opaque ground stays opaque";
      int r = pixel >> 16 & 0xff, g = pixel >> 8 & 0xff, b = pixel & 0xff;
      ASSERT_TRUE(r <= 200 && r >= 20 && g <= 100 && g >= 40 && b >= 50 && b <= 240)
          << "at " << px << "," << py << ": " << std::hex << pixel;
      nearlyFull += r <= 20 + 180 / 4; // three quarters of the way to the text's red or more
      partial += pixel != 0xff1428f0u && pixel != 0xffc86432u;
    }
  EXPECT_GT(nearlyFull, 0) << "no pixel is covered (nearly) fully";
  EXPECT_GT(partial, 0) << "no edge is blended";

  Canvas clear(canvas->Width(), canvas->Height());
  clear.Text(*font_, 2, 2 * font_->Metrics().ascent, Colour(255, 255, 255), "File Edit", nullptr);
  int covered = 0;
  for (int py = 0; py < clear.Height(); ++py)
    for (int px = 0; px < clear.Width(); ++px) {
      std::uint32_t pixel = clear.At(px, py);
      std::uint32_t alpha = pixel >> 24;
      ASSERT_EQ(pixel, alpha * 0x01010101u) << "white at a coverage is premultiplied";
      covered += alpha != 0;
    }
  EXPECT_GT(covered, 0);
}

// Text reaching past the canvas's edges is cut there, and text wholly outside draws nothing.
TEST_P(CanvasText, StaysInsideTheCanvas) {
  int ascent = font_->Metrics().ascent;
  std::vector<std::uint32_t> memory(20 * 12 + 16, 0x12345678u);
  Canvas canvas(memory.data(), 20, 12, 20 * 4);
  canvas.Text(*font_, -5, ascent / 2, Colour(0, 0, 0), "File Edit", nullptr);
  canvas.Text(*font_, 12, 14, Colour(0, 0, 0), "Edit", nullptr);
  canvas.Text(*font_, 100, 200, Colour(0, 0, 0), "Edit", nullptr);
  canvas.Text(*font_, -100, -50, Colour(0, 0, 0), "Edit", nullptr);
  for (std::size_t i = 20 * 12; i < memory.size(); ++i)
    ASSERT_EQ(memory[i], 0x12345678u) << "text wrote past the last row";
  EXPECT_NE(std::count(memory.begin(), memory.begin() + 20 * 12, 0x12345678u), 20 * 12)
      << "the text inside did not show";
}

// Widths add up by character, as Xft's do; an empty text is nowhere and draws nothing.
TEST_P(CanvasText, WidthsAreTheSumsOfTheCharacters) {
  int sum = 0;
  for (char c : std::string("gluSphere()"))
    sum += font_->TextWidth(std::string(1, c));
  EXPECT_EQ(font_->TextWidth("gluSphere()"), sum);
  EXPECT_EQ(font_->TextWidth(""), 0);
  EXPECT_GT(font_->TextWidth("\xc3\xa9"), 0) << "e acute";
  EXPECT_EQ(font_->TextWidth("\xc3\xa9"),
            font_->TextWidth("\xc3\xa9\xff") - font_->TextWidth("\xef\xbf\xbd"))
      << "a stray byte stands for the replacement character";
  auto canvas = Blank(10, 10, Colour(255, 255, 255));
  canvas->Text(*font_, 2, 8, Colour(0, 0, 0), "", nullptr);
  for (int py = 0; py < 10; ++py)
    for (int px = 0; px < 10; ++px)
      ASSERT_EQ(canvas->At(px, py), 0xffffffffu);
}

// The texts the layer measures: the menu's, the message box's, and some beyond Latin-1.
const char *const kTexts[] = {"File",
                              "Edit",
                              "Exit",
                              "gluSphere()",
                              "OK",
                              "ChoosePixelFormat failed",
                              "The quick brown fox jumps over the lazy dog",
                              "WAVE fifi ||| ...",
                              "Gr\xc3\xbc\xc3\x9f"
                              "e \xe2\x80\x93 \xc2\xbd \xe2\x82\xac"};

// The X11 backend in this process on a display whose resources give these dots per inch,
// with fontconfig at a font set of the test's own (restored afterwards).
class WithX11Backend : public ::testing::Test {
protected:
  void Open(int dpi, FontSet fonts) {
    ASSERT_NE(Libraries(), nullptr) << "fontconfig or FreeType is not installed";
    auto environment = fontsets::FontEnvironment(fonts, support::ArtifactDir() + "/fontconfig");
    for (const auto &[name, value] : environment)
      setenv(name.c_str(), value.c_str(), 1);
    reconfigured_ = !environment.empty();
    ASSERT_TRUE(!reconfigured_ || FcInitReinitialize())
        << "fontconfig cannot read the test's configuration";
    VirtualDisplay::Options options;
    options.resources = "Xft.dpi:\t" + std::to_string(dpi) + "\n";
    display_ = std::make_unique<VirtualDisplay>(options);
    display_->setCurrent();
    ASSERT_TRUE(OpenLayerDisplay());
    ASSERT_EQ(Native().Dpi(), dpi);
    canvasFont_ = std::make_unique<CanvasFont>(Libraries(), dpi);
  }
  void TearDown() override {
    ResetLayer();
    display_.reset();
    if (reconfigured_) {
      unsetenv("FONTCONFIG_FILE");
      FcInitReinitialize();
    }
  }
  // The family and file of the font the X11 backend opened through Xft; empty for none.
  std::pair<std::string, std::string> XftFamilyAndFile() {
    const x11::UIFont &font = x11::TheUIFont();
    if (!font.xft)
      return {};
    FcChar8 *family = nullptr, *file = nullptr;
    FcPatternGetString(font.xft->pattern, FC_FAMILY, 0, &family);
    FcPatternGetString(font.xft->pattern, FC_FILE, 0, &file);
    return {family ? reinterpret_cast<char *>(family) : "",
            file ? reinterpret_cast<char *>(file) : ""};
  }

  std::unique_ptr<VirtualDisplay> display_;
  std::unique_ptr<CanvasFont> canvasFont_;
  bool reconfigured_ = false;
};

// The font set and the dots per inch of one comparison with the X11 backend.
struct Comparison {
  const char *name;
  FontSet fonts;
  int dpi;
};
void PrintTo(const Comparison &comparison, std::ostream *out) {
  *out << comparison.name;
}

class AgainstXft : public WithX11Backend, public ::testing::WithParamInterface<Comparison> {};

INSTANTIATE_TEST_SUITE_P(Fonts, AgainstXft,
                         ::testing::Values(Comparison{"system_96", FontSet::kSystem, 96},
                                           Comparison{"system_192", FontSet::kSystem, 192},
                                           Comparison{"no_dejavu_96", FontSet::kNoDejaVu, 96},
                                           Comparison{"no_dejavu_192", FontSet::kNoDejaVu, 192}),
                         [](const auto &info) { return std::string(info.param.name); });

// The canvas's font is the one the X11 backend opens through Xft at the same dots per inch
// (DejaVu Sans, or a URW sans-serif where DejaVu is missing), with the same widths and
// metrics to a pixel.
TEST_P(AgainstXft, WidthsAndMetricsAreXftsForTheSameFont) {
  ASSERT_NO_FATAL_FAILURE(Open(GetParam().dpi, GetParam().fonts));
  auto [family, file] = XftFamilyAndFile();
  ASSERT_FALSE(family.empty()) << "the X11 backend has no Xft font";
  ASSERT_TRUE(canvasFont_->HasGlyphs());
  EXPECT_EQ(canvasFont_->Family(), family);
  if (GetParam().fonts == FontSet::kSystem)
    EXPECT_EQ(family, "DejaVu Sans");
  else
    EXPECT_EQ(family.rfind("Nimbus Sans", 0), 0u) << family << " is not the URW sans-serif";
  std::optional<UIFontMatch> match = ChooseUIFont(*Libraries(), At(GetParam().dpi));
  ASSERT_TRUE(match);
  EXPECT_EQ(match->file, file);
  EXPECT_NEAR(match->pixelSize, 8.0 * GetParam().dpi / 72.0, 0.01);
  FcPatternDestroy(match->pattern);

  FontMetrics ours = canvasFont_->Metrics(), xft = Native().Font();
  EXPECT_NEAR(ours.ascent, xft.ascent, 1);
  EXPECT_NEAR(ours.descent, xft.descent, 1);
  for (const char *text : kTexts)
    EXPECT_NEAR(canvasFont_->TextWidth(text), Native().TextWidth(text), 1) << text;
  std::printf("%s: ascent %d (Xft %d), descent %d (Xft %d), \"File\" %d (Xft %d)\n", family.c_str(),
              ours.ascent, xft.ascent, ours.descent, xft.descent, canvasFont_->TextWidth("File"),
              Native().TextWidth("File"));
}

// The pixels of "File Edit" in black on white are those Xft has the X server draw with the
// same font on a pixmap, to a level or two of grey: the same glyphs at the same places.
TEST_P(AgainstXft, DrawsThePixelsXftDraws) {
  ASSERT_NO_FATAL_FAILURE(Open(GetParam().dpi, GetParam().fonts));
  XftFont *font = x11::TheUIFont().xft;
  ASSERT_NE(font, nullptr);
  ASSERT_TRUE(canvasFont_->HasGlyphs());
  const char text[] = "File Edit";
  FontMetrics metrics = canvasFont_->Metrics();
  int width = canvasFont_->TextWidth(text) + 8, height = metrics.ascent + metrics.descent + 8;
  int x = 4, baseline = 4 + metrics.ascent;

  Display *display = x11::State().display;
  int screen = DefaultScreen(display);
  Pixmap pixmap = XCreatePixmap(display, RootWindow(display, screen), width, height,
                                DefaultDepth(display, screen));
  GC gc = XCreateGC(display, pixmap, 0, nullptr);
  XSetForeground(display, gc, WhitePixel(display, screen));
  XFillRectangle(display, pixmap, gc, 0, 0, width, height);
  XftDraw *draw = XftDrawCreate(display, pixmap, DefaultVisual(display, screen),
                                DefaultColormap(display, screen));
  XRenderColor black = {0, 0, 0, 0xffff};
  XftColor colour;
  ASSERT_TRUE(XftColorAllocValue(display, DefaultVisual(display, screen),
                                 DefaultColormap(display, screen), &black, &colour));
  XftDrawStringUtf8(draw, &colour, font, x, baseline, reinterpret_cast<const FcChar8 *>(text),
                    static_cast<int>(sizeof text - 1));
  XImage *image = XGetImage(display, pixmap, 0, 0, width, height, AllPlanes, ZPixmap);
  ASSERT_NE(image, nullptr);

  auto canvas = Blank(width, height, Colour(255, 255, 255));
  canvas->Text(*canvasFont_, x, baseline, Colour(0, 0, 0), text, nullptr);
  support::Image xft;
  xft.width = width;
  xft.height = height;
  int worst = 0, inked = 0;
  for (int py = 0; py < height; ++py)
    for (int px = 0; px < width; ++px) {
      std::uint32_t theirs = static_cast<std::uint32_t>(XGetPixel(image, px, py)) & 0xffffff;
      std::uint32_t ours = canvas->At(px, py) & 0xffffff;
      xft.pixels.push_back(theirs);
      for (int shift : {0, 8, 16})
        worst = std::max(worst, std::abs(int(theirs >> shift & 0xff) - int(ours >> shift & 0xff)));
      inked += ours != 0xffffff;
    }
  XDestroyImage(image);
  XftColorFree(display, DefaultVisual(display, screen), DefaultColormap(display, screen), &colour);
  XftDrawDestroy(draw);
  XFreeGC(display, gc);
  XFreePixmap(display, pixmap);
  support::SavePng(xft, support::ArtifactDir() + "/xft.png");
  Save(*canvas, "canvas");
  EXPECT_GT(inked, 0);
  RecordProperty("worst", worst);
  EXPECT_LE(worst, 2) << "a pixel differs from Xft's by " << worst << " levels";
}

// Where fontconfig has no font the UI asks for, the choice is none, as the X11 backend then
// takes a core font: the canvas's font is the built-in one, with widths and metrics of a font
// of its size.
class WithoutAFont : public WithX11Backend, public ::testing::WithParamInterface<Comparison> {};

INSTANTIATE_TEST_SUITE_P(
    Fonts, WithoutAFont,
    ::testing::Values(Comparison{"symbol_font_only_96", FontSet::kSymbolOnly, 96},
                      Comparison{"symbol_font_only_192", FontSet::kSymbolOnly, 192},
                      Comparison{"no_fonts_96", FontSet::kNone, 96},
                      Comparison{"no_fonts_192", FontSet::kNone, 192}),
    [](const auto &info) { return std::string(info.param.name); });

// No choice, a core font on X11, and a canvas font of plausible size that draws the built-in
// glyphs: whole dots of one or more pixels, inside each character's advance and the metrics.
TEST_P(WithoutAFont, NothingIsChosenAndTheCanvasDrawsTheBuiltInFont) {
  int dpi = GetParam().dpi;
  ASSERT_NO_FATAL_FAILURE(Open(dpi, GetParam().fonts));
  EXPECT_FALSE(ChooseUIFont(*Libraries(), At(dpi))) << "a font that is not asked for was taken";
  EXPECT_EQ(x11::TheUIFont().xft, nullptr);
  EXPECT_NE(x11::TheUIFont().core, nullptr) << "the X11 backend has no core font either";

  EXPECT_FALSE(canvasFont_->HasGlyphs());
  EXPECT_EQ(canvasFont_->Family(), "");
  double em = 8.0 * dpi / 72.0;
  FontMetrics metrics = canvasFont_->Metrics();
  EXPECT_GE(metrics.ascent, em * 0.8);
  EXPECT_LE(metrics.ascent, em * 1.1);
  EXPECT_GE(metrics.descent, em * 0.15);
  EXPECT_LE(metrics.descent, em * 0.35);
  if (dpi == 96) { // the X11 backend's figures when it has no font at all
    EXPECT_EQ(metrics.ascent, 10);
    EXPECT_EQ(metrics.descent, 3);
    EXPECT_EQ(canvasFont_->TextWidth("File"), 4 * 6);
  }
  int perCharacter = canvasFont_->TextWidth("File") / 4;
  EXPECT_EQ(canvasFont_->TextWidth("File"), 4 * perCharacter);
  EXPECT_GE(perCharacter, em * 0.4);
  EXPECT_LE(perCharacter, em * 0.7);
  EXPECT_EQ(canvasFont_->TextWidth("Gr\xc3\xbc\xc3\x9f"
                                   "e"),
            5 * perCharacter)
      << "a width goes by characters, not bytes";

  int dot = dpi / 96;
  int baseline = 4 + metrics.ascent;
  auto canvas = Blank(100, 40, Colour(255, 255, 255));
  canvas->Text(*canvasFont_, 3, baseline, Colour(0, 0, 0), "File", nullptr);
  Save(*canvas, "built-in");
  // Each pixel is white or black, and the black ones lie inside the text's box.
  int black = 0;
  int columns[4] = {};
  for (int py = 0; py < 40; ++py)
    for (int px = 0; px < 100; ++px) {
      std::uint32_t pixel = canvas->At(px, py);
      ASSERT_TRUE(pixel == 0xffffffffu || pixel == 0xff000000u) << "a dot not whole";
      if (pixel == 0xffffffffu)
        continue;
      ++black;
      EXPECT_GE(px, 3);
      EXPECT_LT(px, 3 + 4 * perCharacter);
      EXPECT_GE(py, baseline - metrics.ascent);
      EXPECT_LT(py, baseline + metrics.descent);
      ++columns[std::min(3, (px - 3) / perCharacter)];
    }
  for (int letter = 0; letter < 4; ++letter)
    EXPECT_GT(columns[letter], 0) << "letter " << letter << " of \"File\" is blank";
  // F's stem: the cell's left column from its top, seven dots above the baseline.
  for (int py = baseline - 7 * dot; py < baseline; ++py)
    EXPECT_EQ(canvas->At(3, py), 0xff000000u) << "no stem of F at " << py;
  EXPECT_EQ(black % (dot * dot), 0);
  // A character outside ASCII is a box of the cell's size.
  auto other = Blank(20, 30, Colour(255, 255, 255));
  other->Text(*canvasFont_, 0, 20, Colour(0, 0, 0), "\xc3\xbc", nullptr);
  EXPECT_EQ(other->At(0, 20 - 7 * dot), 0xff000000u);
  EXPECT_EQ(other->At(5 * dot - 1, 20 - dot), 0xff000000u);
  EXPECT_EQ(other->At(2 * dot, 20 - 3 * dot), 0xffffffffu);
}

// A face that does not open sends the choice on to the next family: refused every time,
// there is no choice; refused once, the choice is the second family's match.
TEST(ChooseUIFont, TriesTheNextFamilyWhenAFaceDoesNotOpen) {
  ASSERT_NE(Libraries(), nullptr);
  std::vector<std::string> tried;
  UIFontRequest request;
  request.dpi = 96;
  request.open = [&](const UIFontMatch &match) {
    tried.push_back(match.family);
    return false;
  };
  EXPECT_FALSE(ChooseUIFont(*Libraries(), request));
  ASSERT_EQ(tried.size(), 2u) << "not one try for each of the two families";
  EXPECT_EQ(tried[0], "DejaVu Sans");

  int opened = 0;
  request.open = [&](const UIFontMatch &) { return ++opened == 2; };
  std::optional<UIFontMatch> second = ChooseUIFont(*Libraries(), request);
  ASSERT_TRUE(second);
  EXPECT_EQ(opened, 2) << "the sans-serif match is the second tried";
  EXPECT_EQ(second->family, tried[1]);
  FcPatternDestroy(second->pattern);
}

} // namespace
