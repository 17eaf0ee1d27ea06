// The application window: entry point, main window, window procedure, commands.
#pragma once

#include <windows.h>

HWND CreateMainWindow(HINSTANCE instance, int showCommand);
LRESULT CALLBACK MainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
int HandleCommand(HWND window, WPARAM wParam, LPARAM lParam);
