// The program written with Qt 5, a benchmark contender: a QMainWindow titled "Tamsivora" with a
// QMenuBar ("File" ▸ "Exit", "Edit" ▸ "gluSphere()") over a 952x722 QOpenGLWidget drawing the
// floor's picture in a compatibility profile. On X11 (xcb) by default; Qt 5 runs natively on
// Wayland (qtwayland5) when XDG_SESSION_TYPE=wayland, as a Wayland session sets it, or with
// QT_QPA_PLATFORM=wayland. Run as a user with no XDG_RUNTIME_DIR (root on a bare Xvfb), Qt warns
// that it is not set: a desktop session sets it. CONTENDER_COUNT_FRAMES=1 prints the frames drawn,
// the toggles asked for and the CPU time used at exit.
#include "floor_scene.h"

#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QOpenGLWidget>
#include <QSurfaceFormat>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kWidth = 952;
constexpr int kHeight = 722;

// The GL area: the picture, with or without the sphere.
class FloorView : public QOpenGLWidget {
public:
  bool sphere = false;
  long frames = 0;
  long toggles = 0;

  // Edit ▸ gluSphere(): shows or hides the sphere, with one redraw.
  void toggleSphere() {
    sphere = !sphere;
    ++toggles;
    update();
  }

protected:
  // Sets the picture's state up in the new context.
  void initializeGL() override { floor_scene::SetUp(); }

  // Follows the area's size, in pixels, with the projection.
  void resizeGL(int width, int height) override {
    floor_scene::SetProjection(width * devicePixelRatio(), height * devicePixelRatio());
  }

  // Draws one frame; Qt shows it with the rest of the window.
  void paintGL() override {
    floor_scene::Draw(sphere);
    ++frames;
  }
};

} // namespace

// Makes the window with its menus and GL area, and runs Qt's loop until it is closed.
int main(int argc, char **argv) {
  QSurfaceFormat format;
  format.setRenderableType(QSurfaceFormat::OpenGL);
  format.setProfile(QSurfaceFormat::CompatibilityProfile);
  format.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
  format.setDepthBufferSize(24);
  format.setSamples(0);
  format.setSwapInterval(0);
  QSurfaceFormat::setDefaultFormat(format);

  QApplication app(argc, argv);
  QMainWindow window;
  window.setWindowTitle("Tamsivora");
  FloorView *view = new FloorView;
  window.setCentralWidget(view);
  QMenu *file = window.menuBar()->addMenu("File");
  file->addAction("Exit", &window, &QWidget::close);
  QMenu *edit = window.menuBar()->addMenu("Edit");
  edit->addAction("gluSphere()", [view] { view->toggleSphere(); });
  window.resize(kWidth, kHeight + window.menuBar()->sizeHint().height());
  window.show();
  app.exec();
  if (const char *count = std::getenv("CONTENDER_COUNT_FRAMES"); count && *count == '1')
    std::fprintf(stderr, "frames %ld toggles %ld cpu %.3f s\n", view->frames, view->toggles,
                 floor_scene::CpuSeconds());
  return 1;
}
