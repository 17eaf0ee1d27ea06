// The Wayland backend's libraries, loaded once the backend is chosen, as the font stack is.
// The names in this file are the libraries' own, not the tables' members.
#define WINAPI_LOADING_LIBRARIES
#include "wayland/libraries.h"

#include <dlfcn.h>
#include <iterator>

namespace winapi::wayland {

ClientFunctions client;
Libraries libraries;

// The libraries, by their Library number; each stays loaded for the life of the process, as
// libdecor loads its plugins into it and EGL's vendor library hooks itself into the display.
constexpr const char *kLibraryNames[] = {"libwayland-client.so.0", "libwayland-cursor.so.0",
                                         "libwayland-egl.so.1",    "libEGL.so.1",
                                         "libxkbcommon.so.0",      "libdecor-0.so.0"};

// A function of a library; EGL's are looked up in the process's global scope first, as a call
// linked to them would be, where a tracer preloaded into the process (apitrace) takes them.
static void *LookUp(void *handle, Library library, const char *name) {
  if (library == kEgl)
    if (void *function = dlsym(RTLD_DEFAULT, name))
      return function;
  return dlsym(handle, name);
}

bool LoadLibraries() {
  static const bool loaded = [] {
    void *handles[std::size(kLibraryNames)];
    for (std::size_t i = 0; i < std::size(kLibraryNames); ++i)
      if (!(handles[i] = dlopen(kLibraryNames[i], RTLD_NOW | RTLD_LOCAL)))
        return false;
    ClientFunctions clientFunctions;
    Libraries functions;
    bool complete = true;
#define WINAPI_LOOK_UP(table, library, name)                                                       \
  table.name = reinterpret_cast<decltype(table.name)>(LookUp(handles[library], library, #name));   \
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
