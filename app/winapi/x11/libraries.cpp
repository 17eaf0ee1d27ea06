// The X11 backend's libraries, loaded once the backend is chosen, as the font stack is.
// The names in this file are the libraries' own, not the tables' members.
#define WINAPI_LOADING_LIBRARIES
#include "x11/libraries.h"

#include <dlfcn.h>
#include <iterator>

namespace winapi::x11 {

Libraries libraries;

// The libraries, by their Library number; each stays loaded for the life of the process, as
// Xft, loaded later, and GLX's vendor library hook themselves into Xlib's displays.
constexpr const char *kLibraryNames[] = {"libX11.so.6", "libXrandr.so.2", "libXinerama.so.1",
                                         "libGLX.so.0"};

// A function of a library; GLX's are looked up in the process's global scope first, as a call
// linked to them would be, where a tracer preloaded into the process (apitrace) takes them.
static void *LookUp(void *handle, Library library, const char *name) {
  if (library == kGLX)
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
    Libraries functions;
    bool complete = true;
#define WINAPI_LOOK_UP(library, name)                                                              \
  functions.name =                                                                                 \
      reinterpret_cast<decltype(functions.name)>(LookUp(handles[library], library, #name));        \
  complete = complete && functions.name;
    WINAPI_X11_FUNCTIONS(WINAPI_LOOK_UP)
#undef WINAPI_LOOK_UP
    if (complete)
      libraries = functions;
    return complete;
  }();
  return loaded;
}

} // namespace winapi::x11
