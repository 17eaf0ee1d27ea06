// The message loop as the benchmarks drive it, on our layer and on Windows alike.
#pragma once

#include <windows.h>

#ifndef _WIN32
#include <ctime>
#endif

// Dispatches what is waiting, as WinMain's loop does, until the queue is empty.
inline void Drain() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

// One frame: a posted repaint taken from the queue and dispatched, as the loop does.
inline void Frame(HWND window) {
  PostMessageA(window, WM_PAINT, 0, 0);
  MSG msg;
  GetMessageA(&msg, nullptr, 0, 0);
  TranslateMessage(&msg);
  DispatchMessageA(&msg);
}

// The CPU time the process has used so far, all its threads together, in seconds.
inline double CpuSeconds() {
#ifdef _WIN32
  FILETIME created, exited, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  auto seconds = [](FILETIME time) {
    return ((static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime) /
           1e7;
  };
  return seconds(kernel) + seconds(user);
#else
  timespec now;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return now.tv_sec + now.tv_nsec / 1e9;
#endif
}
