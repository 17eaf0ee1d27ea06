// Drawing in memory, for a windowing system that shows buffers of pixels the program fills
// (Wayland's shared-memory buffers): fills and text in the UI font, drawn as the X11 backend
// has the X server draw them. Nothing here knows a windowing system.
#pragma once

#include "backend.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace winapi {

class Region;
struct FontLibraries;
struct Glyph;

// The UI font as FreeType draws it at one number of dots per inch (192 for a Wayland output
// at scale 2), chosen as every backend chooses it (fonts.h). Its widths and metrics are those
// Xft gives for the same font at the same dots per inch. Without the font libraries, or
// without a font fontconfig may give, it draws a small font built in, with the widths and
// metrics of a font of its size. It keeps the glyphs it has drawn, so one thread at a time
// uses it.
class CanvasFont {
public:
  // The UI font through the libraries loaded (null when they could not be).
  CanvasFont(const FontLibraries *libraries, double dpi);
  ~CanvasFont();
  CanvasFont(const CanvasFont &) = delete;
  CanvasFont &operator=(const CanvasFont &) = delete;

  bool HasGlyphs() const { return face_ != nullptr; }   // false for the built-in font
  const std::string &Family() const { return family_; } // empty for that one
  double Dpi() const { return dpi_; }
  int TextWidth(std::string_view utf8) const; // the advance of the whole text, in pixels
  FontMetrics Metrics() const { return metrics_; }

private:
  friend class Canvas;
  struct Face;
  struct BuiltIn;
  const Glyph &GlyphFor(char32_t character) const;
  std::unique_ptr<Face> face_;
  std::unique_ptr<BuiltIn> builtIn_; // without a face
  std::string family_;
  double dpi_;
  FontMetrics metrics_{};
};

// The pixel of an opaque colour: 0xAARRGGBB with alpha 0xff.
constexpr std::uint32_t CanvasPixel(COLORREF color) {
  return 0xff000000u | (color & 0xffu) << 16 | (color & 0xff00u) | (color >> 16 & 0xffu);
}

// A picture of 32-bit pixels, 0xAARRGGBB in native-endian words with premultiplied alpha: the
// layout of wl_shm's ARGB8888 and XRGB8888 (which ignores the alpha). Rows are stride bytes
// apart, the first at the top. It draws on memory of its own or on memory it is given (a
// mapped shared-memory pool), which must outlive it.
class Canvas {
public:
  Canvas(int width, int height); // its own memory, all transparent black
  // Memory given: height rows of stride bytes (a multiple of 4, width pixels at least).
  Canvas(void *pixels, int width, int height, int stride);
  Canvas(const Canvas &) = delete;
  Canvas &operator=(const Canvas &) = delete;

  int Width() const { return width_; }
  int Height() const { return height_; }
  int Stride() const { return stride_; }
  void *Pixels() { return pixels_; }
  std::uint32_t At(int x, int y) const; // the pixel at a point inside it

  // Fills a rectangle opaquely with a colour, within a region (null: anywhere).
  void Fill(const RECT &rect, COLORREF color, const Region *clip);
  // Text in a font with its baseline's left end at a point, its grey-scale coverage blended
  // over what is there, within a region (null: anywhere).
  void Text(const CanvasFont &font, int x, int baseline, COLORREF color, std::string_view utf8,
            const Region *clip);

private:
  // The first pixel of a row.
  std::uint32_t *Row(int y) {
    return reinterpret_cast<std::uint32_t *>(static_cast<unsigned char *>(pixels_) + y * stride_);
  }
  // The rectangles drawing may touch: the region's within the canvas, or all of it.
  std::vector<RECT> Visible(const Region *clip) const;

  std::vector<std::uint32_t> own_;
  void *pixels_;
  int width_, height_, stride_;
};

} // namespace winapi
