// screenshot: writes what the X display shows of a window (or the whole screen) as a PNG.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Scales a channel read through its mask to 0..255.
unsigned Channel(unsigned long pixel, unsigned long mask) {
  if (!mask)
    return 0;
  int shift = __builtin_ctzl(mask);
  unsigned long max = mask >> shift;
  return static_cast<unsigned>(((pixel & mask) >> shift) * 255 / max);
}

// Writes RGB rows as a PNG file; false when the file cannot be written.
bool WritePng(const char *path, int width, int height, const std::vector<unsigned char> &rgb) {
  FILE *file = std::fopen(path, "wb");
  if (!file)
    return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool ok = png && info && !setjmp(png_jmpbuf(png));
  if (ok) {
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y)
      png_write_row(png, const_cast<unsigned char *>(&rgb[static_cast<size_t>(y) * width * 3]));
    png_write_end(png, nullptr);
  }
  png_destroy_write_struct(&png, &info);
  return std::fclose(file) == 0 && ok;
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: screenshot FILE.png [WINDOW-ID]\n");
    return 2;
  }
  Display *display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "screenshot: cannot open the X display\n");
    return 7;
  }
  Window root = DefaultRootWindow(display);
  int x = 0, y = 0;
  unsigned width = DisplayWidth(display, DefaultScreen(display));
  unsigned height = DisplayHeight(display, DefaultScreen(display));
  if (argc == 3) {
    Window window = static_cast<Window>(std::strtoul(argv[2], nullptr, 0));
    XWindowAttributes attributes;
    Window child;
    if (!window || !XGetWindowAttributes(display, window, &attributes)) {
      std::fprintf(stderr, "screenshot: no such window\n");
      return 3;
    }
    XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child);
    width = attributes.width;
    height = attributes.height;
  }
  XImage *image = XGetImage(display, root, x, y, width, height, AllPlanes, ZPixmap);
  if (!image) {
    std::fprintf(stderr, "screenshot: the screen could not be read\n");
    return 1;
  }
  std::vector<unsigned char> rgb(static_cast<size_t>(width) * height * 3);
  for (unsigned row = 0; row < height; ++row)
    for (unsigned column = 0; column < width; ++column) {
      unsigned long pixel = XGetPixel(image, static_cast<int>(column), static_cast<int>(row));
      unsigned char *out = &rgb[(static_cast<size_t>(row) * width + column) * 3];
      out[0] = static_cast<unsigned char>(Channel(pixel, image->red_mask));
      out[1] = static_cast<unsigned char>(Channel(pixel, image->green_mask));
      out[2] = static_cast<unsigned char>(Channel(pixel, image->blue_mask));
    }
  XDestroyImage(image);
  XCloseDisplay(display);
  if (!WritePng(argv[1], static_cast<int>(width), static_cast<int>(height), rgb)) {
    std::fprintf(stderr, "screenshot: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
