// Probe C: what happens inside ShowWindow(SW_SHOWNORMAL) of a hidden top-level window.
// usage: probe_show.exe c LOGFILE
//   Creates W hidden, posts W WM_USER+1, starts a second process ("sender") that
//   SendMessage's W WM_USER+7 and a thread that SendMessage's W WM_USER+8, sleeps
//   1.5 s without pumping (so both sent messages are pending), then calls
//   ShowWindow(W, SW_SHOWNORMAL) and logs what arrives before it returns.
// usage: probe_show.exe sender LOGFILE HWND T0   (internal; T0 = the main process's time base)
#include "probe_common.h"

static LRESULT CALLBACK wndProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  logProc(h, msg, wp, lp);
  g_depth++;
  LRESULT r = 0;
  switch (msg) {
  case WM_PAINT: {
    PAINTSTRUCT ps;
    BeginPaint(h, &ps);
    EndPaint(h, &ps);
    break;
  }
  case WM_USER + 7:
  case WM_USER + 8:
    r = 1;
    break;
  default:
    r = DefWindowProcA(h, msg, wp, lp);
  }
  g_depth--;
  return r;
}

static HWND g_target;
static DWORD WINAPI threadSender(void *) {
  Sleep(200);
  MARK("thread: SendMessage(W, WM_USER+8)");
  LRESULT r = SendMessageA(g_target, WM_USER + 8, 8, 0);
  MARK("thread: SendMessage(W, WM_USER+8) returned %lld", (long long)r);
  return 0;
}

int main(int argc, char **argv) {
  if (argc < 3)
    return 2;
  if (!strcmp(argv[1], "sender") && argc >= 5) {
    InitializeCriticalSection(&g_cs);
    g_t0 = (DWORD)strtoul(argv[4], NULL, 10);
    g_log = fopen(argv[2], "a");
    HWND w = (HWND)(UINT_PTR)strtoull(argv[3], NULL, 16);
    MARK("sender process: SendMessageTimeout(W, WM_USER+7)");
    DWORD_PTR res = 0;
    LRESULT r = SendMessageTimeoutA(w, WM_USER + 7, 7, 0, SMTO_NORMAL, 10000, &res);
    MARK("sender process: SendMessageTimeout returned %lld result %lld", (long long)r,
         (long long)res);
    return 0;
  }
  probeInit(argv[2]);
  MARK("probe_show");
  registerProbeClass(wndProc);
  g_creatingName = "W";
  HWND W = CreateWindowExA(0, "ProbeClass", "ProbeW", WS_OVERLAPPEDWINDOW, 100, 100, 400, 300, NULL,
                           NULL, GetModuleHandleA(NULL), NULL);
  g_W = g_target = W;
  MARK("created W hidden");
  PostMessageA(W, WM_USER + 1, 0x11, 0);
  MARK("PostMessageA(W, WM_USER+1) done");

  char exe[MAX_PATH], cmd[2 * MAX_PATH + 64];
  GetModuleFileNameA(NULL, exe, MAX_PATH);
  snprintf(cmd, sizeof cmd, "\"%s\" sender \"%s\" %llx %lu", exe, argv[2],
           (unsigned long long)(UINT_PTR)W, (unsigned long)g_t0);
  STARTUPINFOA si = {sizeof si};
  PROCESS_INFORMATION pi;
  BOOL ok = CreateProcessA(NULL, cmd, NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi);
  MARK("CreateProcess(sender) = %d", ok);
  CreateThread(NULL, 0, threadSender, NULL, 0, NULL);
  Sleep(1500);
  MARK("calling ShowWindow(W, SW_SHOWNORMAL)");
  BOOL r = ShowWindow(W, SW_SHOWNORMAL);
  MARK("ShowWindow returned %d", r);
  MARK("calling UpdateWindow(W)");
  UpdateWindow(W);
  MARK("UpdateWindow returned; now the message loop");
  pumpFor(1500);
  MARK("done");
  return 0;
}
