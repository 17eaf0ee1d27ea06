// The backend without a display's calls into the layer's core, one each.
#include "null/reports.h"

#include "channel.h"

#include <cstdio>
#include <unistd.h>

namespace winapi::null {

// Hands what the memory-only backend notices to the core, one thin call each. Sizes, focus, keys
// and mouse messages go straight to the core's functions, a close request becomes a posted system
// command, and a lost display ends the process here.
bool Live(HWND window) {
  return IsLiveWindow(window);
}

int BarHeight(HWND window) {
  return MenuBarHeight(window);
}

void ReportSize(HWND window, int width, int height) {
  SetClientSize(window, width, height);
}

void ReportResize(HWND window, int width, int height) {
  ResizeClient(window, width, height);
}

void ReportViewable(HWND window, bool viewable) {
  window->viewable = viewable;
}

void ReportShown(HWND window) {
  ShownAgain(window);
}

void ReportFocus(HWND window, bool focused) {
  OnFocusChange(window, focused);
}

void ReportClose(HWND window) {
  PostMessageA(window, WM_SYSCOMMAND, SC_CLOSE, 0);
}

void ReportKey(HWND window, const KeyEvent &key) {
  QueueKey(window, key);
}

void ReportPointer(HWND window, UINT message, WPARAM wParam, LPARAM lParam, POINT point,
                   DWORD time) {
  QueueMouse(window, message, wParam, lParam, point, time);
}

void ReportButton(HWND window, UINT message, WPARAM wParam, LPARAM lParam, POINT point,
                  DWORD time) {
  // A button used while Alt is down means Alt was not pressed alone; moves through ReportPointer
  // leave the flag as it is.
  layer.keyboard.altAlone = false;
  QueueMouse(window, message, wParam, lParam, point, time);
}

void ReportLost() {
  std::fprintf(stderr, "%s: the display was lost\n", layer.programName.c_str());
  // _exit runs no destructors or exit handlers, so flushing and the channel's removal are done by
  // hand first.
  std::fflush(stderr);
  channel::RemoveAllBeforeExit();
  _exit(3);
}

} // namespace winapi::null
