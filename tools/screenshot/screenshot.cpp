// screenshot: writes what the X display shows of a window (or the whole screen) as a PNG, on
// screens of any depth and visual class, colormapped ones included.
#include "support.h"

#include <cstdio>
#include <cstdlib>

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
  int screen = DefaultScreen(display);
  support::Rect area{0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)};
  if (argc == 3) {
    Window window = static_cast<Window>(std::strtoul(argv[2], nullptr, 0));
    XWindowAttributes attributes;
    if (!window || !XGetWindowAttributes(display, window, &attributes)) {
      std::fprintf(stderr, "screenshot: no such window\n");
      return 3;
    }
    area = support::RootGeometry(display, window);
  }
  support::Image image = support::CaptureScreen(display, area);
  XCloseDisplay(display);
  if (image.pixels.empty()) {
    std::fprintf(stderr, "screenshot: the screen could not be read\n");
    return 1;
  }
  if (!support::SavePng(image, argv[1])) {
    std::fprintf(stderr, "screenshot: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
