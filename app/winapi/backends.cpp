// The choice of the windowing system, by which display answers.
#include "backend.h"
#include "wayland/wayland.h"
#include "x11/x11.h"

#include <cstdlib>
#include <cstring>

namespace winapi {

// Wayland is taken only where WINAPI_BACKEND asks for it, until it does all X11 does.
Backend *OpenBackend() {
  const char *asked = std::getenv("WINAPI_BACKEND");
  if (asked && std::strcmp(asked, "wayland") == 0)
    return wayland::Open().release();
  return x11::Open().release();
}

} // namespace winapi
