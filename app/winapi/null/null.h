// The backend without a display: windows, their sizes, places and pixels kept in memory, and
// events that come only from the calls below, queued in order as a window system queues them.
// It has no OpenGL. It is chosen only when asked for, by WINAPI_BACKEND=null; tests drive it
// through the calls here as a user and a window manager drive the others.
#pragma once

#include "backend.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace winapi::null {

// The backend, opened anew with the screen last set.
std::unique_ptr<Backend> Open();

// The screen of the backends opened from now on: the primary monitor's work area and the
// dots per inch (1280 by 1024 at 96 unless set).
void SetScreen(RECT workArea, int dpi);

// Input and the window system's doings, queued for the layer's next reading of events; any
// thread may queue them, and a wait for events ends as one is queued.
void Configure(HWND window, int width, int height); // a new outline: menu bar strip and client
void Focus(HWND window, bool focused);
void RequestClose(HWND window); // as a window manager's close button asks
// A key going down or up, to the window with the focus as it is read. Alt and Control held
// are seen from their own keys; the key code is made of the symbol's low byte.
void Key(std::uint32_t keysym, bool press, char character = 0);
void Type(std::uint32_t keysym, char character = 0); // down and up
// The pointer on the screen, and a button (0 left, 1 middle, 2 right) going down or up at it:
// to the window under it, the topmost shown, or to the window holding the grab.
void MovePointer(POINT point);
void Button(int button, bool press);
void Click(POINT point); // moved there, the left button down and up
void LoseDisplay();      // the connection breaks: the process ends as on a lost display

// What the window system knows of a window.
struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels; // 0xAARRGGBB, rows top first
  std::uint32_t At(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};
Picture PictureOf(HWND window, Part part); // empty for a part it does not have
bool IsShown(HWND window);                 // on screen and not minimised
HWND FocusHolder();                        // the window with the input focus, if any
HWND GrabHolder();                         // the window holding the pointer and keyboard
std::size_t Queued();                      // events not read yet
// Whether the layer is inside the backend's reading of events or showing of a window now.
bool Handling();

} // namespace winapi::null
