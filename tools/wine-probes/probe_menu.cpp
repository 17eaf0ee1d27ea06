// Probe B: the menu bar's modal loop.
// usage: probe_menu.exe MODE LOGFILE
//   b    : W with menu bar "File" > "Exit"(40001), "Edit" > "gluSphere()"(40002); just pumps.
//          run.sh drives it with xdotool (B1..B5).
//   b6d  : as b; on WM_INITMENUPOPUP a timer (700 ms) is set; in its WM_TIMER: DestroyWindow(W)
//   b6m  : as b6d but ShowWindow(W, SW_MINIMIZE)
//   b6ds / b6ms : as b6d / b6m, but the trigger is a message sent from another thread
//          (SendMessage(W, WM_USER+5)) 700 ms after WM_INITMENUPOPUP, in case WM_TIMER is
//          not dispatched inside the menu loop.
//   b6q  : as b6d but the timer calls PostQuitMessage(5) (W stays)
//   other: a plain window "ProbeOther" at 700,100 (another process to activate in B5)
#include "probe_common.h"

static const char *g_mode = "b";
static HWND g_hW;

static void doTheThing(HWND h) {
  if (g_mode[2] == 'q') {
    MARK("calling PostQuitMessage(5)");
    PostQuitMessage(5);
  } else if (g_mode[2] == 'd') {
    MARK("calling DestroyWindow(W)");
    BOOL r = DestroyWindow(h);
    MARK("DestroyWindow(W) returned %d", r);
  } else {
    MARK("calling ShowWindow(W, SW_MINIMIZE)");
    BOOL r = ShowWindow(h, SW_MINIMIZE);
    MARK("ShowWindow(W, SW_MINIMIZE) returned %d", r);
  }
}

static DWORD WINAPI senderThread(void *) {
  Sleep(700);
  MARK("thread: SendMessage(W, WM_USER+5)");
  SendMessageA(g_hW, WM_USER + 5, 0, 0);
  MARK("thread: SendMessage returned");
  return 0;
}

static LRESULT CALLBACK wndProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  logProc(h, msg, wp, lp);
  g_depth++;
  LRESULT r = 0;
  switch (msg) {
  case WM_ENTERMENULOOP:
    g_ctx = "menu";
    break;
  case WM_EXITMENULOOP:
    g_ctx = "-";
    break;
  case WM_INITMENUPOPUP:
    if (!strncmp(g_mode, "b6", 2)) {
      static bool once;
      if (!once) {
        once = true;
        if (g_mode[3] == 's') {
          CreateThread(NULL, 0, senderThread, NULL, 0, NULL);
          MARK("started sender thread");
        } else {
          SetTimer(h, 1, 700, NULL);
          MARK("SetTimer(W, 1, 700)");
        }
      }
    }
    break;
  case WM_TIMER:
    if (wp == 1) {
      KillTimer(h, 1);
      doTheThing(h);
    }
    break;
  case WM_USER + 5:
    doTheThing(h);
    break;
  case WM_COMMAND:
    MARK("WM_COMMAND id=%u", (unsigned)LOWORD(wp));
    break;
  case WM_PAINT: {
    PAINTSTRUCT ps;
    BeginPaint(h, &ps);
    EndPaint(h, &ps);
    break;
  }
  case WM_SYSCOMMAND:
    MARK("DefWindowProc(WM_SYSCOMMAND 0x%llx) called", (unsigned long long)wp);
    r = DefWindowProcA(h, msg, wp, lp);
    MARK("DefWindowProc(WM_SYSCOMMAND 0x%llx) returned", (unsigned long long)wp);
    break;
  case WM_DESTROY:
    if (h == g_hW)
      PostQuitMessage(0);
    break;
  default:
    r = DefWindowProcA(h, msg, wp, lp);
  }
  g_depth--;
  return r;
}

int main(int argc, char **argv) {
  if (argc < 3)
    return 2;
  g_mode = argv[1];
  probeInit(argv[2]);
  MARK("probe_menu mode=%s", g_mode);

  registerProbeClass(wndProc);

  if (!strcmp(g_mode, "other")) {
    g_creatingName = "Other";
    HWND o = CreateWindowExA(0, "ProbeClass", "ProbeOther", WS_OVERLAPPEDWINDOW, 700, 100, 300, 200,
                             NULL, NULL, GetModuleHandleA(NULL), NULL);
    g_hW = o;
    ShowWindow(o, SW_SHOWNORMAL);
    pumpFor(0);
    return 0;
  }

  HMENU bar = CreateMenu(), file = CreatePopupMenu(), edit = CreatePopupMenu();
  AppendMenuA(file, MF_STRING, 40001, "Exit");
  AppendMenuA(edit, MF_STRING, 40002, "gluSphere()");
  AppendMenuA(bar, MF_POPUP, (UINT_PTR)file, "File");
  AppendMenuA(bar, MF_POPUP, (UINT_PTR)edit, "Edit");

  g_creatingName = "W";
  HWND W = CreateWindowExA(0, "ProbeClass", "ProbeW", WS_OVERLAPPEDWINDOW, 100, 100, 500, 350, NULL,
                           bar, GetModuleHandleA(NULL), NULL);
  g_W = g_hW = W;
  ShowWindow(W, SW_SHOWNORMAL);
  UpdateWindow(W);
  pumpFor(700);

  RECT rf, re, rc;
  GetMenuItemRect(W, bar, 0, &rf);
  GetMenuItemRect(W, bar, 1, &re);
  GetClientRect(W, &rc);
  POINT c = {rc.right / 2, rc.bottom / 2};
  ClientToScreen(W, &c);
  char geom[256];
  snprintf(geom, sizeof geom,
           "FILE_X=%ld\nFILE_Y=%ld\nEDIT_X=%ld\nEDIT_Y=%ld\nCLIENT_X=%ld\nCLIENT_Y=%ld\n",
           (rf.left + rf.right) / 2, (rf.top + rf.bottom) / 2, (re.left + re.right) / 2,
           (re.top + re.bottom) / 2, c.x, c.y);
  writeGeom(argv[2], geom);
  MARK("W ready: File at %ld,%ld Edit at %ld,%ld client centre %ld,%ld", (rf.left + rf.right) / 2,
       (rf.top + rf.bottom) / 2, (re.left + re.right) / 2, (re.top + re.bottom) / 2, c.x, c.y);
  pumpFor(0);
  MARK("done");
  return 0;
}
