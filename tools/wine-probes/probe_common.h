// Shared logging for the Wine probes (see README.md).
// Every call of a probe window procedure is logged as one "proc" line:
//   seq t=+ms d=<wndproc nesting> [ctx] proc <window> <message> wp= lp=
//   src=<queue|sent|sent-xthread|...>
// src is found like this: a WH_GETMESSAGE hook remembers the last message that
// GetMessage/PeekMessage(PM_REMOVE) handed out (in any loop of the thread,
// including the modal loops inside user32); a procedure call that matches it is
// "queue" (it was dispatched from the queue), otherwise InSendMessageEx tells
// "sent-xthread" (sent by another thread/process) or "sent" (same thread).
// "get" lines: every message retrieved (PM_REMOVE) by any loop of the thread,
// for any window (mouse moves left out).  "filter" lines: WH_MSGFILTER calls
// (MSGF_MENU = menu loop, MSGF_DIALOGBOX = MessageBox loop).
// "undispatched" lines: a message for a probe window was retrieved and the
// next retrieval came before it reached the window procedure.
// "mon" lines: a monitor thread polling state every 20 ms (enabled, iconic,
// foreground, box/popup visible) and logging changes.
// "##" lines: markers for the probe's own calls; "## script:" lines are
// appended by run.sh for its xdotool actions.
#pragma once
#include <windows.h>
#include <stdio.h>
#include <string.h>
#include <stdlib.h>

static FILE *g_log;
static CRITICAL_SECTION g_cs;
static DWORD g_t0;
static int g_seq;
static int g_depth;
static const char *g_ctx = "-";
static char g_stopFile[MAX_PATH];

struct NamedWnd {
  HWND h;
  char name[32];
};
static NamedWnd g_named[16];
static int g_nNamed;
static const char *g_creatingName = "?";

static MSG g_pending;
static bool g_havePending;

static const char *msgName(UINT m, char *buf) {
  switch (m) {
#define X(n)                                                                                       \
  case n:                                                                                          \
    return #n;
    X(WM_NULL)
    X(WM_CREATE) X(WM_DESTROY) X(WM_MOVE) X(WM_SIZE) X(WM_ACTIVATE) X(WM_SETFOCUS) X(
        WM_KILLFOCUS) X(WM_ENABLE) X(WM_SETREDRAW) X(WM_SETTEXT) X(WM_GETTEXT) X(WM_GETTEXTLENGTH)
        X(WM_PAINT) X(WM_CLOSE) X(WM_QUIT) X(WM_ERASEBKGND) X(WM_SYSCOLORCHANGE) X(WM_SHOWWINDOW) X(
            WM_ACTIVATEAPP) X(WM_CANCELMODE) X(WM_SETCURSOR) X(WM_MOUSEACTIVATE) X(WM_CHILDACTIVATE)
            X(WM_GETMINMAXINFO) X(WM_NCCREATE) X(WM_NCDESTROY) X(WM_NCCALCSIZE) X(WM_NCHITTEST) X(
                WM_NCPAINT) X(WM_NCACTIVATE) X(WM_GETICON) X(WM_SETICON) X(WM_WINDOWPOSCHANGING)
                X(WM_WINDOWPOSCHANGED) X(WM_STYLECHANGING) X(WM_STYLECHANGED) X(WM_NCMOUSEMOVE) X(
                    WM_NCLBUTTONDOWN) X(WM_NCLBUTTONUP) X(WM_NCLBUTTONDBLCLK) X(WM_NCRBUTTONDOWN)
                    X(WM_NCRBUTTONUP) X(WM_NCMOUSELEAVE) X(WM_NCMOUSEHOVER) X(WM_KEYDOWN)
                        X(WM_KEYUP) X(WM_CHAR) X(WM_DEADCHAR) X(WM_SYSKEYDOWN) X(WM_SYSKEYUP) X(
                            WM_SYSCHAR) X(WM_INITDIALOG) X(WM_COMMAND) X(WM_SYSCOMMAND) X(WM_TIMER)
                            X(WM_INITMENU) X(WM_INITMENUPOPUP) X(WM_MENUSELECT) X(WM_MENUCHAR) X(
                                WM_ENTERIDLE) X(WM_UNINITMENUPOPUP) X(WM_CTLCOLORMSGBOX)
                                X(WM_CTLCOLORDLG) X(WM_CTLCOLORBTN) X(WM_CTLCOLORSTATIC) X(
                                    WM_MOUSEMOVE) X(WM_LBUTTONDOWN) X(WM_LBUTTONUP)
                                    X(WM_LBUTTONDBLCLK) X(WM_RBUTTONDOWN) X(WM_RBUTTONUP) X(
                                        WM_MBUTTONDOWN) X(WM_MBUTTONUP) X(WM_MOUSEWHEEL)
                                        X(WM_PARENTNOTIFY) X(WM_ENTERMENULOOP) X(WM_EXITMENULOOP) X(
                                            WM_NEXTMENU) X(WM_SIZING) X(WM_CAPTURECHANGED)
                                            X(WM_MOVING) X(WM_ENTERSIZEMOVE) X(WM_EXITSIZEMOVE) X(
                                                WM_IME_SETCONTEXT) X(WM_IME_NOTIFY) X(WM_MOUSEHOVER)
                                                X(WM_MOUSELEAVE) X(WM_PRINT) X(WM_PRINTCLIENT) X(
                                                    WM_SYNCPAINT) X(WM_DISPLAYCHANGE) X(WM_SETFONT)
                                                    X(WM_GETFONT) X(WM_QUERYOPEN) X(
                                                        WM_NOTIFYFORMAT) X(WM_GETDLGCODE)
                                                        X(WM_NEXTDLGCTL) X(WM_DEVICECHANGE) X(
                                                            WM_NOTIFY) X(WM_CONTEXTMENU)
                                                            X(WM_INPUTLANGCHANGE) X(
                                                                WM_INPUTLANGCHANGEREQUEST)
                                                                X(WM_DWMNCRENDERINGCHANGED) X(
                                                                    WM_GETOBJECT) X(WM_QUERYUISTATE)
                                                                    X(WM_CHANGEUISTATE) X(
                                                                        WM_UPDATEUISTATE)
                                                                        X(WM_APPCOMMAND) X(WM_HELP)
                                                                            X(WM_CANCELJOURNAL)
#undef X
                                                                                case 0x0313
        : return "WM_POPUPSYSTEMMENU(0x313)";
  case 0x030f:
    return "WM_QUERYNEWPALETTE";
  case 0x0285:
    return "WM_IME_SELECT";
  }
  if (m >= WM_USER && m < WM_USER + 0x100) {
    sprintf(buf, "WM_USER+%u", m - WM_USER);
    return buf;
  }
  sprintf(buf, "0x%04x", m);
  return buf;
}

static void vlog(const char *fmt, va_list ap) {
  EnterCriticalSection(&g_cs);
  if (g_log) {
    fprintf(g_log, "%04d t=+%05lu ", ++g_seq, (unsigned long)(GetTickCount() - g_t0));
    vfprintf(g_log, fmt, ap);
    fputc('\n', g_log);
    fflush(g_log);
  }
  LeaveCriticalSection(&g_cs);
}
static void logf(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vlog(fmt, ap);
  va_end(ap);
}
#define MARK(...) logf("## " __VA_ARGS__)

static const char *wndName(HWND h, char *buf) {
  if (!h)
    return "(null)";
  for (int i = 0; i < g_nNamed; i++)
    if (g_named[i].h == h)
      return g_named[i].name;
  char cls[64] = "";
  GetClassNameA(h, cls, sizeof cls); // does not send messages
  sprintf(buf, "%s@%p", cls, (void *)h);
  return buf;
}
static bool isProbeWnd(HWND h) {
  for (int i = 0; i < g_nNamed; i++)
    if (g_named[i].h == h)
      return true;
  return false;
}
static void nameWindow(HWND h, const char *name) {
  if (g_nNamed < 16) {
    g_named[g_nNamed].h = h;
    strncpy(g_named[g_nNamed].name, name, 31);
    g_nNamed++;
  }
}
static bool quietMsg(UINT m) {
  return m == WM_MOUSEMOVE || m == WM_NCMOUSEMOVE;
}

static LRESULT CALLBACK getMsgHook(int code, WPARAM wp, LPARAM lp) {
  if (code == HC_ACTION && wp == PM_REMOVE) {
    MSG *m = (MSG *)lp;
    char b1[64], b2[64];
    if (g_havePending && isProbeWnd(g_pending.hwnd) && !quietMsg(g_pending.message))
      logf("   d=%d [%s] undispatched %s %s wp=0x%llx lp=0x%llx", g_depth, g_ctx,
           wndName(g_pending.hwnd, b1), msgName(g_pending.message, b2),
           (unsigned long long)g_pending.wParam, (unsigned long long)g_pending.lParam);
    g_pending = *m;
    g_havePending = true;
    if (!quietMsg(m->message))
      logf("   d=%d [%s] get   %s %s wp=0x%llx lp=0x%llx", g_depth, g_ctx, wndName(m->hwnd, b1),
           msgName(m->message, b2), (unsigned long long)m->wParam, (unsigned long long)m->lParam);
  }
  return CallNextHookEx(NULL, code, wp, lp);
}

static LRESULT CALLBACK msgFilterHook(int code, WPARAM wp, LPARAM lp) {
  MSG *m = (MSG *)lp;
  if (code >= 0 && !quietMsg(m->message)) {
    char b1[64], b2[64];
    const char *c = code == MSGF_MENU        ? "MSGF_MENU"
                    : code == MSGF_DIALOGBOX ? "MSGF_DIALOGBOX"
                                             : "MSGF_other";
    logf("   d=%d [%s] filter %s %s %s wp=0x%llx lp=0x%llx", g_depth, g_ctx, c,
         wndName(m->hwnd, b1), msgName(m->message, b2), (unsigned long long)m->wParam,
         (unsigned long long)m->lParam);
  }
  return CallNextHookEx(NULL, code, wp, lp);
}

// Call at the top of every probe window procedure.
static void logProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  const char *src;
  DWORD ism = InSendMessageEx(NULL);
  if (ism & ISMEX_SEND)
    src = (ism & ISMEX_REPLIED) ? "sent-xthread(replied)" : "sent-xthread";
  else if (ism & ISMEX_NOTIFY)
    src = "sent-xthread(notify)";
  else if (ism & ISMEX_CALLBACK)
    src = "sent-xthread(callback)";
  else if (g_havePending && g_pending.hwnd == h && g_pending.message == msg &&
           g_pending.wParam == wp && g_pending.lParam == lp) {
    src = "queue";
    g_havePending = false;
  } else
    src = "sent";
  if (msg == WM_NCCREATE)
    nameWindow(h, g_creatingName);
  char b1[64], b2[64];
  logf("   d=%d [%s] proc  %s %s wp=0x%llx lp=0x%llx src=%s", g_depth, g_ctx, wndName(h, b1),
       msgName(msg, b2), (unsigned long long)wp, (unsigned long long)lp, src);
}

// Monitor thread: logs changes of some window states.
static HWND g_W; // the main probe window
static DWORD WINAPI monitorThread(void *) {
  int lastEn = -1, lastIc = -1, lastBox = -1, lastPop = -1, lastVis = -1;
  HWND lastFg = (HWND)-1;
  for (;;) {
    if (g_stopFile[0] && GetFileAttributesA(g_stopFile) != INVALID_FILE_ATTRIBUTES) {
      MARK("mon: stop file seen, ExitProcess");
      ExitProcess(0);
    }
    HWND W = g_W;
    if (W && IsWindow(W)) {
      int en = IsWindowEnabled(W) ? 1 : 0, ic = IsIconic(W) ? 1 : 0,
          vis = IsWindowVisible(W) ? 1 : 0;
      if (en != lastEn) {
        logf("   mon W enabled=%d", en);
        lastEn = en;
      }
      if (ic != lastIc) {
        logf("   mon W iconic=%d", ic);
        lastIc = ic;
      }
      if (vis != lastVis) {
        logf("   mon W visible=%d", vis);
        lastVis = vis;
      }
    } else if (W && lastVis != -2) {
      logf("   mon W is no longer a window");
      lastVis = -2;
    }
    HWND box = FindWindowA("#32770", "Error");
    int bv = box && IsWindowVisible(box) ? 1 : 0;
    if (bv != lastBox) {
      logf("   mon box(Error) visible=%d", bv);
      lastBox = bv;
    }
    int pv = 0;
    for (HWND p = FindWindowExA(NULL, NULL, "#32768", NULL); p;
         p = FindWindowExA(NULL, p, "#32768", NULL))
      if (IsWindowVisible(p))
        pv++;
    if (pv != lastPop) {
      logf("   mon visible menu popups=%d", pv);
      lastPop = pv;
    }
    HWND fg = GetForegroundWindow();
    if (fg != lastFg) {
      char b[64], cls[64] = "", title[64] = "";
      if (fg) {
        GetClassNameA(fg, cls, 64);
      }
      (void)b;
      (void)title;
      logf("   mon foreground=%p (%s)%s", (void *)fg, cls, fg == W && W ? " = W" : "");
      lastFg = fg;
    }
    Sleep(20);
  }
  return 0;
}

// Open the log (append: run.sh appends "## script:" lines to the same file),
// install the hooks, start the monitor.
static void probeInit(const char *logPath) {
  InitializeCriticalSection(&g_cs);
  g_t0 = GetTickCount();
  g_log = fopen(logPath, "a");
  snprintf(g_stopFile, sizeof g_stopFile, "%s.stop", logPath);
  SetWindowsHookExA(WH_GETMESSAGE, getMsgHook, NULL, GetCurrentThreadId());
  SetWindowsHookExA(WH_MSGFILTER, msgFilterHook, NULL, GetCurrentThreadId());
  CreateThread(NULL, 0, monitorThread, NULL, 0, NULL);
}

// Write screen coordinates for run.sh (sourced as shell variables).
static inline void writeGeom(const char *logPath, const char *text) {
  char p[MAX_PATH];
  snprintf(p, sizeof p, "%s.geom", logPath);
  FILE *f = fopen(p, "w");
  if (f) {
    fputs(text, f);
    fclose(f);
  }
}

// Plain GetMessage/Dispatch loop; returns when GetMessage returns 0 or the
// time runs out (ms, 0 = no limit).
static int pumpFor(DWORD ms) {
  DWORD end = GetTickCount() + ms;
  for (;;) {
    MSG m;
    if (ms) {
      DWORD now = GetTickCount();
      if ((int)(end - now) <= 0)
        return 1;
      MsgWaitForMultipleObjects(0, NULL, FALSE, end - now, QS_ALLINPUT);
      if (!PeekMessageA(&m, NULL, 0, 0, PM_REMOVE))
        continue;
      if (m.message == WM_QUIT) {
        MARK("main loop: PeekMessage got WM_QUIT wp=%d", (int)m.wParam);
        return 0;
      }
    } else {
      BOOL r = GetMessageA(&m, NULL, 0, 0);
      if (r == 0) {
        MARK("main loop: GetMessage returned 0 (WM_QUIT wp=%d)", (int)m.wParam);
        return 0;
      }
      if (r < 0)
        return -1;
    }
    TranslateMessage(&m);
    DispatchMessageA(&m);
  }
}

// Registers the probes' window class, "ProbeClass", with the given procedure.
static void registerProbeClass(WNDPROC proc) {
  WNDCLASSA wc = {};
  wc.lpfnWndProc = proc;
  wc.hInstance = GetModuleHandleA(NULL);
  wc.hCursor = LoadCursorA(NULL, IDC_ARROW);
  wc.hbrBackground = (HBRUSH)GetStockObject(WHITE_BRUSH);
  wc.lpszClassName = "ProbeClass";
  RegisterClassA(&wc);
}
