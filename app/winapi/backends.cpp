// The choice of the windowing system, by which display answers: the Wayland compositor that
// WAYLAND_DISPLAY names, else the X server that DISPLAY names. A user of a Wayland desktop
// picks X11 (its Xwayland) by leaving WAYLAND_DISPLAY unset; libwayland would otherwise try
// a compositor of a default name. WINAPI_BACKEND=null asks for the backend without a display,
// which is never chosen otherwise.
#include "backend.h"
#include "null/null.h"
#ifdef TAMSIVORA_WAYLAND
#include "wayland/wayland.h"
#endif
#ifdef TAMSIVORA_X11
#include "x11/x11.h"
#endif

#include <cstdlib>
#include <string_view>

namespace winapi {

Backend *OpenBackend() {
  const char *chosen = std::getenv("WINAPI_BACKEND");
  if (chosen && std::string_view(chosen) == "null")
    return null::Open().release();
#ifdef TAMSIVORA_WAYLAND
  const char *wayland = std::getenv("WAYLAND_DISPLAY");
  if (wayland && *wayland)
    if (std::unique_ptr<Backend> backend = wayland::Open())
      return backend.release();
#endif
#ifdef TAMSIVORA_X11
  return x11::Open().release();
#else
  return nullptr;
#endif
}

} // namespace winapi
