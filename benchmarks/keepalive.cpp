// Keeps a Wine session alive (its explorer and services stay up) while the benchmark
// starts the program again and again, as for someone who runs Windows programs often.
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  Sleep(INFINITE);
  return 0;
}
