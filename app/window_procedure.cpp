// The main window's procedure: routes each message to the operation that handles it.
#include "app.h"

LRESULT CALLBACK MainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 1;
  switch (message) {
  case WM_DESTROY:
    PostQuitMessage(0);
    break;
  case WM_CLOSE:
    DestroyWindow(window);
    break;
  case WM_COMMAND:
    result = HandleCommand(window, wParam, lParam);
    break;
  default:
    result = DefWindowProcA(window, message, wParam, lParam);
    break;
  }
  return result;
}
