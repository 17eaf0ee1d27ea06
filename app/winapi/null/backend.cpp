// The backend without a display: its windows in memory, drawn on canvases of their own, and
// the events the test-facing calls queue, read in the order they came.
#include "null/null.h"

#include "canvas.h"
#include "reports.h"

#include <xkbcommon/xkbcommon-keysyms.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace winapi::null {

namespace {

// One thing the window system has for the layer, queued by the calls of null.h.
struct Event {
  enum Kind { kConfigure, kFocus, kClose, kKey, kMove, kButton, kLost } kind;
  HWND window = nullptr;
  int width = 0, height = 0; // of a configure
  bool on = false;           // focused, pressed
  std::uint32_t keysym = 0;
  int button = 0;
  char character = 0;
  POINT point{};
};

// The events queued and not read yet, from any thread, and the descriptor that wakes a wait
// once one is queued.
struct Inbox {
  std::mutex lock;
  std::deque<Event> events;
  int wake = -1;
};
Inbox inbox;

struct Screen {
  RECT workArea{0, 0, 1280, 1024};
  int dpi = 96;
};
Screen screen;

// Pixels of one part of a window.
struct Surface {
  std::vector<std::uint32_t> pixels;
  int width = 0, height = 0;

  // Takes a new size, keeping what was drawn where both sizes cover.
  void Resize(int newWidth, int newHeight) {
    newWidth = std::max(0, newWidth);
    newHeight = std::max(0, newHeight);
    if (newWidth == width && newHeight == height)
      return;
    std::vector<std::uint32_t> resized(static_cast<std::size_t>(newWidth) * newHeight);
    for (int y = 0; y < std::min(height, newHeight); ++y)
      std::copy_n(pixels.begin() + static_cast<std::ptrdiff_t>(y) * width,
                  std::min(width, newWidth),
                  resized.begin() + static_cast<std::ptrdiff_t>(y) * newWidth);
    pixels = std::move(resized);
    width = newWidth;
    height = newHeight;
  }
};

struct NullWindow : NativeWindow {
  POINT origin{};      // the menu bar strip's top left on the screen
  bool mapped = false; // shown, perhaps minimised
  bool iconic = false; // minimised
  bool focusOnShow = false;
  RECT restored{}; // the outline before it was maximised
  Surface bar, client;
};

NullWindow &Of(HWND window) {
  return static_cast<NullWindow &>(*NativeOf(window));
}

// Queues an event and wakes a wait.
void Queue(Event event) {
  std::lock_guard hold(inbox.lock);
  inbox.events.push_back(event);
  if (inbox.wake >= 0) {
    std::uint64_t one = 1;
    ssize_t written = write(inbox.wake, &one, sizeof one);
    (void)written; // a counter already at its most wakes the wait as well
  }
}

// The key code of a key symbol: its low byte within X11's range of codes, 8 to 255.
unsigned KeyCode(std::uint32_t keysym) {
  return 8 + (keysym & 0xff) % 248;
}

// Milliseconds of the monotonic clock, as event times are.
DWORD Now() {
  using namespace std::chrono;
  return static_cast<DWORD>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

class NullBackend : public Backend {
public:
  NullBackend() : font_(nullptr, screen.dpi) {
    std::lock_guard hold(inbox.lock);
    inbox.events.clear();
    inbox.wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  }
  ~NullBackend() override {
    std::lock_guard hold(inbox.lock);
    inbox.events.clear();
    if (inbox.wake >= 0)
      close(inbox.wake);
    inbox.wake = -1;
    current = nullptr;
  }
  bool Opened() const { return inbox.wake >= 0; }

  RECT WorkArea() override { return screen.workArea; }
  int Dpi() override { return screen.dpi; }

  void ReadEvents() override {
    std::deque<Event> events;
    {
      std::lock_guard hold(inbox.lock);
      events.swap(inbox.events);
      std::uint64_t count;
      ssize_t read = ::read(inbox.wake, &count, sizeof count);
      (void)read; // nothing to read when nothing was queued
    }
    Inside inside(handling_);
    for (const Event &event : events)
      Handle(event);
  }

  bool WaitForEvents(int timeoutMs) override {
    {
      std::lock_guard hold(inbox.lock);
      if (!inbox.events.empty())
        return true;
    }
    std::vector<pollfd> watched = {{inbox.wake, POLLIN, 0}};
    return PollDescriptors(watched, timeoutMs, true) > 0;
  }

  void Flush() override {}

  void CreateNative(HWND window, POINT clientOrigin, bool) override {
    auto native = std::make_unique<NullWindow>();
    native->origin = clientOrigin;
    NativeOf(window) = std::move(native);
    windows_.push_back(window);
    SizeSurfaces(window);
  }

  void DestroyNative(HWND window) override {
    std::erase(windows_, window);
    std::erase(stack_, window);
    if (focus_ == window)
      focus_ = nullptr;
    if (grab_ == window)
      grab_ = nullptr;
    NativeOf(window).reset();
  }

  bool Show(HWND window, bool activate) override {
    Inside inside(handling_);
    NullWindow &native = Of(window);
    bool wasMapped = native.mapped;
    native.mapped = true;
    native.iconic = false;
    Raise(window);
    int width = ClientSize(window).cx, height = ClientSize(window).cy;
    // The configures already queued for it come with the map; nothing else is taken.
    if (!wasMapped)
      for (const Event &configure : TakeConfigures(window))
        ReportFirstSize(window, configure.width, configure.height - MenuBarHeight(window));
    ReportOnScreen(window, true);
    ReportShownAgain(window);
    if (activate || native.focusOnShow)
      Activate(window);
    native.focusOnShow = false;
    return width != ClientSize(window).cx || height != ClientSize(window).cy;
  }

  void Hide(HWND window) override {
    NullWindow &native = Of(window);
    native.mapped = native.iconic = false;
    std::erase(stack_, window);
    ReportOnScreen(window, false);
    if (focus_ == window)
      Queue({Event::kFocus, window, 0, 0, false});
  }

  void Minimize(HWND window) override {
    NullWindow &native = Of(window);
    native.mapped = native.iconic = true;
    ReportOnScreen(window, false);
  }

  // With no window manager, maximising fills the screen, as the X11 backend does without one.
  void Maximize(HWND window, bool maximized) override {
    NullWindow &native = Of(window);
    if (maximized) {
      native.restored = {native.origin.x, native.origin.y, native.origin.x + ClientSize(window).cx,
                         native.origin.y + MenuBarHeight(window) + ClientSize(window).cy};
      native.origin = {screen.workArea.left, screen.workArea.top};
      Configure(window, screen.workArea.right - screen.workArea.left,
                screen.workArea.bottom - screen.workArea.top);
    } else if (native.restored.right > native.restored.left) {
      native.origin = {native.restored.left, native.restored.top};
      Configure(window, native.restored.right - native.restored.left,
                native.restored.bottom - native.restored.top);
    }
  }

  void ResizeClientArea(HWND window) override { SizeSurfaces(window); }
  POINT ScreenOrigin(HWND window) override { return Of(window).origin; }

  void Activate(HWND window) override {
    if (!Of(window).mapped) {
      Of(window).focusOnShow = true;
      return;
    }
    Queue({Event::kFocus, window, 0, 0, true});
  }

  HWND FocusedWindow() override { return focus_; }

  void ReturnFocus(HWND window) override {
    if (std::find(windows_.begin(), windows_.end(), window) != windows_.end() && Of(window).mapped)
      Queue({Event::kFocus, window, 0, 0, true});
  }

  void Centre(HWND window, HWND over) override {
    RECT area = screen.workArea;
    if (std::find(windows_.begin(), windows_.end(), over) != windows_.end()) {
      POINT origin = Of(over).origin;
      area = {origin.x, origin.y, origin.x + ClientSize(over).cx,
              origin.y + MenuBarHeight(over) + ClientSize(over).cy};
    }
    int width = ClientSize(window).cx, height = MenuBarHeight(window) + ClientSize(window).cy;
    Of(window).origin = {area.left + (area.right - area.left - width) / 2,
                         area.top + (area.bottom - area.top - height) / 2};
  }

  bool GrabInput(HWND window) override {
    grab_ = window;
    return true;
  }
  void ReleaseInput() override { grab_ = nullptr; }

  // Every window keeps its own pixels: what one covers of another is never lost.
  void DiscardSavedUnder(HWND) override {}

  void Fill(HWND window, Part part, const RECT &rect, COLORREF color, const Region *clip) override {
    Surface &surface = SurfaceOf(window, part);
    if (surface.width > 0 && surface.height > 0)
      Canvas(surface.pixels.data(), surface.width, surface.height, surface.width * 4)
          .Fill(rect, color, clip);
  }
  void Text(HWND window, Part part, int x, int baseline, COLORREF color, const std::string &text,
            const Region *clip) override {
    Surface &surface = SurfaceOf(window, part);
    if (surface.width > 0 && surface.height > 0)
      Canvas(surface.pixels.data(), surface.width, surface.height, surface.width * 4)
          .Text(font_, x, baseline, color, text, clip);
  }
  int TextWidth(const std::string &text) override { return font_.TextWidth(text); }
  FontMetrics Font() override { return font_.Metrics(); }

  // No OpenGL: no formats, so no context is ever asked for.
  bool HasOpenGL() override { return false; }
  std::vector<PixelFormat> PixelFormats() override { return {}; }
  void ReadPixelFormat(const PixelFormat &, unsigned) override {}
  void ChannelShifts(const PixelFormat &, PIXELFORMATDESCRIPTOR &) override {}
  bool UsePixelFormat(HWND, const PixelFormat &) override { return false; }
  void *CreateContext(const PixelFormat &) override { return nullptr; }
  bool MakeCurrent(HWND window, void *context) override { return !window && !context; }
  void DestroyContext(void *) override {}
  void Present(HWND) override {}

  // What the test-facing readers see.
  Picture PictureOf(HWND window, Part part) {
    if (!Known(window))
      return {};
    const Surface &surface = SurfaceOf(window, part);
    return {surface.width, surface.height, surface.pixels};
  }
  bool IsShown(HWND window) { return Known(window) && Of(window).mapped && !Of(window).iconic; }
  HWND Focus() const { return focus_; }
  HWND Grab() const { return grab_; }
  bool Handling() const { return handling_ > 0; }

  static NullBackend *current;

private:
  // Counts a stretch of the backend's own handling, for as long as it lasts.
  struct Inside {
    explicit Inside(int &depth) : depth(depth) { ++depth; }
    ~Inside() { --depth; }
    int &depth;
  };

  bool Known(HWND window) const {
    return std::find(windows_.begin(), windows_.end(), window) != windows_.end();
  }

  Surface &SurfaceOf(HWND window, Part part) {
    return part == Part::kMenuBar ? Of(window).bar : Of(window).client;
  }

  void SizeSurfaces(HWND window) {
    NullWindow &native = Of(window);
    native.bar.Resize(MenuBarHeight(window) ? ClientSize(window).cx : 0, MenuBarHeight(window));
    native.client.Resize(ClientSize(window).cx, ClientSize(window).cy);
  }

  // Puts the window on top of the others shown.
  void Raise(HWND window) {
    std::erase(stack_, window);
    stack_.push_back(window);
  }

  // Takes out of the queue the configures waiting for a window, in order.
  std::vector<Event> TakeConfigures(HWND window) {
    std::vector<Event> taken;
    std::lock_guard hold(inbox.lock);
    std::erase_if(inbox.events, [&](const Event &event) {
      bool mine = event.kind == Event::kConfigure && event.window == window;
      if (mine)
        taken.push_back(event);
      return mine;
    });
    return taken;
  }

  // The topmost window shown at a point on the screen, if any.
  HWND WindowAt(POINT point) {
    for (auto at = stack_.rbegin(); at != stack_.rend(); ++at) {
      HWND window = *at;
      const NullWindow &native = Of(window);
      if (native.iconic)
        continue;
      int x = point.x - native.origin.x, y = point.y - native.origin.y;
      if (x >= 0 && y >= 0 && x < ClientSize(window).cx &&
          y < MenuBarHeight(window) + ClientSize(window).cy)
        return window;
    }
    return nullptr;
  }

  // Win32's mouse-key flags for the buttons and modifiers held.
  WPARAM MouseKeys() const {
    static const WPARAM flags[] = {MK_LBUTTON, MK_MBUTTON, MK_RBUTTON};
    WPARAM keys = control_ ? MK_CONTROL : 0;
    for (int button = 0; button < 3; ++button)
      if (buttons_[button])
        keys |= flags[button];
    return keys;
  }

  // The pointer moved or a button went: a client message, or a non-client one on the bar.
  void Pointer(bool button, int index, bool press) {
    HWND window = WindowAt(pointer_);
    if (!window)
      window = grab_;
    if (!window)
      return;
    static const UINT clientDowns[] = {WM_LBUTTONDOWN, WM_MBUTTONDOWN, WM_RBUTTONDOWN};
    static const UINT barDowns[] = {WM_NCLBUTTONDOWN, WM_NCMBUTTONDOWN, WM_NCRBUTTONDOWN};
    const NullWindow &native = Of(window);
    int x = pointer_.x - native.origin.x, y = pointer_.y - native.origin.y;
    bool onBar = y >= 0 && y < MenuBarHeight(window) && x >= 0 && x < ClientSize(window).cx &&
                 WindowAt(pointer_) == window;
    UINT up = press ? 0 : 1;
    if (onBar) {
      LPARAM where = MAKELPARAM(pointer_.x, pointer_.y);
      if (button)
        ReportPointer(window, barDowns[index] + up, HTMENU, where, pointer_, Now());
      else
        ReportPointer(window, WM_NCMOUSEMOVE, HTMENU, where, pointer_, Now());
      return;
    }
    LPARAM where = MAKELPARAM(x, y - MenuBarHeight(window));
    if (button)
      ReportPointer(window, clientDowns[index] + up, MouseKeys(), where, pointer_, Now());
    else
      ReportPointer(window, WM_MOUSEMOVE, MouseKeys(), where, pointer_, Now());
  }

  void Handle(const Event &event) {
    HWND window = event.window;
    bool forWindow = event.kind == Event::kConfigure || event.kind == Event::kFocus ||
                     event.kind == Event::kClose;
    if (forWindow && (!Known(window) || !IsLiveWindow(window)))
      return;
    switch (event.kind) {
    case Event::kConfigure:
      ReportResized(window, event.width, event.height - MenuBarHeight(window));
      break;
    case Event::kFocus:
      if (event.on && focus_ != window && Of(window).mapped) {
        HWND previous = focus_;
        focus_ = window;
        if (previous && IsLiveWindow(previous))
          ReportFocus(previous, false);
        if (IsLiveWindow(window))
          ReportFocus(window, true);
      } else if (!event.on && focus_ == window) {
        focus_ = nullptr;
        ReportFocus(window, false);
      }
      break;
    case Event::kClose:
      ReportCloseRequest(window);
      break;
    case Event::kKey: {
      if (event.keysym == XKB_KEY_Alt_L || event.keysym == XKB_KEY_Alt_R)
        alt_ = event.on;
      if (event.keysym == XKB_KEY_Control_L || event.keysym == XKB_KEY_Control_R)
        control_ = event.on;
      HWND target = grab_ ? grab_ : focus_;
      if (target && IsLiveWindow(target))
        ReportKey(target, {event.on, event.keysym, KeyCode(event.keysym), alt_, control_, pointer_,
                           Now(), event.on ? event.character : '\0'});
      break;
    }
    case Event::kMove:
      pointer_ = event.point;
      Pointer(false, 0, false);
      break;
    case Event::kButton:
      if (event.button < 0 || event.button > 2)
        break;
      buttons_[event.button] = event.on;
      Pointer(true, event.button, event.on);
      break;
    case Event::kLost:
      ReportDisplayLost("in-memory");
    }
  }

  CanvasFont font_; // the built-in one, the same on every machine
  std::vector<HWND> windows_;
  std::vector<HWND> stack_; // those shown, the topmost last
  HWND focus_ = nullptr;
  HWND grab_ = nullptr;
  POINT pointer_{};
  bool buttons_[3] = {};
  bool alt_ = false, control_ = false;
  int handling_ = 0; // how deep the backend's reading of events or showing is
};

NullBackend *NullBackend::current = nullptr;

} // namespace

std::unique_ptr<Backend> Open() {
  auto backend = std::make_unique<NullBackend>();
  if (!backend->Opened())
    return nullptr;
  NullBackend::current = backend.get();
  return backend;
}

void SetScreen(RECT workArea, int dpi) {
  screen = {workArea, dpi};
}

void Configure(HWND window, int width, int height) {
  Queue({Event::kConfigure, window, width, height});
}

void Focus(HWND window, bool focused) {
  Queue({Event::kFocus, window, 0, 0, focused});
}

void RequestClose(HWND window) {
  Queue({Event::kClose, window});
}

void Key(std::uint32_t keysym, bool press, char character) {
  Event event{Event::kKey};
  event.on = press;
  event.keysym = keysym;
  event.character = character;
  Queue(event);
}

void Type(std::uint32_t keysym, char character) {
  Key(keysym, true, character);
  Key(keysym, false);
}

void MovePointer(POINT point) {
  Event event{Event::kMove};
  event.point = point;
  Queue(event);
}

void Button(int button, bool press) {
  Event event{Event::kButton};
  event.button = button;
  event.on = press;
  Queue(event);
}

void Click(POINT point) {
  MovePointer(point);
  Button(0, true);
  Button(0, false);
}

void LoseDisplay() {
  Queue({Event::kLost});
}

Picture PictureOf(HWND window, Part part) {
  return NullBackend::current ? NullBackend::current->PictureOf(window, part) : Picture{};
}

bool IsShown(HWND window) {
  return NullBackend::current && NullBackend::current->IsShown(window);
}

HWND FocusHolder() {
  return NullBackend::current ? NullBackend::current->Focus() : nullptr;
}

HWND GrabHolder() {
  return NullBackend::current ? NullBackend::current->Grab() : nullptr;
}

bool Handling() {
  return NullBackend::current && NullBackend::current->Handling();
}

std::size_t Queued() {
  std::lock_guard hold(inbox.lock);
  return inbox.events.size();
}

} // namespace winapi::null
