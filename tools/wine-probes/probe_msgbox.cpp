// Probe A: what MessageBoxA's modal loop dispatches to other windows of the thread.
// usage: probe_msgbox.exe MODE LOGFILE
//   a1  : W shown; post W WM_USER+1, InvalidateRect(W), post W WM_PAINT; MessageBoxA(NULL,...)
//   a2  : the same with MessageBoxA(W,...)
//   a1i / a2i : as a1 / a2 but only InvalidateRect(W) (no posted messages), to see the
//         WM_PAINT that comes from the invalid region alone
//   a3  : hidden window H; inside H's WM_CREATE: post H WM_USER+1, then MessageBoxA(NULL,...)
//   a4  : W shown; PostQuitMessage(7); MessageBoxA(NULL,...); then GetMessage loop
//   a4w : the same with MessageBoxA(W,...)
#include "probe_common.h"

static const char *g_mode = "a1";

static LRESULT CALLBACK wndProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  logProc(h, msg, wp, lp);
  g_depth++;
  LRESULT r = 0;
  switch (msg) {
  case WM_CREATE:
    if (!strcmp(g_mode, "a3")) {
      g_W = h;
      PostMessageA(h, WM_USER + 1, 0x33, 0);
      MARK("in WM_CREATE of hidden H: posted H WM_USER+1; calling MessageBoxA(NULL)");
      const char *old = g_ctx;
      g_ctx = "box";
      int rr = MessageBoxA(NULL, "ChoosePixelFormat failed", "Error", MB_OK);
      g_ctx = old;
      MARK("in WM_CREATE: MessageBoxA returned %d", rr);
    }
    break;
  case WM_PAINT: {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(h, &ps);
    MARK("WM_PAINT handler: BeginPaint rcPaint=(%ld,%ld,%ld,%ld) fErase=%d", ps.rcPaint.left,
         ps.rcPaint.top, ps.rcPaint.right, ps.rcPaint.bottom, ps.fErase);
    (void)dc;
    EndPaint(h, &ps);
    break;
  }
  case WM_DESTROY:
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
  MARK("probe_msgbox mode=%s", g_mode);

  registerProbeClass(wndProc);

  if (!strcmp(g_mode, "a3")) {
    g_creatingName = "H";
    MARK("calling CreateWindowExA(H, hidden)");
    HWND h = CreateWindowExA(0, "ProbeClass", "ProbeH", WS_OVERLAPPEDWINDOW, 100, 100, 400, 300,
                             NULL, NULL, GetModuleHandleA(NULL), NULL);
    MARK("CreateWindowExA returned %p", (void *)h);
    pumpFor(1500);
    MARK("done");
    return 0;
  }

  g_creatingName = "W";
  HWND W = CreateWindowExA(0, "ProbeClass", "ProbeW", WS_OVERLAPPEDWINDOW, 100, 100, 400, 300, NULL,
                           NULL, GetModuleHandleA(NULL), NULL);
  g_W = W;
  ShowWindow(W, SW_SHOWNORMAL);
  UpdateWindow(W);
  pumpFor(1000);
  RECT rc;
  GetClientRect(W, &rc);
  POINT c = {rc.right / 2, rc.bottom / 2};
  ClientToScreen(W, &c);
  char geom[128];
  snprintf(geom, sizeof geom, "CLIENT_X=%ld\nCLIENT_Y=%ld\n", c.x, c.y);
  writeGeom(argv[2], geom);
  MARK("W ready, client centre at screen %ld,%ld", c.x, c.y);

  HWND owner = (!strncmp(g_mode, "a2", 2) || !strcmp(g_mode, "a4w")) ? W : NULL;
  if (!strncmp(g_mode, "a4", 2)) {
    PostQuitMessage(7);
    MARK("PostQuitMessage(7) called");
  } else if (g_mode[2] == 'i') {
    InvalidateRect(W, NULL, TRUE);
    MARK("InvalidateRect(W, NULL, TRUE) done (nothing posted)");
  } else {
    PostMessageA(W, WM_USER + 1, 0x11, 0);
    MARK("PostMessageA(W, WM_USER+1) done");
    InvalidateRect(W, NULL, TRUE);
    MARK("InvalidateRect(W, NULL, TRUE) done");
    PostMessageA(W, WM_PAINT, 0x22, 0);
    MARK("PostMessageA(W, WM_PAINT, 0x22) done");
  }
  MARK("calling MessageBoxA(owner=%s)", owner ? "W" : "NULL");
  DWORD t = GetTickCount();
  g_ctx = "box";
  int r = MessageBoxA(owner, "text", "Error", MB_OK);
  g_ctx = "-";
  MARK("MessageBoxA returned %d after %lu ms; IsWindowEnabled(W)=%d", r,
       (unsigned long)(GetTickCount() - t), IsWindowEnabled(W));
  if (!strncmp(g_mode, "a4", 2)) {
    MARK("main loop: calling GetMessage loop (run.sh ends the process if it never returns 0)");
    pumpFor(0);
  } else {
    pumpFor(1500);
  }
  MARK("done");
  return 0;
}
