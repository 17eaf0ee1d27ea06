// The OpenGL scene: its shared state and the operations the window procedure calls.
#pragma once

#include <windows.h>

extern int sphereVisible; // non-zero while the sphere is drawn
extern float eyeDistance; // from the eye to the scene origin
