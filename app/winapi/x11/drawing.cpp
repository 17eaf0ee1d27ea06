// Drawing on the layer's windows: colours as pixels, fills and text in the UI font (Xft),
// and that font, sized for the display's dots per inch.
#include "x11/x11.h"

#include <X11/Xresource.h>

#include <cstdlib>

namespace winapi::x11 {

void StartLoadingFontConfig(X11State &state) {
  if (!state.fontConfigLoader.joinable())
    state.fontConfigLoader = std::jthread([] { FcInit(); });
}

void WaitForFontConfig(X11State &state) {
  if (state.fontConfigLoader.joinable())
    state.fontConfigLoader.join();
}

// The dots per inch fonts are sized for: Xft.dpi, else 96.
static double FontDpi() {
  double dpi = 96.0;
  if (char *resources = XResourceManagerString(State().display)) {
    XrmInitialize();
    if (XrmDatabase database = XrmGetStringDatabase(resources)) {
      char *type = nullptr;
      XrmValue value;
      if (XrmGetResource(database, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr) {
        double parsed = std::atof(value.addr);
        if (parsed > 0)
          dpi = parsed;
      }
      XrmDestroyDatabase(database);
    }
  }
  return dpi;
}

XftFont *UIFont() {
  X11State &state = State();
  if (state.uiFontLoaded == 0) {
    WaitForFontConfig(state);
    // Blending a glyph's edges needs true colour; on a colormapped screen the shades it asks
    // for are not there, and the text comes out as dark boxes. There it is drawn unblended.
    int visualClass = DefaultVisual(state.display, state.screen)->c_class;
    Bool blend = visualClass == TrueColor || visualClass == DirectColor;
    state.uiFont =
        XftFontOpen(state.display, state.screen, XFT_FAMILY, XftTypeString, "DejaVu Sans", XFT_SIZE,
                    XftTypeDouble, 8.0, XFT_DPI, XftTypeDouble, FontDpi(), XFT_ANTIALIAS,
                    XftTypeBool, blend, XFT_RENDER, XftTypeBool, blend, nullptr);
    state.uiFontLoaded = state.uiFont ? 1 : -1;
  }
  return state.uiFont;
}

// The pixel value of a colour in a TrueColor visual, or the nearest cell.
unsigned long PixelFor(COLORREF color, Visual *visual, Colormap colormap) {
  unsigned r = color & 0xff, g = (color >> 8) & 0xff, b = (color >> 16) & 0xff;
  if (visual->c_class == TrueColor) {
    auto place = [](unsigned value, unsigned long mask) {
      int shift = __builtin_ctzl(mask);
      unsigned long max = mask >> shift;
      return ((value * max + 127) / 255) << shift;
    };
    return place(r, visual->red_mask) | place(g, visual->green_mask) | place(b, visual->blue_mask);
  }
  XColor cell{};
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
  return {native.frame, DefaultVisual(state.display, state.screen),
          DefaultColormap(state.display, state.screen), DefaultGC(state.display, state.screen)};
}

// The rectangles of a region as X has them.
static std::vector<XRectangle> Rectangles(const Region &region) {
  std::vector<XRectangle> rectangles;
  for (const RECT &r : region.Rects())
    rectangles.push_back({static_cast<short>(r.left), static_cast<short>(r.top),
                          static_cast<unsigned short>(r.right - r.left),
                          static_cast<unsigned short>(r.bottom - r.top)});
  return rectangles;
}

void X11Backend::Fill(HWND window, Part part, const RECT &rect, COLORREF color,
                      const Region *clip) {
  Target target = TargetOf(window, part);
  if (!target.drawable)
    return;
  XSetForeground(state.display, target.gc, PixelFor(color, target.visual, target.colormap));
  if (clip) {
    auto rectangles = Rectangles(*clip);
    XSetClipRectangles(state.display, target.gc, 0, 0, rectangles.data(),
                       static_cast<int>(rectangles.size()), Unsorted);
  }
  XFillRectangle(state.display, target.drawable, target.gc, rect.left, rect.top,
                 static_cast<unsigned>(std::max(0L, static_cast<long>(rect.right - rect.left))),
                 static_cast<unsigned>(std::max(0L, static_cast<long>(rect.bottom - rect.top))));
  if (clip)
    XSetClipMask(state.display, target.gc, None);
}

void X11Backend::Text(HWND window, Part part, int x, int baseline, COLORREF color,
                      const std::string &text, const Region *clip) {
  XftFont *font = UIFont();
  Target target = TargetOf(window, part);
  if (!font || !target.drawable)
    return;
  XftDraw *draw = XftDrawCreate(state.display, target.drawable, target.visual, target.colormap);
  if (!draw)
    return;
  if (clip) {
    auto rectangles = Rectangles(*clip);
    XftDrawSetClipRectangles(draw, 0, 0, rectangles.data(), static_cast<int>(rectangles.size()));
  }
  XRenderColor render;
  render.red = static_cast<unsigned short>((color & 0xff) * 257);
  render.green = static_cast<unsigned short>(((color >> 8) & 0xff) * 257);
  render.blue = static_cast<unsigned short>(((color >> 16) & 0xff) * 257);
  render.alpha = 0xffff;
  XftColor xftColor;
  if (XftColorAllocValue(state.display, target.visual, target.colormap, &render, &xftColor)) {
    XftDrawStringUtf8(draw, &xftColor, font, x, baseline,
                      reinterpret_cast<const FcChar8 *>(text.data()),
                      static_cast<int>(text.size()));
    XftColorFree(state.display, target.visual, target.colormap, &xftColor);
  }
  XftDrawDestroy(draw);
}

int X11Backend::TextWidth(const std::string &text) {
  XftFont *font = UIFont();
  if (!font)
    return static_cast<int>(text.size()) * 6;
  XGlyphInfo extents;
  XftTextExtentsUtf8(state.display, font, reinterpret_cast<const FcChar8 *>(text.data()),
                     static_cast<int>(text.size()), &extents);
  return extents.xOff;
}

FontMetrics X11Backend::Font() {
  XftFont *font = UIFont();
  return font ? FontMetrics{font->ascent, font->descent} : FontMetrics{10, 3};
}

} // namespace winapi::x11
