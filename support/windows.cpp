// Finding windows and reading their properties and geometry.
#include "support.h"
#include "internal.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <functional>
#include <iostream>

namespace support {

namespace internal {

namespace {

// The innermost trap in force; errors on other displays go to the old handler.
ErrorTrap::Scope active;

// Notes an error meant for the trap; passes on any other.
int RecordError(Display *display, XErrorEvent *event) {
  // Both checks matter: serials count per connection, and a request sent before the trap was set
  // belongs to whoever handled errors then.
  if (display == active.display && event->serial >= active.firstSerial) {
    active.failed = true;
    return 0;
  }
  return active.previous ? active.previous(display, event) : 0;
}

} // namespace

// Traps nest and must end in the reverse order of their making, since each keeps the scope it
// replaced in outer_. The sync comes first so that errors of earlier requests arrive while the old
// scope is still in force.
ErrorTrap::ErrorTrap(Display *display) : display_(display) {
  XSync(display, False);
  outer_ = active;
  // An empty display means no trap is in force, so only the outermost one installs the handler. An
  // inner trap leaves active.previous as it is; otherwise RecordError would be saved as its own
  // predecessor and call itself.
  if (!active.display)
    active.previous = XSetErrorHandler(RecordError);
  active.display = display;
  active.firstSerial = NextRequest(display);
  active.failed = false;
}

// The sync must precede the restore, or late errors of the trapped requests would reach the outer
// scope or the old handler. An inner failure is handed on to an outer trap of the same display,
// because those requests were made within its span too.
ErrorTrap::~ErrorTrap() {
  XSync(display_, False);
  bool failed = active.failed;
  XErrorHandler previous = active.previous;
  active = outer_;
  active.previous = previous;
  if (!outer_.display)
    XSetErrorHandler(previous);
  else if (outer_.display == display_ && failed)
    active.failed = true;
}

// Each call costs a round trip, as Xlib buffers requests and their errors arrive later. Once set,
// the answer stays true for the rest of the trap's life.
bool ErrorTrap::failed() {
  XSync(display_, False);
  return active.failed;
}

} // namespace internal

using internal::ErrorTrap;

namespace {

// The raw data of a property of any type, or nothing when it is not set.
struct PropertyData {
  Atom type = None;
  int format = 0;
  std::vector<unsigned char> bytes; // 8-bit data as it is
  std::vector<long> values;         // 16- and 32-bit data, one per item
};

// Reads a whole property, whatever its type and format.
std::optional<PropertyData> ReadProperty(Display *display, Window window, Atom property) {
  // The window may vanish at any time, and without a trap Xlib's default handler would end the
  // program on the BadWindow.
  ErrorTrap trap(display);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char *data = nullptr;
  // The length counts 32-bit units, so 1 << 24 asks for up to 64 MiB in a single read. False
  // leaves the property in place.
  int status = XGetWindowProperty(display, window, property, 0, 1 << 24, False, AnyPropertyType,
                                  &type, &format, &count, &remaining, &data);
  // A property that is not set still gives Success, with the type None; hence the third test.
  if (status != Success || trap.failed() || type == None) {
    if (data)
      XFree(data);
    return std::nullopt;
  }
  PropertyData result;
  result.type = type;
  result.format = format;
  // The count is in items, not bytes. 16-bit items are read as signed, so 0xFFFF becomes -1.
  for (unsigned long i = 0; i < count; ++i) {
    if (format == 8)
      result.bytes.push_back(data[i]);
    else if (format == 16)
      result.values.push_back(reinterpret_cast<short *>(data)[i]);
    else
      result.values.push_back(reinterpret_cast<long *>(data)[i]); // Xlib widens to long
  }
  XFree(data);
  return result;
}

std::optional<PropertyData> ReadProperty(Display *display, Window window, const char *name) {
  return ReadProperty(display, window, XInternAtom(display, name, False));
}

// Latin-1 text as UTF-8.
std::string Latin1ToUtf8(const std::vector<unsigned char> &bytes) {
  std::string result;
  for (unsigned char c : bytes) {
    // ASCII stays one byte; the rest take two. For 0xE9, 0xC0 | 3 gives 0xC3 and 0x80 | 0x29 gives
    // 0xA9.
    if (c < 0x80) {
      result += static_cast<char>(c);
    } else {
      result += static_cast<char>(0xC0 | (c >> 6));
      result += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return result;
}

// A text property as UTF-8, whichever of the usual encodings it is in.
std::optional<std::string> TextOf(Display *display, Window window, const char *name) {
  auto data = ReadProperty(display, window, name);
  if (!data || data->format != 8)
    return std::nullopt;
  if (data->type == XA_STRING)
    return Latin1ToUtf8(data->bytes);
  // Any other 8-bit type, UTF8_STRING among them, is taken to be UTF-8 already and copied
  // unchanged.
  if (data->type != XInternAtom(display, "COMPOUND_TEXT", False))
    return std::string(data->bytes.begin(), data->bytes.end());
  XTextProperty text{data->bytes.data(), data->type, 8, data->bytes.size()};
  char **list = nullptr;
  int count = 0;
  // The raw bytes stand in when the conversion fails. Errors are negative, while a positive result
  // only counts characters that could not be converted, so that text is still used. Of several
  // strings the first is taken.
  std::string result(data->bytes.begin(), data->bytes.end());
  if (Xutf8TextPropertyToTextList(display, &text, &list, &count) >= Success && count > 0)
    result = list[0];
  if (list)
    XFreeStringList(list);
  return result;
}

// Calls visit for the window and all its descendants, parents first.
void Walk(Display *display, Window window, const std::function<void(Window)> &visit) {
  // A window destroyed during the walk does no harm: Children then returns an empty list and the
  // branch ends there.
  visit(window);
  for (Window child : Children(display, window))
    Walk(display, child, visit);
}

} // namespace

std::vector<Window> FindWindows(Display *display, const std::string &wmClass,
                                const std::string &wmName) {
  std::vector<Window> found;
  Walk(display, DefaultRootWindow(display), [&](Window window) {
    // Only client windows carry WM_CLASS; frames of the window manager do not.
    auto classHint = ReadProperty(display, window, XA_WM_CLASS);
    if (!classHint || classHint->format != 8)
      return;
    std::string text(classHint->bytes.begin(), classHint->bytes.end());
    // The property holds instance and class, each closed by a NUL: "xterm\0XTerm\0" splits at 5
    // and leaves "XTerm" once the last NUL is dropped. Without any NUL the class is empty and
    // matches only an empty wmClass.
    size_t split = text.find('\0');
    std::string className = split == std::string::npos ? "" : text.substr(split + 1);
    if (!className.empty() && className.back() == '\0')
      className.pop_back();
    if (!wmClass.empty() && className != wmClass)
      return;
    // Either name is enough for a match. A missing property compares unequal to any text.
    if (!wmName.empty() && TextOf(display, window, "_NET_WM_NAME") != wmName &&
        TextOf(display, window, "WM_NAME") != wmName)
      return;
    found.push_back(window);
  });
  return found;
}

// Waits for exactly one match, so several matching windows keep it waiting just as none does. On
// timeout it returns 0, and the message gives the count from the last try.
Window WaitForWindow(Display *display, const std::string &wmClass, const std::string &wmName,
                     std::chrono::milliseconds timeout) {
  std::vector<Window> found;
  if (WaitUntil(
          [&] {
            found = FindWindows(display, wmClass, wmName);
            return found.size() == 1;
          },
          timeout))
    return found[0];
  std::cerr << "WaitForWindow: " << found.size() << " windows of class \"" << wmClass
            << "\" named \"" << wmName << "\" after " << timeout.count() << " ms\n";
  return 0;
}

bool IsWindowViewable(Display *display, Window window) {
  ErrorTrap trap(display);
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes) || trap.failed())
    return false;
  return attributes.map_state == IsViewable;
}

std::string WindowName(Display *display, Window window) {
  // A _NET_WM_NAME that is set but empty still wins; WM_NAME is asked only when the first cannot
  // be read as text.
  if (auto name = TextOf(display, window, "_NET_WM_NAME"))
    return *name;
  return TextOf(display, window, "WM_NAME").value_or("");
}

std::string PropertyText(Display *display, Window window, const char *property) {
  auto data = ReadProperty(display, window, property);
  if (!data || data->format != 8)
    return "";
  return std::string(data->bytes.begin(), data->bytes.end());
}

std::vector<long> PropertyCardinals(Display *display, Window window, const char *property) {
  auto data = ReadProperty(display, window, property);
  if (!data)
    return {};
  if (data->format == 8)
    return std::vector<long>(data->bytes.begin(), data->bytes.end());
  return data->values;
}

std::vector<std::string> PropertyAtomNames(Display *display, Window window, const char *property) {
  std::vector<std::string> names;
  for (long atom : PropertyCardinals(display, window, property)) {
    // A fresh trap for each atom keeps one bad atom from blanking the names after it. The bad one
    // gives an empty string, so positions still match the property's.
    ErrorTrap trap(display);
    char *name = XGetAtomName(display, static_cast<Atom>(atom));
    names.push_back(name && !trap.failed() ? name : "");
    if (name)
      XFree(name);
  }
  return names;
}

Rect RootGeometry(Display *display, Window window) {
  ErrorTrap trap(display);
  XWindowAttributes attributes;
  Window child;
  int x = 0, y = 0;
  // The attributes come first because the translation needs their root. Their own x and y are
  // relative to the parent, which may be a window manager's frame, so the window's origin is
  // translated instead.
  if (!XGetWindowAttributes(display, window, &attributes) ||
      !XTranslateCoordinates(display, window, attributes.root, 0, 0, &x, &y, &child) ||
      trap.failed())
    return {0, 0, 0, 0};
  return {x, y, attributes.width, attributes.height};
}

std::vector<Window> Children(Display *display, Window window) {
  ErrorTrap trap(display);
  Window root, parent;
  Window *children = nullptr;
  unsigned count = 0;
  std::vector<Window> result;
  // XQueryTree lists children from the bottom of the stack to the top, and that order is kept.
  if (XQueryTree(display, window, &root, &parent, &children, &count) && !trap.failed())
    result.assign(children, children + count);
  if (children)
    XFree(children);
  return result;
}

std::vector<Window> MappedOverrideRedirect(Display *display) {
  std::vector<Window> result;
  int width = DisplayWidth(display, DefaultScreen(display));
  int height = DisplayHeight(display, DefaultScreen(display));
  for (Window window : Children(display, DefaultRootWindow(display))) {
    ErrorTrap trap(display);
    XWindowAttributes a;
    if (!XGetWindowAttributes(display, window, &a) || trap.failed() || !a.override_redirect ||
        a.map_state == IsUnmapped)
      continue;
    // Window managers keep helper windows mapped off the screen; those are not shown.
    int outer = 2 * a.border_width;
    // The width excludes the border, which adds to both sides. At x = -100 with a border of 1, a
    // width of 98 ends at 0 and is left out, while 99 still shows one pixel.
    if (a.x < width && a.y < height && a.x + a.width + outer > 0 && a.y + a.height + outer > 0)
      result.push_back(window);
  }
  return result;
}

void SendDeleteWindow(Display *display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server delivers to the client that created the window. This only
  // asks: the client decides whether to close, and the call does not wait for it.
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
}

void SendToRoot(Display *display, Window window, const char *type, long l0, long l1, long l2,
                long l3, long l4) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, type, False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = l0;
  event.xclient.data.l[1] = l1;
  event.xclient.data.l[2] = l2;
  event.xclient.data.l[3] = l3;
  event.xclient.data.l[4] = l4;
  // The event goes to the root but names the window it concerns; these masks bring it to the
  // window manager. The sync ensures that the server has handled the request, not that the window
  // manager has acted on it.
  XSendEvent(display, DefaultRootWindow(display), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XSync(display, False);
}

} // namespace support
