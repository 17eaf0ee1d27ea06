// WGL over GLX: rendering contexts and which one is current.
#include "layer.h"

#include <algorithm>

namespace winapi {

// Whether a handle is a context that has not been deleted.
static bool IsLiveContext(HGLRC context) {
  return context && std::find(layer.gl.liveContexts.begin(), layer.gl.liveContexts.end(),
                              context) != layer.gl.liveContexts.end();
}

} // namespace winapi

using namespace winapi;

HGLRC WINAPI wglCreateContext(HDC dc) {
  if (!IsLiveDC(dc) || !dc->window->pixelFormat || !GLAvailable())
    return nullptr;
  int format = dc->window->pixelFormat;
  // A legacy context: every fixed-function call of OpenGL 1.1 is there. The server may
  // refuse it (no indirect rendering, say); that is a failure to report, not an error to print.
  ErrorTrap trap;
  GLXContext context = glXCreateNewContext(
      layer.x11.display, layer.gl.pixelFormats[format - 1].config, GLX_RGBA_TYPE, nullptr, True);
  if (context && trap.Failed()) {
    glXDestroyContext(layer.x11.display, context);
    context = nullptr;
  }
  if (!context)
    return nullptr;
  HGLRC created = new GLContextObject{context, format};
  layer.gl.liveContexts.push_back(created);
  return created;
}

BOOL WINAPI wglMakeCurrent(HDC dc, HGLRC context) {
  if (!context) {
    if (layer.gl.currentContext)
      glXMakeCurrent(layer.x11.display, None, nullptr);
    layer.gl.currentContext = nullptr;
    layer.gl.currentDC = nullptr;
    return TRUE;
  }
  // As on Windows, a call that fails leaves no context current.
  ErrorTrap trap;
  if (!IsLiveContext(context) || !IsLiveDC(dc) || dc->window->pixelFormat != context->format ||
      !glXMakeCurrent(layer.x11.display, dc->window->client, context->context) || trap.Failed()) {
    wglMakeCurrent(nullptr, nullptr);
    return FALSE;
  }
  layer.gl.currentContext = context;
  layer.gl.currentDC = dc;
  return TRUE;
}

BOOL WINAPI wglDeleteContext(HGLRC context) {
  if (!IsLiveContext(context))
    return FALSE;
  if (context == layer.gl.currentContext)
    wglMakeCurrent(nullptr, nullptr);
  glXDestroyContext(layer.x11.display, context->context);
  std::erase(layer.gl.liveContexts, context);
  delete context;
  return TRUE;
}

HGLRC WINAPI wglGetCurrentContext() {
  return layer.gl.currentContext;
}

HDC WINAPI wglGetCurrentDC() {
  return layer.gl.currentDC;
}
