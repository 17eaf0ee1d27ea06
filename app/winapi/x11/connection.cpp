// The X connection: opening and closing it, its atoms, its error handling and the
// plumbing the rest of the backend shares (window properties, messages to the root).
#include "x11/x11.h"
#include "x11/requests.h"

#include <X11/Xatom.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <unistd.h>

namespace winapi::x11 {

X11State &State() {
  return static_cast<X11Backend &>(*BackendInUse()).state;
}

// Ends the process when the X server goes away under it.
static int OnDisplayLost(Display *) {
  ReportDisplayLost("X");
}

// Most protocol errors kept for reporting at once; a flood of them is not kept whole.
constexpr std::size_t kUnreportedLimit = 64;

// Takes a protocol error: a trap in force for the request collects it; else it is kept to
// be reported on stderr, instead of ending the process, once the events that came before it
// are handled. An answer sent to a program that has gone meanwhile fails with BadWindow;
// that is no error of ours.
static int OnProtocolError(Display *, XErrorEvent *error) {
  constexpr unsigned char kSendEvent = 25; // the core request's opcode (Xproto.h clashes with BOOL)
  ErrorTrap *trap = BackendInUse() ? State().trap : nullptr;
  if (trap && error->serial >= trap->firstSerial) {
    trap->failed = true;
    return 0;
  }
  if (error->request_code == kSendEvent && error->error_code == BadWindow)
    return 0;
  if (BackendInUse() && State().unreported.size() < kUnreportedLimit)
    State().unreported.push_back(*error);
  return 0;
}

void ReportErrors() {
  X11State &state = State();
  for (const XErrorEvent &error : state.unreported) {
    bool explained =
        std::any_of(state.requestsOnGoneWindows.begin(), state.requestsOnGoneWindows.end(),
                    [&](const auto &range) {
                      return error.serial > range.first && error.serial <= range.second;
                    });
    if (explained)
      continue;
    char text[256];
    XGetErrorText(state.display, error.error_code, text, sizeof text);
    std::fprintf(stderr, "%s: X error: %s (request %d.%d)\n", ProgramName().c_str(), text,
                 error.request_code, error.minor_code);
  }
  state.unreported.clear();
}

// Looks up every atom the layer uses in one round trip.
static void InternAtoms(X11State &state) {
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
      "_NET_WORKAREA",
      "_NET_CURRENT_DESKTOP",
      "_MOTIF_WM_HINTS",
      requests::kRequestType,
      requests::kAnswerType,
  };
  constexpr int count = sizeof names / sizeof names[0];
  static_assert(sizeof(Atoms) == count * sizeof(Atom));
  XInternAtoms(state.display, const_cast<char **>(names), count, False,
               reinterpret_cast<Atom *>(&state.atoms));
}

std::unique_ptr<Backend> Open() {
  // Xlib opens no display when DISPLAY names none: its libraries are not loaded for nothing.
  const char *name = std::getenv("DISPLAY");
  if (!name || !*name || !LoadLibraries())
    return nullptr;
  Display *display = XOpenDisplay(nullptr);
  if (!display)
    return nullptr;
  auto backend = std::make_unique<X11Backend>();
  X11State &state = backend->state;
  state.display = display;
  state.screen = DefaultScreen(display);
  state.root = RootWindow(display, state.screen);
  state.screenWidth = DisplayWidth(display, state.screen);
  state.screenHeight = DisplayHeight(display, state.screen);
  state.dpi = ReadDpi(display);
  XSetIOErrorHandler(OnDisplayLost);
  XSetErrorHandler(OnProtocolError);
  InternAtoms(state);
  return backend;
}

X11Backend::~X11Backend() {
  // The font loader's thread, which never touches the display, is joined as the state goes.
  // Xft frees only the fonts nobody holds when the display closes.
  CloseUIFont(state);
  if (state.display) {
    if (state.arrow)
      XFreeCursor(state.display, state.arrow);
    XSync(state.display, False);
    ReportErrors();
    XCloseDisplay(state.display);
  }
}

void X11Backend::Flush() {
  XFlush(state.display);
}

ErrorTrap::ErrorTrap() : outer(State().trap) {
  if (State().display)
    firstSerial = NextRequest(State().display);
  State().trap = this;
}

// Waits for the answers of the requests made so far, when some are not known to be done.
static void Settle() {
  Display *display = State().display;
  if (display && LastKnownRequestProcessed(display) + 1 < NextRequest(display))
    XSync(display, False);
}

ErrorTrap::~ErrorTrap() {
  Settle();
  State().trap = outer;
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
  if (XGetWindowProperty(State().display, xid, property, 0, most, False, type, &actualType, &format,
                         &count, &after, &data) == Success &&
      data && format == 32 && actualType == type) {
    // Xlib hands 32-bit items out as longs.
    auto *items = reinterpret_cast<long *>(data);
    values.assign(items, items + count);
  }
  if (data)
    XFree(data);
  return values;
}

// The accessibility bus's launcher puts the bus's address on the root window of the display
// it was started for; where no client ever named the property, there is none to ask for.
std::string X11Backend::AccessibilityBus() {
  Display *display = State().display;
  Atom property = XInternAtom(display, "AT_SPI_BUS", True);
  if (property == None)
    return {};
  Atom actualType;
  int format;
  unsigned long count, after;
  unsigned char *data = nullptr;
  std::string address;
  if (XGetWindowProperty(display, DefaultRootWindow(display), property, 0, 1024, False, XA_STRING,
                         &actualType, &format, &count, &after, &data) == Success &&
      data && format == 8 && actualType == XA_STRING)
    address.assign(reinterpret_cast<char *>(data), count);
  if (data)
    XFree(data);
  return address;
}

void SendToRoot(::Window about, Atom type, long l0, long l1, long l2, long l3, long l4) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = about;
  event.xclient.message_type = type;
  event.xclient.format = 32;
  long data[5] = {l0, l1, l2, l3, l4};
  std::copy(data, data + 5, event.xclient.data.l);
  XSendEvent(State().display, State().root, False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

// True when a window manager that follows the EWMH runs on the screen.
bool WindowManagerRunning() {
  auto check = ReadProperty(State().root, State().atoms._NET_SUPPORTING_WM_CHECK, XA_WINDOW, 1);
  return !check.empty() && check[0] != 0;
}

void SetTopLevelProperties(::Window xid, const std::string &caption, const std::string &className,
                           Atom windowType, XSizeHints *size) {
  Display *display = State().display;
  XTextProperty name{};
  char *text = const_cast<char *>(caption.c_str());
  XStringListToTextProperty(&text, 1, &name);
  XWMHints *hints = XAllocWMHints();
  hints->flags = InputHint | StateHint;
  hints->input = True;
  hints->initial_state = NormalState;
  XClassHint *classHint = XAllocClassHint();
  classHint->res_name = const_cast<char *>(ProgramName().c_str());
  classHint->res_class = const_cast<char *>(className.c_str());
  XSetWMProperties(display, xid, &name, &name, nullptr, 0, size, hints, classHint);
  XFree(name.value);
  XFree(hints);
  XFree(classHint);

  XChangeProperty(display, xid, State().atoms._NET_WM_NAME, State().atoms.UTF8_STRING, 8,
                  PropModeReplace, reinterpret_cast<const unsigned char *>(caption.data()),
                  static_cast<int>(caption.size()));
  Atom protocols[] = {State().atoms.WM_DELETE_WINDOW, State().atoms._NET_WM_PING};
  XSetWMProtocols(display, xid, protocols, 2);
  long pid = getpid();
  XChangeProperty(display, xid, State().atoms._NET_WM_PID, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char *>(&pid), 1);
  XChangeProperty(display, xid, State().atoms._NET_WM_WINDOW_TYPE, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char *>(&windowType), 1);
}

void AnswerPing(const XClientMessageEvent &ping) {
  const long *l = ping.data.l;
  SendToRoot(State().root, ping.message_type, l[0], l[1], l[2], l[3], l[4]);
}

} // namespace winapi::x11
