// The main window's procedure: routes each message to the operation that handles it.
#include "app.h"

#include "scene.h"

// Runs the rendering context from creation to release; messages without a case get the default
// handling.
LRESULT CALLBACK MainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Stands for cases that set no result; WM_CREATE fails only on -1.
  LRESULT result = 1;
  PAINTSTRUCT paint;
  switch (message) {
  case WM_CREATE:
    CreateRenderingContext(window);
    break;
  case WM_DESTROY:
    ReleaseRenderingContext(window);
    PostQuitMessage(0);
    break;
  case WM_SIZE:
    ResizeScene(window);
    break;
  case WM_PAINT:
    // Validates the update region; otherwise WM_PAINT would keep coming.
    BeginPaint(window, &paint);
    DrawFrame(window);
    EndPaint(window, &paint);
    break;
  case WM_CLOSE:
    ReleaseRenderingContext(window);
    // Sends WM_DESTROY before returning, so closing reaches the release twice, then posts the
    // quit.
    DestroyWindow(window);
    break;
  case WM_COMMAND:
    result = HandleCommand(window, wParam, lParam);
    break;
  case WM_USER:
    InitializeScene(window);
    break;
  default:
    result = DefWindowProcA(window, message, wParam, lParam);
    break;
  }
  return result;
}
