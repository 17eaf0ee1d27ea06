// The Wayland floor: a bare libwayland-client, xdg-shell and EGL program doing exactly the
// program's GL work on one toplevel surface, with no subsurfaces, menu bar, window procedure
// or message queue. It takes the EGL configuration the program takes and, as the program
// does, swaps without waiting for the compositor (swap interval 0).
// usage: wayland_floor frames FRAMES WIDTH HEIGHT  draws frames with the sphere and prints their
//                                                 cost
//        wayland_floor start WIDTH HEIGHT          shows one grey frame, then exits when the
//                                                 compositor asks it to close
//        wayland_floor latency WIDTH HEIGHT        shows a grey frame, then draws a frame whenever
//                                                 a key or button press toggles the sphere;
//                                                 exits when the compositor asks it to close
#include "floor_scene.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <wayland-client.h>
#include <wayland-egl.h>

#include "xdg-shell-client-protocol.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace {

using namespace floor_scene;

// The compositor's globals the floor binds, and what its toplevel has been told.
struct Floor {
  wl_compositor *compositor = nullptr;
  xdg_wm_base *wmBase = nullptr;
  wl_seat *seat = nullptr; // bound in the latency mode only
  bool wantsSeat = false;
  bool toggled = false; // a key or button was pressed since the last frame
  wl_surface *surface = nullptr;
  bool configured = false;
  bool drawn = false; // the first frame is on the surface
  bool closeRequested = false;
};

// Binds the compositor and xdg-shell's window manager base as they are announced.
void OnGlobal(void *data, wl_registry *registry, std::uint32_t name, const char *interface,
              std::uint32_t version) {
  Floor &floor = *static_cast<Floor *>(data);
  if (std::strcmp(interface, wl_compositor_interface.name) == 0)
    floor.compositor = static_cast<wl_compositor *>(
        wl_registry_bind(registry, name, &wl_compositor_interface, std::min(version, 4u)));
  else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0)
    floor.wmBase =
        static_cast<xdg_wm_base *>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
  else if (floor.wantsSeat && !floor.seat && std::strcmp(interface, wl_seat_interface.name) == 0)
    floor.seat = static_cast<wl_seat *>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
}
// Nothing the floor binds goes away while it runs.
void OnGlobalRemove(void *, wl_registry *, std::uint32_t) {}
const wl_registry_listener kRegistryListener = {OnGlobal, OnGlobalRemove};

// Answers the compositor's check that the floor is alive.
void OnPing(void *, xdg_wm_base *base, std::uint32_t serial) {
  xdg_wm_base_pong(base, serial);
}
const xdg_wm_base_listener kWmBaseListener = {OnPing};

// Acknowledges a configure; the first one lets the surface show. A later one is taken with a
// commit of what the surface shows, as sway waits for it before it lays the window out.
void OnSurfaceConfigure(void *data, xdg_surface *surface, std::uint32_t serial) {
  Floor &floor = *static_cast<Floor *>(data);
  xdg_surface_ack_configure(surface, serial);
  if (floor.drawn)
    wl_surface_commit(floor.surface);
  floor.configured = true;
}
const xdg_surface_listener kSurfaceListener = {OnSurfaceConfigure};

// The floor keeps the size it was given, whatever the compositor suggests.
void OnToplevelConfigure(void *, xdg_toplevel *, std::int32_t, std::int32_t, wl_array *) {}

// The compositor's close request, which ends the start mode.
void OnToplevelClose(void *data, xdg_toplevel *) {
  static_cast<Floor *>(data)->closeRequested = true;
}
const xdg_toplevel_listener kToplevelListener = {OnToplevelConfigure, OnToplevelClose, nullptr,
                                                 nullptr};

// A press of any key toggles the sphere; the rest of the keyboard's news is not looked at.
void OnKeymap(void *, wl_keyboard *, std::uint32_t, std::int32_t fd, std::uint32_t) {
  close(fd);
}
void OnEnter(void *, wl_keyboard *, std::uint32_t, wl_surface *, wl_array *) {}
void OnLeave(void *, wl_keyboard *, std::uint32_t, wl_surface *) {}
void OnKey(void *data, wl_keyboard *, std::uint32_t, std::uint32_t, std::uint32_t,
           std::uint32_t state) {
  if (state == WL_KEYBOARD_KEY_STATE_PRESSED)
    static_cast<Floor *>(data)->toggled ^= true;
}
void OnModifiers(void *, wl_keyboard *, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                 std::uint32_t) {}
const wl_keyboard_listener kKeyboardListener = {OnKeymap, OnEnter,     OnLeave,
                                                OnKey,    OnModifiers, nullptr};

// A press of any button toggles the sphere; where the pointer is does not matter.
void OnPointerEnter(void *, wl_pointer *, std::uint32_t, wl_surface *, wl_fixed_t, wl_fixed_t) {}
void OnPointerLeave(void *, wl_pointer *, std::uint32_t, wl_surface *) {}
void OnMotion(void *, wl_pointer *, std::uint32_t, wl_fixed_t, wl_fixed_t) {}
void OnButton(void *data, wl_pointer *, std::uint32_t, std::uint32_t, std::uint32_t,
              std::uint32_t state) {
  if (state == WL_POINTER_BUTTON_STATE_PRESSED)
    static_cast<Floor *>(data)->toggled ^= true;
}
void OnAxis(void *, wl_pointer *, std::uint32_t, std::uint32_t, wl_fixed_t) {}
const wl_pointer_listener kPointerListener = {OnPointerEnter, OnPointerLeave, OnMotion, OnButton,
                                              OnAxis,         nullptr,        nullptr,  nullptr,
                                              nullptr,        nullptr};

// The configuration the program's pixel format comes to on EGL: of those that draw OpenGL to
// windows in RGB, in EGL's order, the first with 8 bits for each colour, no alpha, 32 depth
// bits and no stencil, multisampling or caveat; the first of them all when none is so.
EGLConfig ChooseConfig(EGLDisplay egl) {
  const EGLint wanted[] = {EGL_SURFACE_TYPE, EGL_WINDOW_BIT,        EGL_RENDERABLE_TYPE,
                           EGL_OPENGL_BIT,   EGL_COLOR_BUFFER_TYPE, EGL_RGB_BUFFER,
                           EGL_NONE};
  EGLint count = 0;
  if (!eglChooseConfig(egl, wanted, nullptr, 0, &count) || count <= 0)
    return nullptr;
  std::vector<EGLConfig> configs(static_cast<std::size_t>(count));
  eglChooseConfig(egl, wanted, configs.data(), count, &count);
  for (EGLConfig config : configs) {
    auto get = [&](EGLint attribute) {
      EGLint value = 0;
      eglGetConfigAttrib(egl, config, attribute, &value);
      return value;
    };
    if (get(EGL_RED_SIZE) == 8 && get(EGL_GREEN_SIZE) == 8 && get(EGL_BLUE_SIZE) == 8 &&
        get(EGL_ALPHA_SIZE) == 0 && get(EGL_DEPTH_SIZE) == 32 && get(EGL_STENCIL_SIZE) == 0 &&
        get(EGL_SAMPLES) == 0 && get(EGL_CONFIG_CAVEAT) == EGL_NONE)
      return config;
  }
  return configs.front();
}

// The program's frame, presented with a swap as the program presents it.
void DrawFrame(EGLDisplay egl, EGLSurface surface, bool sphere) {
  Draw(sphere);
  eglSwapBuffers(egl, surface);
}

} // namespace

// Shows the toplevel with its first grey frame, then draws frames or waits to be closed.
int main(int argc, char **argv) {
  bool frames = argc == 5 && std::strcmp(argv[1], "frames") == 0;
  bool start = argc == 4 && std::strcmp(argv[1], "start") == 0;
  bool latency = argc == 4 && std::strcmp(argv[1], "latency") == 0;
  if (!frames && !start && !latency) {
    std::fprintf(stderr, "usage: wayland_floor frames FRAMES WIDTH HEIGHT | "
                         "wayland_floor start|latency WIDTH HEIGHT\n");
    return 2;
  }
  int count = frames ? std::atoi(argv[2]) : 0;
  int width = std::atoi(argv[frames ? 3 : 2]), height = std::atoi(argv[frames ? 4 : 3]);
  wl_display *display = wl_display_connect(nullptr);
  if (!display)
    return 1;
  Floor floor;
  floor.wantsSeat = latency;
  wl_registry *registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistryListener, &floor);
  wl_display_roundtrip(display);
  if (!floor.compositor || !floor.wmBase || (latency && !floor.seat))
    return 1;
  if (latency) {
    wl_keyboard_add_listener(wl_seat_get_keyboard(floor.seat), &kKeyboardListener, &floor);
    wl_pointer_add_listener(wl_seat_get_pointer(floor.seat), &kPointerListener, &floor);
  }
  xdg_wm_base_add_listener(floor.wmBase, &kWmBaseListener, &floor);
  wl_surface *surface = floor.surface = wl_compositor_create_surface(floor.compositor);
  xdg_surface *role = xdg_wm_base_get_xdg_surface(floor.wmBase, surface);
  xdg_surface_add_listener(role, &kSurfaceListener, &floor);
  xdg_toplevel *toplevel = xdg_surface_get_toplevel(role);
  xdg_toplevel_add_listener(toplevel, &kToplevelListener, &floor);
  xdg_toplevel_set_title(toplevel, "floor");
  xdg_toplevel_set_app_id(toplevel, "floor");
  wl_surface_commit(surface);

  // EGL is set up while the compositor answers the first commit.
  auto getDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
      eglGetProcAddress("eglGetPlatformDisplayEXT"));
  EGLDisplay egl =
      getDisplay ? getDisplay(EGL_PLATFORM_WAYLAND_KHR, display, nullptr) : EGL_NO_DISPLAY;
  EGLint major = 0, minor = 0;
  if (egl == EGL_NO_DISPLAY || !eglInitialize(egl, &major, &minor) || !eglBindAPI(EGL_OPENGL_API))
    return 1;
  EGLConfig config = ChooseConfig(egl);
  if (!config)
    return 1;
  wl_egl_window *window = wl_egl_window_create(surface, width, height);
  EGLSurface eglSurface =
      eglCreateWindowSurface(egl, config, reinterpret_cast<EGLNativeWindowType>(window), nullptr);
  EGLContext context = eglCreateContext(egl, config, EGL_NO_CONTEXT, nullptr);
  if (eglSurface == EGL_NO_SURFACE || context == EGL_NO_CONTEXT ||
      !eglMakeCurrent(egl, eglSurface, eglSurface, context))
    return 1;
  eglSwapInterval(egl, 0);
  while (!floor.configured)
    if (wl_display_dispatch(display) < 0)
      return 1;
  SetUp();
  SetProjection(width, height);
  DrawFrame(egl, eglSurface, false);
  floor.drawn = true;

  if (start) {
    // A request to close may have come with the first configure already.
    while (!floor.closeRequested)
      if (wl_display_dispatch(display) < 0)
        return 1;
  } else if (latency) {
    // A frame for each toggle, once what came with it has been taken.
    bool sphere = false;
    while (!floor.closeRequested) {
      if (wl_display_dispatch(display) < 0)
        return 1;
      if (floor.toggled) {
        floor.toggled = false;
        sphere = !sphere;
        DrawFrame(egl, eglSurface, sphere);
      }
    }
  } else {
    // Between frames it takes what the compositor sent (read in while EGL waited for it), as
    // the program does when it fetches its next message.
    for (int i = 0; i < 20; ++i) {
      DrawFrame(egl, eglSurface, true);
      wl_display_dispatch_pending(display);
    }
    double cpu = CpuSeconds();
    auto began = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
      DrawFrame(egl, eglSurface, true);
      wl_display_dispatch_pending(display);
    }
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    cpu = CpuSeconds() - cpu;
    std::printf("frames %d wall_us %.2f cpu_us %.2f\n", count, wall / count * 1e6,
                cpu / count * 1e6);
  }
  eglMakeCurrent(egl, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  eglDestroyContext(egl, context);
  eglDestroySurface(egl, eglSurface);
  wl_egl_window_destroy(window);
  eglTerminate(egl);
  xdg_toplevel_destroy(toplevel);
  xdg_surface_destroy(role);
  wl_surface_destroy(surface);
  wl_display_disconnect(display);
  return 0;
}
