// The GL work of the floors, the same on every windowing system: the program's frame and its
// projection, with nothing around them. Each floor presents the frame its own way. Each floor
// is one source file, so what is here is its own (internal linkage).
#pragma once

#include <GL/gl.h>
#include <GL/glu.h>

#include <ctime>

namespace floor_scene {
namespace {

float angle = 0.0f;

// The state the program sets up once its context is current: the grey, depth and its test.
void SetUp() {
  glClearColor(0.8f, 0.8f, 0.8f, 1.0f);
  glClearDepth(1.0);
  glEnable(GL_DEPTH_TEST);
}

// The same frame the program draws, up to the swap: grey, and the sphere when asked for. Always
// inlined, so that a floor's frame with its swap stays one function, as the X11 floor's was.
[[gnu::always_inline]] inline void Draw(bool sphere) {
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glPushMatrix();
  glTranslatef(0.0f, 0.0f, -4.5f);
  if (sphere) {
    glColor3f(1.0f, 0.0f, 0.0f);
    glPushMatrix();
    glRotatef(angle, 1.0f, 0.0f, 0.0f);
    GLUquadric *quadric = gluNewQuadric();
    gluQuadricDrawStyle(quadric, GLU_LINE);
    gluQuadricNormals(quadric, GLU_SMOOTH);
    gluSphere(quadric, 1.0, 20, 20);
    gluDeleteQuadric(quadric);
    glPopMatrix();
    angle += 10.0f;
  }
  glPopMatrix();
  glFinish();
}

// The program's projection for a client area of this size.
void SetProjection(int width, int height) {
  glViewport(0, 0, width, height);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  gluPerspective(45.0, static_cast<double>(width) / height, 3.0, 7.0);
  glMatrixMode(GL_MODELVIEW);
}

// CPU time this process has used, in seconds.
double CpuSeconds() {
  timespec now;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return now.tv_sec + now.tv_nsec / 1e9;
}

} // namespace
} // namespace floor_scene
