// Drawing on the surfaces the layer draws itself, the menu bar strip and client areas without
// OpenGL: pixels kept in the process, shown through buffers in shared memory.
#include "wayland/wayland.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace winapi::wayland {

// The compositor is done reading the buffer: it may be drawn into again.
static void OnBufferRelease(void *data, wl_buffer *) {
  static_cast<ShmBuffer *>(data)->busy = false;
}
static const wl_buffer_listener kBufferListener = {OnBufferRelease};

// A buffer of this size in a shared memory file of its own; none when descriptors or memory
// are short, with errno saying which.
static bool MakeBuffer(ShmBuffer &buffer, int width, int height) {
  std::size_t size = static_cast<std::size_t>(width) * height * 4;
  int file = memfd_create("winapi-surface", MFD_CLOEXEC);
  if (file < 0)
    return false;
  void *pixels = MAP_FAILED;
  if (ftruncate(file, static_cast<off_t>(size)) == 0)
    pixels = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
  if (pixels == MAP_FAILED) {
    int error = errno;
    close(file);
    errno = error;
    return false;
  }
  // libwayland sends a duplicate of the file, made as the request goes out: without a
  // descriptor for it the connection would break.
  int spare = fcntl(file, F_DUPFD_CLOEXEC, 0);
  if (spare < 0) {
    int error = errno;
    munmap(pixels, size);
    close(file);
    errno = error;
    return false;
  }
  close(spare);
  wl_shm_pool *pool = wl_shm_create_pool(State().shm, file, static_cast<std::int32_t>(size));
  buffer.buffer =
      wl_shm_pool_create_buffer(pool, 0, width, height, width * 4, WL_SHM_FORMAT_ARGB8888);
  wl_shm_pool_destroy(pool);
  close(file);
  wl_buffer_add_listener(buffer.buffer, &kBufferListener, &buffer);
  buffer.pixels = pixels;
  buffer.size = size;
  buffer.width = width;
  buffer.height = height;
  buffer.busy = false;
  return true;
}

static void FreeBuffer(ShmBuffer &buffer) {
  if (buffer.buffer) {
    wl_buffer_destroy(buffer.buffer);
    munmap(buffer.pixels, buffer.size);
  }
  buffer = {};
}

void SizeDrawnSurface(DrawnSurface &drawn, int width, int height) {
  width = std::max(0, width);
  height = std::max(0, height);
  if (width == drawn.width && height == drawn.height)
    return;
  drawn.changed = true;
  if (drawn.pixels.empty()) {
    drawn.width = width; // nothing drawn yet: the pixels are made when first drawn on
    drawn.height = height;
    return;
  }
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height, 0xffffffffu);
  for (int y = 0; y < std::min(height, drawn.height); ++y)
    std::copy_n(drawn.pixels.begin() + static_cast<std::ptrdiff_t>(y) * drawn.width,
                std::min(width, drawn.width),
                pixels.begin() + static_cast<std::ptrdiff_t>(y) * width);
  drawn.pixels = std::move(pixels);
  drawn.width = width;
  drawn.height = height;
}

// What a drawn surface keeps of its pixels, made white at its size when not yet made.
static std::uint32_t *PixelsOf(DrawnSurface &drawn) {
  if (drawn.pixels.empty())
    drawn.pixels.assign(static_cast<std::size_t>(drawn.width) * drawn.height, 0xffffffffu);
  return drawn.pixels.data();
}

void FreeDrawnSurface(DrawnSurface &drawn) {
  for (ShmBuffer &buffer : drawn.buffers)
    FreeBuffer(buffer);
  if (drawn.subsurface)
    wl_subsurface_destroy(drawn.subsurface);
  if (drawn.surface)
    wl_surface_destroy(drawn.surface);
  drawn = {};
}

// Says once, when text of the built-in font first shows, that there was no font to draw it in.
static void SayIfNoFont() {
  static bool said = false;
  const std::unique_ptr<CanvasFont> &font = State().uiFont;
  if (said || !font || font->HasGlyphs())
    return;
  said = true;
  std::fprintf(stderr, "%s: no font found: the menus are drawn in a built-in one\n",
               ProgramName().c_str());
}

// Copies what was drawn into a buffer the compositor does not read, and shows it; when both
// are read still, it waits for the next showing. A surface that never showed and gets no
// buffer leaves its window unshown; false then.
static bool ShowSurface(HWND window, DrawnSurface &drawn) {
  if (!drawn.changed || !drawn.surface || drawn.width <= 0 || drawn.height <= 0)
    return true;
  ShmBuffer *free = nullptr;
  for (ShmBuffer &buffer : drawn.buffers)
    if (!buffer.busy && !free)
      free = &buffer;
  if (!free)
    return true;
  if (free->width != drawn.width || free->height != drawn.height) {
    FreeBuffer(*free);
    if (!MakeBuffer(*free, drawn.width, drawn.height)) {
      if (drawn.shown)
        return true;         // it shows what it showed before
      drawn.changed = false; // not tried again
      CannotShow(window, errno);
      return false;
    }
  }
  std::memcpy(free->pixels, PixelsOf(drawn), free->size);
  free->busy = true;
  wl_surface_attach(drawn.surface, free->buffer, 0, 0);
  wl_surface_damage_buffer(drawn.surface, 0, 0, drawn.width, drawn.height);
  wl_surface_commit(drawn.surface);
  drawn.changed = false;
  drawn.shown = true;
  SayIfNoFont();
  return true;
}

bool ShowDrawn(bool idle, HWND presenting) {
  bool all = true;
  for (std::size_t i = 0; i < Windows().size(); ++i) {
    HWND window = Windows()[i];
    if (!NativeOf(window))
      continue;
    WaylandWindow &native = Of(window);
    if (native.eglWindow && native.mapped && !idle && window != presenting)
      continue; // its bar changes with its next frame
    bool shown = ShowSurface(window, native.bar);
    if (shown && !native.eglWindow)
      shown = ShowSurface(window, native.client);
    if (shown && (!native.eglWindow || (idle && (native.framePresented || !native.mapped))))
      CommitShown(window);
    all = all && shown;
  }
  if (idle)
    ReleasePopups(nullptr);
  if (!presenting)
    FlushRequests(); // what the windows show is whole now: it need not wait for the next wait
  return all;
}

// An opaque pixel, or buffer, of the colour of a window's face: it shows only where the bar and
// the client area have not yet caught up with a new size.
static void FillFace(ShmBuffer &buffer) {
  COLORREF face = GetSysColor(COLOR_MENU);
  std::uint32_t pixel = 0xff000000u | (face & 0xff) << 16 | (face & 0xff00) | (face >> 16 & 0xff);
  std::fill_n(static_cast<std::uint32_t *>(buffer.pixels), buffer.size / 4, pixel);
}

void AttachExtent(HWND window, int width, int height) {
  WaylandState &state = State();
  WaylandWindow &native = Of(window);
  width = std::max(1, width);
  height = std::max(1, height);
  wl_region *opaque = wl_compositor_create_region(state.compositor);
  wl_region_add(opaque, 0, 0, width, height);
  wl_surface_set_opaque_region(native.frame, opaque);
  wl_region_destroy(opaque);
  if (native.viewport) {
    if (!state.framePixel.buffer) {
      if (!MakeBuffer(state.framePixel, 1, 1))
        return CannotShow(window, errno);
      FillFace(state.framePixel);
    }
    wp_viewport_set_destination(native.viewport, width, height);
    wl_surface_attach(native.frame, state.framePixel.buffer, 0, 0);
    return;
  }
  // Without viewports: a buffer of the window's size, made anew when the size changes.
  ShmBuffer &extent = native.extent;
  if (extent.width != width * state.scale || extent.height != height * state.scale) {
    ShmBuffer resized;
    if (!MakeBuffer(resized, width * state.scale, height * state.scale)) {
      if (!extent.buffer)
        CannotShow(window, errno);
      return; // the frame keeps the buffer it has
    }
    FreeBuffer(extent);
    extent = resized;
    wl_buffer_set_user_data(extent.buffer, &extent); // for its release
    FillFace(extent);
  }
  wl_surface_attach(native.frame, extent.buffer, 0, 0);
  wl_surface_damage_buffer(native.frame, 0, 0, extent.width, extent.height);
}

void FreeExtent(WaylandWindow &native) {
  FreeBuffer(native.extent);
}

void FreeFramePixel() {
  FreeBuffer(State().framePixel);
}

// The surface a part of a window is drawn on, when the layer draws it.
static DrawnSurface *SurfaceOf(HWND window, Part part) {
  WaylandWindow &native = Of(window);
  if (part == Part::kMenuBar)
    return native.bar.surface ? &native.bar : nullptr;
  return native.eglWindow ? nullptr : &native.client;
}

// A canvas on what a surface keeps of its pixels.
static Canvas CanvasOn(DrawnSurface &drawn) {
  return Canvas(PixelsOf(drawn), drawn.width, drawn.height, drawn.width * 4);
}

void StartLoadingFonts() {
  WaylandState &state = State();
  if (state.fontsLoading)
    return;
  state.fontsLoading = true;
  double dpi = 96.0 * state.scale;
  state.fontLoader.Start([&state, dpi](const FontLibraries *libraries) {
    state.openedFont = std::make_unique<CanvasFont>(libraries, dpi);
  });
}

// The UI font at the surfaces' scale, the one the loader opened if it is at that scale, else
// opened when first asked for.
static const CanvasFont &UIFont() {
  WaylandState &state = State();
  if (!state.uiFont) {
    StartLoadingFonts();
    const FontLibraries *libraries = state.fontLoader.Libraries();
    if (state.openedFont && state.openedFont->Dpi() == 96.0 * state.scale)
      state.uiFont = std::move(state.openedFont);
    else
      state.uiFont = std::make_unique<CanvasFont>(libraries, 96.0 * state.scale);
    state.openedFont.reset();
  }
  return *state.uiFont;
}

void WaylandBackend::Fill(HWND window, Part part, const RECT &rect, COLORREF color,
                          const Region *clip) {
  if (DrawnSurface *drawn = SurfaceOf(window, part)) {
    CanvasOn(*drawn).Fill(rect, color, clip);
    drawn->changed = true;
  }
}

void WaylandBackend::Text(HWND window, Part part, int x, int baseline, COLORREF color,
                          const std::string &text, const Region *clip) {
  if (DrawnSurface *drawn = SurfaceOf(window, part)) {
    CanvasOn(*drawn).Text(UIFont(), x, baseline, color, text, clip);
    drawn->changed = true;
  }
}

int WaylandBackend::TextWidth(const std::string &text) {
  return UIFont().TextWidth(text);
}

FontMetrics WaylandBackend::Font() {
  return UIFont().Metrics();
}

} // namespace winapi::wayland
