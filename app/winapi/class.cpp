// Window classes: RegisterClassA and UnregisterClassA.
#include "layer.h"

#include <strings.h>

namespace winapi {

// The registered class of this name or atom (names compare without case).
const WindowClass *FindWindowClass(LPCSTR name) {
  if (!name)
    return nullptr;
  for (const auto &windowClass : layer.classes) {
    // An atom arrives as a small integer in the pointer's low word, so it must be told apart
    // before strcasecmp would read it as a string.
    if (IS_INTRESOURCE(name) ? windowClass->atom == LOWORD(name)
                             : strcasecmp(windowClass->name.c_str(), name) == 0)
      return windowClass.get();
  }
  return nullptr;
}

bool ArrowOverClient(HWND window) {
  return window && window->windowClass && window->windowClass->cursor;
}

// Registers a class on first use; later calls return the entry already under that name, in any
// case, and ignore the other arguments.
const WindowClass *LayerClass(const char *name, WNDPROC proc, UINT style, HBRUSH background) {
  if (const WindowClass *known = FindWindowClass(name))
    return known;
  auto windowClass = std::make_unique<WindowClass>();
  windowClass->name = name;
  windowClass->atom = layer.nextAtom++;
  windowClass->style = style;
  windowClass->proc = proc;
  windowClass->instance = GetModuleHandleA(nullptr);
  windowClass->background = background;
  windowClass->cursor = kArrowCursor; // menus and dialogs show the arrow, as on Windows
  windowClass->menuId = 0;
  windowClass->ownClass = true;
  // The list owns the class through a pointer, so addresses handed out stay valid as the list
  // grows.
  layer.classes.push_back(std::move(windowClass));
  return layer.classes.back()->atom ? layer.classes.back().get() : nullptr;
}

} // namespace winapi

using namespace winapi;

ATOM WINAPI RegisterClassA(const WNDCLASSA *wndClass) {
  // The display is opened last, only once the arguments have passed.
  if (!wndClass || !wndClass->lpfnWndProc || !wndClass->lpszClassName ||
      IS_INTRESOURCE(wndClass->lpszClassName) || !OpenLayerDisplay())
    return 0;
  // Names differing only in case collide: after "Main", registering "MAIN" returns 0.
  if (FindWindowClass(wndClass->lpszClassName))
    return 0;
  auto windowClass = std::make_unique<WindowClass>();
  windowClass->name = wndClass->lpszClassName;
  windowClass->atom = layer.nextAtom++;
  windowClass->style = wndClass->style;
  windowClass->proc = wndClass->lpfnWndProc;
  windowClass->instance = wndClass->hInstance;
  windowClass->background = wndClass->hbrBackground;
  windowClass->cursor = wndClass->hCursor;
  // Only a numeric menu name is kept; a string gives 0, and so does null, which counts as numeric.
  windowClass->menuId = IS_INTRESOURCE(wndClass->lpszMenuName) ? LOWORD(wndClass->lpszMenuName) : 0;
  layer.classes.push_back(std::move(windowClass));
  return layer.classes.back()->atom;
}

BOOL WINAPI UnregisterClassA(LPCSTR className, HINSTANCE) {
  const WindowClass *windowClass = FindWindowClass(className);
  if (!windowClass)
    return FALSE;
  // Windows point straight at their class, so erasing one still in use would leave them dangling.
  for (HWND window : layer.windows)
    if (window->windowClass == windowClass)
      return FALSE;
  // Matching by address removes just the entry found and frees it.
  std::erase_if(layer.classes, [&](const auto &entry) { return entry.get() == windowClass; });
  return TRUE;
}
