// The message loop as tests run it: what WinMain's loop does, for a while or until a
// condition holds.
#pragma once

#include "layer.h"

#include <chrono>
#include <functional>

// Dispatches messages as WinMain's loop does until the condition holds or the time is up;
// notes in quitFetched, when given, that WM_QUIT was taken from the queue.
inline bool PumpUntil(const std::function<bool()> &condition,
                      std::chrono::milliseconds timeout = std::chrono::milliseconds(5000),
                      bool *quitFetched = nullptr) {
  auto end = std::chrono::steady_clock::now() + timeout;
  MSG msg;
  while (std::chrono::steady_clock::now() < end) {
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (quitFetched && msg.message == WM_QUIT)
        *quitFetched = true;
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    if (condition())
      return true;
    winapi::WaitForEvents(5);
  }
  return condition();
}

// Dispatches whatever comes for a while.
inline void Pump(std::chrono::milliseconds time) {
  PumpUntil([] { return false; }, time);
}
