// libFuzzer target: the reader of compiled resources and menu templates on any bytes.
#include "layer.h"

#include <cstdint>
#include <vector>

using namespace winapi; // the layer's own state and operations, which these tests reach

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  // The bytes as a whole .res file, the way the layer finds menu 101 in it.
  std::vector<BYTE> copy(data, data + size);
  ModuleObject module{copy.data(), copy.size()};
  std::size_t found = 0;
  if (const BYTE *menu = FindResourceData(&module, 4, 101, &found))
    if (HMENU parsed = ParseMenuTemplate(menu, found))
      FreeMenuObject(parsed);
  // The same bytes as a menu template on its own.
  if (HMENU parsed = ParseMenuTemplate(copy.data(), copy.size()))
    FreeMenuObject(parsed);
  return 0;
}
