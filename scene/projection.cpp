// The projection, set up from the client area's size, and the viewport that follows it.
#include "scene.h"

#include <GL/gl.h>
#include <GL/glu.h>

static RECT clientRect = {0, 0, 0, 0};

// Sets the clear colour, the depth test, the perspective and the eye distance.
void InitializeScene(HWND window) {
  GetClientRect(window, &clientRect);
  glClearColor(0.8f, 0.8f, 0.8f, 1.0f);
  glClearDepth(1.0);
  glEnable(GL_DEPTH_TEST);
  glMatrixMode(GL_PROJECTION);
  // A repeated set-up replaces the perspective instead of multiplying a second one in.
  glLoadIdentity();
  // An empty client area has no shape of its own; it is given a square one.
  float aspect = clientRect.bottom != 0 ? static_cast<float>(static_cast<double>(clientRect.right) /
                                                             static_cast<double>(clientRect.bottom))
                                        : 1.0f;
  gluPerspective(45.0, aspect, 3.0, 7.0);
  glMatrixMode(GL_MODELVIEW);
  eyeDistance = static_cast<float>(3.0 + 3.0 / 2.0);
}

// Matches the viewport to the client area and asks for a repaint when it has shrunk.
void ResizeScene(HWND window) {
  RECT newRect;
  GetClientRect(window, &newRect);
  glViewport(0, 0, newRect.right, newRect.bottom);
  if (clientRect.right > newRect.right || clientRect.bottom > newRect.bottom)
    PostMessageA(window, WM_PAINT, 0, 0);
  clientRect.right = newRect.right;
  clientRect.bottom = newRect.bottom;
}
