// The OpenGL scene: its shared state and the operations the window procedure calls.
#pragma once

#include <windows.h>

extern int sphereVisible; // non-zero while the sphere is drawn
extern float eyeDistance; // from the eye to the scene origin

// The rendering context bound to the window's device context.
void CreateRenderingContext(HWND window);
void ReleaseRenderingContext(HWND window);
int SetupPixelFormat(HDC deviceContext);

// The projection, set up once, and the viewport that follows the client area.
void InitializeScene(HWND window);
void ResizeScene(HWND window);

// One frame: the grey background and, while it is visible, the turning sphere.
void DrawFrame(HWND window);
void DrawSphere();
