// What the tests and the benchmarks measure and record of the layer, kept apart from its
// working state; ResetLayer starts them anew with it.
#pragma once

#include <windows.h>

#include <cstddef>

namespace winapi {

// Figures the tests and the benchmarks read; WINAPI_STATS writes some of them at exit.
struct Figures {
  std::size_t postedPeak = 0; // the most the posted queue has held
  long postedRefused = 0;     // posts refused for being full
  long framesPresented = 0;   // SwapBuffers calls that presented
  int dcsHandedOut = 0;       // GetDC calls, and ReleaseDC calls that gave one back
  int dcsReleased = 0;
};

// Called around every call of a program's window procedure, when set (tests record with it).
struct Traces {
  void (*enter)(HWND window, UINT message, WPARAM wParam, LPARAM lParam, int depth) = nullptr;
  void (*leave)(HWND window, UINT message, LRESULT result, int depth) = nullptr;
  void (*defaulted)(HWND window, UINT message) = nullptr; // DefWindowProcA's calls
  int depth = 0;
  // How deep the core is in its calls into the backend that may report (reading events,
  // showing, minimising, maximising): no window procedure runs inside one.
  int inBackend = 0;
};

extern Figures figures;
extern Traces traces;

// Counts a core call into the backend in the traces for as long as it lasts.
struct InBackend {
  InBackend() { ++traces.inBackend; }
  ~InBackend() { --traces.inBackend; }
  InBackend(const InBackend &) = delete;
  InBackend &operator=(const InBackend &) = delete;
};

} // namespace winapi
