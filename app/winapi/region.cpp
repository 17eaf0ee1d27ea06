// Regions of a client area as lists of rectangles that do not overlap.
#include "region.h"

#include <algorithm>

namespace winapi {

// Whether a rectangle holds no pixel.
static bool IsEmpty(const RECT &r) {
  return r.right <= r.left || r.bottom <= r.top;
}

// The parts of a rectangle outside another: up to four pieces, above, below, left and right.
static void Outside(const RECT &r, const RECT &cut, std::vector<RECT> &pieces) {
  RECT overlap{std::max(r.left, cut.left), std::max(r.top, cut.top), std::min(r.right, cut.right),
               std::min(r.bottom, cut.bottom)};
  if (IsEmpty(overlap)) {
    pieces.push_back(r);
    return;
  }
  const RECT candidates[] = {{r.left, r.top, r.right, overlap.top},
                             {r.left, overlap.bottom, r.right, r.bottom},
                             {r.left, overlap.top, overlap.left, overlap.bottom},
                             {overlap.right, overlap.top, r.right, overlap.bottom}};
  for (const RECT &piece : candidates)
    if (!IsEmpty(piece))
      pieces.push_back(piece);
}

void Region::Add(const RECT &rect) {
  if (IsEmpty(rect))
    return;
  // What of the new rectangle no rectangle holds yet joins the region.
  std::vector<RECT> fresh{rect};
  for (const RECT &held : rects_) {
    std::vector<RECT> left;
    for (const RECT &piece : fresh)
      Outside(piece, held, left);
    fresh = std::move(left);
    if (fresh.empty())
      return;
  }
  rects_.insert(rects_.end(), fresh.begin(), fresh.end());
}

void Region::Subtract(const RECT &rect) {
  if (IsEmpty(rect))
    return;
  std::vector<RECT> kept;
  for (const RECT &held : rects_)
    Outside(held, rect, kept);
  rects_ = std::move(kept);
}

RECT Region::Bounds() const {
  if (rects_.empty())
    return {0, 0, 0, 0};
  RECT bounds = rects_.front();
  for (const RECT &r : rects_)
    bounds = {std::min(bounds.left, r.left), std::min(bounds.top, r.top),
              std::max(bounds.right, r.right), std::max(bounds.bottom, r.bottom)};
  return bounds;
}

} // namespace winapi
