// The menu commands: leaving the program and showing or hiding the sphere.
#include "app.h"

#include "resource.h"
#include "scene.h"

// Carries out a menu command; 1 when it was one of ours, 0 otherwise.
int HandleCommand(HWND window, WPARAM wParam, LPARAM) {
  switch (LOWORD(wParam)) {
  case IDM_EXIT:
    PostMessageA(window, WM_CLOSE, 0, 0);
    return 1;
  case IDM_SPHERE:
    sphereVisible = sphereVisible == 0 ? 1 : 0;
    PostMessageA(window, WM_PAINT, 0, 0);
    return 1;
  default:
    return 0;
  }
}
