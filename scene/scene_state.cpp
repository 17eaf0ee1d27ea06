// The scene state shared by the menu commands and the drawing.
#include "scene.h"

int sphereVisible = 0;
float eyeDistance = 0.0f;
