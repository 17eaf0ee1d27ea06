// A set of pixels of a client area, kept as rectangles that do not overlap: what waits to be
// painted, and what a paint may touch.
#pragma once

#include <windows.h>

#include <vector>

namespace winapi {

class Region {
public:
  void Add(const RECT &rect);      // unites the rectangle with the region
  void Subtract(const RECT &rect); // takes the rectangle out of it
  void Clear() { rects_.clear(); }
  bool Empty() const { return rects_.empty(); }
  RECT Bounds() const; // the smallest rectangle around it; all 0 when it is empty
  const std::vector<RECT> &Rects() const { return rects_; }

private:
  std::vector<RECT> rects_;
};

} // namespace winapi
