// The scale of the layer's surfaces, which follows the outputs its windows are on: a window
// moved to an output of another scale, or whose output changes scale, is drawn anew at it.
#include "wayland/wayland.h"

#include <algorithm>

namespace winapi::wayland {

// The frame of a window entered an output: it shows there, at least in part.
static void OnEnter(void *data, wl_surface *, wl_output *output) {
  if (!data)
    return; // a pop-up leaving the output
  std::vector<wl_output *> &on = Of(static_cast<HWND>(data)).outputs;
  if (std::find(on.begin(), on.end(), output) == on.end())
    on.push_back(output);
  FollowOutputs();
}

static void OnLeave(void *data, wl_surface *, wl_output *output) {
  if (!data)
    return;
  std::erase(Of(static_cast<HWND>(data)).outputs, output);
  FollowOutputs();
}
static const wl_surface_listener kFrameListener = {OnEnter, OnLeave};

void WatchOutputs(HWND window) {
  wl_surface_add_listener(Of(window).frame, &kFrameListener, window);
}

void ForgetOutput(wl_output *output) {
  for (HWND window : Windows())
    if (NativeOf(window))
      std::erase(Of(window).outputs, output);
}

// The largest scale of the outputs the layer's top-level windows show on; 0 while they show
// on none.
static int WantedScale() {
  int wanted = 0;
  for (HWND window : Windows()) {
    if (!NativeOf(window) || (Unmanaged(StyleOf(window)) && OwnerOf(window)))
      continue;
    for (wl_output *on : Of(window).outputs)
      for (const Output &output : State().outputs)
        if (output.output == on)
          wanted = std::max(wanted, output.scale);
  }
  return wanted;
}

// Gives every window the new scale: its buffers that many pixels to the compositor's unit,
// the same size on screen, and a client area resized and painted anew.
static void Rescale(int scale) {
  WaylandState &state = State();
  int old = state.scale;
  for (HWND window : Windows())
    if (NativeOf(window) && !OwnerOf(window))
      ReportMenuEnds(window); // its pop-ups were placed and drawn at the old scale
  struct Resized {
    HWND window;
    int width, height;
  };
  std::vector<Resized> resized;
  for (HWND window : Windows()) {
    if (!NativeOf(window))
      continue;
    POINT &origin = Of(window).origin;
    origin = {origin.x / old * scale, origin.y / old * scale};
    SIZE size = ClientSize(window);
    resized.push_back(
        {window, static_cast<int>(size.cx) / old * scale, static_cast<int>(size.cy) / old * scale});
  }
  state.scale = scale;
  state.uiFont.reset(); // opened again at the new scale
  for (const Resized &each : resized) {
    if (!IsLiveWindow(each.window) || !NativeOf(each.window))
      continue;
    WaylandWindow &native = Of(each.window);
    for (wl_surface *surface : {native.bar.surface, native.client.surface})
      if (surface)
        wl_surface_set_buffer_scale(surface, scale);
    if (!native.viewport)
      wl_surface_set_buffer_scale(native.frame, scale);
    if (IsMinimized(each.window))
      continue; // sized as it comes back
    ReportResized(each.window, each.width, each.height);
    if (IsLiveWindow(each.window) && IsOnScreen(each.window))
      ReportShownAgain(each.window);
  }
}

void FollowOutputs() {
  WaylandState &state = State();
  int wanted = WantedScale();
  if (wanted > 0 && state.scaleFixed && wanted != state.scale)
    Rescale(wanted);
}

} // namespace winapi::wayland
