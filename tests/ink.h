// The dark pixels of pictures of text: where they are, and the words and letters they make.
#pragma once

#include <gtest/gtest.h>

#include "support.h"

#include <algorithm>
#include <vector>

namespace ink {

using support::Image;
using support::Rect;

// The dark pixels of a piece of an image: how many, and the box around them.
struct Ink {
  int count = 0;
  int left = 0, top = 0, right = -1, bottom = -1; // inclusive; right < left when there is none
  int width() const { return right - left + 1; }
  int height() const { return bottom - top + 1; }
  // How much of the box the ink covers: text covers a part of it, a filled box all of it.
  double cover() const { return count ? double(count) / (width() * height()) : 0.0; }
};
inline Ink InkIn(const Image &image, const Rect &area) {
  Ink ink;
  ink.left = area.x + area.width;
  ink.top = area.y + area.height;
  for (int y = std::max(area.y, 0); y < std::min(area.y + area.height, image.height); ++y)
    for (int x = std::max(area.x, 0); x < std::min(area.x + area.width, image.width); ++x) {
      std::uint32_t pixel = image.at(x, y);
      if (((pixel >> 16) & 0xff) < 128 && ((pixel >> 8) & 0xff) < 128 && (pixel & 0xff) < 128) {
        ++ink.count;
        ink.left = std::min(ink.left, x);
        ink.right = std::max(ink.right, x);
        ink.top = std::min(ink.top, y);
        ink.bottom = std::max(ink.bottom, y);
      }
    }
  if (!ink.count)
    ink = Ink{};
  return ink;
}

// The runs of inked columns of a strip, left to right, parted by at least so many blank
// columns: letters parted by one, words by about a space.
inline std::vector<Ink> Runs(const Image &strip, int gap) {
  std::vector<Ink> words;
  int blank = 0;
  for (int x = 0; x < strip.width; ++x) {
    Ink column = InkIn(strip, {x, 0, 1, strip.height});
    if (!column.count) {
      ++blank;
      continue;
    }
    if (words.empty() || blank >= gap)
      words.push_back(column);
    else {
      Ink &word = words.back();
      word.count += column.count;
      word.right = x;
      word.top = std::min(word.top, column.top);
      word.bottom = std::max(word.bottom, column.bottom);
    }
    blank = 0;
  }
  return words;
}

// Whether a picture of the menu bar reads "File" and "Edit": two words parted by at least `gap`
// blank columns, each with a narrow letter ("i"; a symbol font's glyphs are each about as wide
// as they are high), about as wide as the bar is high, inside it, and no dark box.
inline ::testing::AssertionResult ShowsTwoTitles(const Image &bar, int gap) {
  auto words = Runs(bar, gap);
  if (words.size() != 2)
    return ::testing::AssertionFailure() << "the bar does not show two titles";
  for (const Ink &word : words) {
    int narrowest = bar.height;
    for (const Ink &letter : Runs(bar, 1))
      if (letter.left >= word.left && letter.right <= word.right)
        narrowest = std::min(narrowest, letter.width());
    if (narrowest > bar.height / 4)
      return ::testing::AssertionFailure() << "a title has no narrow letter, as \"i\" is";
    if (word.width() <= bar.height / 2)
      return ::testing::AssertionFailure() << "a title is too narrow for its text";
    if (word.width() >= bar.height * 3 / 2)
      return ::testing::AssertionFailure() << "a title is too wide for letters";
    if (word.top < 1)
      return ::testing::AssertionFailure() << "a title reaches the top of the bar";
    if (word.bottom > bar.height - 2)
      return ::testing::AssertionFailure() << "a title reaches the bottom of the bar";
    if (word.cover() >= 0.6)
      return ::testing::AssertionFailure() << "a title is a dark box";
  }
  return ::testing::AssertionSuccess();
}

} // namespace ink
