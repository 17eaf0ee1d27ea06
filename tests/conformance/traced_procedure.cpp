// The main window's procedure with a recorder around it, for the conformance builds.
//
// app/main_window.cpp is compiled a second time with MainWndProc renamed to
// TracedMainWndProc, so the window class gets this procedure, which writes one line
// per message to the file named by TAMSIVORA_TRACE and hands the message on to the
// real MainWndProc. The same source is built for Linux (our layer) and for Windows
// (mingw-w64), so both builds write the same format:
//
//   <entry number> <nesting depth> <message> <wParam> <lParam> <result>
//
// The entry number counts messages as they come in; the line is written when the
// procedure returns, so nested messages are written before the one they came in.
// While an OpenGL context is current, each message is also marked in the OpenGL
// stream with glIsList(<entry number>), a query that changes nothing, so that a
// recording of the OpenGL calls can be split where the messages begin.
#include "app.h"

#include <GL/gl.h>

#include <cstdio>
#include <cstdlib>

namespace {

FILE *OpenLog() {
  const char *path = std::getenv("TAMSIVORA_TRACE");
  return path && *path ? std::fopen(path, "w") : nullptr;
}

unsigned long entries = 0;
int depth = 0;

} // namespace

LRESULT CALLBACK TracedMainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  static FILE *log = OpenLog();
  unsigned long entry = ++entries;
  int level = depth++;
  if (wglGetCurrentContext())
    glIsList(static_cast<GLuint>(entry));
  LRESULT result = MainWndProc(window, message, wParam, lParam);
  --depth;
  if (log) {
    std::fprintf(log, "%lu %d 0x%04x 0x%llx 0x%llx %lld\n", entry, level, message,
                 static_cast<unsigned long long>(wParam),
                 static_cast<unsigned long long>(static_cast<LONG_PTR>(lParam)),
                 static_cast<long long>(result));
    std::fflush(log);
  }
  return result;
}
