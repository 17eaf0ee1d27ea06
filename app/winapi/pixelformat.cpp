// Pixel formats: those the backend offers, numbered as DescribePixelFormat counts them, and
// the choice among them; ChoosePixelFormat, SetPixelFormat, SwapBuffers.
#include "layer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace winapi {

// Reads the groups of a format's attributes it does not have yet.
static void Need(const PixelFormat &format, unsigned groups) {
  if (format.config && (format.unread & groups))
    Native().ReadPixelFormat(format, groups);
}

// The display's pixel formats, numbered from 1 as the backend offers them.
static const std::vector<PixelFormat> &Formats() {
  if (!layer.gl.pixelFormatsRead) {
    layer.gl.pixelFormatsRead = true;
    layer.gl.pixelFormats = Native().PixelFormats();
  }
  return layer.gl.pixelFormats;
}

// How far a size is from the one asked for: short of it first, then by how much.
static std::array<int, 2> SizeDistance(int have, int want) {
  return have >= want ? std::array<int, 2>{0, have - want} : std::array<int, 2>{1, want - have};
}

// One step of the choice: what it looks at and how far a format is from the descriptor.
struct ChoiceStep {
  unsigned groups;
  std::array<int, 4> (*distance)(const PixelFormat &, const PIXELFORMATDESCRIPTOR &);
};

// The steps in the order Windows weighs them: the flags asked for, colour, depth, then
// the buffers asked for, and last what makes a format slower or stranger than another.
static const ChoiceStep kChoiceSteps[] = {
    {PixelFormat::kFlags,
     [](const PixelFormat &format, const PIXELFORMATDESCRIPTOR &wanted) {
       auto missed = [&](DWORD flag, DWORD dontCare) {
         if (wanted.dwFlags & dontCare)
           return 0;
         return ((wanted.dwFlags & flag) != 0) != ((format.flags & flag) != 0) ? 1 : 0;
       };
       DWORD required = wanted.dwFlags & (PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL);
       return std::array<int, 4>{std::popcount(required & ~format.flags),
                                 wanted.iPixelType != PFD_TYPE_RGBA,
                                 missed(PFD_DOUBLEBUFFER, PFD_DOUBLEBUFFER_DONTCARE),
                                 missed(PFD_STEREO, PFD_STEREO_DONTCARE)};
     }},
    {PixelFormat::kColor,
     [](const PixelFormat &format, const PIXELFORMATDESCRIPTOR &wanted) {
       auto color = SizeDistance(format.colorBits, wanted.cColorBits);
       return std::array<int, 4>{color[0], color[1], 0, 0};
     }},
    {PixelFormat::kDepth,
     [](const PixelFormat &format, const PIXELFORMATDESCRIPTOR &wanted) {
       if (wanted.dwFlags & PFD_DEPTH_DONTCARE)
         return std::array<int, 4>{};
       auto depth = SizeDistance(format.depthBits, wanted.cDepthBits);
       return std::array<int, 4>{depth[0], depth[1], 0, 0};
     }},
    {PixelFormat::kAlpha,
     [](const PixelFormat &format, const PIXELFORMATDESCRIPTOR &wanted) {
       auto alpha = SizeDistance(format.alphaBits, wanted.cAlphaBits);
       return std::array<int, 4>{alpha[0], alpha[1], 0, 0};
     }},
    {PixelFormat::kStencil | PixelFormat::kAccum | PixelFormat::kAux,
     [](const PixelFormat &format, const PIXELFORMATDESCRIPTOR &wanted) {
       auto stencil = SizeDistance(format.stencilBits, wanted.cStencilBits);
       auto accum = SizeDistance(format.accumBits, wanted.cAccumBits);
       auto aux = SizeDistance(format.auxBuffers, wanted.cAuxBuffers);
       return std::array<int, 4>{stencil[0] * 2 + stencil[1], accum[0] * 2 + accum[1],
                                 aux[0] * 2 + aux[1], 0};
     }},
    {PixelFormat::kQuality,
     [](const PixelFormat &format, const PIXELFORMATDESCRIPTOR &) {
       return std::array<int, 4>{format.slow, format.samples > 0, !format.trueColor, 0};
     }},
};

int ChooseFromFormats(const std::vector<PixelFormat> &formats,
                      const PIXELFORMATDESCRIPTOR &wanted) {
  // Each step keeps only the formats closest by what it looks at, so later steps read the
  // attributes of few formats; of those left at the end the first wins.
  std::vector<int> candidates(formats.size());
  for (std::size_t i = 0; i < formats.size(); ++i)
    candidates[i] = static_cast<int>(i);
  for (const ChoiceStep &step : kChoiceSteps) {
    if (candidates.size() <= 1)
      break;
    std::vector<std::array<int, 4>> distances;
    for (int index : candidates) {
      Need(formats[index], step.groups);
      distances.push_back(step.distance(formats[index], wanted));
    }
    auto best = *std::min_element(distances.begin(), distances.end());
    std::vector<int> closest;
    for (std::size_t i = 0; i < candidates.size(); ++i)
      if (distances[i] == best)
        closest.push_back(candidates[i]);
    candidates = std::move(closest);
  }
  return candidates.empty() ? 0 : candidates.front() + 1;
}

} // namespace winapi

using namespace winapi;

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
  Need(format, PixelFormat::kAll);
  PIXELFORMATDESCRIPTOR out{};
  out.nSize = sizeof out;
  out.nVersion = 1;
  out.dwFlags = format.flags;
  out.iPixelType = PFD_TYPE_RGBA;
  out.cColorBits = format.colorBits;
  out.cRedBits = format.redBits;
  out.cGreenBits = format.greenBits;
  out.cBlueBits = format.blueBits;
  out.cAlphaBits = format.alphaBits;
  Native().ChannelShifts(format, out);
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
  if (!Native().UsePixelFormat(window, formats[index - 1]))
    return FALSE;
  window->pixelFormat = index;
  return TRUE;
}

BOOL WINAPI SwapBuffers(HDC dc) {
  if (!IsLiveDC(dc) || !dc->window->pixelFormat)
    return FALSE;
  DiscardSavedUnder(dc->window);
  Native().Present(dc->window);
  ++figures.framesPresented;
  DrawStaleBar(dc->window);
  return TRUE;
}
