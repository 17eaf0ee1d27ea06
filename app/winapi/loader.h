// Libraries the layer loads at run time once a part of it needs them (the font stack, each
// backend's), rather than linking them: opened in order, each kept for the life of the process.
#pragma once

#include <cstddef>
#include <dlfcn.h>

namespace winapi {

// Opens the libraries by name, in order, into their handles; false when one cannot be opened.
template <std::size_t N> bool OpenLibraries(const char *const (&names)[N], void *(&handles)[N]) {
  for (std::size_t i = 0; i < N; ++i)
    if (!(handles[i] = dlopen(names[i], RTLD_NOW | RTLD_LOCAL)))
      return false;
  return true;
}

// A function of a library, or null. Asked to look globally first, it takes what the process's
// global scope has, as a call linked to the library would: where a tracer preloaded into the
// process (apitrace) puts its own.
inline void *LookUpFunction(void *handle, const char *name, bool globalFirst = false) {
  if (globalFirst)
    if (void *function = dlsym(RTLD_DEFAULT, name))
      return function;
  return dlsym(handle, name);
}

} // namespace winapi
