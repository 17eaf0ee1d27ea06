// Painting: the update region, BeginPaint and EndPaint, device contexts, brushes.
#include "layer.h"

#include <algorithm>

namespace winapi {

// Collects the parts of a client area that need painting and hands out the device contexts that
// paint them. Invalidation adds clipped rectangles to a window's update region; WM_PAINT is made
// from that region, and BeginPaint moves it into the clip of a new context and empties it.
// Contexts from BeginPaint and GetDC sit in separate lists of the layer, and each must be given
// back by its own call. Filling and text go to the backend with the context's clip.
void InvalidateClient(HWND window, int x, int y, int width, int height, bool erase) {
  if (window->minimized)
    return;
  // Clipped to the client: x -10 and width 60 in a client 40 wide give 0 to 40.
  RECT rect{std::max(0, x), std::max(0, y), std::min(x + width, window->clientWidth),
            std::min(y + height, window->clientHeight)};
  // A rectangle wholly outside ends up inverted, and must not set erasePending either.
  if (rect.right <= rect.left || rect.bottom <= rect.top)
    return;
  window->update.Add(rect);
  if (erase)
    window->erasePending = true;
}

void ClearUpdateRegion(HWND window) {
  window->update.Clear();
  window->erasePending = false;
}

bool HasUpdate(HWND window) {
  return !window->minimized && !window->update.Empty();
}

// A DC that may touch only what waits to be painted, as a paint's is.
static HDC PaintDC(HWND window) {
  // The clip is a copy of the region, so clearing or growing the window's own region later does
  // not change what this paint may touch.
  HDC dc = new DeviceContextObject{window, true, std::make_unique<Region>(window->update)};
  layer.paintDCs.push_back(dc);
  return dc;
}

void EraseNow(HWND window) {
  if (!window->erasePending || !HasUpdate(window))
    return;
  HDC dc = PaintDC(window);
  // The region is not cleared here, so the painting itself still falls to a later WM_PAINT.
  CallWindowProcedure(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  std::erase(layer.paintDCs, dc);
  delete dc;
}

// The bounding rectangle of the update region, empty when there is none.
static RECT UpdateBounds(HWND window) {
  return HasUpdate(window) ? window->update.Bounds() : RECT{0, 0, 0, 0};
}

void DiscardSavedUnder(HWND owner) {
  // Pixels saved from beneath an owned window go stale once its owner draws, so BeginPaint and
  // SwapBuffers call this first.
  for (HWND window : layer.windows)
    if (window->owner == owner)
      Native().DiscardSavedUnder(window);
}

bool IsLiveDC(HDC dc) {
  auto in = [dc](const std::vector<HDC> &list) {
    return std::find(list.begin(), list.end(), dc) != list.end();
  };
  // The pointer is looked up in the lists before dc->window is read, since a released context must
  // not be dereferenced.
  return dc && (in(layer.liveDCs) || in(layer.paintDCs)) && IsLiveWindow(dc->window);
}

COLORREF BrushColor(HBRUSH brush) {
  auto value = reinterpret_cast<std::uintptr_t>(brush);
  // Small values are indexes, not pointers: 6 means system colour 5. Anything larger is
  // dereferenced, so callers must rule out null.
  if (value >= 1 && value <= COLOR_MENUBAR + 1) // a system colour index plus one
    return GetSysColor(static_cast<int>(value - 1));
  return brush->color;
}

void FillWithColor(HDC dc, const RECT &rect, COLORREF color) {
  if (!dc || !IsLiveWindow(dc->window))
    return;
  Native().Fill(dc->window, Part::kClient, rect, color, dc->clip.get());
}

void DrawTextLine(HDC dc, int x, int baseline, COLORREF color, const std::string &text) {
  if (!dc || !IsLiveWindow(dc->window))
    return;
  Native().Text(dc->window, Part::kClient, x, baseline, color, text, dc->clip.get());
}

int TextWidth(const std::string &text) {
  return Native().TextWidth(text);
}

FontMetrics Font() {
  return Native().Font();
}

} // namespace winapi

using namespace winapi;

BOOL WINAPI InvalidateRect(HWND window, const RECT *rect, BOOL erase) {
  if (!IsLiveWindow(window))
    return FALSE;
  if (rect)
    InvalidateClient(window, rect->left, rect->top, rect->right - rect->left,
                     rect->bottom - rect->top, erase);
  else
    InvalidateClient(window, 0, 0, window->clientWidth, window->clientHeight, erase);
  return TRUE;
}

BOOL WINAPI ValidateRect(HWND window, const RECT *rect) {
  if (!IsLiveWindow(window))
    return FALSE;
  if (!rect) {
    ClearUpdateRegion(window);
    return TRUE;
  }
  // erasePending stays set even if nothing is left to paint; EraseNow and BeginPaint therefore
  // test it together with HasUpdate.
  window->update.Subtract(*rect);
  return TRUE;
}

BOOL WINAPI GetUpdateRect(HWND window, LPRECT rect, BOOL) {
  if (!IsLiveWindow(window))
    return FALSE;
  if (rect)
    *rect = UpdateBounds(window);
  return HasUpdate(window);
}

HDC WINAPI BeginPaint(HWND window, LPPAINTSTRUCT paint) {
  if (!IsLiveWindow(window) || !paint)
    return nullptr;
  DiscardSavedUnder(window);
  HDC dc = PaintDC(window);
  *paint = {};
  paint->hdc = dc;
  paint->rcPaint = UpdateBounds(window);
  bool erase = window->erasePending && HasUpdate(window);
  // The clip, rcPaint and the erase flag must be taken before this clears their source. Clearing
  // before the erase message lets whatever the procedure invalidates from then on wait for the
  // next WM_PAINT.
  ClearUpdateRegion(window);
  // An erase the procedure declines stays the painter's to do.
  if (erase)
    paint->fErase =
        CallWindowProcedure(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) == 0;
  return dc;
}

BOOL WINAPI EndPaint(HWND, const PAINTSTRUCT *paint) {
  if (!paint || !paint->hdc || !paint->hdc->fromPaint ||
      std::find(layer.paintDCs.begin(), layer.paintDCs.end(), paint->hdc) == layer.paintDCs.end())
    return FALSE;
  // Only the context is given up here; BeginPaint has already validated the region.
  std::erase(layer.paintDCs, paint->hdc);
  delete paint->hdc;
  return TRUE;
}

BOOL WINAPI UpdateWindow(HWND window) {
  if (!IsLiveWindow(window))
    return FALSE;
  // Calls the procedure directly, ahead of anything queued, and does nothing when no update waits.
  if (window->visible && HasUpdate(window))
    CallWindowProcedure(window, WM_PAINT, 0, 0);
  return TRUE;
}

HDC WINAPI GetDC(HWND window) {
  if (!IsLiveWindow(window))
    return nullptr;
  // With no clip, this context is not held to the update region. The caller owes a ReleaseDC.
  HDC dc = new DeviceContextObject{window, false, nullptr};
  layer.liveDCs.push_back(dc);
  ++figures.dcsHandedOut;
  return dc;
}

int WINAPI ReleaseDC(HWND, HDC dc) {
  // Searching the list first makes a second release, or a context from BeginPaint, return 0
  // instead of being deleted.
  auto found = std::find(layer.liveDCs.begin(), layer.liveDCs.end(), dc);
  if (!dc || found == layer.liveDCs.end())
    return 0;
  layer.liveDCs.erase(found);
  ++figures.dcsReleased;
  delete dc;
  return 1;
}

DWORD WINAPI GetSysColor(int index) {
  // Red sits in the low byte: rgb(0, 120, 215) is 0x00D77800.
  auto rgb = [](DWORD r, DWORD g, DWORD b) { return r | (g << 8) | (b << 16); };
  switch (index) {
  case COLOR_WINDOW:
  case COLOR_HIGHLIGHTTEXT:
  case COLOR_BTNHIGHLIGHT:
    return rgb(255, 255, 255);
  case COLOR_MENUTEXT:
  case COLOR_WINDOWTEXT:
  case COLOR_BTNTEXT:
    return rgb(0, 0, 0);
  case COLOR_HIGHLIGHT:
  case COLOR_MENUHILIGHT:
    return rgb(0, 120, 215);
  case COLOR_BTNSHADOW:
    return rgb(160, 160, 160);
  case COLOR_GRAYTEXT:
    return rgb(109, 109, 109);
  case COLOR_3DDKSHADOW:
    return rgb(105, 105, 105);
  case COLOR_3DLIGHT:
    return rgb(227, 227, 227);
  default: // menus, the menu bar, button faces and the rest of the light greys
    return rgb(240, 240, 240);
  }
}

// A system colour's brush is its index plus one, the value a class may give as its brush.
HBRUSH WINAPI GetSysColorBrush(int index) {
  if (index < 0 || index > COLOR_MENUBAR)
    return nullptr;
  // Adding one keeps index 0 distinct from a null brush, which FillRect refuses. Nothing is
  // allocated, so there is nothing to free.
  return reinterpret_cast<HBRUSH>(static_cast<std::uintptr_t>(index + 1));
}

int WINAPI FillRect(HDC dc, const RECT *rect, HBRUSH brush) {
  if (!dc || !rect || !brush || !IsLiveWindow(dc->window))
    return 0;
  FillWithColor(dc, *rect, BrushColor(brush));
  return 1;
}
