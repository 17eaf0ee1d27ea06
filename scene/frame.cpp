// One frame: the grey background and, while it is visible, the red wire-frame sphere.
#include "scene.h"

#include <GL/gl.h>
#include <GL/glu.h>

static float sphereAngle = 0.0f;

// Clears, draws the sphere when it is shown, waits for OpenGL and presents the frame.
void DrawFrame(HWND) {
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glPushMatrix();
  glTranslatef(0.0f, 0.0f, -eyeDistance);
  if (sphereVisible != 0)
    DrawSphere();
  glPopMatrix();
  glFinish();
  SwapBuffers(wglGetCurrentDC());
}

// Draws the sphere at its angle, then turns it 10 degrees further for the next frame.
void DrawSphere() {
  glColor3f(1.0f, 0.0f, 0.0f);
  glPushMatrix();
  glRotatef(sphereAngle, 1.0f, 0.0f, 0.0f);
  GLUquadric *quadric = gluNewQuadric();
  if (quadric) {
    gluQuadricDrawStyle(quadric, GLU_LINE);
    gluQuadricNormals(quadric, GLU_SMOOTH);
    gluSphere(quadric, 1.0, 20, 20);
    gluDeleteQuadric(quadric);
  }
  glPopMatrix();
  sphereAngle = sphereAngle + 10.0f;
  // A whole turn changes nothing; kept below 360 the angle stays exact for ever.
  if (sphereAngle >= 360.0f)
    sphereAngle = sphereAngle - 360.0f;
}
