// Pixel formats: the display's GLX framebuffer configurations, numbered as
// DescribePixelFormat counts them; ChoosePixelFormat, SetPixelFormat, SwapBuffers.
#include "layer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

bool GLAvailable() {
  if (layer.glState == 0) {
    int errorBase, eventBase, major = 0, minor = 0;
    bool present = layer.display && glXQueryExtension(layer.display, &errorBase, &eventBase) &&
                   glXQueryVersion(layer.display, &major, &minor) && (major > 1 || minor >= 3);
    layer.glState = present ? 1 : -1;
  }
  return layer.glState == 1;
}

// The position of a channel's lowest bit in a visual's mask.
static BYTE Shift(unsigned long mask) {
  return mask ? static_cast<BYTE>(__builtin_ctzl(mask)) : 0;
}

// Describes one framebuffer configuration, or says it is not a window RGBA format.
static bool ReadFormat(GLXFBConfig config, PixelFormat *format) {
  Display *display = layer.display;
  auto get = [&](int attribute) {
    int value = 0;
    glXGetFBConfigAttrib(display, config, attribute, &value);
    return value;
  };
  if (!(get(GLX_DRAWABLE_TYPE) & GLX_WINDOW_BIT) || !(get(GLX_RENDER_TYPE) & GLX_RGBA_BIT) ||
      !get(GLX_X_RENDERABLE) || !get(GLX_VISUAL_ID))
    return false;
  XVisualInfo *visual = glXGetVisualFromFBConfig(display, config);
  if (!visual)
    return false;
  format->config = config;
  format->flags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL |
                  (get(GLX_DOUBLEBUFFER) ? PFD_DOUBLEBUFFER : 0) |
                  (get(GLX_STEREO) ? PFD_STEREO : 0);
  format->redBits = static_cast<BYTE>(get(GLX_RED_SIZE));
  format->greenBits = static_cast<BYTE>(get(GLX_GREEN_SIZE));
  format->blueBits = static_cast<BYTE>(get(GLX_BLUE_SIZE));
  format->alphaBits = static_cast<BYTE>(get(GLX_ALPHA_SIZE));
  format->colorBits = static_cast<BYTE>(format->redBits + format->greenBits + format->blueBits);
  format->depthBits = static_cast<BYTE>(get(GLX_DEPTH_SIZE));
  format->stencilBits = static_cast<BYTE>(get(GLX_STENCIL_SIZE));
  format->accumBits = static_cast<BYTE>(get(GLX_ACCUM_RED_SIZE) + get(GLX_ACCUM_GREEN_SIZE) +
                                        get(GLX_ACCUM_BLUE_SIZE) + get(GLX_ACCUM_ALPHA_SIZE));
  format->auxBuffers = static_cast<BYTE>(get(GLX_AUX_BUFFERS));
  format->redShift = Shift(visual->red_mask);
  format->greenShift = Shift(visual->green_mask);
  format->blueShift = Shift(visual->blue_mask);
  format->slow = get(GLX_CONFIG_CAVEAT) != GLX_NONE;
  format->samples = get(GLX_SAMPLES);
  format->trueColor = visual->c_class == TrueColor;
  XFree(visual);
  return true;
}

// The display's pixel formats, read once, in the order the server lists them.
static const std::vector<PixelFormat> &Formats() {
  if (!layer.pixelFormatsRead && GLAvailable()) {
    layer.pixelFormatsRead = true;
    int count = 0;
    GLXFBConfig *configs = glXGetFBConfigs(layer.display, layer.screen, &count);
    for (int i = 0; i < count; ++i) {
      PixelFormat format;
      if (ReadFormat(configs[i], &format))
        layer.pixelFormats.push_back(format);
    }
    if (configs)
      XFree(configs);
  }
  return layer.pixelFormats;
}

// How far a size is from the one asked for: short of it first, then by how much.
static std::array<int, 2> SizeDistance(int have, int want) {
  return have >= want ? std::array<int, 2>{0, have - want} : std::array<int, 2>{1, want - have};
}

int ChooseFromFormats(const std::vector<PixelFormat> &formats,
                      const PIXELFORMATDESCRIPTOR &wanted) {
  const DWORD required = wanted.dwFlags & (PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL);
  int best = 0;
  std::array<int, 20> bestScore{};
  for (std::size_t i = 0; i < formats.size(); ++i) {
    const PixelFormat &format = formats[i];
    auto flagMissed = [&](DWORD flag, DWORD dontCare) {
      if (wanted.dwFlags & dontCare)
        return 0;
      return ((wanted.dwFlags & flag) != 0) != ((format.flags & flag) != 0) ? 1 : 0;
    };
    auto color = SizeDistance(format.colorBits, wanted.cColorBits);
    auto depth = (wanted.dwFlags & PFD_DEPTH_DONTCARE)
                     ? std::array<int, 2>{0, 0}
                     : SizeDistance(format.depthBits, wanted.cDepthBits);
    auto alpha = SizeDistance(format.alphaBits, wanted.cAlphaBits);
    auto stencil = SizeDistance(format.stencilBits, wanted.cStencilBits);
    auto accum = SizeDistance(format.accumBits, wanted.cAccumBits);
    auto aux = SizeDistance(format.auxBuffers, wanted.cAuxBuffers);
    std::array<int, 20> score{std::popcount(required & ~format.flags),
                              wanted.iPixelType != PFD_TYPE_RGBA,
                              flagMissed(PFD_DOUBLEBUFFER, PFD_DOUBLEBUFFER_DONTCARE),
                              flagMissed(PFD_STEREO, PFD_STEREO_DONTCARE),
                              color[0],
                              color[1],
                              depth[0],
                              depth[1],
                              alpha[0],
                              alpha[1],
                              stencil[0],
                              stencil[1],
                              accum[0],
                              accum[1],
                              aux[0],
                              aux[1],
                              format.slow,
                              format.samples > 0,
                              !format.trueColor,
                              0};
    if (best == 0 || score < bestScore) {
      best = static_cast<int>(i) + 1;
      bestScore = score;
    }
  }
  return best;
}

int WINAPI ChoosePixelFormat(HDC dc, const PIXELFORMATDESCRIPTOR *descriptor) {
  if (!IsLiveDC(dc) || !descriptor)
    return 0;
  return ChooseFromFormats(Formats(), *descriptor);
}

int WINAPI DescribePixelFormat(HDC dc, int index, UINT size, LPPIXELFORMATDESCRIPTOR descriptor) {
  if (!IsLiveDC(dc))
    return 0;
  const auto &formats = Formats();
  int count = static_cast<int>(formats.size());
  if (!descriptor)
    return count;
  if (index < 1 || index > count || size < sizeof(PIXELFORMATDESCRIPTOR))
    return 0;
  const PixelFormat &format = formats[index - 1];
  PIXELFORMATDESCRIPTOR out{};
  out.nSize = sizeof out;
  out.nVersion = 1;
  out.dwFlags = format.flags;
  out.iPixelType = PFD_TYPE_RGBA;
  out.cColorBits = format.colorBits;
  out.cRedBits = format.redBits;
  out.cRedShift = format.redShift;
  out.cGreenBits = format.greenBits;
  out.cGreenShift = format.greenShift;
  out.cBlueBits = format.blueBits;
  out.cBlueShift = format.blueShift;
  out.cAlphaBits = format.alphaBits;
  out.cAccumBits = format.accumBits;
  out.cDepthBits = format.depthBits;
  out.cStencilBits = format.stencilBits;
  out.cAuxBuffers = format.auxBuffers;
  out.iLayerType = PFD_MAIN_PLANE;
  *descriptor = out;
  return count;
}

int WINAPI GetPixelFormat(HDC dc) {
  return IsLiveDC(dc) ? dc->window->pixelFormat : 0;
}

BOOL WINAPI SetPixelFormat(HDC dc, int index, const PIXELFORMATDESCRIPTOR *) {
  if (!IsLiveDC(dc))
    return FALSE;
  HWND window = dc->window;
  const auto &formats = Formats();
  if (index < 1 || index > static_cast<int>(formats.size()))
    return FALSE;
  // A window's pixel format is set once; setting the same one again is no change.
  if (window->pixelFormat)
    return window->pixelFormat == index;
  XVisualInfo *visual = glXGetVisualFromFBConfig(layer.display, formats[index - 1].config);
  if (!visual)
    return FALSE;
  if (visual->visual != window->visual || visual->depth != window->depth)
    CreateClientSurface(window, visual->visual, visual->depth);
  XFree(visual);
  window->pixelFormat = index;
  return TRUE;
}

BOOL WINAPI SwapBuffers(HDC dc) {
  if (!IsLiveDC(dc) || !dc->window->pixelFormat)
    return FALSE;
  glXSwapBuffers(layer.display, dc->window->client);
  ++layer.framesPresented;
  return TRUE;
}
