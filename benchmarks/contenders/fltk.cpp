// The program written with FLTK 1.3, a benchmark contender: an Fl_Window titled "Tamsivora" with
// an Fl_Menu_Bar ("File" ▸ "Exit", "Edit" ▸ "gluSphere()") above a 952x722 Fl_Gl_Window drawing
// the floor's picture. X11 only (Debian's FLTK 1.3 needs X); it needs no setting.
// CONTENDER_COUNT_FRAMES=1 prints the frames drawn, the toggles asked for and the CPU time used at
// exit.
#include "floor_scene.h"

#include <FL/Fl.H>
#include <FL/Fl_Gl_Window.H>
#include <FL/Fl_Menu_Bar.H>
#include <FL/Fl_Window.H>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kWidth = 952;
constexpr int kHeight = 722;
constexpr int kBarHeight = 25;

// The GL area: the picture, with or without the sphere.
class FloorView : public Fl_Gl_Window {
public:
  FloorView(int x, int y, int w, int h) : Fl_Gl_Window(x, y, w, h) {
    mode(FL_RGB | FL_DOUBLE | FL_DEPTH);
  }

  bool sphere = false;
  long frames = 0;
  long toggles = 0;

  // Draws one frame; FLTK swaps it in afterwards.
  void draw() override {
    if (!context_valid())
      floor_scene::SetUp();
    if (!valid())
      floor_scene::SetProjection(pixel_w(), pixel_h());
    floor_scene::Draw(sphere);
    ++frames;
  }
};

// File ▸ Exit: closes the window, which ends Fl::run().
void Exit(Fl_Widget *, void *window) {
  static_cast<Fl_Window *>(window)->hide();
}

// Edit ▸ gluSphere(): shows or hides the sphere, with one redraw.
void ToggleSphere(Fl_Widget *, void *data) {
  FloorView *view = static_cast<FloorView *>(data);
  view->sphere = !view->sphere;
  ++view->toggles;
  view->redraw();
}

} // namespace

// Makes the window with its menu bar and GL area, and runs FLTK's loop until it is closed.
int main(int argc, char **argv) {
  Fl_Window window(kWidth, kBarHeight + kHeight, "Tamsivora");
  Fl_Menu_Bar bar(0, 0, kWidth, kBarHeight);
  FloorView view(0, kBarHeight, kWidth, kHeight);
  window.end();
  window.resizable(view);
  bar.add("File/Exit", 0, Exit, &window);
  bar.add("Edit/gluSphere()", 0, ToggleSphere, &view);
  window.show(argc, argv);
  Fl::run();
  if (const char *count = std::getenv("CONTENDER_COUNT_FRAMES"); count && *count == '1')
    std::fprintf(stderr, "frames %ld toggles %ld cpu %.3f s\n", view.frames, view.toggles,
                 floor_scene::CpuSeconds());
  return 1;
}
