// The thread's message queue: posting, sending, fetching and dispatching; the signals that
// end the session, taken at its steps and waits.
#include "accessibility.h"
#include "layer.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace winapi {

// The signals that end the session, as a logout or Ctrl+C in a terminal ends it.
constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The self-pipe the handler writes to, and the signal it took first (0: none yet).
static int signalPipe[2] = {-1, -1};
static volatile std::sig_atomic_t pendingSignal = 0;
static bool sessionEnding = false; // the windows are being told

// Notes the signal for the pump and wakes its wait; a second one ends the process at once.
// Only async-signal-safe calls.
static void OnEndingSignal(int number) {
  if (pendingSignal)
    _exit(128 + number);
  pendingSignal = number;
  int saved = errno;
  char byte = 1;
  ssize_t written = write(signalPipe[1], &byte, 1);
  (void)written;
  errno = saved;
}

void CatchEndingSignals() {
  if (signalPipe[0] >= 0 || pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
    return;
  struct sigaction action {};
  action.sa_handler = OnEndingSignal;
  sigemptyset(&action.sa_mask);
  for (int number : kEndingSignals)
    sigaddset(&action.sa_mask, number);
  action.sa_flags = SA_RESTART;
  for (int number : kEndingSignals) {
    struct sigaction before {};
    if (sigaction(number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN)
      continue;
    sigaction(number, &action, nullptr);
  }
}

int EndingSignalDescriptor() {
  return signalPipe[0];
}

void WriteFigures() {
  const char *path = std::getenv("WINAPI_STATS");
  if (!path || !*path)
    return;
  if (std::FILE *file = std::fopen(path, "w")) {
    std::fprintf(file, "posted_peak %zu posted_refused %ld frames_presented %ld\n",
                 figures.postedPeak, figures.postedRefused, figures.framesPresented);
    std::fclose(file);
  }
}

// Sends a message to every window still there (all are top-level), in the order they were made.
static void SendToTopLevel(UINT message, WPARAM wParam, LPARAM lParam) {
  std::vector<HWND> windows = layer.windows;
  for (HWND window : windows)
    if (IsLiveWindow(window))
      SendMessageA(window, message, wParam, lParam);
}

// Ends the session as Windows does at a logout, then the process as a lost session ends: the
// windows' answers to WM_QUERYENDSESSION cannot hold a signal up.
void EndSessionIfSignalled() {
  int number = pendingSignal;
  if (!number || sessionEnding)
    return;
  sessionEnding = true;
  char bytes[16];
  while (read(signalPipe[0], bytes, sizeof bytes) > 0) {
  }
  LPARAM why = static_cast<LPARAM>(number == SIGHUP ? ENDSESSION_LOGOFF : ENDSESSION_CLOSEAPP);
  SendToTopLevel(WM_QUERYENDSESSION, 0, why);
  SendToTopLevel(WM_ENDSESSION, TRUE, why);
  channel::RemoveAllBeforeExit();
  WriteFigures();
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(128 + number);
}

bool PostToQueue(std::deque<QueuedMessage> &queue, HWND window, UINT message, WPARAM wParam,
                 LPARAM lParam, char character) {
  bool posted = &queue == &layer.queue.posted;
  if (queue.size() >= kPostedQueueLimit) {
    if (posted)
      ++figures.postedRefused;
    return false;
  }
  MSG msg{window, message, wParam, lParam, 0, {0, 0}};
  queue.push_back({msg, character});
  if (posted && queue.size() > figures.postedPeak)
    figures.postedPeak = queue.size();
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

void CallLater(HWND window, std::function<void()> run, std::function<void()> dropped) {
  layer.queue.pending.push_back(
      {layer.queue.nextPendingSerial++, window, std::move(run), std::move(dropped)});
}

std::uint64_t PendingMark() {
  return layer.queue.nextPendingSerial;
}

void RunPendingCalls(std::uint64_t since) {
  // A call may leave more, or run this again from a loop of its own: each is taken off first.
  auto &pending = layer.queue.pending;
  while (true) {
    auto next = std::find_if(pending.begin(), pending.end(),
                             [&](const PendingCall &call) { return call.serial >= since; });
    if (next == pending.end())
      return;
    PendingCall call = std::move(*next);
    pending.erase(next);
    call.run();
  }
}

void DropPendingCalls(HWND window) {
  std::vector<std::function<void()>> owed;
  std::erase_if(layer.queue.pending, [&](PendingCall &call) {
    if (call.window != window)
      return false;
    if (call.dropped)
      owed.push_back(std::move(call.dropped));
    return true;
  });
  for (auto &answer : owed)
    answer();
}

bool WaitForEvents(int timeoutMs) {
  EndSessionIfSignalled();
  bool came = layer.backend && Native().WaitForEvents(timeoutMs);
  EndSessionIfSignalled();
  return came;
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
// messages; once the backend has returned, what they tell the procedures runs (sends from
// other programs too), then what other programs asked on the channel; then the next message
// is handed out.
static bool NextMessage(MSG *msg, HWND window, UINT first, UINT last, bool remove) {
  EndSessionIfSignalled();
  if (layer.backend) {
    InBackend inside;
    Native().ReadEvents();
  }
  accessibility::Process(); // what screen readers asked, answered; what they do, left to run
  RunPendingCalls();
  channel::Take(); // what other programs asked on the channel meanwhile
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
  if (TakePaint(msg, window, first, last))
    return true;
  DrawStaleBars();
  accessibility::StartWhenIdle();
  return false;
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
