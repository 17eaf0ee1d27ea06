// The windows the in-process tests make, registered and made as a program makes its own.
#pragma once

#include <windows.h>

#include <cstdint>

namespace probes {

// Default processing for all.
inline LRESULT CALLBACK PlainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcA(window, message, wParam, lParam);
}

// Answers -1 to WM_CREATE, so that creation fails.
inline LRESULT CALLBACK RefusingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CREATE)
    return -1;
  return DefWindowProcA(window, message, wParam, lParam);
}

// A class of the program's module: its procedure, its background (a system colour plus one)
// and its menu resource (0: none).
inline ATOM Register(const char *name, WNDPROC proc = PlainProc, int brush = COLOR_WINDOW + 1,
                     WORD menu = 0) {
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = proc;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<std::uintptr_t>(brush));
  windowClass.lpszMenuName = menu ? MAKEINTRESOURCEA(menu) : nullptr;
  windowClass.lpszClassName = name;
  return RegisterClassA(&windowClass);
}

// An overlapped window of the class, hidden, at the default place and size.
inline HWND Create(const char *name, DWORD style = WS_OVERLAPPEDWINDOW) {
  return CreateWindowExA(0, name, "Test window", style, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                         CW_USEDEFAULT, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
}

} // namespace probes
