// OpenGL over EGL: the configurations that are the pixel formats, compatibility contexts
// with every call of OpenGL 1.1, what is current, and presenting a client area's back buffer.
#include "wayland/wayland.h"

#include <EGL/eglext.h>

namespace winapi::wayland {

// The EGL configuration behind a pixel format.
static EGLConfig ConfigOf(const PixelFormat &format) {
  return const_cast<void *>(format.config);
}

bool WaylandBackend::HasOpenGL() {
  if (state.eglState == 0) {
    state.eglState = -1;
    Dpi(); // fixes the scale the UI font is opened at
    StartLoadingFonts();
    auto getDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (getDisplay)
      state.egl = getDisplay(EGL_PLATFORM_WAYLAND_KHR, state.display, nullptr);
    EGLint major = 0, minor = 0;
    if (state.egl != EGL_NO_DISPLAY && eglInitialize(state.egl, &major, &minor) &&
        eglBindAPI(EGL_OPENGL_API))
      state.eglState = 1;
  }
  return state.eglState == 1;
}

// The configurations that draw OpenGL to windows in RGB, in the order EGL sorts them; every
// one is double-buffered, as window surfaces on EGL are, and none is stereo.
std::vector<PixelFormat> WaylandBackend::PixelFormats() {
  std::vector<PixelFormat> formats;
  if (!HasOpenGL())
    return formats;
  const EGLint wanted[] = {EGL_SURFACE_TYPE, EGL_WINDOW_BIT,        EGL_RENDERABLE_TYPE,
                           EGL_OPENGL_BIT,   EGL_COLOR_BUFFER_TYPE, EGL_RGB_BUFFER,
                           EGL_NONE};
  EGLint count = 0;
  if (!eglChooseConfig(state.egl, wanted, nullptr, 0, &count) || count <= 0)
    return formats;
  std::vector<EGLConfig> configs(static_cast<std::size_t>(count));
  eglChooseConfig(state.egl, wanted, configs.data(), count, &count);
  configs.resize(static_cast<std::size_t>(count));
  for (EGLConfig config : configs) {
    PixelFormat format;
    format.config = config;
    format.flags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    format.unread = PixelFormat::kAll & ~PixelFormat::kFlags;
    formats.push_back(format);
  }
  return formats;
}

void WaylandBackend::ReadPixelFormat(const PixelFormat &format, unsigned groups) {
  unsigned missing = format.unread & groups;
  if (!missing || !format.config)
    return;
  format.unread &= ~missing;
  auto get = [&](EGLint attribute) {
    EGLint value = 0;
    eglGetConfigAttrib(state.egl, ConfigOf(format), attribute, &value);
    return value;
  };
  auto byte = [](EGLint value) { return static_cast<BYTE>(value); };
  if (missing & PixelFormat::kFlags)
    format.flags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
  if (missing & (PixelFormat::kAlpha | PixelFormat::kColor)) {
    format.alphaBits = byte(get(EGL_ALPHA_SIZE));
    format.colorBits = byte(get(EGL_BUFFER_SIZE) - format.alphaBits);
    format.unread &= ~(PixelFormat::kAlpha | PixelFormat::kColor);
  }
  if (missing & PixelFormat::kChannels) {
    format.redBits = byte(get(EGL_RED_SIZE));
    format.greenBits = byte(get(EGL_GREEN_SIZE));
    format.blueBits = byte(get(EGL_BLUE_SIZE));
  }
  if (missing & PixelFormat::kDepth)
    format.depthBits = byte(get(EGL_DEPTH_SIZE));
  if (missing & PixelFormat::kStencil)
    format.stencilBits = byte(get(EGL_STENCIL_SIZE));
  if (missing & PixelFormat::kAccum)
    format.accumBits = 0; // EGL has no accumulation buffers
  if (missing & PixelFormat::kAux)
    format.auxBuffers = 0;
  if (missing & PixelFormat::kQuality) {
    format.slow = get(EGL_CONFIG_CAVEAT) != EGL_NONE;
    format.samples = get(EGL_SAMPLES);
    format.trueColor = true;
  }
}

// Wayland's pixels hold blue lowest, then green, red and alpha.
void WaylandBackend::ChannelShifts(const PixelFormat &format, PIXELFORMATDESCRIPTOR &out) {
  out.cBlueShift = 0;
  out.cGreenShift = format.blueBits;
  out.cRedShift = static_cast<BYTE>(format.blueBits + format.greenBits);
  if (format.alphaBits)
    out.cAlphaShift = static_cast<BYTE>(out.cRedShift + format.redBits);
}

// The client area becomes an EGL window of the format's configuration, at its size.
bool WaylandBackend::UsePixelFormat(HWND window, const PixelFormat &format) {
  WaylandWindow &native = Of(window);
  if (native.eglWindow)
    return false;
  native.eglWindow =
      wl_egl_window_create(native.client.surface, std::max<int>(1, ClientSize(window).cx),
                           std::max<int>(1, ClientSize(window).cy));
  if (!native.eglWindow)
    return false;
  native.eglSurface =
      eglCreateWindowSurface(state.egl, ConfigOf(format),
                             reinterpret_cast<EGLNativeWindowType>(native.eglWindow), nullptr);
  if (native.eglSurface == EGL_NO_SURFACE) {
    wl_egl_window_destroy(native.eglWindow);
    native.eglWindow = nullptr;
    return false;
  }
  SizeDrawnSurface(native.client, 0, 0); // its pixels are OpenGL's from now on
  return true;
}

// A context of the compatibility profile, which EGL gives when no version is asked for.
void *WaylandBackend::CreateContext(const PixelFormat &format) {
  eglBindAPI(EGL_OPENGL_API);
  EGLContext context = eglCreateContext(state.egl, ConfigOf(format), EGL_NO_CONTEXT, nullptr);
  return context == EGL_NO_CONTEXT ? nullptr : context;
}

// Binds the context to the window's client area; presenting its frames never waits for the
// compositor, so a window out of sight does not stall the program.
bool WaylandBackend::MakeCurrent(HWND window, void *context) {
  if (!window || !context)
    return eglMakeCurrent(state.egl, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  EGLSurface surface = Of(window).eglSurface;
  if (surface == EGL_NO_SURFACE ||
      !eglMakeCurrent(state.egl, surface, surface, static_cast<EGLContext>(context)))
    return false;
  eglSwapInterval(state.egl, 0);
  return true;
}

void WaylandBackend::DestroyContext(void *context) {
  eglDestroyContext(state.egl, static_cast<EGLContext>(context));
}

// The bar's change and the pop-ups that went leave with the frame, all sent at once after the
// swap, for one frame of the compositor's.
void WaylandBackend::Present(HWND window) {
  ShowDrawn(false, window);
  EGLSurface surface = Of(window).eglSurface;
  if (surface != EGL_NO_SURFACE) {
    ReleasePopups(window);
    eglSwapBuffers(state.egl, surface);
    Of(window).framePresented = true;
    CommitOutline(window);
  }
  FlushRequests();
}

void ResizeEglWindow(HWND window) {
  WaylandWindow &native = Of(window);
  wl_egl_window_resize(native.eglWindow, std::max<int>(1, ClientSize(window).cx),
                       std::max<int>(1, ClientSize(window).cy), 0, 0);
  native.framePresented = false;
}

void FreeEglWindow(HWND window) {
  WaylandWindow &native = Of(window);
  WaylandState &state = State();
  if (native.eglSurface != EGL_NO_SURFACE) {
    if (ContextCurrentOn(window))
      eglMakeCurrent(state.egl, EGL_NO_SURFACE, EGL_NO_SURFACE, eglGetCurrentContext());
    eglDestroySurface(state.egl, native.eglSurface);
  }
  if (native.eglWindow)
    wl_egl_window_destroy(native.eglWindow);
  native.eglSurface = EGL_NO_SURFACE;
  native.eglWindow = nullptr;
}

} // namespace winapi::wayland
