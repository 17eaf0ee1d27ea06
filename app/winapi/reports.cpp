// What the backends read of the core's windows, and what they report of them, each report
// taken through the core's own path.
#include "layer.h"

#include <cstdio>
#include <unistd.h>

namespace winapi {

Backend *BackendInUse() {
  return layer.backend;
}

const std::vector<HWND> &Windows() {
  return layer.windows;
}

std::unique_ptr<NativeWindow> &NativeOf(HWND window) {
  return window->native;
}

SIZE ClientSize(HWND window) {
  return {window->clientWidth, window->clientHeight};
}

DWORD StyleOf(HWND window) {
  return window->style;
}

DWORD ExStyleOf(HWND window) {
  return window->exStyle;
}

HWND OwnerOf(HWND window) {
  return window->owner;
}

const std::string &CaptionOf(HWND window) {
  return window->caption;
}

bool SavesBits(HWND window) {
  return (window->windowClass->style & CS_SAVEBITS) && window->owner;
}

const std::string &AppIdOf(HWND window) {
  return window->windowClass->ownClass ? layer.programName : window->windowClass->name;
}

std::optional<SIZE> FixedOutline(HWND window) {
  if (window->style & WS_THICKFRAME)
    return std::nullopt;
  return SIZE{window->clientWidth, window->clientHeight + MenuBarHeight(window)};
}

const std::string &ProgramName() {
  return layer.programName;
}

bool IsShown(HWND window) {
  return window->visible;
}

bool IsMinimized(HWND window) {
  return window->minimized;
}

bool IsMaximized(HWND window) {
  return window->maximized;
}

bool IsMapAsked(HWND window) {
  return window->mapped;
}

bool IsOnScreen(HWND window) {
  return window->viewable;
}

bool IsEnabled(HWND window) {
  return window->enabled;
}

bool IsGoing(HWND window) {
  return window->destroying;
}

bool HoldsFocus(HWND window) {
  return window->focused;
}

const PixelFormat &PixelFormatOf(HWND window) {
  return layer.gl.pixelFormats[window->pixelFormat - 1];
}

void *CurrentContext() {
  return layer.gl.currentContext ? layer.gl.currentContext->native : nullptr;
}

void ReportMapAsked(HWND window, bool asked) {
  window->mapped = asked;
}

void ReportOnScreen(HWND window, bool some) {
  window->viewable = some;
}

void ReportUnmapped(HWND window) {
  window->viewable = false;
  EndMenuOf(window);
}

void ReportShownAgain(HWND window) {
  InvalidateClient(window, 0, 0, window->clientWidth, window->clientHeight, true);
  DrawMenuBarStrip(window);
}

void ReportRoundedSize(HWND window, int width, int height) {
  window->clientWidth = width;
  window->clientHeight = height;
}

bool ReportFirstSize(HWND window, int width, int height) {
  return SetClientSize(window, width, height);
}

void ReportConfigured(HWND window, int width, int height, Shape shape) {
  bool maximized = shape == Shape::kMaximized;
  bool stateChanged =
      shape != Shape::kAsBefore && maximized != window->maximized && !window->minimized;
  if (stateChanged)
    window->maximized = maximized;
  bool resized = width != window->clientWidth || height != window->clientHeight;
  if (resized)
    ReportResized(window, width, height);
  if (!IsLiveWindow(window))
    return;
  if (resized)
    DrawMenuBarStrip(window);
  else if (stateChanged)
    SendSize(window);
}

void ReportMinimized(HWND window) {
  if (!window->minimized)
    SendMessageA(window, WM_SYSCOMMAND, SC_MINIMIZE, 0);
}

void ReportMinimizeClicked(HWND window) {
  if (!window->minimized)
    PostMessageA(window, WM_SYSCOMMAND, SC_MINIMIZE, 0);
}

void ReportRestored(HWND window) {
  if (IsLiveWindow(window) && window->visible && window->minimized)
    SendMessageA(window, WM_SYSCOMMAND, SC_RESTORE, 0);
}

void ReportFocus(HWND window, bool focused) {
  layer.keyboard = {};
  if (focused == window->focused)
    return;
  window->focused = focused;
  if (!focused)
    EndMenuOf(window);
  SendMessageA(window, focused ? WM_SETFOCUS : WM_KILLFOCUS, 0, 0);
}

void ReportKey(HWND window, const KeyEvent &key) {
  if (IsLiveWindow(window) && window->enabled)
    QueueKey(window, key);
}

void ReportPointer(HWND window, UINT message, WPARAM wParam, LPARAM lParam, POINT point,
                   DWORD time) {
  if (message != WM_MOUSEMOVE && message != WM_NCMOUSEMOVE)
    layer.keyboard.altAlone = false;
  if (IsLiveWindow(window) && window->enabled)
    QueueMouse(window, message, wParam, lParam, point, time);
}

void ReportCloseRequest(HWND window) {
  PostMessageA(window, WM_SYSCOMMAND, SC_CLOSE, 0);
}

void ReportExposed(HWND window, int x, int y, int width, int height) {
  InvalidateClient(window, x, y, width, height, true);
}

void ReportBarExposed(HWND window) {
  DrawMenuBarStrip(window);
}

void ReportMenuEnds(HWND window) {
  EndMenuOf(window);
}

void ReportDestroyed(HWND window) {
  DestroyWindow(window);
}

bool ReportPostFromElsewhere(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return PostMessageA(window, message, wParam, lParam);
}

LRESULT ReportSendFromElsewhere(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return SendMessageA(window, message, wParam, lParam);
}

void ReportDisplayLost(const char *system) {
  std::fprintf(stderr, "%s: the %s display was lost\n", layer.programName.c_str(), system);
  std::fflush(stderr);
  channel::RemoveAllBeforeExit(); // sockets offered on the channel, if any, go too
  _exit(3);
}

void OfferOnChannel(HWND window) {
  channel::Offer(window);
}

const std::vector<pollfd> &ChannelDescriptors() {
  return channel::Descriptors();
}

void TakeFromChannel() {
  channel::Take();
}

} // namespace winapi
