// Draws frames of the program with the sphere shown, each one driven through the real
// message loop by a posted repaint, and prints what a frame costs.
// usage: frame_loop FRAMES [WIDTH HEIGHT]
#include "app.h"
#include "layer.h"
#include "resource.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

// Dispatches what is waiting, as WinMain's loop does, until the queue is empty.
void Drain() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

double CpuSeconds() {
  timespec now;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return now.tv_sec + now.tv_nsec / 1e9;
}

// One frame: a posted repaint taken from the queue and dispatched, as the loop does.
void Frame(HWND window) {
  PostMessageA(window, WM_PAINT, 0, 0);
  MSG msg;
  GetMessageA(&msg, nullptr, 0, 0);
  TranslateMessage(&msg);
  DispatchMessageA(&msg);
}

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
    XResizeWindow(layer.display, window->frame, width, height + kMenuBarHeight);
    RECT client{};
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while ((client.right != width || client.bottom != height) &&
           std::chrono::steady_clock::now() < end) {
      WaitForXEvents(10);
      Drain();
      GetClientRect(window, &client);
    }
    if (client.right != width || client.bottom != height) {
      std::fprintf(stderr, "frame_loop: the window could not be made %dx%d\n", width, height);
      return 1;
    }
  }
  SendMessageA(window, WM_COMMAND, IDM_SPHERE, 0);
  Drain();
  for (int i = 0; i < 20; ++i)
    Frame(window);

  long before = layer.framesPresented;
  double cpu = CpuSeconds();
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < frames; ++i)
    Frame(window);
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  cpu = CpuSeconds() - cpu;
  if (layer.framesPresented - before != frames) {
    std::fprintf(stderr, "frame_loop: %ld frames presented, not %d\n",
                 layer.framesPresented - before, frames);
    return 1;
  }
  std::printf("frames %d wall_us %.2f cpu_us %.2f\n", frames, wall / frames * 1e6,
              cpu / frames * 1e6);
  SendMessageA(window, WM_CLOSE, 0, 0);
  Drain();
  return 0;
}
