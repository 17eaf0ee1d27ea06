// Xft, loaded with dlopen on the thread that loads the layer's font libraries, just after
// them, while the rest of start-up goes on: the program links none of it, so the way to its
// first frame neither loads nor initialises it. The thread never calls into the program, nor
// into Xlib.
#include "x11/x11.h"

#include <dlfcn.h>

namespace winapi::x11 {

// Xft's library; it stays loaded for the life of the process, as Xft hooks itself into the
// displays it has drawn on.
constexpr char kXftLibrary[] = "libXft.so.2";

// Loads Xft and looks up every function; nothing when it is missing or incomplete.
static std::optional<XftFunctions> LoadXft() {
  void *handle = dlopen(kXftLibrary, RTLD_NOW | RTLD_LOCAL);
  if (!handle)
    return std::nullopt;
  XftFunctions functions;
  bool complete = true;
#define WINAPI_LOOK_UP(name)                                                                       \
  functions.name = reinterpret_cast<decltype(functions.name)>(dlsym(handle, #name));               \
  complete = complete && functions.name;
  WINAPI_XFT_FUNCTIONS(WINAPI_LOOK_UP)
#undef WINAPI_LOOK_UP
  if (!complete)
    return std::nullopt;
  return functions;
}

// Starts the layer's font loader, with Xft loaded after its libraries when they are there.
void StartLoadingFonts(X11State &state) {
  state.fontLoader.Start([&state](const FontLibraries *libraries) {
    if (libraries)
      state.xft = LoadXft();
  });
}

// Waits for the loader, starting it for text drawn before OpenGL is set up, or without it.
const XftFunctions *Xft() {
  X11State &state = State();
  StartLoadingFonts(state);
  state.fontLoader.Libraries();
  return state.xft ? &*state.xft : nullptr;
}

} // namespace winapi::x11
