// The choice of the windowing system, by which display answers: the Wayland compositor that
// WAYLAND_DISPLAY names, else the X server that DISPLAY names. A user of a Wayland desktop
// picks X11 (its Xwayland) by leaving WAYLAND_DISPLAY unset; libwayland would otherwise try
// a compositor of a default name.
#include "backend.h"
#include "wayland/wayland.h"
#include "x11/x11.h"

#include <cstdlib>

namespace winapi {

Backend *OpenBackend() {
  const char *wayland = std::getenv("WAYLAND_DISPLAY");
  if (wayland && *wayland)
    if (std::unique_ptr<Backend> backend = wayland::Open())
      return backend.release();
  return x11::Open().release();
}

} // namespace winapi
