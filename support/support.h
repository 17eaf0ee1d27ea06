// Support for the tests and the benchmarks: a private virtual X display or Wayland desktop,
// child processes, real input through XTest or the compositor, and screenshots read back from
// the server. A file that also includes GoogleTest includes it first: Xlib's macros (None,
// Bool) break its headers.
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace support {

// A rectangle of the screen, in root coordinates.
struct Rect {
  int x, y, width, height;
};
struct Image;

// A private Xvfb (on a free display number, found with -displayfd), and
// optionally openbox on it; or a headless sway with its Xwayland, as a Wayland desktop runs X
// programs. Everything is stopped when it goes away. Failures to start throw
// std::runtime_error with what the server, openbox or sway said.
//
// sway refuses to run as root, so when the tests run as root it runs as the unprivileged
// system user "tamsivora-desktop" (made on first use), with a runtime folder and a home of its
// own per display. The programs a test runs there run as that user too: clientCommand() and
// clientEnvironment() give what to start them with. Xwayland lets in only the user that
// started it; this process's user is let in as well, so its own X programs can connect too.
// Xwayland's root cannot be read back (it is not drawn), so pictures of the desktop come
// from capture(), which asks sway (grim).
//
// A native Wayland desktop has no X server at all (Options::wayland): a headless sway with
// Xwayland disabled, run as above; or weston's headless backend, run as this process's user
// with a runtime folder of its own. name(), connection() and setCurrent() then throw
// std::logic_error, and clients find the desktop through clientEnvironment().
//
// GNOME (Options::wayland = gnome) is mutter, headless, with one virtual monitor of width by
// height pixels (Meta-0), Wayland only, run as that same user inside a session bus of its own
// (dbus-run-session) with PipeWire and WirePlumber on it, from a helper script in the support's
// folder (gnome_desktop.py). The helper keeps an org.gnome.Mutter.RemoteDesktop session, which
// the input functions below go through, and ScreenCast streams of the monitor, whose newest
// frame capture() gives (a frame mutter has sent, so it may lag what was drawn a moment ago).
// mutter offers no list of its windows: find a window on it by its colours in a capture
// (WaitForColourBox). mutter draws no frames for Wayland clients (libdecor does), and places
// a new window where it sees fit; its coordinates are the monitor's pixels.
//
// sway's coordinates are its layout's: an output of width by height pixels at scale s is
// width/s by height/s there, and the outputs stand side by side from x = 0 in steps of
// width/s. Views' rectangles, the pointer's place and capture()'s area are all in layout
// coordinates; capture() gives pixels, s by s of them for each layout unit, so at scale 2 an
// output of 1280x1024 pixels is 640x512 in the layout, and capture({0, 0, 640, 512}) is a
// picture of 1280x1024. At scale 1 (and on weston, and in Xwayland's root) layout coordinates
// are pixels. A native sway draws no title bars or borders, so a tiled view fills its output,
// and its pictures show its pointer (drawn into the output) where it is.
//
// A kde desktop is KWin 5.27 (kwin_wayland --virtual, one output of width by height at scale
// 1) inside dbus-run-session, as this process's user (KWin runs as root), with a runtime
// folder and a home of its own and no animations. It runs from a copy of Debian's binary,
// which lacks the file capability a container may not be able to grant. Its windows come
// from KWin's scripting (KdeWindows), its pictures from its ScreenShot2 interface (capture()
// without the pointer, captureWithPointer() with it), its input from its fake-input protocol.
// Its coordinates are the output's pixels.
class VirtualDisplay;
namespace internal {
class GnomeDesktop;
GnomeDesktop &GnomeOf(VirtualDisplay &display);
class Kwin;
class SeatDevices;
} // namespace internal

class VirtualDisplay {
public:
  // The kind of Wayland desktop that stands alone, without X.
  enum class Wayland {
    none,   // Xvfb, or sway with Xwayland (Options::xwayland)
    sway,   // a headless sway with Xwayland disabled
    weston, // weston's headless backend with its desktop shell
    kde,    // KWin's virtual backend in a session bus of its own (support/kde.cpp)
    gnome   // a headless mutter, GNOME's compositor, with its remote-desktop and screencast
  };
  // What weston draws with: pixman, or GL (Mesa's llvmpipe through EGL, without a GPU).
  enum class Renderer { pixman, gl };
  struct Options {
    int width = 1280; // of each output under sway
    int height = 1024;
    int depth = 24;                           // 8 gives a PseudoColor screen
    bool windowManager = false;               // start a window manager and wait until it runs
    bool tiling = false;                      // that manager is i3 (a tiling one), not openbox
    std::vector<std::string> serverArgs = {}; // e.g. {"-extension", "GLX"}
    // The <applications> rules openbox is started with, e.g. one that maximises a class;
    // empty for openbox's own configuration.
    std::string openboxApplications = {};
    // X resources set on the root as a desktop's settings daemon does, e.g. "Xft.dpi: 192".
    std::string resources = {};
    // Xwayland under a headless sway instead of Xvfb; sway is then the window manager, and
    // windowManager, tiling, depth and serverArgs do not apply. With wayland = weston: weston's
    // own Xwayland, with weston as its window manager, and the display is an X one again
    // (name(), connection(), clientEnvironment() with DISPLAY), pictured by capture() as weston.
    bool xwayland = false;
    // sway's headless outputs, each width by height pixels, side by side from x = 0.
    int outputs = 1;
    // A desktop without X: sway, weston or mutter instead of Xvfb, and xwayland (but see
    // above), windowManager, tiling, depth, serverArgs, resources and xineramaScreens do not
    // apply. weston and mutter have one output.
    Wayland wayland = Wayland::none;
    // The integer scale of a native sway's outputs (width and height are multiples of it).
    int scale = 1;
    // A native sway's pointer shows in its pictures, as the shape the client gave it; by
    // default sway and its clients have a cursor theme whose every arrow is transparent.
    bool showPointer = false;
    // weston's renderer. Its headless backend renders nothing by default, and then its
    // screenshooter never answers.
    Renderer renderer = Renderer::pixman;
    // Screens joined by Xinerama, as a desktop of several monitors without RandR has them:
    // an Xephyr with screens of these sizes (and no RandR) shows on an Xvfb of width by
    // height, and the display is the Xephyr's. Xinerama puts them side by side in this order,
    // whatever their x and y.
    std::vector<Rect> xineramaScreens = {};
  };
  // An X display takes WAYLAND_DISPLAY and WAYLAND_SOCKET out of this process's environment,
  // so that the programs it runs there, and a layer in process, do not take a compositor the
  // tests were started under instead.
  VirtualDisplay();
  explicit VirtualDisplay(const Options &options);
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay &) = delete;
  VirtualDisplay &operator=(const VirtualDisplay &) = delete;

  const Options &options() const;
  const std::string &name() const; // ":N"
  Display *connection();           // the test's own connection, opened once
  // The name of the Wayland display's socket in its runtime folder (WAYLAND_DISPLAY) under
  // sway, weston or mutter; throws std::logic_error on Xvfb.
  const std::string &waylandDisplay() const;
  // Return once the window manager manages the screen, and once it is gone. Under sway,
  // which is the window manager, they throw std::logic_error.
  void startWindowManager();
  void stopWindowManager();
  // Kills Xvfb, or sway and its Xwayland, or weston, or mutter with its whole session (the
  // display is lost). The test's
  // connection is closed first, so a Display* from connection() must not be used after this.
  void stopServer();
  void setCurrent(); // sets DISPLAY in this process to name()

  // The command that runs argv as a client of this display: as the desktop's user under
  // sway and mutter, unchanged on Xvfb and weston. Throws std::runtime_error when that user cannot
  // reach the program.
  std::vector<std::string> clientCommand(const std::vector<std::string> &argv) const;
  // The environment such a client needs: DISPLAY, and under sway the user's runtime folder and
  // home, with WAYLAND_DISPLAY and WAYLAND_SOCKET taken out (kUnset). On a native Wayland
  // desktop: WAYLAND_DISPLAY and XDG_RUNTIME_DIR (and the home under sway and mutter, and
  // mutter's session bus as DBUS_SESSION_BUS_ADDRESS), with DISPLAY and WAYLAND_SOCKET taken
  // out.
  std::map<std::string, std::string> clientEnvironment() const;
  // What the screen shows of the rectangle (root or layout coordinates, cut to the screen):
  // read back from Xvfb, taken from sway's outputs with grim (a frame sway has shown, so it
  // may lag what was drawn a moment ago), from weston's screenshooter, mutter's newest frame
  // of its screencast or KWin's ScreenShot2, without the pointer. At scale s the picture has s
  // by s pixels for each unit of the rectangle. Empty when none of it is on the screen; throws
  // std::runtime_error when grim, the screenshooter, mutter's helper or KWin fails.
  Image capture(const Rect &area);
  // The same with the pointer's image drawn in where the pointer is: mutter's frame of a
  // second stream, whose cursor is embedded (made on first use, then kept), sway's picture,
  // which has the pointer anyway, or KWin's with ScreenShot2's include-cursor. On KWin the
  // image is the one the client under the pointer set for it (wl_pointer.set_cursor), its hot
  // spot at the pointer's place; over no client, or one that set none yet, KWin's own arrow:
  // left_ptr of the cursor theme "default" (Adwaita's on Debian). The pointer is where
  // MovePointer put it last (the output's middle before that). To see that a client shows the
  // theme's arrow over a place, move the pointer there and compare this picture with
  // capture()'s. Throws std::logic_error on Xvfb, sway's Xwayland and weston.
  Image captureWithPointer(const Rect &area);
  // Runs swaymsg with the arguments against this display's sway and gives what it printed
  // (JSON). Throws std::runtime_error when it fails, std::logic_error on Xvfb and weston.
  std::string swaymsg(const std::vector<std::string> &arguments);
  // KWin on a kde desktop: its scripts, pictures and fake input (support/kde.cpp). Throws
  // std::logic_error on the other kinds, std::runtime_error once KWin was stopped.
  internal::Kwin &kwin();
  // A native sway's virtual keyboard and pointer, which the seat keeps (SendKeyNow and the rest);
  // throws std::logic_error on the other kinds.
  internal::SeatDevices &seat();

private:
  friend internal::GnomeDesktop &internal::GnomeOf(VirtualDisplay &display);
  Image captureNative(const Rect &area, bool pointer);
  struct State;
  State *state_;
};

// The colour weston's desktop shows where no window is (it has no panel).
inline constexpr std::uint32_t kWestonBackground = 0x204060;

// As the value of a variable in a Process's environment: the variable is taken out of the
// child's environment instead of set (no real value holds a NUL).
inline const std::string kUnset(1, '\0');

// A child process with its own environment additions (or removals, kUnset), stdout and
// stderr kept.
// It is killed when the thread that started it ends, so start it from the
// test's own thread; it and anything it started are killed when this goes.
// Throws std::runtime_error when the program cannot be run.
class Process {
public:
  Process(const std::vector<std::string> &argv,
          const std::map<std::string, std::string> &environment = {});
  ~Process(); // kills it if still running
  Process(const Process &) = delete;
  Process &operator=(const Process &) = delete;

  int pid() const;
  bool running();
  // The exit code, or nullopt when it has not exited within the time.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  bool signaled() const; // it ended by a signal (exit code then is 128 + signal)
  // The most memory it held resident, in KiB, once it has ended; collects it, so that what
  // it started is then no longer killed with it.
  std::optional<long> peakMemoryKiB();
  void kill(int signal = 9);
  std::string output(); // what it wrote to stdout so far
  std::string errors(); // what it wrote to stderr so far

private:
  struct State;
  State *state_;
};

// A process as /proc shows it.
struct ProcessEntry {
  int pid = 0;
  std::string command; // its name, as the kernel keeps it (15 characters at most)
  char state = 0;      // R, S, D, Z (ended, waiting to be collected) and the rest
  int group = 0;       // its process group
  bool running() const { return state != 'Z' && state != 'X'; }
};
// Every process /proc lists; none when it cannot be read.
std::vector<ProcessEntry> Processes();
// The NAME=value settings of a process's environment; none when they cannot be read.
std::vector<std::string> EnvironmentOf(int pid);

// Path of a built program next to the tests (set by CMake as a definition).
std::string BuiltProgram(const std::string &name);

// The whole of a file, or nothing when it cannot be read.
std::string ReadFile(const std::string &path);
// Sleeps for a while: for a check that nothing happens meanwhile, where no state shows it.
void Pause(std::chrono::milliseconds time);

// Polls until the condition holds or the time is up; true when it held.
template <typename F>
bool WaitUntil(F condition, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (condition())
      return true;
    if (std::chrono::steady_clock::now() > end)
      return false;
    struct timespec pause = {0, 2000000};
    nanosleep(&pause, nullptr);
  }
}

// The client windows (not window-manager frames) whose WM_CLASS class and
// name (_NET_WM_NAME or WM_NAME) match exactly; an empty string matches anything.
std::vector<Window> FindWindows(Display *display, const std::string &wmClass,
                                const std::string &wmName = "");
// Waits for exactly one such window and returns it, or 0.
Window WaitForWindow(Display *display, const std::string &wmClass, const std::string &wmName = "",
                     std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));
// Mapped with all its ancestors (Xlib's IsViewable macro takes the plain name).
bool IsWindowViewable(Display *display, Window window);
std::string WindowName(Display *display, Window window); // _NET_WM_NAME or WM_NAME
// The bytes of an 8-bit property as stored (WM_CLASS keeps its NULs); "" if unset.
std::string PropertyText(Display *display, Window window, const char *property);
std::vector<long> PropertyCardinals(Display *display, Window window,
                                    const char *property); // CARDINAL / ATOM
std::vector<std::string> PropertyAtomNames(Display *display, Window window, const char *property);

// The window's geometry in root coordinates (ignoring any frame around it).
Rect RootGeometry(Display *display, Window window);
// The window's children in stacking order, bottom first.
std::vector<Window> Children(Display *display, Window window);
// Override-redirect windows mapped on the screen (menus, tooltips).
std::vector<Window> MappedOverrideRedirect(Display *display);

// Sends a client message about a window to the root, as pagers and tools ask a window
// manager for something (_NET_CLOSE_WINDOW, WM_CHANGE_STATE, _NET_ACTIVE_WINDOW...).
void SendToRoot(Display *display, Window window, const char *type, long l0, long l1 = 0,
                long l2 = 0, long l3 = 0, long l4 = 0);

// The close request a window manager delivers to a window itself (WM_PROTOCOLS with
// WM_DELETE_WINDOW), as when there is no window manager to ask; it is flushed, not waited for.
void SendDeleteWindow(Display *display, Window window);

// Real input through the XTEST extension, synchronised with the server.
void MovePointer(Display *display, int rootX, int rootY);
void Click(Display *display, int rootX, int rootY, unsigned button = 1);
void PressButton(Display *display, unsigned button);
void ReleaseButton(Display *display, unsigned button);
// Keys by keysym name, "+" joins modifiers held around the last: "alt+F4".
// "alt", "ctrl", "shift" and "super" mean the left keys; a keysym on the
// shifted level ("E", "exclam") gets Shift held for it. Unknown names throw.
void Key(Display *display, const std::string &combination);

// A view (a toplevel window) in sway's tree, as swaymsg -t get_tree gives it.
struct View {
  long id = 0;           // sway's container id
  std::string appId;     // xdg_shell's app_id, or an X window's WM_CLASS class
  std::string title;     // its name
  std::string shell;     // "xdg_shell" or "xwayland"
  Rect rect{0, 0, 0, 0}; // the content, without title bar and border, in layout coordinates
  int pid = 0;           // the client's process
  bool focused = false;
  bool visible = false;
  bool floating = false;
};
// Every view of sway's tree, tiled and floating, on all workspaces; throws as swaymsg does.
std::vector<View> Views(VirtualDisplay &display);
// The views of a tree as swaymsg -t get_tree writes it; throws std::runtime_error on what is not
// JSON.
std::vector<View> ViewsOf(const std::string &tree);
// Waits for exactly one view with that app_id and title (empty matches anything) and gives
// it; nullopt when there is none or more than one in the time.
std::optional<View>
WaitForView(VirtualDisplay &display, const std::string &appId, const std::string &title = "",
            std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));

// A window (a toplevel) as KWin's scripting lists it on a kde desktop.
struct KdeWindow {
  std::string id;           // KWin's internal id, "{uuid}"
  std::string caption;      // its title
  std::string appId;        // its resourceClass: xdg_shell's app_id
  int pid = 0;              // the client's process
  Rect frame{0, 0, 0, 0};   // the window's geometry (xdg_surface's), with KWin's frame if any
  Rect surface{0, 0, 0, 0}; // where its toplevel surface's buffer is (bufferGeometry): without
                            // a shadow of the client's own, the client's area
  bool maximized = false;   // both ways
  bool active = false;      // it has the focus
  bool minimized = false;
};
// The normal windows and dialogs KWin manages, in the order it lists them; throws
// std::runtime_error when KWin does not answer, std::logic_error on other desktops.
std::vector<KdeWindow> KdeWindows(VirtualDisplay &display);
// Waits for exactly one window with that app id and caption (empty matches anything) and gives
// it; nullopt when there is none or more than one in the time.
std::optional<KdeWindow>
WaitForKdeWindow(VirtualDisplay &display, const std::string &appId, const std::string &caption = "",
                 std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));
// Asks KWin to maximise the window both ways (setMaximize(true, true)) or to restore it, as its
// title bar's button does; returns at once: wait on KdeWindows for the new state.
void MaximizeKdeWindow(VirtualDisplay &display, const KdeWindow &window, bool maximize);
// Asks KWin to close the window (closeWindow()), as its close button does: the client is sent
// xdg_toplevel's close and decides.
void CloseKdeWindow(VirtualDisplay &display, const KdeWindow &window);

// Real input on a desktop: through XTEST on Xvfb and sway's Xwayland (as the functions above);
// on a native sway the keys go through wtype (the virtual-keyboard protocol) and the pointer
// through sway's own seat commands, in layout coordinates. sway has done with each once it
// returns; the client gets it when it next reads. On GNOME they go through mutter's
// RemoteDesktop session: keys by their evdev codes on a US keyboard (a keysym on the shifted
// level gets Shift held for it), the pointer absolutely in the monitor's pixels, buttons 1, 2,
// 3, 8 and 9 (others throw std::invalid_argument); mutter has taken each once it returns. On
// KDE they go through KWin's fake input (org_kde_kwin_fake_input), the same way as on GNOME
// (KWin's keymap is US too); KWin has handled each once it returns.
// Weston has no way in: std::logic_error.
// Key names as above. A modifier is pressed as a key (Alt_L...) with its state set around
// what it holds, as a keyboard does; "alt" alone presses and releases Alt_L so. (wtype's own
// "-M alt -m alt" only sets the state and sends no key.) A capital letter gets Shift held for
// it; other keysyms are sent as they are, "exclam" without Shift, in wtype's keymap. Unknown
// names throw std::invalid_argument.
void Key(VirtualDisplay &display, const std::string &combination);
void MovePointer(VirtualDisplay &display, int x, int y);
void PressButton(VirtualDisplay &display, unsigned button);
void ReleaseButton(VirtualDisplay &display, unsigned button);
void Click(VirtualDisplay &display, int x, int y, unsigned button = 1);
// Input on a native sway through the seat's own virtual keyboard and pointer, which stay
// plugged in: sent at once, with no process and no round trip, for timing what a client does
// with it; sway takes it when it next reads. Keys are evdev codes (KEY_F10...), buttons 1 to 3,
// the pointer's place in the first output's pixels. Throws std::logic_error on other desktops.
void SendKeyNow(VirtualDisplay &display, unsigned code);
void SendClickNow(VirtualDisplay &display, unsigned button = 1);
void MovePointerNow(VirtualDisplay &display, int x, int y);

// RGB pixels read back from the server.
struct Image {
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels; // 0xRRGGBB, row by row
  std::uint32_t at(int x, int y) const { return pixels[y * width + x]; }
};
// The rectangle of the screen (root window coordinates), cut to the screen;
// empty when none of it is on the screen.
Image CaptureScreen(Display *display, const Rect &area);
// What the screen shows of a window: its own area in root coordinates.
Image CaptureWindow(Display *display, Window window);
bool SavePng(const Image &image, const std::string &path);
Image LoadPng(const std::string &path); // empty when it cannot be read
// Where the screen shows a filled box of this colour at least minWidth by minHeight: the box of
// the rows and columns of a capture of the whole screen with at least that many pixels of it,
// once every pixel inside is of the colour and two captures in a row agree; nullopt when none
// shows in the time. Finds a window on a desktop that lists none (mutter) by its colours. Two
// captures may be of one frame (mutter's newest may not have changed), so a window that is still
// settling can be caught at a passing size: wait for the size it should have when it is known.
std::optional<Rect>
WaitForColourBox(VirtualDisplay &display, std::uint32_t colour, int minWidth, int minHeight,
                 std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));
// How many pixels of the image have this colour.
int CountPixels(const Image &image, std::uint32_t colour);
// The box from the first to the last row with at least perRow pixels of this colour, and from
// the first to the last column with at least perColumn of them; 0 by 0 when there are none.
// Scattered pixels of the colour (in text, in a picture) are left out of it.
Rect DenseBox(const Image &image, std::uint32_t colour, int perRow, int perColumn);
// The box around the pixels of this colour, in the image's pixels; 0 by 0 when there are none.
Rect ColourBox(const Image &image, std::uint32_t colour);
// The width and height of the box around the pixels of this colour; 0 by 0 when there are none.
std::pair<int, int> ColourExtent(const Image &image, std::uint32_t colour);

} // namespace support
