// The font stack (Xft, fontconfig and FreeType beneath them), loaded on a thread of its own
// while the rest of start-up goes on: the program links none of it, so the way to its first
// frame neither loads nor initialises it. The thread never calls into the program, nor into
// Xlib.
#include "x11/x11.h"

#include <dlfcn.h>

namespace winapi::x11 {

// The libraries the functions come from; each stays loaded for the life of the process, as
// Xft hooks itself into the displays it has drawn on.
constexpr const char *kFontLibraries[] = {"libfontconfig.so.1", "libXft.so.2"};

// Loads the libraries and looks up every function; nothing when one is missing.
static std::optional<FontFunctions> LoadFontFunctions() {
  void *handles[std::size(kFontLibraries)];
  for (std::size_t i = 0; i < std::size(kFontLibraries); ++i)
    if (!(handles[i] = dlopen(kFontLibraries[i], RTLD_NOW | RTLD_LOCAL)))
      return std::nullopt;
  FontFunctions functions;
  bool complete = true;
#define WINAPI_LOOK_UP(library, name)                                                              \
  functions.name = reinterpret_cast<decltype(functions.name)>(dlsym(handles[library], #name));     \
  complete = complete && functions.name;
  WINAPI_FONT_FUNCTIONS(WINAPI_LOOK_UP)
#undef WINAPI_LOOK_UP
  if (!complete)
    return std::nullopt;
  functions.FcInit();
  return functions;
}

void StartLoadingFonts(X11State &state) {
  if (!state.fontsStarted)
    state.fontLoader = std::jthread([&state] { state.fontFunctions = LoadFontFunctions(); });
  state.fontsStarted = true;
}

const FontFunctions *Fonts() {
  X11State &state = State();
  StartLoadingFonts(state); // for text drawn before OpenGL is set up, or without it
  if (state.fontLoader.joinable())
    state.fontLoader.join();
  return state.fontFunctions ? &*state.fontFunctions : nullptr;
}

} // namespace winapi::x11
