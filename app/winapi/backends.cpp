// The choice of the windowing system, by which display answers.
#include "backend.h"
#include "x11/x11.h"

namespace winapi {

Backend *OpenBackend() {
  return x11::Open().release();
}

} // namespace winapi
