// The UI font of menus and message boxes: DejaVu Sans at 8 points through Xft, else the
// desktop's sans-serif, else a core X font every server has; and the dots per inch it is
// sized for.
#include "x11/x11.h"

#include <X11/Xresource.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace winapi::x11 {

// The core font every X server has.
constexpr char kCoreFallback[] = "fixed";

double ReadDpi(Display *display) {
  double dpi = 96.0;
  if (char *resources = XResourceManagerString(display)) {
    XrmInitialize();
    if (XrmDatabase database = XrmGetStringDatabase(resources)) {
      char *type = nullptr;
      XrmValue value;
      if (XrmGetResource(database, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr) {
        double parsed = std::atof(value.addr);
        if (parsed > 0 && parsed <= 1000) // beyond that, a mistake
          dpi = parsed;
      }
      XrmDestroyDatabase(database);
    }
  }
  return dpi;
}

// The UI font of the layer's choice, opened through Xft; null when there is none.
static XftFont *OpenXftFont(X11State &state, const XftFunctions &xft, const FontLibraries &fc) {
  // Blending a glyph's edges needs true colour; on a colormapped screen the shades it asks
  // for are not there, and the text comes out as dark boxes. There it is drawn unblended.
  int visualClass = DefaultVisual(state.display, state.screen)->c_class;
  FcBool blend = visualClass == TrueColor || visualClass == DirectColor;
  XftFont *font = nullptr;
  UIFontRequest request;
  request.dpi = state.dpi;
  request.antialias = blend;
  request.addProperties = [&](FcPattern *pattern) {
    fc.FcPatternAddBool(pattern, XFT_RENDER, blend);
  };
  request.fillDefaults = [&](FcPattern *pattern) {
    xft.XftDefaultSubstitute(state.display, state.screen, pattern);
  };
  request.open = [&](const UIFontMatch &match) {
    font = xft.XftFontOpenPattern(state.display, match.pattern); // takes it when it opens
    return font != nullptr;
  };
  ChooseUIFont(fc, request);
  return font;
}

// The core font nearest the UI size among the server's fixed fonts, else "fixed".
static XFontStruct *OpenCoreFont(X11State &state, double dpi) {
  double wanted = kUIFontPoints * dpi / 72.0;
  int count = 0;
  char **names =
      XListFonts(state.display, "-misc-fixed-medium-r-*--*-*-*-*-c-*-iso8859-1", 200, &count);
  std::string best;
  double bestDistance = 1e9;
  for (int i = 0; i < count; ++i) {
    // The pixel size is the seventh field: -foundry-family-weight-slant-width-style-PIXELS-.
    const char *field = names[i];
    for (int dashes = 0; field && dashes < 7; ++dashes)
      field = std::strchr(field, '-') ? std::strchr(field, '-') + 1 : nullptr;
    int pixels = field ? std::atoi(field) : 0;
    if (pixels > 0 && std::fabs(pixels - wanted) < bestDistance) {
      bestDistance = std::fabs(pixels - wanted);
      best = names[i];
    }
  }
  if (names)
    XFreeFontNames(names);
  XFontStruct *font = best.empty() ? nullptr : XLoadQueryFont(state.display, best.c_str());
  return font ? font : XLoadQueryFont(state.display, kCoreFallback);
}

// Chooses the UI font the first time: the layer's choice through Xft, else a core font.
const UIFont &TheUIFont() {
  X11State &state = State();
  if (!state.uiFontChosen) {
    state.uiFontChosen = true;
    if (const XftFunctions *xft = Xft())
      state.uiFont.xft = OpenXftFont(state, *xft, *state.fontLoader.Libraries());
    if (!state.uiFont.xft)
      state.uiFont.core = OpenCoreFont(state, state.dpi);
  }
  return state.uiFont;
}

// Closes whichever UI font was opened.
void CloseUIFont(X11State &state) {
  if (state.uiFont.xft)
    state.xft->XftFontClose(state.display, state.uiFont.xft);
  if (state.uiFont.core)
    XFreeFont(state.display, state.uiFont.core);
  state.uiFont = {};
}

std::string Latin1(const std::string &utf8) {
  std::string text;
  for (size_t i = 0; i < utf8.size();) {
    auto lead = static_cast<unsigned char>(utf8[i]);
    size_t length = (lead & 0xe0) == 0xc0   ? 2
                    : (lead & 0xf0) == 0xe0 ? 3
                    : (lead & 0xf8) == 0xf0 ? 4
                                            : 1;
    unsigned code = lead < 0x80 ? lead : 0x100;
    if (length == 2 && i + 1 < utf8.size())
      code = ((lead & 0x1fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3fu);
    text += code <= 0xff ? static_cast<char>(code) : '?';
    i += std::min(length, utf8.size() - i);
  }
  return text;
}

int X11Backend::Dpi() {
  return static_cast<int>(std::lround(state.dpi));
}

int X11Backend::TextWidth(const std::string &text) {
  const UIFont &font = TheUIFont();
  if (font.xft) {
    XGlyphInfo extents;
    Xft()->XftTextExtentsUtf8(state.display, font.xft,
                              reinterpret_cast<const FcChar8 *>(text.data()),
                              static_cast<int>(text.size()), &extents);
    return extents.xOff;
  }
  if (font.core) {
    std::string latin1 = Latin1(text);
    return XTextWidth(font.core, latin1.data(), static_cast<int>(latin1.size()));
  }
  return static_cast<int>(text.size()) * 6;
}

FontMetrics X11Backend::Font() {
  const UIFont &font = TheUIFont();
  if (font.xft)
    return {font.xft->ascent, font.xft->descent};
  if (font.core)
    return {font.core->ascent, font.core->descent};
  return {10, 3};
}

} // namespace winapi::x11
