// The program written with freeglut, a benchmark contender: a 952x722 GLUT window titled
// "Tamsivora" drawing the floor's picture. GLUT has no menu bar, so the two items, "Exit" and
// "gluSphere()", are on the right button's menu. X11 only (Debian's freeglut needs X); it needs no
// setting. CONTENDER_COUNT_FRAMES=1 prints the frames drawn, the toggles asked for and the CPU time
// used at exit.
#include "floor_scene.h"

#include <GL/freeglut.h>

#include <cstdio>
#include <cstdlib>

namespace {

bool sphere = false;
long frames = 0;
long toggles = 0;

enum MenuItem { kExit, kSphere };

// Draws one frame of the picture and shows it.
void Display() {
  floor_scene::Draw(sphere);
  glutSwapBuffers();
  ++frames;
}

// Follows the window's size with the projection.
void Reshape(int width, int height) {
  floor_scene::SetProjection(width, height);
}

// Acts on the right button's menu.
void Menu(int item) {
  if (item == kExit) {
    glutLeaveMainLoop();
  } else if (item == kSphere) {
    sphere = !sphere;
    ++toggles;
    glutPostRedisplay();
  }
}

} // namespace

// Makes the window and its menu, and runs GLUT's loop until the window is closed.
int main(int argc, char **argv) {
  glutInit(&argc, argv);
  glutInitDisplayMode(GLUT_RGBA | GLUT_DOUBLE | GLUT_DEPTH);
  glutInitWindowSize(952, 722);
  glutSetOption(GLUT_ACTION_ON_WINDOW_CLOSE, GLUT_ACTION_GLUTMAINLOOP_RETURNS);
  glutCreateWindow("Tamsivora");
  floor_scene::SetUp();
  glutDisplayFunc(Display);
  glutReshapeFunc(Reshape);
  glutCreateMenu(Menu);
  glutAddMenuEntry("Exit", kExit);
  glutAddMenuEntry("gluSphere()", kSphere);
  glutAttachMenu(GLUT_RIGHT_BUTTON);
  glutMainLoop();
  if (const char *count = std::getenv("CONTENDER_COUNT_FRAMES"); count && *count == '1')
    std::fprintf(stderr, "frames %ld toggles %ld cpu %.3f s\n", frames, toggles,
                 floor_scene::CpuSeconds());
  return 1;
}
