// What the backend without a display tells the layer's core, and the little it asks of it:
// every call of the backend's into the core goes through here.
#pragma once

#include "layer.h"

namespace winapi::null {

bool Live(HWND window);                                // the core still has the window
int BarHeight(HWND window);                            // of its menu bar strip, none without a menu
void ReportSize(HWND window, int width, int height);   // the client size, telling nobody
void ReportResize(HWND window, int width, int height); // the client size, as the user gave it
void ReportViewable(HWND window, bool viewable);       // some of it is on screen, or none
void ReportShown(HWND window);                         // on screen again after none of it
void ReportFocus(HWND window, bool focused);
void ReportClose(HWND window);
void ReportKey(HWND window, const KeyEvent &key);
void ReportPointer(HWND window, UINT message, WPARAM wParam, LPARAM lParam, POINT point,
                   DWORD time);
void ReportButton(HWND window, UINT message, WPARAM wParam, LPARAM lParam, POINT point, DWORD time);
[[noreturn]] void ReportLost();

} // namespace winapi::null
