// Draws frames of the program with the sphere shown, each one driven through the real
// message loop by a posted repaint, and prints what a frame costs. It builds on the layer
// and, for Windows, against the real system, to be measured under Wine.
// usage: frame_loop FRAMES [WIDTH HEIGHT]
// On Wayland, where the compositor sizes the window, a size is only checked: the window must
// have it already.
#include "app.h"
#include "message_loop.h"
#include "resource.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#ifndef _WIN32
#include "layer.h"
#include "x11/x11.h"
#endif

namespace {

#ifdef _WIN32
// Asks for a client area of the given size; the system answers with WM_SIZE.
bool RequestClientSize(HWND window, int width, int height) {
  RECT outer{0, 0, width, height};
  AdjustWindowRectEx(&outer, static_cast<DWORD>(GetWindowLongPtrA(window, GWL_STYLE)), TRUE,
                     static_cast<DWORD>(GetWindowLongPtrA(window, GWL_EXSTYLE)));
  SetWindowPos(window, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
               SWP_NOMOVE | SWP_NOZORDER);
  return true;
}

// Waits a little for something to arrive.
void Wait() {
  MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
}

// Frames presented are not counted by the system.
long FramesPresented() {
  return -1;
}
#else
using namespace winapi;

// Asks the X server for a client area of the given size. On Wayland the compositor sizes the
// window and the program cannot ask: false.
bool RequestClientSize(HWND window, int width, int height) {
  if (!dynamic_cast<x11::X11Backend *>(layer.backend))
    return false;
  XResizeWindow(x11::State().display, x11::Frame(window), width, height + kMenuBarHeight);
  return true;
}

void Wait() {
  WaitForEvents(10);
}

long FramesPresented() {
  return figures.framesPresented;
}
#endif

} // namespace

int main(int argc, char **argv) {
  if (argc != 2 && argc != 4) {
    std::fprintf(stderr, "usage: frame_loop FRAMES [WIDTH HEIGHT]\n");
    return 2;
  }
  int frames = std::atoi(argv[1]);
  HWND window = CreateMainWindow(GetModuleHandleA(nullptr), SW_SHOWNORMAL);
  if (!window)
    return 1;
  if (argc == 4) {
    int width = std::atoi(argv[2]), height = std::atoi(argv[3]);
    bool asked = RequestClientSize(window, width, height);
    RECT client{};
    if (!asked)
      GetClientRect(window, &client);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(asked ? 5 : 0);
    while ((client.right != width || client.bottom != height) &&
           std::chrono::steady_clock::now() < end) {
      Wait();
      Drain();
      GetClientRect(window, &client);
    }
    if (client.right != width || client.bottom != height) {
      std::fprintf(stderr, "frame_loop: the window could not be made %dx%d (it is %dx%d)\n", width,
                   height, static_cast<int>(client.right), static_cast<int>(client.bottom));
      return 1;
    }
  }
  SendMessageA(window, WM_COMMAND, IDM_SPHERE, 0);
  Drain();
  for (int i = 0; i < 20; ++i)
    Frame(window);

  long before = FramesPresented();
  double cpu = CpuSeconds();
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < frames; ++i)
    Frame(window);
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  cpu = CpuSeconds() - cpu;
  if (before >= 0 && FramesPresented() - before != frames) {
    std::fprintf(stderr, "frame_loop: %ld frames presented, not %d\n", FramesPresented() - before,
                 frames);
    return 1;
  }
  std::printf("frames %d wall_us %.2f cpu_us %.2f\n", frames, wall / frames * 1e6,
              cpu / frames * 1e6);
  SendMessageA(window, WM_CLOSE, 0, 0);
  Drain();
  return 0;
}
