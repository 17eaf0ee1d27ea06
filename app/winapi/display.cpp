// The X connection, its atoms, the window manager check, colours and text.
#include "layer.h"

#include <X11/Xatom.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <unistd.h>

Layer layer;

// Loads the font configuration while the rest of start-up (OpenGL, above all) goes on; it is
// waited for before the first font is opened.
static struct FontConfigLoader {
  std::thread thread;
  void Start() {
    if (!thread.joinable())
      thread = std::thread([] { FcInit(); });
  }
  void Wait() {
    if (thread.joinable())
      thread.join();
  }
  ~FontConfigLoader() { Wait(); }
} fontConfigLoader;

// Ends the process when the X server goes away under it.
static int OnDisplayLost(Display *) {
  std::fprintf(stderr, "%s: the X display was lost\n", layer.programName.c_str());
  std::fflush(stderr);
  _exit(3);
}

// Reports a protocol error on stderr instead of ending the process. An answer sent to a
// program that has gone meanwhile fails with BadWindow; that is no error of ours.
static int OnProtocolError(Display *display, XErrorEvent *error) {
  constexpr unsigned char kSendEvent = 25; // the core request's opcode (Xproto.h clashes with BOOL)
  if (error->request_code == kSendEvent && error->error_code == BadWindow)
    return 0;
  char text[256];
  XGetErrorText(display, error->error_code, text, sizeof text);
  std::fprintf(stderr, "%s: X error: %s (request %d.%d)\n", layer.programName.c_str(), text,
               error->request_code, error->minor_code);
  return 0;
}

// Looks up every atom the layer uses in one round trip.
static void InternAtoms() {
  static const char *names[] = {
      "WM_PROTOCOLS",
      "WM_DELETE_WINDOW",
      "WM_STATE",
      "WM_CHANGE_STATE",
      "UTF8_STRING",
      "_NET_WM_NAME",
      "_NET_WM_PID",
      "_NET_WM_PING",
      "_NET_WM_STATE",
      "_NET_WM_STATE_MAXIMIZED_VERT",
      "_NET_WM_STATE_MAXIMIZED_HORZ",
      "_NET_WM_STATE_HIDDEN",
      "_NET_WM_WINDOW_TYPE",
      "_NET_WM_WINDOW_TYPE_NORMAL",
      "_NET_WM_WINDOW_TYPE_DIALOG",
      "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU",
      "_NET_SUPPORTING_WM_CHECK",
      "_NET_ACTIVE_WINDOW",
      "_NET_FRAME_EXTENTS",
      "_NET_REQUEST_FRAME_EXTENTS",
      "_MOTIF_WM_HINTS",
      "_WINAPI_MESSAGE",
      "_WINAPI_REPLY",
  };
  constexpr int count = sizeof names / sizeof names[0];
  static_assert(sizeof(Atoms) == count * sizeof(Atom));
  XInternAtoms(layer.display, const_cast<char **>(names), count, False,
               reinterpret_cast<Atom *>(&layer.atoms));
}

bool OpenLayerDisplay() {
  if (layer.display)
    return true;
  Display *display = XOpenDisplay(nullptr);
  if (!display)
    return false;
  layer.display = display;
  layer.screen = DefaultScreen(display);
  layer.root = RootWindow(display, layer.screen);
  layer.screenWidth = DisplayWidth(display, layer.screen);
  layer.screenHeight = DisplayHeight(display, layer.screen);
  XSetIOErrorHandler(OnDisplayLost);
  XSetErrorHandler(OnProtocolError);
  InternAtoms();
  fontConfigLoader.Start();
  return true;
}

void ResetLayer() {
  fontConfigLoader.Wait();
  wglMakeCurrent(nullptr, nullptr);
  while (!layer.liveContexts.empty())
    wglDeleteContext(layer.liveContexts.back());
  while (!layer.windows.empty())
    DestroyWindow(layer.windows.back());
  for (HDC dc : layer.liveDCs)
    delete dc;
  // Xft frees only the fonts nobody holds when the display closes.
  if (layer.uiFont)
    XftFontClose(layer.display, layer.uiFont);
  if (layer.display)
    XCloseDisplay(layer.display);
  layer = Layer{};
}

// True when a window manager that follows the EWMH runs on the screen.
bool WindowManagerRunning() {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char *data = nullptr;
  bool running = false;
  if (XGetWindowProperty(layer.display, layer.root, layer.atoms._NET_SUPPORTING_WM_CHECK, 0, 1,
                         False, XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
      data && count == 1)
    running = *reinterpret_cast<::Window *>(data) != 0;
  if (data)
    XFree(data);
  return running;
}

void SetTopLevelProperties(::Window xid, const std::string &caption, const std::string &className,
                           Atom windowType, XSizeHints *size) {
  Display *display = layer.display;
  XTextProperty name{};
  char *text = const_cast<char *>(caption.c_str());
  XStringListToTextProperty(&text, 1, &name);
  XWMHints *hints = XAllocWMHints();
  hints->flags = InputHint | StateHint;
  hints->input = True;
  hints->initial_state = NormalState;
  XClassHint *classHint = XAllocClassHint();
  classHint->res_name = const_cast<char *>(layer.programName.c_str());
  classHint->res_class = const_cast<char *>(className.c_str());
  XSetWMProperties(display, xid, &name, &name, nullptr, 0, size, hints, classHint);
  XFree(name.value);
  XFree(hints);
  XFree(classHint);

  XChangeProperty(display, xid, layer.atoms._NET_WM_NAME, layer.atoms.UTF8_STRING, 8,
                  PropModeReplace, reinterpret_cast<const unsigned char *>(caption.data()),
                  static_cast<int>(caption.size()));
  Atom protocols[] = {layer.atoms.WM_DELETE_WINDOW, layer.atoms._NET_WM_PING};
  XSetWMProtocols(display, xid, protocols, 2);
  long pid = getpid();
  XChangeProperty(display, xid, layer.atoms._NET_WM_PID, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char *>(&pid), 1);
  XChangeProperty(display, xid, layer.atoms._NET_WM_WINDOW_TYPE, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char *>(&windowType), 1);
}

void AnswerPing(const XClientMessageEvent &ping) {
  XEvent reply;
  reply.xclient = ping;
  reply.xclient.window = layer.root;
  XSendEvent(layer.display, layer.root, False, SubstructureNotifyMask | SubstructureRedirectMask,
             &reply);
}

// The dots per inch fonts are sized for: Xft.dpi, else 96.
static double FontDpi() {
  double dpi = 96.0;
  if (char *resources = XResourceManagerString(layer.display)) {
    XrmInitialize();
    if (XrmDatabase database = XrmGetStringDatabase(resources)) {
      char *type = nullptr;
      XrmValue value;
      if (XrmGetResource(database, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr) {
        double parsed = std::atof(value.addr);
        if (parsed > 0)
          dpi = parsed;
      }
      XrmDestroyDatabase(database);
    }
  }
  return dpi;
}

XftFont *UIFont() {
  if (layer.uiFontLoaded == 0) {
    fontConfigLoader.Wait();
    layer.uiFont =
        XftFontOpen(layer.display, layer.screen, XFT_FAMILY, XftTypeString, "DejaVu Sans", XFT_SIZE,
                    XftTypeDouble, 8.0, XFT_DPI, XftTypeDouble, FontDpi(), nullptr);
    layer.uiFontLoaded = layer.uiFont ? 1 : -1;
  }
  return layer.uiFont;
}

// The pixel value of a colour in a TrueColor visual, or the nearest cell.
unsigned long PixelFor(COLORREF color, Visual *visual, Colormap colormap) {
  unsigned r = color & 0xff, g = (color >> 8) & 0xff, b = (color >> 16) & 0xff;
  if (visual->c_class == TrueColor) {
    auto place = [](unsigned value, unsigned long mask) {
      int shift = __builtin_ctzl(mask);
      unsigned long max = mask >> shift;
      return ((value * max + 127) / 255) << shift;
    };
    return place(r, visual->red_mask) | place(g, visual->green_mask) | place(b, visual->blue_mask);
  }
  XColor cell{};
  cell.red = static_cast<unsigned short>(r * 257);
  cell.green = static_cast<unsigned short>(g * 257);
  cell.blue = static_cast<unsigned short>(b * 257);
  XAllocColor(layer.display, colormap, &cell);
  return cell.pixel;
}

int TextWidth(XftFont *font, const std::string &text) {
  if (!font)
    return static_cast<int>(text.size()) * 6;
  XGlyphInfo extents;
  XftTextExtentsUtf8(layer.display, font, reinterpret_cast<const FcChar8 *>(text.data()),
                     static_cast<int>(text.size()), &extents);
  return extents.xOff;
}

void DrawTextOn(Drawable drawable, Visual *visual, Colormap colormap, XftFont *font, COLORREF color,
                int x, int baseline, const std::string &text, Region clip) {
  if (!font)
    return;
  XftDraw *draw = XftDrawCreate(layer.display, drawable, visual, colormap);
  if (!draw)
    return;
  if (clip)
    XftDrawSetClip(draw, clip);
  XRenderColor render;
  render.red = static_cast<unsigned short>((color & 0xff) * 257);
  render.green = static_cast<unsigned short>(((color >> 8) & 0xff) * 257);
  render.blue = static_cast<unsigned short>(((color >> 16) & 0xff) * 257);
  render.alpha = 0xffff;
  XftColor xftColor;
  if (XftColorAllocValue(layer.display, visual, colormap, &render, &xftColor)) {
    XftDrawStringUtf8(draw, &xftColor, font, x, baseline,
                      reinterpret_cast<const FcChar8 *>(text.data()),
                      static_cast<int>(text.size()));
    XftColorFree(layer.display, visual, colormap, &xftColor);
  }
  XftDrawDestroy(draw);
}
