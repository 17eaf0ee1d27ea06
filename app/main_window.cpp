// Process entry and the main window: its class, creation and message loop.
#include "app.h"

#include "resource.h"

// Registers the window class, creates the main window, sets up its scene and shows it.
HWND CreateMainWindow(HINSTANCE instance, int showCommand) {
  WNDCLASSA windowClass = {};
  windowClass.style = 0;
  windowClass.lpfnWndProc = MainWndProc;
  windowClass.cbClsExtra = 0;
  windowClass.cbWndExtra = 0;
  windowClass.hInstance = instance;
  windowClass.hIcon = nullptr;
  windowClass.hCursor = nullptr;
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  windowClass.lpszMenuName = MAKEINTRESOURCEA(IDR_MAINMENU);
  windowClass.lpszClassName = "Kelvoran";
  if (RegisterClassA(&windowClass) == 0)
    return nullptr;

  HWND window = CreateWindowExA(0, "Kelvoran", "Tamsivora",
                                WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_CLIPSIBLINGS,
                                CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr,
                                nullptr, instance, nullptr);
  if (!window)
    return nullptr;

  SendMessageA(window, WM_USER, 0, 0);
  ShowWindow(window, showCommand);
  UpdateWindow(window);
  return window;
}

// Creates the main window and runs the message loop until the window is gone.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand) {
  if (!CreateMainWindow(instance, showCommand))
    return 0;
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  return 1;
}
