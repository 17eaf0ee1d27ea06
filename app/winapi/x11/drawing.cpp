// Drawing on the layer's windows: colours as pixels, fills, and text in the UI font.
#include "x11/x11.h"

namespace winapi::x11 {

// The pixel value of a colour in a TrueColor visual, or the nearest cell.
unsigned long PixelFor(COLORREF color, Visual *visual, Colormap colormap) {
  // A COLORREF keeps red in its lowest byte, so 0x0000ff is pure red and 0xff0000 pure blue.
  unsigned r = color & 0xff, g = (color >> 8) & 0xff, b = (color >> 16) & 0xff;
  if (visual->c_class == TrueColor) {
    auto place = [](unsigned value, unsigned long mask) {
      // The mask must not be zero: counting the trailing zeros of 0 is undefined.
      int shift = __builtin_ctzl(mask);
      unsigned long max = mask >> shift;
      // Scales 0..255 to the channel's own range, rounding to nearest. With mask 0xf800 the shift
      // is 11 and max is 31, so 128 gives (3968 + 127) / 255 = 16, placed as 0x8000.
      return ((value * max + 127) / 255) << shift;
    };
    return place(r, visual->red_mask) | place(g, visual->green_mask) | place(b, visual->blue_mask);
  }
  XColor cell{};
  // Multiplying by 257 repeats the byte in both halves of X's 16-bit channel: 0x80 becomes 0x8080,
  // and 0xff reaches the full 0xffff.
  cell.red = static_cast<unsigned short>(r * 257);
  cell.green = static_cast<unsigned short>(g * 257);
  cell.blue = static_cast<unsigned short>(b * 257);
  XAllocColor(State().display, colormap, &cell);
  return cell.pixel;
}

// The X window and the visual a part of a window is drawn on.
struct Target {
  Drawable drawable;
  Visual *visual;
  Colormap colormap;
  GC gc;
};
static Target TargetOf(HWND window, Part part) {
  X11State &state = State();
  X11Window &native = Of(window);
  if (part == Part::kClient)
    return {native.client, native.visual, native.colormap, native.gc};
  // The frame is drawn with the screen's default GC, which is shared, so whatever clip a drawing
  // call sets on it must be taken off again.
  return {native.frame, DefaultVisual(state.display, state.screen),
          DefaultColormap(state.display, state.screen), DefaultGC(state.display, state.screen)};
}

// The rectangles of a region as X has them.
static std::vector<XRectangle> Rectangles(const Region &region) {
  std::vector<XRectangle> rectangles;
  // X wants a position and a size where RECT has edges: left 10, right 30 becomes x 10, width 20.
  for (const RECT &r : region.Rects())
    rectangles.push_back({static_cast<short>(r.left), static_cast<short>(r.top),
                          static_cast<unsigned short>(r.right - r.left),
                          static_cast<unsigned short>(r.bottom - r.top)});
  return rectangles;
}

void X11Backend::Fill(HWND window, Part part, const RECT &rect, COLORREF color,
                      const Region *clip) {
  Target target = TargetOf(window, part);
  // OnDestroyed zeroes the ids of X windows that are gone; drawing on them is dropped here.
  if (!target.drawable)
    return;
  XSetForeground(state.display, target.gc, PixelFor(color, target.visual, target.colormap));
  // A null clip means no clipping, while an empty region yields no rectangles and so lets nothing
  // through.
  if (clip) {
    auto rectangles = Rectangles(*clip);
    XSetClipRectangles(state.display, target.gc, 0, 0, rectangles.data(),
                       static_cast<int>(rectangles.size()), Unsorted);
  }
  // An inverted rectangle is clamped to size 0; a width of -6 cast to unsigned would be enormous.
  XFillRectangle(state.display, target.drawable, target.gc, rect.left, rect.top,
                 static_cast<unsigned>(std::max(0L, static_cast<long>(rect.right - rect.left))),
                 static_cast<unsigned>(std::max(0L, static_cast<long>(rect.bottom - rect.top))));
  // The clip stays in the GC between calls and would cut off the next unclipped drawing.
  if (clip)
    XSetClipMask(state.display, target.gc, None);
}

// Text in an Xft font, blended where the visual allows.
static void XftText(const Target &target, XftFont *font, int x, int baseline, COLORREF color,
                    const std::string &text, const Region *clip) {
  Display *display = State().display;
  const XftFunctions &xft = *Xft(); // loaded, since the font was opened through it
  XftDraw *draw = xft.XftDrawCreate(display, target.drawable, target.visual, target.colormap);
  if (!draw)
    return;
  // This clip belongs to the XftDraw made for this call and goes with it, so it needs no reset as
  // a GC's does.
  if (clip) {
    auto rectangles = Rectangles(*clip);
    xft.XftDrawSetClipRectangles(draw, 0, 0, rectangles.data(),
                                 static_cast<int>(rectangles.size()));
  }
  XRenderColor render;
  render.red = static_cast<unsigned short>((color & 0xff) * 257);
  render.green = static_cast<unsigned short>(((color >> 8) & 0xff) * 257);
  render.blue = static_cast<unsigned short>(((color >> 16) & 0xff) * 257);
  render.alpha = 0xffff;
  XftColor xftColor;
  if (xft.XftColorAllocValue(display, target.visual, target.colormap, &render, &xftColor)) {
    // The length counts UTF-8 bytes, not characters.
    xft.XftDrawStringUtf8(draw, &xftColor, font, x, baseline,
                          reinterpret_cast<const FcChar8 *>(text.data()),
                          static_cast<int>(text.size()));
    xft.XftColorFree(display, target.visual, target.colormap, &xftColor);
  }
  xft.XftDrawDestroy(draw);
}

// Text in a core X font, as Latin-1.
static void CoreText(const Target &target, XFontStruct *font, int x, int baseline, COLORREF color,
                     const std::string &text, const Region *clip) {
  Display *display = State().display;
  XSetForeground(display, target.gc, PixelFor(color, target.visual, target.colormap));
  XSetFont(display, target.gc, font->fid);
  if (clip) {
    auto rectangles = Rectangles(*clip);
    XSetClipRectangles(display, target.gc, 0, 0, rectangles.data(),
                       static_cast<int>(rectangles.size()), Unsorted);
  }
  // The font is drawn one byte per character: "é" shrinks from two bytes to 0xe9, and what Latin-1
  // lacks becomes "?". TextWidth measures the same converted string, so widths agree with what is
  // drawn.
  std::string latin1 = Latin1(text);
  XDrawString(display, target.drawable, target.gc, x, baseline, latin1.data(),
              static_cast<int>(latin1.size()));
  if (clip)
    XSetClipMask(display, target.gc, None);
}

void X11Backend::Text(HWND window, Part part, int x, int baseline, COLORREF color,
                      const std::string &text, const Region *clip) {
  const UIFont &font = TheUIFont();
  Target target = TargetOf(window, part);
  if (!target.drawable)
    return;
  // TheUIFont tries a core font only when Xft gave none. With neither, no text is drawn, though
  // TextWidth and Font still return fixed estimates for layout.
  if (font.xft)
    XftText(target, font.xft, x, baseline, color, text, clip);
  else if (font.core)
    CoreText(target, font.core, x, baseline, color, text, clip);
}

} // namespace winapi::x11
