// The thread's message queue: posting, sending, fetching and dispatching.
#include "layer.h"

namespace winapi {

bool PostToQueue(std::deque<QueuedMessage> &queue, HWND window, UINT message, WPARAM wParam,
                 LPARAM lParam, char character) {
  bool posted = &queue == &layer.queue.posted;
  if (queue.size() >= kPostedQueueLimit) {
    if (posted)
      ++layer.figures.postedRefused;
    return false;
  }
  MSG msg{window, message, wParam, lParam, 0, {0, 0}};
  queue.push_back({msg, character});
  if (posted && queue.size() > layer.figures.postedPeak)
    layer.figures.postedPeak = queue.size();
  return true;
}

void QueueInput(HWND window, UINT message, WPARAM wParam, LPARAM lParam, POINT point, DWORD time,
                char character) {
  if (!PostToQueue(layer.queue.input, window, message, wParam, lParam, character))
    return;
  layer.queue.input.back().msg.pt = point;
  layer.queue.input.back().msg.time = time;
}

void PutBackInput(const MSG &msg) {
  layer.queue.input.push_front({msg, 0});
}

bool WaitForEvents(int timeoutMs) {
  return layer.backend && Native().WaitForEvents(timeoutMs);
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
      layer.queue.lastCharacter = entry->character;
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
// The pump's step, under GetMessageA, PeekMessageA and every modal loop: the events the
// window system has for the thread are taken in the order they came and turned into
// messages (sends from other programs run now); then the next message is handed out.
static bool NextMessage(MSG *msg, HWND window, UINT first, UINT last, bool remove) {
  if (layer.backend)
    Native().ReadEvents();
  if (TakeFrom(layer.queue.posted, msg, window, first, last, remove))
    return true;
  MSG quit{nullptr, WM_QUIT, static_cast<WPARAM>(layer.queue.quitCode), 0, 0, {0, 0}};
  if (layer.queue.quitPending && Matches(quit, nullptr, first, last)) {
    *msg = quit;
    if (remove)
      layer.queue.quitPending = false;
    return true;
  }
  if (TakeFrom(layer.queue.input, msg, window, first, last, remove))
    return true;
  return TakePaint(msg, window, first, last);
}

} // namespace winapi

using namespace winapi;

BOOL WINAPI PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (window && !IsLiveWindow(window))
    return FALSE;
  return PostToQueue(layer.queue.posted, window, message, wParam, lParam);
}

LRESULT WINAPI SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return CallWindowProcedure(window, message, wParam, lParam);
}

void WINAPI PostQuitMessage(int exitCode) {
  layer.queue.quitPending = true;
  layer.queue.quitCode = exitCode;
}

BOOL WINAPI GetMessageA(LPMSG msg, HWND window, UINT first, UINT last) {
  if (!msg)
    return -1;
  while (!NextMessage(msg, window, first, last, true)) {
    if (!layer.backend)
      return -1; // nothing could ever arrive
    WaitForEvents(-1);
  }
  return msg->message != WM_QUIT;
}

BOOL WINAPI PeekMessageA(LPMSG msg, HWND window, UINT first, UINT last, UINT removeMessage) {
  return msg && NextMessage(msg, window, first, last, removeMessage & PM_REMOVE);
}

BOOL WINAPI WaitMessage() {
  if (!layer.backend)
    return FALSE;
  WaitForEvents(-1);
  return TRUE;
}

BOOL WINAPI TranslateMessage(const MSG *msg) {
  if (!msg || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN))
    return FALSE;
  if (layer.queue.lastCharacter) {
    UINT message = msg->message == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR;
    PostToQueue(layer.queue.posted, msg->hwnd, message,
                static_cast<unsigned char>(layer.queue.lastCharacter), msg->lParam);
  }
  return TRUE;
}

LRESULT WINAPI DispatchMessageA(const MSG *msg) {
  if (!msg || !msg->hwnd)
    return 0;
  return CallWindowProcedure(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}
