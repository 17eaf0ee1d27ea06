// The monitors of the screen and the primary one's work area, where Windows places and sizes
// a window made at CW_USEDEFAULT: RandR's monitors, else Xinerama's screens, else the whole
// X screen; less what the window manager's panels take (_NET_WORKAREA).
#include "x11/x11.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xinerama.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>

namespace winapi::x11 {

// One monitor: where it is on the X screen, and whether the desktop calls it primary.
struct Monitor {
  RECT area;
  bool primary;
};

// The monitors RandR 1.5 lists; none before that version.
static std::vector<Monitor> RandrMonitors(X11State &state) {
  std::vector<Monitor> monitors;
  int eventBase, errorBase, major = 0, minor = 0;
  if (!XRRQueryExtension(state.display, &eventBase, &errorBase) ||
      !XRRQueryVersion(state.display, &major, &minor) || major * 100 + minor < 105)
    return monitors;
  int count = 0;
  XRRMonitorInfo *info = XRRGetMonitors(state.display, state.root, True, &count);
  for (int i = 0; i < count; ++i)
    monitors.push_back(
        {{info[i].x, info[i].y, info[i].x + info[i].width, info[i].y + info[i].height},
         info[i].primary != 0});
  if (info)
    XRRFreeMonitors(info);
  return monitors;
}

// The screens Xinerama joins into one; none when it is not active.
static std::vector<Monitor> XineramaMonitors(X11State &state) {
  std::vector<Monitor> monitors;
  int eventBase, errorBase;
  if (!XineramaQueryExtension(state.display, &eventBase, &errorBase) ||
      !XineramaIsActive(state.display))
    return monitors;
  int count = 0;
  XineramaScreenInfo *screens = XineramaQueryScreens(state.display, &count);
  for (int i = 0; i < count; ++i)
    monitors.push_back({{screens[i].x_org, screens[i].y_org, screens[i].x_org + screens[i].width,
                         screens[i].y_org + screens[i].height},
                        false});
  if (screens)
    XFree(screens);
  return monitors;
}

// The primary monitor: the one the desktop calls so, else the one at the origin, else the
// first; the whole screen when none is listed.
static RECT PrimaryMonitor(X11State &state) {
  std::vector<Monitor> monitors = RandrMonitors(state);
  if (monitors.empty())
    monitors = XineramaMonitors(state);
  auto primary = std::find_if(monitors.begin(), monitors.end(),
                              [](const Monitor &monitor) { return monitor.primary; });
  if (primary == monitors.end())
    primary = std::find_if(monitors.begin(), monitors.end(), [](const Monitor &monitor) {
      return monitor.area.left == 0 && monitor.area.top == 0;
    });
  if (primary == monitors.end())
    primary = monitors.begin();
  if (primary == monitors.end())
    return {0, 0, state.screenWidth, state.screenHeight};
  return primary->area;
}

// What the window manager leaves of the screen for windows on the current desktop, if it
// says; which desktop is current is asked only when it gives more than one area.
static std::optional<RECT> ManagerWorkArea() {
  X11State &state = State();
  std::vector<long> areas =
      ReadProperty(state.root, state.atoms._NET_WORKAREA, XA_CARDINAL, 4 * 64);
  std::vector<long> current;
  if (areas.size() > 4)
    current = ReadProperty(state.root, state.atoms._NET_CURRENT_DESKTOP, XA_CARDINAL, 1);
  std::size_t desktop = current.empty() ? 0 : static_cast<std::size_t>(current[0]);
  if (4 * desktop + 4 > areas.size())
    desktop = 0;
  if (areas.size() < 4)
    return std::nullopt;
  const long *area = &areas[4 * desktop];
  return RECT{static_cast<LONG>(area[0]), static_cast<LONG>(area[1]),
              static_cast<LONG>(area[0] + area[2]), static_cast<LONG>(area[1] + area[3])};
}

RECT X11Backend::WorkArea() {
  RECT monitor = PrimaryMonitor(state);
  std::optional<RECT> managed = ManagerWorkArea();
  if (!managed)
    return monitor;
  // One area for the whole screen, however many monitors it has: its part on this monitor.
  RECT clipped{std::max(monitor.left, managed->left), std::max(monitor.top, managed->top),
               std::min(monitor.right, managed->right), std::min(monitor.bottom, managed->bottom)};
  return clipped.left < clipped.right && clipped.top < clipped.bottom ? clipped : monitor;
}

} // namespace winapi::x11
