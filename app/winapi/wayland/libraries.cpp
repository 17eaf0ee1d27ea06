// The Wayland backend's libraries, loaded once the backend is chosen, as the font stack is.
// The names in this file are the libraries' own, not the tables' members.
#define WINAPI_LOADING_LIBRARIES
#include "wayland/libraries.h"

#include "loader.h"

#include <iterator>

namespace winapi::wayland {

ClientFunctions client;
Libraries libraries;

// The libraries, by their Library number; each stays loaded for the life of the process, as
// libdecor loads its plugins into it and EGL's vendor library hooks itself into the display.
// EGL's calls are taken from the process's global scope first, as linked ones would be.
constexpr const char *kLibraryNames[] = {"libwayland-client.so.0", "libwayland-cursor.so.0",
                                         "libwayland-egl.so.1",    "libEGL.so.1",
                                         "libxkbcommon.so.0",      "libdecor-0.so.0"};

bool LoadLibraries() {
  static const bool loaded = [] {
    void *handles[std::size(kLibraryNames)];
    if (!OpenLibraries(kLibraryNames, handles))
      return false;
    ClientFunctions clientFunctions;
    Libraries functions;
    bool complete = true;
#define WINAPI_LOOK_UP(table, library, name)                                                       \
  table.name = reinterpret_cast<decltype(table.name)>(                                             \
      LookUpFunction(handles[library], #name, library == kEgl));                                   \
  complete = complete && table.name;
#define WINAPI_LOOK_UP_CLIENT(library, name) WINAPI_LOOK_UP(clientFunctions, library, name)
#define WINAPI_LOOK_UP_OTHER(library, name) WINAPI_LOOK_UP(functions, library, name)
    WINAPI_WAYLAND_CLIENT_FUNCTIONS(WINAPI_LOOK_UP_CLIENT)
    WINAPI_WAYLAND_FUNCTIONS(WINAPI_LOOK_UP_OTHER)
#undef WINAPI_LOOK_UP_OTHER
#undef WINAPI_LOOK_UP_CLIENT
#undef WINAPI_LOOK_UP
    if (!complete)
      return false;
    client = clientFunctions;
    libraries = functions;
    return true;
  }();
  return loaded;
}

} // namespace winapi::wayland
