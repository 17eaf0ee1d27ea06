// The rendering context: a pixel format for the window and an OpenGL context bound to it.
#include "scene.h"

// Double-buffered RGBA with 24 colour and 32 depth bits, drawn in a window with OpenGL.
// clang-format off
static const PIXELFORMATDESCRIPTOR pixelFormatDesc = {
    sizeof(PIXELFORMATDESCRIPTOR), 1,                           // size, version
    PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER, // flags
    PFD_TYPE_RGBA, 24,                                          // pixel type, colour bits
    0, 0, 0, 0, 0, 0, 0, 0,                                     // colour channels and shifts
    0, 0, 0, 0, 0,                                              // accumulation buffer
    32, 0, 0,                                                   // depth, stencil, auxiliary
    PFD_MAIN_PLANE, 0, 0, 0, 0};                                // layer, reserved, masks
// clang-format on

// What creation made but could not make current, given back when the window goes.
static HDC leftoverDeviceContext = nullptr;
static HGLRC leftoverContext = nullptr;

// Chooses the closest pixel format for the device context and sets it; 1 on success.
int SetupPixelFormat(HDC deviceContext) {
  int chosenIndex = ChoosePixelFormat(deviceContext, &pixelFormatDesc);
  if (chosenIndex == 0) {
    MessageBoxA(nullptr, "ChoosePixelFormat failed", "Error", MB_OK);
    return 0;
  }
  if (SetPixelFormat(deviceContext, chosenIndex, &pixelFormatDesc) == FALSE) {
    MessageBoxA(nullptr, "SetPixelFormat failed", "Error", MB_OK);
    return 0;
  }
  return 1;
}

// Gives the window's device context its pixel format and makes a new context current on it.
void CreateRenderingContext(HWND window) {
  HDC deviceContext = GetDC(window);
  SetupPixelFormat(deviceContext);
  HGLRC newContext = wglCreateContext(deviceContext);
  wglMakeCurrent(deviceContext, newContext);
  if (wglGetCurrentContext() != newContext || wglGetCurrentDC() != deviceContext) {
    leftoverDeviceContext = deviceContext;
    leftoverContext = newContext;
  }
}

// Unbinds and deletes the current context and gives back its device context.
void ReleaseRenderingContext(HWND window) {
  HGLRC context = wglGetCurrentContext();
  HDC deviceContext = wglGetCurrentDC();
  wglMakeCurrent(nullptr, nullptr);
  if (context)
    wglDeleteContext(context);
  if (deviceContext)
    ReleaseDC(window, deviceContext);

  if (leftoverContext)
    wglDeleteContext(leftoverContext);
  if (leftoverDeviceContext)
    ReleaseDC(window, leftoverDeviceContext);
  leftoverContext = nullptr;
  leftoverDeviceContext = nullptr;
}
