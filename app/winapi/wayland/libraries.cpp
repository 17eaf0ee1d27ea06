// The Wayland backend's libraries, loaded once the backend is chosen or a part of it needs one,
// as the font stack is.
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

// Opens a library by its number and looks up the functions of the tables it has, once; the
// tables are filled in only when all of them are found.
static bool Load(Library library) {
  static int loaded[std::size(kLibraryNames)] = {}; // 1 loaded, -1 not there, 0 not yet tried
  if (loaded[library] != 0)
    return loaded[library] > 0;
  loaded[library] = -1;
  const char *const names[] = {kLibraryNames[library]};
  void *handles[1];
  if (!OpenLibraries(names, handles))
    return false;
  ClientFunctions clientFunctions = client;
  Libraries functions = libraries;
  bool complete = true;
#define WINAPI_LOOK_UP(table, from, name)                                                          \
  if (from == library) {                                                                           \
    table.name =                                                                                   \
        reinterpret_cast<decltype(table.name)>(LookUpFunction(handles[0], #name, from == kEgl));   \
    complete = complete && table.name;                                                             \
  }
#define WINAPI_LOOK_UP_CLIENT(from, name) WINAPI_LOOK_UP(clientFunctions, from, name)
#define WINAPI_LOOK_UP_OTHER(from, name) WINAPI_LOOK_UP(functions, from, name)
  WINAPI_WAYLAND_CLIENT_FUNCTIONS(WINAPI_LOOK_UP_CLIENT)
  WINAPI_WAYLAND_FUNCTIONS(WINAPI_LOOK_UP_OTHER)
#undef WINAPI_LOOK_UP_OTHER
#undef WINAPI_LOOK_UP_CLIENT
#undef WINAPI_LOOK_UP
  if (!complete)
    return false;
  client = clientFunctions;
  libraries = functions;
  loaded[library] = 1;
  return true;
}

bool LoadLibraries() {
  return Load(kClient) && Load(kEglWindow) && Load(kEgl);
}

bool LoadLibrary(Library library) {
  return Load(library);
}

} // namespace winapi::wayland
