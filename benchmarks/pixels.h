// What the benchmark's parts look for in what the screen shows: the grey and the sphere's red,
// menu text, a contender's highlight, and the Edit title among the bar's words.
#pragma once

#include "support.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

namespace bench {

// The sphere's red (0xRRGGBB).
inline bool IsRed(std::uint32_t pixel) {
  return pixel == 0xff0000;
}

// The grey a frame clears the client area to.
inline bool IsGrey(std::uint32_t pixel) {
  return pixel == 0xcccccc;
}

// The small box around the centre of a client area that the sphere's wires always cross.
inline support::Rect CentreBox(const support::Rect &client) {
  const int half = 12;
  return {client.x + client.width / 2 - half, client.y + client.height / 2 - half, 2 * half + 1,
          2 * half + 1};
}

// As dark as menu text.
inline bool IsDark(std::uint32_t pixel) {
  return (pixel & 0x808080) == 0;
}

// Whether a pixel is a contender's highlight: for 0 the program's blue (Wine's is the same),
// else near that colour.
inline bool IsHighlightOf(std::uint32_t highlight, std::uint32_t pixel) {
  if (!highlight)
    return (pixel & 0xff) >= 0xc0 && (pixel & 0xff) >= (pixel >> 16) + 0x80;
  int distance = 0;
  for (int shift : {0, 8, 16})
    distance += std::abs(static_cast<int>((pixel >> shift) & 0xff) -
                         static_cast<int>((highlight >> shift) & 0xff));
  return distance <= 12;
}

// The program's blue highlight, which Wine's is too.
inline bool IsProgramHighlight(std::uint32_t pixel) {
  return IsHighlightOf(0, pixel);
}

// The middle column of the second word of dark text in a strip of a menu bar (row by row, width
// pixels a row): Edit's, after File. A row dark across most of the strip is the bar's edge
// (FLTK's), not text. Nothing when there are not two words.
inline std::optional<int> SecondWord(const std::vector<std::uint32_t> &pixels, int width) {
  int height = width ? static_cast<int>(pixels.size()) / width : 0;
  std::vector<bool> line(static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y)
    line[static_cast<std::size_t>(y)] =
        std::count_if(pixels.begin() + y * width, pixels.begin() + (y + 1) * width, IsDark) >
        width / 2;
  std::vector<std::pair<int, int>> words; // first and last column of each
  for (int x = 0; x < width; ++x) {
    bool dark = false;
    for (int y = 0; y < height && !dark; ++y)
      dark = !line[static_cast<std::size_t>(y)] &&
             IsDark(pixels[static_cast<std::size_t>(y * width + x)]);
    if (!dark)
      continue;
    if (!words.empty() && x - words.back().second < 6)
      words.back().second = x;
    else
      words.push_back({x, x});
  }
  if (words.size() < 2)
    return std::nullopt;
  return (words[1].first + words[1].second) / 2;
}

} // namespace bench
