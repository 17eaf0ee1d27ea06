// A cursor's picture, and a cursor theme's arrow as libXcursor loads it: what the tests of the
// pointer's shape compare the screen with.
#pragma once

#include <X11/Xcursor/Xcursor.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace cursors {

// Its size, hotspot and premultiplied ARGB pixels.
struct Shape {
  int width = 0, height = 0, xhot = 0, yhot = 0;
  std::vector<std::uint32_t> pixels;
  bool operator==(const Shape &) const = default;
};

inline std::ostream &operator<<(std::ostream &out, const Shape &shape) {
  return out << shape.width << "x" << shape.height << " hotspot " << shape.xhot << ","
             << shape.yhot;
}

// The theme's arrow at that size; empty when the theme has none.
inline Shape ThemeArrow(const std::string &theme, int size) {
  Shape shape;
  XcursorImage *image = XcursorLibraryLoadImage("left_ptr", theme.c_str(), size);
  if (!image)
    return shape;
  shape = {static_cast<int>(image->width), static_cast<int>(image->height),
           static_cast<int>(image->xhot), static_cast<int>(image->yhot),
           std::vector<std::uint32_t>(image->pixels, image->pixels + image->width * image->height)};
  XcursorImageDestroy(image);
  return shape;
}

} // namespace cursors
