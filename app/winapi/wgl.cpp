// WGL: rendering contexts, made by the backend, and which one is current.
#include "layer.h"

#include <algorithm>

namespace winapi {

// Whether a handle is a context that has not been deleted.
static bool IsLiveContext(HGLRC context) {
  return context && std::find(layer.gl.liveContexts.begin(), layer.gl.liveContexts.end(),
                              context) != layer.gl.liveContexts.end();
}

bool ContextCurrentOn(HWND window) {
  return layer.gl.currentContext && layer.gl.currentDC && layer.gl.currentDC->window == window;
}

} // namespace winapi

using namespace winapi;

HGLRC WINAPI wglCreateContext(HDC dc) {
  if (!IsLiveDC(dc) || !dc->window->pixelFormat || !Native().HasOpenGL())
    return nullptr;
  int format = dc->window->pixelFormat;
  void *native = Native().CreateContext(layer.gl.pixelFormats[format - 1]);
  if (!native)
    return nullptr;
  HGLRC created = new GLContextObject{native, format};
  layer.gl.liveContexts.push_back(created);
  return created;
}

BOOL WINAPI wglMakeCurrent(HDC dc, HGLRC context) {
  if (!context) {
    if (layer.gl.currentContext)
      Native().MakeCurrent(nullptr, nullptr);
    layer.gl.currentContext = nullptr;
    layer.gl.currentDC = nullptr;
    return TRUE;
  }
  // As on Windows, a call that fails leaves no context current.
  if (!IsLiveContext(context) || !IsLiveDC(dc) || dc->window->pixelFormat != context->format ||
      !Native().MakeCurrent(dc->window, context->native)) {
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
  Native().DestroyContext(context->native);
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
