// A copy of a program of the layer, for the channel's tests: makes a window of the class and
// caption given on the X display, offers it on the channel directly, prints its channel id and
// serves it as a Wayland backend would, until File > Exit (WM_COMMAND 40001) ends the loop. It
// then returns the exit code given from main, its window still there, so that only the end of
// the process can take the socket away; a display lost on the way ends it as the backends do.
// usage: channel_copy CLASS CAPTION EXIT-CODE
#include "channel.h"
#include "layer.h"
#include "x11/x11.h"

#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <vector>

using namespace winapi; // the layer's own state and operations, which the copy drives

namespace {

// Answers WM_USER with 1, ends the loop at File > Exit and knows no other command.
LRESULT CALLBACK CopyProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_USER)
    return 1;
  if (message == WM_COMMAND) {
    if (LOWORD(wParam) != 40001)
      return 0;
    PostQuitMessage(0);
    return 1;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fputs("usage: channel_copy CLASS CAPTION EXIT-CODE\n", stderr);
    return 2;
  }
  layer.programName = "channel_copy";
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = CopyProc;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.lpszClassName = argv[1];
  if (!RegisterClassA(&windowClass))
    return 2;
  HWND window = CreateWindowExA(0, argv[1], argv[2], WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr,
                                nullptr, GetModuleHandleA(nullptr), nullptr);
  if (!window || !channel::Offer(window))
    return 2;
  std::printf("%s\n", wire::SocketName(channel::IdOf(window)).c_str());
  std::fflush(stdout);
  MSG msg;
  while (true) {
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT)
        return std::atoi(argv[3]);
      DispatchMessageA(&msg);
    }
    channel::Take();
    // The display's connection with the channel's sockets, as a backend waits on them.
    std::vector<pollfd> waited = channel::Descriptors();
    waited.push_back({ConnectionNumber(x11::State().display), POLLIN, 0});
    poll(waited.data(), waited.size(), 100);
  }
}
