// The process's module handle, through which the layer reaches the linked resources.
#include "layer.h"

extern const unsigned char programResources[];
extern const std::size_t programResourcesSize;

// The module of the running program for a null name; no other modules exist.
HMODULE WINAPI GetModuleHandleA(LPCSTR moduleName) {
  if (moduleName)
    return nullptr;
  static ModuleObject program{programResources, programResourcesSize};
  return &program;
}
