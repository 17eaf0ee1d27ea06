// The X11 backend's libraries, loaded once the backend is chosen, as the font stack is.
// The names in this file are the libraries' own, not the tables' members.
#define WINAPI_LOADING_LIBRARIES
#include "x11/libraries.h"

#include "loader.h"

#include <iterator>

namespace winapi::x11 {

Libraries libraries;

// The libraries, by their Library number; each stays loaded for the life of the process, as
// Xft, loaded later, and GLX's vendor library hook themselves into Xlib's displays. GLX's calls
// are taken from the process's global scope first, as linked ones would be.
constexpr const char *kLibraryNames[] = {"libX11.so.6", "libXrandr.so.2", "libXinerama.so.1",
                                         "libGLX.so.0"};

bool LoadLibraries() {
  static const bool loaded = [] {
    void *handles[std::size(kLibraryNames)];
    if (!OpenLibraries(kLibraryNames, handles))
      return false;
    Libraries functions;
    bool complete = true;
#define WINAPI_LOOK_UP(library, name)                                                              \
  functions.name = reinterpret_cast<decltype(functions.name)>(                                     \
      LookUpFunction(handles[library], #name, library == kGLX));                                   \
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
