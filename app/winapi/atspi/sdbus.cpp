// sd-bus, loaded once the layer looks for a screen reader's bus. The names in this file are
// the library's own, not the table's members.
#define WINAPI_LOADING_LIBRARIES
#include "atspi/sdbus.h"

#include "loader.h"

namespace winapi::atspi {

SdBusFunctions sdbus;

bool LoadSdBus() {
  static const bool loaded = [] {
    const char *const names[] = {"libsystemd.so.0"};
    void *handles[1];
    if (!OpenLibraries(names, handles))
      return false;
    SdBusFunctions functions;
    bool complete = true;
#define WINAPI_LOOK_UP(name)                                                                       \
  functions.name = reinterpret_cast<decltype(functions.name)>(LookUpFunction(handles[0], #name));  \
  complete = complete && functions.name;
    WINAPI_SDBUS_FUNCTIONS(WINAPI_LOOK_UP)
#undef WINAPI_LOOK_UP
    if (complete)
      sdbus = functions;
    return complete;
  }();
  return loaded;
}

} // namespace winapi::atspi
