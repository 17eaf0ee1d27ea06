// The floor: a bare Xlib and GLX program doing exactly the program's GL work, with no
// window procedure, menu or message queue.
// usage: floor frames FRAMES WIDTH HEIGHT   draws frames with the sphere and prints their cost
//        floor start WIDTH HEIGHT           shows one grey frame, then exits on any client message
//        floor latency WIDTH HEIGHT         shows a grey frame, then draws a frame whenever a key
//                                           or button press toggles the sphere or the window
//                                           changes size; exits on any client message
//        floor popup WIDTH HEIGHT           the same, with a menu's least X work around each
//                                           toggle: a pop-up shown and the pointer and keyboard
//                                           grabbed before, both undone before the frame
#include "floor_scene.h"

#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <poll.h>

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

// A menu's pop-up in its least form: an override-redirect window over the top of the client
// area, below which the pointer and keyboard are grabbed while it shows.
struct Popup {
  Window window = 0;
  bool shown = false;
};

// Makes the pop-up, unshown: a plain window of a menu's size and colour.
Popup MakePopup(Display *display, Window parent) {
  XSetWindowAttributes set{};
  set.override_redirect = True;
  set.background_pixel = 0xf0f0f0;
  Popup popup;
  popup.window =
      XCreateWindow(display, DefaultRootWindow(display), 40, 0, 110, 26, 0, CopyFromParent,
                    InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &set);
  XSetTransientForHint(display, popup.window, parent);
  return popup;
}

// Shows the pop-up and grabs the pointer and keyboard for the window, as a menu opens.
void OpenPopup(Display *display, Window window, Popup &popup) {
  XMapRaised(display, popup.window);
  XGrabKeyboard(display, window, False, GrabModeAsync, GrabModeAsync, CurrentTime);
  XGrabPointer(display, window, False, ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
               GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
  XFlush(display);
  popup.shown = true;
}

// Lets the grabs go and takes the pop-up off the screen, as a menu closes on its command.
void ClosePopup(Display *display, Popup &popup) {
  XUngrabKeyboard(display, CurrentTime);
  XUngrabPointer(display, CurrentTime);
  XUnmapWindow(display, popup.window);
  popup.shown = false;
}

// Waits for the next event; with a pop-up to show again, shows it once no event has come for
// a moment after the frame, so that its showing does not fall in the time of the frame.
void NextEvent(Display *display, Window window, Popup *popup, XEvent &event) {
  while (popup && !popup->shown && !XPending(display)) {
    pollfd connection{ConnectionNumber(display), POLLIN, 0};
    if (poll(&connection, 1, 20) == 0)
      OpenPopup(display, window, *popup);
  }
  XNextEvent(display, &event);
}

// Answers input and resizes with frames, as the program does, until a client message comes;
// with a pop-up, closes it before each frame an input asks for and shows it again after.
void RunLatency(Display *display, Window window, int width, int height, Popup *popup) {
  bool sphere = false, dirty = false;
  XEvent event;
  while (true) {
    NextEvent(display, window, popup, event);
    if (event.type == ClientMessage)
      return;
    if (event.type == KeyPress || event.type == ButtonPress) {
      if (popup && popup->shown)
        ClosePopup(display, *popup);
      sphere = !sphere;
      dirty = true;
    } else if (event.type == ConfigureNotify &&
               (event.xconfigure.width != width || event.xconfigure.height != height)) {
      width = event.xconfigure.width;
      height = event.xconfigure.height;
      SetProjection(width, height);
      dirty = true;
    } else if (event.type == Expose && event.xexpose.count == 0 && !popup) {
      // With a pop-up, what is exposed is what its closing uncovered, which the frame after
      // its closing draws.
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
  bool withPopup = argc == 4 && std::strcmp(argv[1], "popup") == 0;
  bool latency = (argc == 4 && std::strcmp(argv[1], "latency") == 0) || withPopup;
  if (!frames && !start && !latency) {
    std::fprintf(stderr, "usage: floor frames FRAMES WIDTH HEIGHT | floor start WIDTH HEIGHT | "
                         "floor latency WIDTH HEIGHT | floor popup WIDTH HEIGHT\n");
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
    Popup popup;
    if (withPopup)
      popup = MakePopup(display, window);
    if (!closeRequested)
      RunLatency(display, window, width, height, withPopup ? &popup : nullptr);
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
