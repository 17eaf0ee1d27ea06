// The layer's state and its instruments, the opening of its windowing system and the reset
// of all three.
#include "accessibility.h"
#include "layer.h"

#include "channel.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace winapi {

Layer layer;
Figures figures;
Traces traces;

bool OpenLayerDisplay() {
  if (!layer.backend)
    layer.backend = OpenBackend();
  // No display to open is no window, quietly; no descriptor to open one with is said.
  if (!layer.backend && OutOfDescriptors())
    CannotMakeWindow(EMFILE);
  return layer.backend != nullptr;
}

int Scaled(int pixelsAt96) {
  return (pixelsAt96 * Native().Dpi() + 48) / 96;
}

Backend &Native() {
  return *layer.backend;
}

void ResetLayer() {
  if (layer.backend) {
    wglMakeCurrent(nullptr, nullptr);
    while (!layer.gl.liveContexts.empty())
      wglDeleteContext(layer.gl.liveContexts.back());
    while (!layer.windows.empty())
      DestroyWindow(layer.windows.back());
  }
  for (HDC dc : layer.liveDCs)
    delete dc;
  channel::Close();
  accessibility::Close();
  // The backend closes the display as it goes, once its windows are gone.
  delete layer.backend;
  layer = Layer{};
  figures = Figures{};
  traces = Traces{};
}

void CannotMakeWindow(int error) {
  std::string why = std::strerror(error);
  if (!why.empty())
    why[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(why[0])));
  std::fprintf(stderr, "%s: cannot make a window: %s\n", layer.programName.c_str(), why.c_str());
  std::fflush(stderr);
  channel::RemoveAllBeforeExit();
  _exit(0);
}

bool OutOfDescriptors() {
  int probe = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (probe >= 0) {
    close(probe);
    return false;
  }
  return errno == EMFILE || errno == ENFILE;
}

} // namespace winapi
