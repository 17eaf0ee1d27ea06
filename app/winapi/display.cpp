// The X connection, its atoms, the window manager check, colours and text.
#include "layer.h"
#include "x11/requests.h"

#include <X11/Xatom.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <unistd.h>

namespace winapi {

Layer layer;

// Loads the font configuration while the rest of start-up (OpenGL, above all) goes on; the
// thread never calls into the program.
static void StartLoadingFontConfig() {
  if (!layer.x11.fontConfigLoader.joinable())
    layer.x11.fontConfigLoader = std::jthread([] { FcInit(); });
}

// Waits for the font configuration, before the first font is opened.
static void WaitForFontConfig() {
  if (layer.x11.fontConfigLoader.joinable())
    layer.x11.fontConfigLoader.join();
}

// Ends the process when the X server goes away under it.
static int OnDisplayLost(Display *) {
  std::fprintf(stderr, "%s: the X display was lost\n", layer.programName.c_str());
  std::fflush(stderr);
  _exit(3);
}

// Takes a protocol error: a trap in force for the request collects it; else it is reported
// on stderr instead of ending the process. An answer sent to a program that has gone
// meanwhile fails with BadWindow; that is no error of ours.
static int OnProtocolError(Display *display, XErrorEvent *error) {
  constexpr unsigned char kSendEvent = 25; // the core request's opcode (Xproto.h clashes with BOOL)
  if (ErrorTrap *trap = layer.x11.trap; trap && error->serial >= trap->firstSerial) {
    trap->failed = true;
    return 0;
  }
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
      requests::kRequestType,
      requests::kAnswerType,
  };
  constexpr int count = sizeof names / sizeof names[0];
  static_assert(sizeof(Atoms) == count * sizeof(Atom));
  XInternAtoms(layer.x11.display, const_cast<char **>(names), count, False,
               reinterpret_cast<Atom *>(&layer.x11.atoms));
}

bool OpenLayerDisplay() {
  if (layer.x11.display)
    return true;
  Display *display = XOpenDisplay(nullptr);
  if (!display)
    return false;
  layer.x11.display = display;
  layer.x11.screen = DefaultScreen(display);
  layer.x11.root = RootWindow(display, layer.x11.screen);
  layer.x11.screenWidth = DisplayWidth(display, layer.x11.screen);
  layer.x11.screenHeight = DisplayHeight(display, layer.x11.screen);
  XSetIOErrorHandler(OnDisplayLost);
  XSetErrorHandler(OnProtocolError);
  InternAtoms();
  StartLoadingFontConfig();
  return true;
}

ErrorTrap::ErrorTrap() : outer(layer.x11.trap) {
  if (layer.x11.display)
    firstSerial = NextRequest(layer.x11.display);
  layer.x11.trap = this;
}

// Waits for the answers of the requests made so far, when some are not known to be done.
static void Settle() {
  Display *display = layer.x11.display;
  if (display && LastKnownRequestProcessed(display) + 1 < NextRequest(display))
    XSync(display, False);
}

ErrorTrap::~ErrorTrap() {
  Settle();
  layer.x11.trap = outer;
}

bool ErrorTrap::Failed() {
  Settle();
  return failed;
}

std::vector<long> ReadProperty(::Window xid, Atom property, Atom type, long most) {
  ErrorTrap trap; // the window may have gone meanwhile
  Atom actualType;
  int format;
  unsigned long count, after;
  unsigned char *data = nullptr;
  std::vector<long> values;
  if (XGetWindowProperty(layer.x11.display, xid, property, 0, most, False, type, &actualType,
                         &format, &count, &after, &data) == Success &&
      data && format == 32 && actualType == type) {
    // Xlib hands 32-bit items out as longs.
    auto *items = reinterpret_cast<long *>(data);
    values.assign(items, items + count);
  }
  if (data)
    XFree(data);
  return values;
}

void SendToRoot(::Window about, Atom type, long l0, long l1, long l2, long l3, long l4) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = about;
  event.xclient.message_type = type;
  event.xclient.format = 32;
  long data[5] = {l0, l1, l2, l3, l4};
  std::copy(data, data + 5, event.xclient.data.l);
  XSendEvent(layer.x11.display, layer.x11.root, False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

void ResetLayer() {
  WaitForFontConfig();
  wglMakeCurrent(nullptr, nullptr);
  while (!layer.gl.liveContexts.empty())
    wglDeleteContext(layer.gl.liveContexts.back());
  while (!layer.windows.empty())
    DestroyWindow(layer.windows.back());
  for (HDC dc : layer.liveDCs)
    delete dc;
  // Xft frees only the fonts nobody holds when the display closes.
  if (layer.x11.uiFont)
    XftFontClose(layer.x11.display, layer.x11.uiFont);
  if (layer.x11.display)
    XCloseDisplay(layer.x11.display);
  layer = Layer{};
}

// True when a window manager that follows the EWMH runs on the screen.
bool WindowManagerRunning() {
  auto check = ReadProperty(layer.x11.root, layer.x11.atoms._NET_SUPPORTING_WM_CHECK, XA_WINDOW, 1);
  return !check.empty() && check[0] != 0;
}

void SetTopLevelProperties(::Window xid, const std::string &caption, const std::string &className,
                           Atom windowType, XSizeHints *size) {
  Display *display = layer.x11.display;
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

  XChangeProperty(display, xid, layer.x11.atoms._NET_WM_NAME, layer.x11.atoms.UTF8_STRING, 8,
                  PropModeReplace, reinterpret_cast<const unsigned char *>(caption.data()),
                  static_cast<int>(caption.size()));
  Atom protocols[] = {layer.x11.atoms.WM_DELETE_WINDOW, layer.x11.atoms._NET_WM_PING};
  XSetWMProtocols(display, xid, protocols, 2);
  long pid = getpid();
  XChangeProperty(display, xid, layer.x11.atoms._NET_WM_PID, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char *>(&pid), 1);
  XChangeProperty(display, xid, layer.x11.atoms._NET_WM_WINDOW_TYPE, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char *>(&windowType), 1);
}

void AnswerPing(const XClientMessageEvent &ping) {
  const long *l = ping.data.l;
  SendToRoot(layer.x11.root, ping.message_type, l[0], l[1], l[2], l[3], l[4]);
}

// The dots per inch fonts are sized for: Xft.dpi, else 96.
static double FontDpi() {
  double dpi = 96.0;
  if (char *resources = XResourceManagerString(layer.x11.display)) {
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
  if (layer.x11.uiFontLoaded == 0) {
    WaitForFontConfig();
    layer.x11.uiFont =
        XftFontOpen(layer.x11.display, layer.x11.screen, XFT_FAMILY, XftTypeString, "DejaVu Sans",
                    XFT_SIZE, XftTypeDouble, 8.0, XFT_DPI, XftTypeDouble, FontDpi(), nullptr);
    layer.x11.uiFontLoaded = layer.x11.uiFont ? 1 : -1;
  }
  return layer.x11.uiFont;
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
  XAllocColor(layer.x11.display, colormap, &cell);
  return cell.pixel;
}

int TextWidth(XftFont *font, const std::string &text) {
  if (!font)
    return static_cast<int>(text.size()) * 6;
  XGlyphInfo extents;
  XftTextExtentsUtf8(layer.x11.display, font, reinterpret_cast<const FcChar8 *>(text.data()),
                     static_cast<int>(text.size()), &extents);
  return extents.xOff;
}

void DrawTextOn(Drawable drawable, Visual *visual, Colormap colormap, XftFont *font, COLORREF color,
                int x, int baseline, const std::string &text, Region clip) {
  if (!font)
    return;
  XftDraw *draw = XftDrawCreate(layer.x11.display, drawable, visual, colormap);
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
  if (XftColorAllocValue(layer.x11.display, visual, colormap, &render, &xftColor)) {
    XftDrawStringUtf8(draw, &xftColor, font, x, baseline,
                      reinterpret_cast<const FcChar8 *>(text.data()),
                      static_cast<int>(text.size()));
    XftColorFree(layer.x11.display, visual, colormap, &xftColor);
  }
  XftDrawDestroy(draw);
}

} // namespace winapi
