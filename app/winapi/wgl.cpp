// WGL over GLX: rendering contexts and which one is current.
#include "layer.h"

#include <algorithm>

HGLRC WINAPI wglCreateContext(HDC dc) {
  if (!IsLiveDC(dc) || !dc->window->pixelFormat || !GLAvailable())
    return nullptr;
  int format = dc->window->pixelFormat;
  // A legacy context: every fixed-function call of OpenGL 1.1 is there.
  GLXContext context = glXCreateNewContext(layer.display, layer.pixelFormats[format - 1].config,
                                           GLX_RGBA_TYPE, nullptr, True);
  if (!context)
    return nullptr;
  HGLRC created = new GLContextObject{context, format};
  layer.liveContexts.push_back(created);
  return created;
}

// Whether a handle is a context that has not been deleted.
static bool IsLiveContext(HGLRC context) {
  return context && std::find(layer.liveContexts.begin(), layer.liveContexts.end(), context) !=
                        layer.liveContexts.end();
}

BOOL WINAPI wglMakeCurrent(HDC dc, HGLRC context) {
  if (!context) {
    if (layer.currentContext)
      glXMakeCurrent(layer.display, None, nullptr);
    layer.currentContext = nullptr;
    layer.currentDC = nullptr;
    return TRUE;
  }
  // As on Windows, a call that fails leaves no context current.
  if (!IsLiveContext(context) || !IsLiveDC(dc) || dc->window->pixelFormat != context->format ||
      !glXMakeCurrent(layer.display, dc->window->client, context->context)) {
    wglMakeCurrent(nullptr, nullptr);
    return FALSE;
  }
  layer.currentContext = context;
  layer.currentDC = dc;
  return TRUE;
}

BOOL WINAPI wglDeleteContext(HGLRC context) {
  if (!IsLiveContext(context))
    return FALSE;
  if (context == layer.currentContext)
    wglMakeCurrent(nullptr, nullptr);
  glXDestroyContext(layer.display, context->context);
  std::erase(layer.liveContexts, context);
  delete context;
  return TRUE;
}

HGLRC WINAPI wglGetCurrentContext() {
  return layer.currentContext;
}

HDC WINAPI wglGetCurrentDC() {
  return layer.currentDC;
}
