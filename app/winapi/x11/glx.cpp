// OpenGL over GLX: the framebuffer configurations that are the pixel formats, legacy
// contexts, what is current, and presenting a client area's back buffer.
#include "x11/x11.h"

#include <algorithm>
#include <functional>
#include <initializer_list>

namespace winapi::x11 {

// The GLX configuration behind a pixel format.
static GLXFBConfig ConfigOf(const PixelFormat &format) {
  return static_cast<GLXFBConfig>(const_cast<void *>(format.config));
}

// The position of a channel's lowest bit in a visual's mask.
static BYTE Shift(unsigned long mask) {
  return mask ? static_cast<BYTE>(__builtin_ctzl(mask)) : 0;
}

// The GLX drawable of a window's client area, made the first time a context is bound to it.
static GLXWindow DrawableOf(HWND window) {
  X11Window &native = Of(window);
  if (!native.glxWindow)
    native.glxWindow =
        glXCreateWindow(State().display, ConfigOf(PixelFormatOf(window)), native.client, nullptr);
  return native.glxWindow;
}

void RenewDrawable(HWND window, bool rebind) {
  X11Window &native = Of(window);
  if (!native.glxWindow)
    return;
  Display *display = State().display;
  bool current = ContextCurrentOn(window);
  ErrorTrap trap;
  if (current)
    glXMakeCurrent(display, None, nullptr);
  glXDestroyWindow(display, native.glxWindow);
  native.glxWindow = 0;
  if (current && rebind)
    glXMakeCurrent(display, DrawableOf(window), static_cast<GLXContext>(CurrentContext()));
}

bool X11Backend::HasOpenGL() {
  if (state.glx == 0) {
    int errorBase, eventBase, major = 0, minor = 0;
    bool present = glXQueryExtension(state.display, &errorBase, &eventBase) &&
                   glXQueryVersion(state.display, &major, &minor) && (major > 1 || minor >= 3);
    state.glx = present ? 1 : -1;
  }
  return state.glx == 1;
}

// The configurations that draw to windows in RGBA, given these attributes too.
static std::vector<GLXFBConfig> Configs(X11State &state, std::initializer_list<int> also) {
  const int dontCare = static_cast<int>(GLX_DONT_CARE);
  std::vector<int> wanted = {GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT, GLX_RENDER_TYPE,  GLX_RGBA_BIT,
                             GLX_X_RENDERABLE,  True,           GLX_DOUBLEBUFFER, dontCare,
                             GLX_STEREO,        dontCare};
  wanted.insert(wanted.end(), also);
  wanted.push_back(None);
  int count = 0;
  GLXFBConfig *configs = glXChooseFBConfig(state.display, state.screen, wanted.data(), &count);
  std::vector<GLXFBConfig> list(configs, configs + (configs ? count : 0));
  if (configs)
    XFree(configs);
  return list;
}

// The configurations in the order the server's GLX sorts them; their attributes are read as
// the choice needs them. Reading one attribute walks all of the screen's configurations, so
// the flags every choice looks at first come from two more choices instead, and a third
// tells the configurations without alpha, whose colour bits then take one read.
std::vector<PixelFormat> X11Backend::PixelFormats() {
  std::vector<PixelFormat> formats;
  if (!HasOpenGL())
    return formats;
  std::vector<GLXFBConfig> all = Configs(state, {});
  StartLoadingFonts(state); // the GL driver is loaded now
  std::vector<GLXFBConfig> doubled = Configs(state, {GLX_DOUBLEBUFFER, True});
  std::vector<GLXFBConfig> stereo = Configs(state, {GLX_STEREO, True});
  std::vector<GLXFBConfig> alpha = Configs(state, {GLX_ALPHA_SIZE, 1});
  for (auto *sorted : {&doubled, &stereo, &alpha})
    std::sort(sorted->begin(), sorted->end(), std::less<>());
  auto in = [](const std::vector<GLXFBConfig> &sorted, GLXFBConfig config) {
    return std::binary_search(sorted.begin(), sorted.end(), config, std::less<>());
  };
  for (GLXFBConfig config : all) {
    PixelFormat format;
    format.config = config;
    format.flags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL |
                   (in(doubled, config) ? PFD_DOUBLEBUFFER : 0) |
                   (in(stereo, config) ? PFD_STEREO : 0);
    format.unread = PixelFormat::kAll & ~PixelFormat::kFlags;
    if (!in(alpha, config)) {
      format.alphaBits = 0;
      format.unread &= ~PixelFormat::kAlpha;
    }
    formats.push_back(format);
  }
  return formats;
}

void X11Backend::ReadPixelFormat(const PixelFormat &format, unsigned groups) {
  unsigned missing = format.unread & groups;
  if (!missing || !format.config)
    return;
  format.unread &= ~missing;
  auto get = [&](int attribute) {
    int value = 0;
    glXGetFBConfigAttrib(state.display, ConfigOf(format), attribute, &value);
    return value;
  };
  auto byte = [](int value) { return static_cast<BYTE>(value); };
  if (missing & PixelFormat::kFlags)
    format.flags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL |
                   (get(GLX_DOUBLEBUFFER) ? PFD_DOUBLEBUFFER : 0) |
                   (get(GLX_STEREO) ? PFD_STEREO : 0);
  // An RGBA buffer's size is its four channels together: the colour bits and the alpha bits
  // come from two reads, where the channels one by one take three more.
  if ((missing & PixelFormat::kAlpha) ||
      ((missing & PixelFormat::kColor) && (format.unread & PixelFormat::kAlpha))) {
    format.alphaBits = byte(get(GLX_ALPHA_SIZE));
    format.unread &= ~PixelFormat::kAlpha;
  }
  if (missing & PixelFormat::kColor)
    format.colorBits = byte(get(GLX_BUFFER_SIZE) - format.alphaBits);
  if (missing & PixelFormat::kChannels) {
    format.redBits = byte(get(GLX_RED_SIZE));
    format.greenBits = byte(get(GLX_GREEN_SIZE));
    format.blueBits = byte(get(GLX_BLUE_SIZE));
  }
  if (missing & PixelFormat::kDepth)
    format.depthBits = byte(get(GLX_DEPTH_SIZE));
  if (missing & PixelFormat::kStencil)
    format.stencilBits = byte(get(GLX_STENCIL_SIZE));
  if (missing & PixelFormat::kAccum)
    format.accumBits = byte(get(GLX_ACCUM_RED_SIZE) + get(GLX_ACCUM_GREEN_SIZE) +
                            get(GLX_ACCUM_BLUE_SIZE) + get(GLX_ACCUM_ALPHA_SIZE));
  if (missing & PixelFormat::kAux)
    format.auxBuffers = byte(get(GLX_AUX_BUFFERS));
  if (missing & PixelFormat::kQuality) {
    format.slow = get(GLX_CONFIG_CAVEAT) != GLX_NONE;
    format.samples = get(GLX_SAMPLES);
    format.trueColor = get(GLX_X_VISUAL_TYPE) == GLX_TRUE_COLOR;
  }
}

// Where the channels lie in a pixel comes from the format's visual.
void X11Backend::ChannelShifts(const PixelFormat &format, PIXELFORMATDESCRIPTOR &out) {
  if (!format.config)
    return;
  if (XVisualInfo *visual = glXGetVisualFromFBConfig(state.display, ConfigOf(format))) {
    out.cRedShift = Shift(visual->red_mask);
    out.cGreenShift = Shift(visual->green_mask);
    out.cBlueShift = Shift(visual->blue_mask);
    if (format.alphaBits)
      out.cAlphaShift = static_cast<BYTE>(
          std::max({out.cRedShift + format.redBits, out.cGreenShift + format.greenBits,
                    out.cBlueShift + format.blueBits}));
    XFree(visual);
  }
}

// X11 fixes a window's visual when it is made, so the client area is made anew, while it is
// still hidden, with the format's visual.
bool X11Backend::UsePixelFormat(HWND window, const PixelFormat &format) {
  XVisualInfo *visual = glXGetVisualFromFBConfig(state.display, ConfigOf(format));
  if (!visual)
    return false;
  X11Window &native = Of(window);
  if (visual->visual != native.visual || visual->depth != native.depth)
    CreateClientSurface(window, visual->visual, visual->depth);
  XFree(visual);
  return true;
}

// A legacy context: every fixed-function call of OpenGL 1.1 is there. The server may refuse
// it (no indirect rendering, say); that is a failure to report, not an error to print.
void *X11Backend::CreateContext(const PixelFormat &format) {
  ErrorTrap trap;
  GLXContext context =
      glXCreateNewContext(state.display, ConfigOf(format), GLX_RGBA_TYPE, nullptr, True);
  if (context && trap.Failed()) {
    glXDestroyContext(state.display, context);
    context = nullptr;
  }
  return context;
}

bool X11Backend::MakeCurrent(HWND window, void *context) {
  if (!window || !context)
    return glXMakeCurrent(state.display, None, nullptr);
  ErrorTrap trap;
  return glXMakeCurrent(state.display, DrawableOf(window), static_cast<GLXContext>(context)) &&
         !trap.Failed();
}

void X11Backend::DestroyContext(void *context) {
  glXDestroyContext(state.display, static_cast<GLXContext>(context));
}

void X11Backend::Present(HWND window) {
  glXSwapBuffers(state.display, DrawableOf(window));
}

} // namespace winapi::x11
