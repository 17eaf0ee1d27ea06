// The Wayland backend: the layer's windows as xdg-shell surfaces, their client areas drawn
// through EGL or in shared memory, the menu bar strip a surface of its own, input from the
// seat through xkbcommon. Its state is one WaylandState, held by the backend object while it
// is the one in use.
//
// Wayland gives a client no screen coordinates. The layer's screen here is its own: a window
// keeps the place the core gave it, a pop-up is placed by its offset from its owner, and
// input is reported at the window's place plus where it fell on the surface. Sizes are in
// buffer pixels: at an output scale of 2 every surface's buffer is twice its size in the
// compositor's coordinates, and the layer's metrics are scaled as at 192 dots per inch.
#pragma once

#include "canvas.h"
#include "fonts.h"
#include "backend.h"
#include "reports.h"

#include "wayland/libraries.h"

#include "viewporter-client-protocol.h"
#include "xdg-decoration-unstable-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace winapi::wayland {

struct Output {
  wl_output *output = nullptr;
  std::uint32_t name = 0; // the registry's
  int scale = 1;
  int width = 0, height = 0; // of its current mode, in pixels
};

// A buffer of a surface drawn in shared memory, and whether the compositor still reads it.
struct ShmBuffer {
  wl_buffer *buffer = nullptr;
  void *pixels = nullptr;
  std::size_t size = 0;
  int width = 0, height = 0;
  bool busy = false;
};

// A surface the layer draws itself: its pixels are kept here (0xAARRGGBB, premultiplied) and
// copied into a buffer the compositor is not reading when they are to be shown.
struct DrawnSurface {
  wl_surface *surface = nullptr;
  wl_subsurface *subsurface = nullptr;
  std::vector<std::uint32_t> pixels;
  int width = 0, height = 0; // in buffer pixels
  ShmBuffer buffers[2];
  bool changed = false; // drawn on since last shown
  bool shown = false;   // a buffer of it was shown
};

// What the backend keeps of a window: the surface with the xdg-shell role, the menu bar strip
// and the client area as its subsurfaces, and the role's objects while the window is shown.
// The role's surface spans the whole window, as compositors size, place and check windows and
// pop-ups by it: one opaque pixel stretched over it by the viewport, or, where the compositor
// has no viewports, a buffer of the window's size.
struct WaylandWindow : NativeWindow {
  wl_surface *frame = nullptr;
  wp_viewport *viewport = nullptr;
  ShmBuffer extent;                 // the frame's buffer of the window's size, without a viewport
  std::vector<wl_output *> outputs; // those the frame shows on
  DrawnSurface bar;                 // the menu bar strip, for a window with a menu
  DrawnSurface client;              // the client area, unless OpenGL draws it
  xdg_surface *xdgSurface = nullptr;
  xdg_toplevel *toplevel = nullptr;
  xdg_popup *popup = nullptr;
  zxdg_toplevel_decoration_v1 *decoration = nullptr;
  // Where the compositor draws no decorations, libdecor's frame around the window, which
  // holds the xdg-shell objects then.
  libdecor_frame *decorated = nullptr;
  wl_egl_window *eglWindow = nullptr; // the client area's, once it has a pixel format
  EGLSurface eglSurface = EGL_NO_SURFACE;
  bool framePresented = false; // since the client area last changed size
  POINT origin{};              // the menu bar strip's top left on the layer's screen
  bool configured = false;     // the compositor has sized the role at least once
  // The frame was committed with its buffer since the role was given: until then the window
  // is not on the output, and the subsurfaces' commits wait for the frame's.
  bool mapped = false;
  // A pop-up hidden while on the output: its role goes with its owner's next commit.
  bool leaving = false;
  // The outline changed since the frame was last committed: the compositor takes it in once
  // the subsurfaces show at their new sizes, as it bounds the outline by them.
  bool outlineChanged = false;
  // What the last configure of the toplevel said, taken when its xdg_surface configure comes.
  int configuredWidth = 0, configuredHeight = 0; // in the compositor's coordinates; 0: ours
  bool configuredMaximized = false;
  bool configuredActivated = false;
};

// The keyboard: its keymap and state from the compositor, and the key that repeats. The
// keymap the compositor sends is read, with xkbcommon loaded for it, when a key first needs it.
struct Keyboard {
  wl_keyboard *keyboard = nullptr;
  xkb_context *context = nullptr;
  xkb_keymap *keymap = nullptr;
  xkb_state *state = nullptr;
  void *keymapText = nullptr; // the compositor's keymap not read yet, mapped, and its size
  std::uint32_t keymapSize = 0;
  std::uint32_t modifiers[4] = {};        // depressed, latched, locked and the group, as last told
  HWND focus = nullptr;                   // the window whose keys come
  int repeatRate = 25, repeatDelay = 600; // keys a second (0: none) and milliseconds
  std::uint32_t repeatKey = 0;            // the kernel's code of the key repeating, 0 none
  std::uint32_t repeatTime = 0;           // the time its last repeat is given
  std::chrono::steady_clock::time_point nextRepeat;
};

// The pointer: the surface it is on and where.
struct Pointer {
  wl_pointer *pointer = nullptr;
  wl_surface *surface = nullptr;
  HWND window = nullptr;
  int x = 0, y = 0;     // on that surface, in buffer pixels
  unsigned buttons = 0; // MK_LBUTTON, MK_RBUTTON, MK_MBUTTON held
};

// The arrow the pointer shows over the layer's parts: the cursor theme, loaded for the scale
// it was last shown at, and the surface it is shown on.
struct PointerArrow {
  wl_cursor_theme *theme = nullptr;
  int themeScale = 0;
  wl_surface *surface = nullptr;
  wl_buffer *shown = nullptr; // the buffer the surface shows, and at what scale
  int shownScale = 0;
};

// The connection and what comes with it: the compositor's globals, the outputs, the seat,
// EGL, and the surfaces of the layer's windows.
struct WaylandState {
  wl_display *display = nullptr;
  wl_registry *registry = nullptr;
  wl_compositor *compositor = nullptr;
  wl_subcompositor *subcompositor = nullptr;
  wl_shm *shm = nullptr;
  xdg_wm_base *wmBase = nullptr;
  zxdg_decoration_manager_v1 *decorations = nullptr;
  wp_viewporter *viewporter = nullptr;
  libdecor *decor = nullptr; // made when the first window without the compositor's frame shows
  wl_seat *seat = nullptr;
  std::vector<Output> outputs;
  // The scale of the surfaces: the outputs' largest when the first window is made, then the
  // largest of the outputs the top-level windows show on.
  int scale = 1;
  bool scaleFixed = false;
  Keyboard keyboard;
  Pointer pointer;
  PointerArrow arrow;
  std::uint32_t inputSerial = 0; // of the last button or key going down, for a pop-up's grab
  std::unordered_map<wl_surface *, HWND> windowsBySurface;
  // Pop-ups destroyed while on the output, with their owners: each leaves the output with its
  // owner's next commit, or when the program goes idle, whichever comes first.
  struct LeavingPopup {
    HWND owner;
    std::unique_ptr<NativeWindow> native;
  };
  std::vector<LeavingPopup> leavingPopups;
  ShmBuffer framePixel;             // what the viewport stretches over every window's frame
  bool minimizingFromLayer = false; // the layer itself asks libdecor to minimise a window
  EGLDisplay egl = EGL_NO_DISPLAY;
  int eglState = 0; // 0 not looked at, 1 there with OpenGL, -1 not
  // The font libraries, loaded on a thread of their own while the GL driver loads, with the UI
  // font at the surfaces' scale opened there after them (taken up at the first text, unless
  // the scale changed meanwhile), and the UI font in use.
  FontLoader fontLoader;
  bool fontsLoading = false; // the thread was started
  std::unique_ptr<CanvasFont> openedFont;
  std::unique_ptr<CanvasFont> uiFont;
};

// The backend of Backend's interface over Wayland; each operation lives in the file of its
// concern.
class WaylandBackend final : public Backend {
public:
  WaylandState state;

  ~WaylandBackend() override;

  RECT WorkArea() override;
  int Dpi() override;
  void ReadEvents() override;
  bool WaitForEvents(int timeoutMs) override;
  void Flush() override;

  void CreateNative(HWND window, POINT clientOrigin, bool explicitPosition) override;
  void DestroyNative(HWND window) override;
  bool Show(HWND window, bool activate) override;
  void Hide(HWND window) override;
  void Minimize(HWND window) override;
  void Maximize(HWND window, bool maximized) override;
  void ResizeClientArea(HWND window) override;
  POINT ScreenOrigin(HWND window) override;
  void Activate(HWND window) override;
  HWND FocusedWindow() override;
  void ReturnFocus(HWND window) override;
  void Centre(HWND window, HWND over) override;
  bool GrabInput(HWND window) override;
  void ReleaseInput() override;

  void DiscardSavedUnder(HWND window) override;

  void Fill(HWND window, Part part, const RECT &rect, COLORREF color, const Region *clip) override;
  void Text(HWND window, Part part, int x, int baseline, COLORREF color, const std::string &text,
            const Region *clip) override;
  int TextWidth(const std::string &text) override;
  FontMetrics Font() override;

  bool HasOpenGL() override;
  std::vector<PixelFormat> PixelFormats() override;
  void ReadPixelFormat(const PixelFormat &format, unsigned groups) override;
  void ChannelShifts(const PixelFormat &format, PIXELFORMATDESCRIPTOR &descriptor) override;
  bool UsePixelFormat(HWND window, const PixelFormat &format) override;
  void *CreateContext(const PixelFormat &format) override;
  bool MakeCurrent(HWND window, void *context) override;
  void DestroyContext(void *context) override;
  void Present(HWND window) override;
};

// connection.cpp
WaylandState &State(); // the Wayland backend's, while it is the one in use
// The Wayland backend on the compositor WAYLAND_DISPLAY names; null when none answers there,
// or its libraries are not installed.
std::unique_ptr<Backend> Open();
// Ends the process when the connection to the compositor is lost, as the X11 backend does.
[[noreturn]] void DisplayLost();
bool InUse(); // the Wayland backend is the one in use, or being opened or closed
// Sends what was asked, waiting while the compositor cannot take more; ends the process on
// a lost connection.
void FlushRequests();
// Waits at most this long (-1: for ever) until events of the compositor's are read in, not
// handling them, or a peer on the channel is readable, or for the pump's wait one of the
// core's descriptors (the ending signals', the accessibility bus) within its bound; false
// when none of that came.
bool WaitForQueuedEvents(int timeoutMs, bool pump = false);
// Handles the events read in, after waiting at most this long for some; false when none came.
bool DispatchEvents(int timeoutMs);
// Handles the events of one queue only, after waiting at most this long for some; the rest
// are read in and left queued. False when none came.
bool DispatchQueue(wl_event_queue *queue, int timeoutMs);

// windows.cpp
// Loads and starts libdecor where the compositor draws no decorations, before any window
// needs it, so that its plugin is ready by the first showing; false when it is needed and
// cannot be loaded.
bool OpenDecorations();
WaylandWindow &Of(HWND window);     // the backend's side of a window
HWND WindowOf(wl_surface *surface); // the layer's window a surface of the backend belongs to
bool IsClientSurface(HWND window, wl_surface *surface);

// cursor.cpp
// The pointer entered a surface: over the parts the layer draws, and over a client area whose
// class has a cursor, it shows the cursor theme's arrow; over another client area it keeps
// the shape it had.
void ShowPointerShape(std::uint32_t serial, wl_surface *surface);
void FreePointerArrow();

// drawing.cpp
// Starts loading the font libraries and opening the UI font at the surfaces' scale, on the
// font loader's thread, unless that was started before.
void StartLoadingFonts();
// Makes a drawn surface's buffers fit its size, with what it showed kept where it still fits.
void SizeDrawnSurface(DrawnSurface &drawn, int width, int height);
void FreeDrawnSurface(DrawnSurface &drawn);
// Shows what was drawn on the surfaces of every window since they were last shown; false when
// a window could not be shown (CannotShow heard of it). A window whose client area OpenGL
// draws maps with its first frame, or, when the program goes idle before drawing one, then;
// once shown, its bar changes with its next frame (that of the one presenting now) or when
// the program goes idle.
bool ShowDrawn(bool idle = false, HWND presenting = nullptr);
// Attaches to a window's frame what spans its outline, in the compositor's coordinates.
void AttachExtent(HWND window, int width, int height);
void FreeExtent(WaylandWindow &native);
void FreeFramePixel(); // the pixel the frames of all windows share, made at the first
// Commits the frame of a window whose outline changed, once its subsurfaces show at its size.
void CommitOutline(HWND window);
// Takes a window's leaving pop-ups off the output, and commits its frame if its outline
// changed.
void CommitShown(HWND window);
// Takes the leaving pop-ups of a window (null: of every window) off the output.
void ReleasePopups(HWND owner);

// input.cpp
void BindSeat(wl_registry *registry, std::uint32_t name, std::uint32_t version);
void ForgetInputWindow(HWND window); // a window being destroyed takes no more input
void RepeatKeys();                   // queues the repeats of the held key that are due
int NextRepeatIn(); // milliseconds until the next repeat is due, -1 when no key repeats

// scale.cpp
void WatchOutputs(HWND window);       // follows the outputs its frame shows on
void ForgetOutput(wl_output *output); // one that goes
// Gives the surfaces the scale of the outputs the windows show on, when it is another.
void FollowOutputs();

// egl.cpp
void ResizeEglWindow(HWND window);
void FreeEglWindow(HWND window);

} // namespace winapi::wayland
