// The layer's state, the opening of its windowing system and the reset of both.
#include "layer.h"

namespace winapi {

Layer layer;

bool OpenLayerDisplay() {
  if (!layer.backend)
    layer.backend = OpenBackend();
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
  // The backend closes the display as it goes, once its windows are gone.
  delete layer.backend;
  layer = Layer{};
}

} // namespace winapi
