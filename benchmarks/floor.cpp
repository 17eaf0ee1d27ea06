// The floor: a bare Xlib and GLX program doing exactly the program's GL work, with no
// window procedure, menu or message queue.
// usage: floor frames FRAMES WIDTH HEIGHT   draws frames with the sphere and prints their cost
//        floor start WIDTH HEIGHT           shows one grey frame, then exits on any client message
//        floor latency WIDTH HEIGHT         shows a grey frame, then draws a frame whenever a key
//                                           or button press toggles the sphere or the window
//                                           changes size; exits on any client message
#include "floor_scene.h"

#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using namespace floor_scene;

// The program's frame, presented with a swap as the program presents it.
void DrawFrame(Display *display, Window window, bool sphere) {
  Draw(sphere);
  glXSwapBuffers(display, window);
}

// Answers input and resizes with frames, as the program does, until a client message comes.
void RunLatency(Display *display, Window window, int width, int height) {
  bool sphere = false, dirty = false;
  XEvent event;
  while (true) {
    XNextEvent(display, &event);
    if (event.type == ClientMessage)
      return;
    if (event.type == KeyPress || event.type == ButtonPress) {
      sphere = !sphere;
      dirty = true;
    } else if (event.type == ConfigureNotify &&
               (event.xconfigure.width != width || event.xconfigure.height != height)) {
      width = event.xconfigure.width;
      height = event.xconfigure.height;
      SetProjection(width, height);
      dirty = true;
    } else if (event.type == Expose && event.xexpose.count == 0) {
      dirty = true;
    }
    if (dirty && !XPending(display)) {
      DrawFrame(display, window, sphere);
      dirty = false;
    }
  }
}

} // namespace

int main(int argc, char **argv) {
  bool frames = argc == 5 && std::strcmp(argv[1], "frames") == 0;
  bool start = argc == 4 && std::strcmp(argv[1], "start") == 0;
  bool latency = argc == 4 && std::strcmp(argv[1], "latency") == 0;
  if (!frames && !start && !latency) {
    std::fprintf(stderr, "usage: floor frames FRAMES WIDTH HEIGHT | floor start WIDTH HEIGHT | "
                         "floor latency WIDTH HEIGHT\n");
    return 2;
  }
  int count = frames ? std::atoi(argv[2]) : 0;
  int width = std::atoi(argv[frames ? 3 : 2]), height = std::atoi(argv[frames ? 4 : 3]);
  Display *display = XOpenDisplay(nullptr);
  if (!display)
    return 1;
  int attributes[] = {GLX_DRAWABLE_TYPE,
                      GLX_WINDOW_BIT,
                      GLX_RENDER_TYPE,
                      GLX_RGBA_BIT,
                      GLX_DOUBLEBUFFER,
                      True,
                      GLX_RED_SIZE,
                      8,
                      GLX_GREEN_SIZE,
                      8,
                      GLX_BLUE_SIZE,
                      8,
                      GLX_DEPTH_SIZE,
                      24,
                      None};
  int found = 0;
  GLXFBConfig *configs = glXChooseFBConfig(display, DefaultScreen(display), attributes, &found);
  if (!configs || !found)
    return 1;
  XVisualInfo *visual = glXGetVisualFromFBConfig(display, configs[0]);
  XSetWindowAttributes set{};
  set.colormap = XCreateColormap(display, DefaultRootWindow(display), visual->visual, AllocNone);
  set.event_mask = ExposureMask | StructureNotifyMask;
  if (latency)
    set.event_mask |= KeyPressMask | ButtonPressMask;
  Window window =
      XCreateWindow(display, DefaultRootWindow(display), 0, 0, width, height, 0, visual->depth,
                    InputOutput, visual->visual, CWColormap | CWEventMask, &set);
  XStoreName(display, window, "floor");
  GLXContext context = glXCreateNewContext(display, configs[0], GLX_RGBA_TYPE, nullptr, True);
  XMapWindow(display, window);
  // A request to close may come before the window is first exposed; it is kept for later.
  XEvent event;
  bool closeRequested = false;
  do {
    XNextEvent(display, &event);
    closeRequested = closeRequested || event.type == ClientMessage;
  } while (event.type != Expose);
  glXMakeCurrent(display, window, context);
  SetUp();
  SetProjection(width, height);
  DrawFrame(display, window, false);

  if (latency) {
    if (!closeRequested)
      RunLatency(display, window, width, height);
  } else if (start) {
    while (!closeRequested) {
      XNextEvent(display, &event);
      closeRequested = event.type == ClientMessage;
    }
  } else {
    for (int i = 0; i < 20; ++i)
      DrawFrame(display, window, true);
    double cpu = CpuSeconds();
    auto began = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i)
      DrawFrame(display, window, true);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    cpu = CpuSeconds() - cpu;
    std::printf("frames %d wall_us %.2f cpu_us %.2f\n", count, wall / count * 1e6,
                cpu / count * 1e6);
  }
  glXMakeCurrent(display, None, nullptr);
  glXDestroyContext(display, context);
  XCloseDisplay(display);
  return 0;
}
