// What the backends read of the core's windows, and what they report of them, each report
// taken through the core's own path.
#include "accessibility.h"
#include "layer.h"

#include <poll.h>

#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace winapi {

// Gives the backends read access to window state and takes in what the window system did to those
// windows. A report updates the window's fields at once, but messages to its procedure are mostly
// left with CallLater or posted, because the backend may still be in the middle of reading events;
// the pump runs them after ReadEvents returns. Keys and mouse input pass through accessibility,
// which may hold them, before they are queued. PollDescriptors is the wait beneath it, joining the
// backend's descriptors with the core's own.
Backend *BackendInUse() {
  return layer.backend;
}

const std::vector<HWND> &Windows() {
  return layer.windows;
}

// A reference to the owning pointer, so the backend can install or reset its object while the
// window keeps ownership.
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
  // DiscardSavedUnder finds windows by their owner, so one without an owner could not be told that
  // its saved pixels are stale.
  return (window->windowClass->style & CS_SAVEBITS) && window->owner;
}

const std::string &AppIdOf(HWND window) {
  return window->windowClass->ownClass ? layer.programName : window->windowClass->name;
}

std::optional<SIZE> FixedOutline(HWND window) {
  if (window->style & WS_THICKFRAME)
    return std::nullopt;
  // A 300 by 200 client under a bar 20 high gives 300 by 220; a sizable window has no fixed
  // outline.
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

bool IsMinimizeTold(HWND window) {
  return window->minimizeTold;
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
  // Formats count from 1 and 0 means none set, so the window must already have a format.
  return layer.gl.pixelFormats[window->pixelFormat - 1];
}

void *CurrentContext() {
  return layer.gl.currentContext ? layer.gl.currentContext->native : nullptr;
}

// Sends a message to a window's procedure once control is back in the core.
static void SendLater(HWND window, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
  // The arguments are captured by value, and naming the window lets DropPendingCalls remove the
  // call along with the window's others.
  CallLater(window, [=] { SendMessageA(window, message, wParam, lParam); });
}

// Ends the window's menu, if one is tracked, once control is back in the core.
static void EndMenuLater(HWND window) {
  CallLater(window, [window] { EndMenuOf(window); });
}

void ReportMapAsked(HWND window, bool asked) {
  window->mapped = asked;
}

void ReportOnScreen(HWND window, bool some) {
  // TakePaint makes no WM_PAINT while this is false, though the update region goes on collecting.
  window->viewable = some;
  accessibility::Notice();
}

void ReportUnmapped(HWND window) {
  window->viewable = false;
  EndMenuLater(window);
  accessibility::Notice();
}

void ReportShownAgain(HWND window) {
  // InvalidateClient ignores minimised windows, so the client is marked only if minimized is
  // already cleared.
  InvalidateClient(window, 0, 0, window->clientWidth, window->clientHeight, true);
  DrawMenuBarStrip(window);
}

void ReportRoundedSize(HWND window, int width, int height) {
  // Only the fields change: no message is sent and nothing is repainted.
  window->clientWidth = width;
  window->clientHeight = height;
}

bool ReportFirstSize(HWND window, int width, int height) {
  return SetClientSize(window, width, height);
}

void ReportConfigured(HWND window, int width, int height, Shape shape) {
  // A minimised window keeps the state it is restored to, which the window system may change.
  bool maximized = shape == Shape::kMaximized;
  // kAsBefore leaves the state alone. The new state is stored before the size is reported, so code
  // reading it on the way sees the right one.
  bool stateChanged = shape != Shape::kAsBefore && maximized != window->maximized;
  if (stateChanged)
    window->maximized = maximized;
  bool resized = width != window->clientWidth || height != window->clientHeight;
  if (resized) {
    ReportResized(window, width, height);
    DrawMenuBarStrip(window);
  } else if (stateChanged && !window->minimized) {
    // The state changed but the size did not, as when a window already filling the work area is
    // maximised, so the program must still be told.
    SendSizeLater(window);
  }
}

void ReportMinimized(HWND window) {
  if (window->minimized || window->minimizeTold)
    return;
  // Set at once so that repeated reports queue one command, and so that ReportRestored knows a
  // minimise is on its way.
  window->minimizeTold = true;
  CallLater(window, [window] {
    if (!window->minimized)
      SendMessageA(window, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    // The procedure may have destroyed the window during the send, so it is checked before the
    // flag is written.
    if (IsLiveWindow(window))
      window->minimizeTold = false;
  });
}

void ReportMinimizeClicked(HWND window) {
  if (!window->minimized)
    PostMessageA(window, WM_SYSCOMMAND, SC_MINIMIZE, 0);
}

void ReportRestored(HWND window) {
  auto minimized = [window] { return window->visible && window->minimized; };
  // A restore may arrive while the minimise is still queued. Checking minimizeTold lets it
  // through; pending calls run in order, so minimized is tested again after the minimise has run.
  if (!IsLiveWindow(window) || !window->visible || (!window->minimized && !window->minimizeTold))
    return;
  CallLater(window, [window, minimized] {
    if (minimized())
      SendMessageA(window, WM_SYSCOMMAND, SC_RESTORE, 0);
  });
}

void ReportFocus(HWND window, bool focused) {
  // Reset even when the focus is unchanged, since keys released while another window had the focus
  // were not seen here.
  layer.keyboard = {};
  if (focused == window->focused)
    return;
  window->focused = focused;
  if (!focused)
    EndMenuLater(window);
  SendLater(window, focused ? WM_SETFOCUS : WM_KILLFOCUS);
  accessibility::Notice();
}

// Queues a key for a window that is still there and takes input.
static void DeliverKey(HWND window, const KeyEvent &key) {
  // Tested at delivery, not at the report, because a held key may outlast the window or its
  // enabled state.
  if (IsLiveWindow(window) && window->enabled)
    QueueKey(window, key);
}

void ReportKey(HWND window, const KeyEvent &key) {
  if (!accessibility::HoldKey(key, [=] { DeliverKey(window, key); }))
    DeliverKey(window, key);
}

void ReportPointer(HWND window, UINT message, WPARAM wParam, LPARAM lParam, POINT point,
                   DWORD time) {
  if (message != WM_MOUSEMOVE && message != WM_NCMOUSEMOVE)
    layer.keyboard.altAlone = false;
  auto deliver = [=] {
    if (IsLiveWindow(window) && window->enabled)
      QueueMouse(window, message, wParam, lParam, point, time);
  };
  // Mouse input waits behind held keys so that the program receives both in the order they
  // happened.
  if (!accessibility::HoldAfterKeys(deliver))
    deliver();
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
  EndMenuLater(window);
}

void ReportDestroyed(HWND window) {
  CallLater(window, [window] { DestroyWindow(window); });
}

bool ReportPostFromElsewhere(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return PostMessageA(window, message, wParam, lParam);
}

void ReportSendFromElsewhere(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                             std::function<void(LRESULT result, bool ran)> answer) {
  if (!window || !AcceptedFromOutside(message)) {
    // Even a refusal is answered later, never from inside this call. It is tied to no window, so
    // dropping a window's calls does not lose it.
    CallLater(nullptr, [answer] { answer(0, false); });
    return;
  }
  CallLater(
      window,
      [=] {
        LRESULT result = SendMessageA(window, message, wParam, lParam);
        answer(result, true);
      },
      [answer] { answer(0, false); });
}

void ReportDisplayLost(const char *system) {
  std::fprintf(stderr, "%s: the %s display was lost\n", layer.programName.c_str(), system);
  std::fflush(stderr);
  // _exit skips destructors and exit handlers, so this cleanup has to be explicit.
  channel::RemoveAllBeforeExit(); // sockets offered on the channel, if any, go too
  _exit(3);
}

void OfferOnChannel(HWND window) {
  channel::Offer(window);
}

const std::vector<pollfd> &ChannelDescriptors() {
  return channel::Descriptors();
}

int PollDescriptors(std::vector<pollfd> &watched, int timeoutMs, bool pump) {
  if (pump) {
    // The core's entries go after the backend's, whose indexes stay valid for reading results.
    // poll ignores a descriptor of -1, the value before the signal pipe exists.
    watched.push_back({EndingSignalDescriptor(), POLLIN, 0});
    const std::vector<pollfd> &peers = channel::Descriptors();
    watched.insert(watched.end(), peers.begin(), peers.end());
    accessibility::AddDescriptors(watched);
    timeoutMs = accessibility::WaitBound(timeoutMs);
  }
  int ready;
  // Interruptions are retried; when pumping, an ending signal has also written to its pipe, so the
  // next poll returns at once.
  do
    ready = poll(watched.data(), watched.size(), timeoutMs);
  while (ready < 0 && errno == EINTR);
  return ready;
}

} // namespace winapi
