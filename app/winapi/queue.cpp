// The thread's message queue: posting, sending, fetching and dispatching.
#include "layer.h"

#include <cerrno>
#include <poll.h>

bool PostToQueue(std::deque<QueuedMessage> &queue, HWND window, UINT message, WPARAM wParam,
                 LPARAM lParam, char character) {
  bool posted = &queue == &layer.posted;
  if (queue.size() >= kPostedQueueLimit) {
    if (posted)
      ++layer.postedRefused;
    return false;
  }
  MSG msg{window, message, wParam, lParam, 0, {0, 0}};
  queue.push_back({msg, character});
  if (posted && queue.size() > layer.postedPeak)
    layer.postedPeak = queue.size();
  return true;
}

void QueueInput(HWND window, UINT message, WPARAM wParam, LPARAM lParam, POINT point, DWORD time,
                char character) {
  if (!PostToQueue(layer.input, window, message, wParam, lParam, character))
    return;
  layer.input.back().msg.pt = point;
  layer.input.back().msg.time = time;
}

void PutBackInput(const MSG &msg) {
  layer.input.push_front({msg, 0});
}

BOOL WINAPI PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (window && !IsLiveWindow(window))
    return FALSE;
  return PostToQueue(layer.posted, window, message, wParam, lParam);
}

LRESULT WINAPI SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return CallWindowProcedure(window, message, wParam, lParam);
}

void WINAPI PostQuitMessage(int exitCode) {
  layer.quitPending = true;
  layer.quitCode = exitCode;
}

bool TakeXEvent(XEvent *event) {
  // The connection is read only once Xlib's queue is empty, so that a flood waits in the
  // socket rather than in this process.
  if (!layer.display || (!XEventsQueued(layer.display, QueuedAlready) && !XPending(layer.display)))
    return false;
  XNextEvent(layer.display, event);
  return true;
}

void ProcessXEvents() {
  XEvent event;
  while (TakeXEvent(&event))
    HandleXEvent(event);
}

bool WaitForXEvents(int timeoutMs) {
  if (!layer.display)
    return false;
  XFlush(layer.display);
  if (XEventsQueued(layer.display, QueuedAlready))
    return true;
  pollfd connection{ConnectionNumber(layer.display), POLLIN, 0};
  int ready;
  do
    ready = poll(&connection, 1, timeoutMs);
  while (ready < 0 && errno == EINTR);
  // A broken connection shows as readable; reading it reports the loss.
  return ready > 0 && XEventsQueued(layer.display, QueuedAfterReading) >= 0;
}

bool WaitForNewXEvents(int timeoutMs) {
  if (!layer.display)
    return false;
  XFlush(layer.display);
  pollfd connection{ConnectionNumber(layer.display), POLLIN, 0};
  int ready;
  do
    ready = poll(&connection, 1, timeoutMs);
  while (ready < 0 && errno == EINTR);
  return ready > 0 && XEventsQueued(layer.display, QueuedAfterReading) >= 0;
}

// Whether a message passes GetMessageA's window and range filters.
static bool Matches(const MSG &msg, HWND window, UINT first, UINT last) {
  if (window && msg.hwnd != window)
    return false;
  return (first == 0 && last == 0) || (msg.message >= first && msg.message <= last);
}

// Takes the first matching message of a queue; true when there was one.
static bool TakeFrom(std::deque<QueuedMessage> &queue, MSG *msg, HWND window, UINT first, UINT last,
                     bool remove) {
  for (auto entry = queue.begin(); entry != queue.end(); ++entry) {
    if (!Matches(entry->msg, window, first, last))
      continue;
    *msg = entry->msg;
    if (remove) {
      layer.lastCharacter = entry->character;
      queue.erase(entry);
    }
    return true;
  }
  return false;
}

// Makes up WM_PAINT for a window on screen whose update region is not empty.
static bool TakePaint(MSG *msg, HWND window, UINT first, UINT last) {
  for (HWND candidate : layer.windows) {
    MSG paint{candidate, WM_PAINT, 0, 0, 0, {0, 0}};
    if (candidate->visible && candidate->viewable && HasUpdate(candidate) &&
        Matches(paint, window, first, last)) {
      *msg = paint;
      return true;
    }
  }
  return false;
}

// Win32's order: posted messages, then quit, then input, then paint.
static bool NextMessage(MSG *msg, HWND window, UINT first, UINT last, bool remove) {
  ProcessXEvents();
  if (TakeFrom(layer.posted, msg, window, first, last, remove))
    return true;
  MSG quit{nullptr, WM_QUIT, static_cast<WPARAM>(layer.quitCode), 0, 0, {0, 0}};
  if (layer.quitPending && Matches(quit, nullptr, first, last)) {
    *msg = quit;
    if (remove)
      layer.quitPending = false;
    return true;
  }
  if (TakeFrom(layer.input, msg, window, first, last, remove))
    return true;
  return TakePaint(msg, window, first, last);
}

BOOL WINAPI GetMessageA(LPMSG msg, HWND window, UINT first, UINT last) {
  if (!msg)
    return -1;
  while (!NextMessage(msg, window, first, last, true)) {
    if (!layer.display)
      return -1; // nothing could ever arrive
    WaitForXEvents(-1);
  }
  return msg->message != WM_QUIT;
}

BOOL WINAPI PeekMessageA(LPMSG msg, HWND window, UINT first, UINT last, UINT removeMessage) {
  return msg && NextMessage(msg, window, first, last, removeMessage & PM_REMOVE);
}

BOOL WINAPI WaitMessage() {
  if (!layer.display)
    return FALSE;
  WaitForXEvents(-1);
  return TRUE;
}

BOOL WINAPI TranslateMessage(const MSG *msg) {
  if (!msg || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN))
    return FALSE;
  if (layer.lastCharacter) {
    UINT message = msg->message == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR;
    PostToQueue(layer.posted, msg->hwnd, message, static_cast<unsigned char>(layer.lastCharacter),
                msg->lParam);
  }
  return TRUE;
}

LRESULT WINAPI DispatchMessageA(const MSG *msg) {
  if (!msg || !msg->hwnd)
    return 0;
  return CallWindowProcedure(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

void DispatchPaintMessages() {
  std::vector<HWND> due;
  for (HWND window : layer.windows)
    if (window->visible && window->viewable && HasUpdate(window))
      due.push_back(window);
  for (HWND window : due)
    CallWindowProcedure(window, WM_PAINT, 0, 0);
}
