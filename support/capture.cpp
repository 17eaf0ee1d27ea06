// Screenshots read back from the X server, and PNG files written and read.
#include "support.h"
#include "internal.h"

#include <X11/Xutil.h>
#include <png.h>

#include <algorithm>
#include <bit>

namespace support {

namespace {

// One colour channel of a TrueColor visual: where it sits and how wide it is.
struct Channel {
  int shift = 0;
  int bits = 0;
  // A zero mask leaves both fields at 0, which value() turns into black. Mask 0xF800 gives shift
  // 11 and bits 5.
  explicit Channel(unsigned long mask) {
    if (mask) {
      shift = std::countr_zero(mask);
      bits = std::popcount(mask);
    }
  }
  // The channel of a pixel widened or narrowed to 8 bits.
  std::uint32_t value(unsigned long pixel) const {
    if (!bits)
      return 0;
    unsigned long raw = (pixel >> shift) & ((1UL << bits) - 1);
    // Wide channels drop their low bits: a 10-bit 1023 becomes 1023 >> 2 = 255.
    if (bits >= 8)
      return static_cast<std::uint32_t>(raw >> (bits - 8));
    // Narrow channels are scaled, not shifted, so that full intensity reaches 255: with 5 bits, 31
    // gives 255 and 16 gives 131, rounded down.
    return static_cast<std::uint32_t>(raw * 255 / ((1UL << bits) - 1));
  }
};

} // namespace

// The picture covers only the part of the area on the screen, so its pixel (0, 0) is the clipped
// corner, not always the area's own. With nothing on the screen, or a failed read, it is 0x0
// without pixels.
Image CaptureScreen(Display *display, const Rect &area) {
  Image image;
  int screen = DefaultScreen(display);
  // An area at x = -10 that is 50 wide gives left 0 and right 40. XGetImage on the root refuses
  // rectangles reaching outside it, hence the clipping first.
  int left = std::max(area.x, 0), top = std::max(area.y, 0);
  int right = std::min(area.x + area.width, DisplayWidth(display, screen));
  int bottom = std::min(area.y + area.height, DisplayHeight(display, screen));
  if (right <= left || bottom <= top)
    return image;
  // Set before the request, because Xlib's default handler ends the process on an X error.
  internal::ErrorTrap trap(display);
  XImage *shot = XGetImage(display, RootWindow(display, screen), left, top, right - left,
                           bottom - top, AllPlanes, ZPixmap);
  if (!shot || trap.failed()) {
    if (shot)
      XDestroyImage(shot);
    return image;
  }
  image.width = right - left;
  image.height = bottom - top;
  image.pixels.resize(static_cast<size_t>(image.width) * image.height);
  Visual *visual = DefaultVisual(display, screen);
  if (visual->c_class == TrueColor || visual->c_class == DirectColor) {
    Channel red(shot->red_mask ? shot->red_mask : visual->red_mask);
    Channel green(shot->green_mask ? shot->green_mask : visual->green_mask);
    Channel blue(shot->blue_mask ? shot->blue_mask : visual->blue_mask);
    for (int y = 0; y < image.height; ++y)
      for (int x = 0; x < image.width; ++x) {
        unsigned long pixel = XGetPixel(shot, x, y);
        // Packed as 0xRRGGBB with the top byte zero, the form LoadPng also gives and the colour
        // searches compare with.
        image.pixels[y * image.width + x] =
            red.value(pixel) << 16 | green.value(pixel) << 8 | blue.value(pixel);
      }
  } else {
    // A colormapped screen: the server says what each pixel value shows.
    std::map<unsigned long, std::uint32_t> colours;
    // The map gathers each distinct pixel value once, so one query answers for the whole picture.
    // The zeros are placeholders until the reply is in.
    for (int y = 0; y < image.height; ++y)
      for (int x = 0; x < image.width; ++x)
        colours[XGetPixel(shot, x, y)] = 0;
    std::vector<XColor> query;
    for (const auto &entry : colours)
      query.push_back(XColor{entry.first, 0, 0, 0, 0, 0});
    XQueryColors(display, DefaultColormap(display, screen), query.data(),
                 static_cast<int>(query.size()));
    // XColor channels have 16 bits; the high byte is kept, so 0xFFFF becomes 0xFF.
    for (const XColor &colour : query)
      colours[colour.pixel] = (colour.red >> 8) << 16 | (colour.green >> 8) << 8 | colour.blue >> 8;
    for (int y = 0; y < image.height; ++y)
      for (int x = 0; x < image.width; ++x)
        image.pixels[y * image.width + x] = colours[XGetPixel(shot, x, y)];
  }
  XDestroyImage(shot);
  return image;
}

int CountPixels(const Image &image, std::uint32_t colour) {
  return static_cast<int>(std::count(image.pixels.begin(), image.pixels.end(), colour));
}

// One stray pixel of the colour stretches this box; DenseBox is the variant that ignores strays.
Rect ColourBox(const Image &image, std::uint32_t colour) {
  // The limits start inside out, so the first match sets all four; right stays at -1 when there is
  // none.
  int left = image.width, right = -1, top = image.height, bottom = -1;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x)
      if (image.at(x, y) == colour) {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
  if (right < 0)
    return {0, 0, 0, 0};
  // Both edges are inclusive: matches from x = 3 to x = 7 are 5 wide.
  return {left, top, right - left + 1, bottom - top + 1};
}

std::pair<int, int> ColourExtent(const Image &image, std::uint32_t colour) {
  Rect box = ColourBox(image, colour);
  return {box.width, box.height};
}

// Reads the screen where the window lies, so other windows covering it are in the picture and
// parts off the screen are cut away.
Image CaptureWindow(Display *display, Window window) {
  return CaptureScreen(display, RootGeometry(display, window));
}

bool SavePng(const Image &image, const std::string &path) {
  if (image.width <= 0 || image.height <= 0)
    return false;
  std::vector<png_byte> rgb;
  rgb.reserve(image.pixels.size() * 3);
  for (std::uint32_t pixel : image.pixels) {
    rgb.push_back(static_cast<png_byte>(pixel >> 16));
    rgb.push_back(static_cast<png_byte>(pixel >> 8));
    rgb.push_back(static_cast<png_byte>(pixel));
  }
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_RGB;
  // The row stride of 0 tells libpng that the rows follow each other without padding, as rgb holds
  // them.
  bool written = png_image_write_to_file(&png, path.c_str(), 0, rgb.data(), 0, nullptr) != 0;
  png_image_free(&png);
  return written;
}

Image LoadPng(const std::string &path) {
  Image image;
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str()))
    return image;
  // Must come after the header is read, which sets the file's own format, and before
  // PNG_IMAGE_SIZE, which depends on it.
  png.format = PNG_FORMAT_RGB;
  std::vector<png_byte> rgb(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, rgb.data(), 0, nullptr)) {
    png_image_free(&png);
    return image;
  }
  // The size is set only once the pixels are decoded, so a failed read leaves a 0x0 image that
  // callers can recognise.
  image.width = static_cast<int>(png.width);
  image.height = static_cast<int>(png.height);
  image.pixels.resize(static_cast<size_t>(image.width) * image.height);
  for (size_t i = 0; i < image.pixels.size(); ++i)
    image.pixels[i] =
        std::uint32_t(rgb[3 * i]) << 16 | std::uint32_t(rgb[3 * i + 1]) << 8 | rgb[3 * i + 2];
  return image;
}

// Counts the colour per row and per column, then bounds the rows with at least perRow matches and
// the columns with at least perColumn. A solid 10x8 block gives rows of 10 and columns of 8, while
// a lone pixel elsewhere adds only 1 to each. The box may still contain other colours.
Rect DenseBox(const Image &image, std::uint32_t colour, int perRow, int perColumn) {
  std::vector<int> rows(image.height), columns(image.width);
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x)
      if (image.at(x, y) == colour) {
        ++rows[y];
        ++columns[x];
      }
  // The first and last of the counts at least so high.
  auto span = [](const std::vector<int> &counts, int many) {
    // Gaps do not split the span: counts 0, 6, 6, 1, 7 with many = 5 give first 1 and last 4.
    int first = -1, last = -1;
    for (int i = 0; i < static_cast<int>(counts.size()); ++i)
      if (counts[i] >= many) {
        first = first < 0 ? i : first;
        last = i;
      }
    return std::make_pair(first, last);
  };
  auto [top, bottom] = span(rows, perRow);
  auto [left, right] = span(columns, perColumn);
  return top < 0 || left < 0 ? Rect{0, 0, 0, 0}
                             : Rect{left, top, right - left + 1, bottom - top + 1};
}

// Captures the whole screen until the rows and columns with many pixels of the colour bound a
// box filled with it, the same in two captures running.
std::optional<Rect> WaitForColourBox(VirtualDisplay &display, std::uint32_t colour, int minWidth,
                                     int minHeight, std::chrono::milliseconds timeout) {
  const VirtualDisplay::Options &options = display.options();
  std::optional<Rect> found, previous;
  WaitUntil(
      [&] {
        // The size is in output pixels; on a scaled sway it exceeds the layout, and capture()
        // clips it to the whole screen.
        Image screen = display.capture({0, 0, options.outputs * options.width, options.height});
        // A row must hold minWidth matches and a column minHeight, so the minimum sizes serve as
        // the density limits too.
        Rect dense = DenseBox(screen, colour, minWidth, minHeight);
        std::optional<Rect> box;
        if (dense.height >= minHeight && dense.width >= minWidth) {
          box = dense;
          // A single pixel of another colour rejects the box and ends both loops, so a
          // half-painted or partly covered area does not count.
          for (int y = dense.y; y < dense.y + dense.height && box; ++y)
            for (int x = dense.x; x < dense.x + dense.width && box; ++x)
              if (screen.at(x, y) != colour)
                box.reset();
        }
        bool same = box && previous && box->x == previous->x && box->y == previous->y &&
                    box->width == previous->width && box->height == previous->height;
        // Stored even when empty, so a rejected capture breaks the run and two equal ones are
        // needed again.
        previous = box;
        if (same)
          found = box;
        return same;
      },
      timeout);
  // Still empty after a timeout, since it is set only when two captures agree.
  return found;
}

} // namespace support
