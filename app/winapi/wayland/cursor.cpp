// The pointer's shape: the cursor theme's arrow, through libwayland-cursor, over the menu bar
// strip, the menus and the message box, at the scale of the surface the pointer is on.
#include "wayland/wayland.h"

#include <cstdlib>

namespace winapi::wayland {

// The scale a surface of the layer's is shown at, which the arrow over it is drawn for.
static int ScaleOf(wl_surface *) {
  return State().scale;
}

// The cursor size XCURSOR_SIZE asks for, 24 when it asks for none that makes sense.
static int CursorSize() {
  const char *asked = std::getenv("XCURSOR_SIZE");
  int size = asked ? std::atoi(asked) : 0;
  return size > 0 && size <= 512 ? size : 24;
}

// The first image of the theme's arrow at a scale ("default" in newer themes, "left_ptr" in
// older ones), the theme of XCURSOR_THEME loaded anew when the scale changed; the cursor
// library is loaded with the first.
static wl_cursor_image *ArrowImage(int scale) {
  WaylandState &state = State();
  PointerArrow &arrow = state.arrow;
  if (!LoadLibrary(kCursor))
    return nullptr;
  if (!arrow.theme || arrow.themeScale != scale) {
    if (arrow.theme)
      wl_cursor_theme_destroy(arrow.theme);
    arrow.theme =
        wl_cursor_theme_load(std::getenv("XCURSOR_THEME"), CursorSize() * scale, state.shm);
    arrow.themeScale = scale;
    arrow.shown = nullptr;
  }
  if (!arrow.theme)
    return nullptr;
  wl_cursor *cursor = wl_cursor_theme_get_cursor(arrow.theme, "default");
  if (!cursor)
    cursor = wl_cursor_theme_get_cursor(arrow.theme, "left_ptr");
  return cursor && cursor->image_count > 0 ? cursor->images[0] : nullptr;
}

void ShowPointerShape(std::uint32_t serial, wl_surface *surface) {
  WaylandState &state = State();
  HWND window = WindowOf(surface);
  if (!window || !state.pointer.pointer)
    return; // a surface of libdecor's, which shows its own shapes
  if (IsClientSurface(window, surface) && !ArrowOverClient(window))
    return;
  int scale = ScaleOf(surface);
  wl_cursor_image *image = ArrowImage(scale);
  wl_buffer *buffer = image ? wl_cursor_image_get_buffer(image) : nullptr;
  if (!buffer)
    return;
  PointerArrow &arrow = state.arrow;
  if (!arrow.surface)
    arrow.surface = wl_compositor_create_surface(state.compositor);
  // A buffer must be whole in the compositor's coordinates; one that is not is shown unscaled.
  bool scalable =
      wl_surface_get_version(arrow.surface) >= WL_SURFACE_SET_BUFFER_SCALE_SINCE_VERSION;
  int bufferScale = scalable && image->width % scale == 0 && image->height % scale == 0 ? scale : 1;
  if (arrow.shown != buffer || arrow.shownScale != bufferScale) {
    if (scalable)
      wl_surface_set_buffer_scale(arrow.surface, bufferScale);
    wl_surface_attach(arrow.surface, buffer, 0, 0);
    wl_surface_damage(arrow.surface, 0, 0, INT32_MAX, INT32_MAX);
    wl_surface_commit(arrow.surface);
    arrow.shown = buffer;
    arrow.shownScale = bufferScale;
  }
  wl_pointer_set_cursor(state.pointer.pointer, serial, arrow.surface,
                        static_cast<std::int32_t>(image->hotspot_x) / bufferScale,
                        static_cast<std::int32_t>(image->hotspot_y) / bufferScale);
}

void FreePointerArrow() {
  PointerArrow &arrow = State().arrow;
  if (arrow.surface)
    wl_surface_destroy(arrow.surface);
  if (arrow.theme)
    wl_cursor_theme_destroy(arrow.theme);
  arrow = {};
}

} // namespace winapi::wayland
