// The surfaces of the layer's windows: the role's surface, spanning the window, with the menu
// bar strip and the client area as subsurfaces; the xdg-shell toplevel or pop-up while a window
// shows, and what the compositor configures and closes; minimising, maximising, places and the
// focus.
#include "wayland/wayland.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace winapi::wayland {

WaylandWindow &Of(HWND window) {
  return static_cast<WaylandWindow &>(*NativeOf(window));
}

HWND WindowOf(wl_surface *surface) {
  auto &bySurface = State().windowsBySurface;
  auto found = surface ? bySurface.find(surface) : bySurface.end();
  return found == bySurface.end() ? nullptr : found->second;
}

bool IsClientSurface(HWND window, wl_surface *surface) {
  return Of(window).client.surface == surface;
}

// The compositor's size for a size in the layer's pixels, which covers them all.
static int Logical(int pixels) {
  return (pixels + State().scale - 1) / State().scale;
}

// The compositor's place for a place in the layer's pixels.
static int LogicalPlace(int pixels) {
  return pixels / State().scale;
}

// A side of an outline in the compositor's coordinates, for one in the layer's pixels.
static int Outline(int pixels) {
  return std::max(1, Logical(pixels));
}

// The window's outline in the compositor's coordinates: the menu bar strip and the client
// area below it.
static int OutlineWidth(HWND window) {
  return Outline(ClientSize(window).cx);
}
static int OutlineHeight(HWND window) {
  return Outline(ClientSize(window).cy + MenuBarHeight(window));
}

// Rounds the client area up to whole pixels of the compositor's, as a buffer at a scale has.
static void WholeLogicalPixels(HWND window) {
  SIZE size = ClientSize(window);
  ReportRoundedSize(window, Logical(size.cx) * State().scale, Logical(size.cy) * State().scale);
}

// The outline as libdecor's frame is told it, with the configure it answers, if any.
static void CommitDecoratedOutline(HWND window, libdecor_configuration *configuration) {
  libdecor_state *size = libdecor_state_new(OutlineWidth(window), OutlineHeight(window));
  libdecor_frame_commit(Of(window).decorated, size, configuration);
  libdecor_state_free(size);
}

static void SetGeometry(HWND window) {
  WaylandWindow &native = Of(window);
  if (native.decorated) {
    CommitDecoratedOutline(window, nullptr);
  } else if (native.xdgSurface) {
    xdg_surface_set_window_geometry(native.xdgSurface, 0, 0, OutlineWidth(window),
                                    OutlineHeight(window));
  }
  native.outlineChanged = true;
}

// Sets the subsurfaces to show what they commit at once, or only with the frame's next commit.
static void SetSubsurfacesSynchronized(WaylandWindow &native, bool synchronized) {
  for (DrawnSurface *drawn : {&native.bar, &native.client})
    if (drawn->subsurface && synchronized)
      wl_subsurface_set_sync(drawn->subsurface);
    else if (drawn->subsurface)
      wl_subsurface_set_desync(drawn->subsurface);
}

// Commits the frame spanning the window's outline. The commit that maps the window brings
// what its subsurfaces committed meanwhile with it, in the same frame of the compositor's;
// from then on they show what they commit as it comes.
static void CommitFrame(HWND window) {
  AttachExtent(window, OutlineWidth(window), OutlineHeight(window));
  wl_surface_commit(Of(window).frame);
  if (!Of(window).mapped)
    SetSubsurfacesSynchronized(Of(window), false);
  Of(window).mapped = true;
}

void CommitOutline(HWND window) {
  WaylandWindow &native = Of(window);
  if (!native.outlineChanged || !native.configured)
    return;
  SetGeometry(window);
  native.outlineChanged = false;
  CommitFrame(window);
}

void CommitShown(HWND window) {
  ReleasePopups(window);
  if (!Of(window).leaving)
    CommitOutline(window);
}

// A subsurface of the frame at a place in the layer's pixels, shown with the frame's commit
// until the window maps.
static void MakeSubsurface(HWND window, DrawnSurface &drawn, int y) {
  WaylandState &state = State();
  WaylandWindow &native = Of(window);
  drawn.surface = wl_compositor_create_surface(state.compositor);
  wl_surface_set_buffer_scale(drawn.surface, state.scale);
  drawn.subsurface =
      wl_subcompositor_get_subsurface(state.subcompositor, drawn.surface, native.frame);
  wl_subsurface_set_position(drawn.subsurface, 0, LogicalPlace(y));
  state.windowsBySurface[drawn.surface] = window;
}

// Tells the compositor that a surface covers all it shows: a window is opaque, and nothing
// below it need be drawn.
static void SetOpaque(wl_surface *surface, int width, int height) {
  wl_region *region = wl_compositor_create_region(State().compositor);
  wl_region_add(region, 0, 0, Logical(width), Logical(height));
  wl_surface_set_opaque_region(surface, region);
  wl_region_destroy(region);
}

void WaylandBackend::CreateNative(HWND window, POINT clientOrigin, bool) {
  Dpi(); // fixes the scale
  NativeOf(window) = std::make_unique<WaylandWindow>();
  WaylandWindow &native = Of(window);
  native.origin = clientOrigin;
  WholeLogicalPixels(window);
  native.frame = wl_compositor_create_surface(state.compositor);
  if (state.viewporter)
    native.viewport = wp_viewporter_get_viewport(state.viewporter, native.frame);
  else
    wl_surface_set_buffer_scale(native.frame, state.scale);
  state.windowsBySurface[native.frame] = window;
  WatchOutputs(window);
  SIZE size = ClientSize(window);
  if (MenuBarHeight(window)) {
    MakeSubsurface(window, native.bar, 0);
    SizeDrawnSurface(native.bar, size.cx, MenuBarHeight(window));
  }
  MakeSubsurface(window, native.client, MenuBarHeight(window));
  SizeDrawnSurface(native.client, size.cx, size.cy);
  if (native.bar.surface)
    SetOpaque(native.bar.surface, size.cx, MenuBarHeight(window));
  SetOpaque(native.client.surface, size.cx, size.cy);
  // Other programs reach the window through the layer's channel: Wayland shows them none.
  OfferOnChannel(window);
}

// Takes the roles off the frame, which unmaps it and its subsurfaces.
static void TakeRoles(WaylandWindow &native) {
  if (native.decoration)
    zxdg_toplevel_decoration_v1_destroy(native.decoration);
  if (native.popup)
    xdg_popup_destroy(native.popup);
  if (native.toplevel && !native.decorated)
    xdg_toplevel_destroy(native.toplevel);
  if (native.decorated)
    libdecor_frame_unref(native.decorated); // with the xdg-shell objects it made
  else if (native.xdgSurface)
    xdg_surface_destroy(native.xdgSurface);
  native.decorated = nullptr;
  native.decoration = nullptr;
  native.popup = nullptr;
  native.toplevel = nullptr;
  native.xdgSurface = nullptr;
  native.configured = false;
  native.mapped = false;
  native.leaving = false;
  wl_surface_attach(native.frame, nullptr, 0, 0);
  wl_surface_commit(native.frame);
  SetSubsurfacesSynchronized(native, true);
}

// Destroys the surfaces of a window, its roles first.
static void FreeSurfaces(WaylandWindow &native) {
  TakeRoles(native);
  for (DrawnSurface *drawn : {&native.bar, &native.client})
    FreeDrawnSurface(*drawn);
  if (native.viewport)
    wp_viewport_destroy(native.viewport);
  wl_surface_destroy(native.frame);
  FreeExtent(native);
}

void ReleasePopups(HWND owner) {
  for (HWND window : Windows())
    if (NativeOf(window) && Of(window).leaving && (!owner || OwnerOf(window) == owner))
      TakeRoles(Of(window));
  auto &leaving = State().leavingPopups;
  for (auto popup = leaving.begin(); popup != leaving.end();) {
    if (owner && popup->owner != owner) {
      ++popup;
      continue;
    }
    FreeSurfaces(static_cast<WaylandWindow &>(*popup->native));
    popup = leaving.erase(popup);
  }
}

// Whether a pop-up on the output that is hidden or destroyed leaves it only with its owner's
// next commit: the menu that closes and the change its command makes then come in one frame
// of the compositor's.
static bool LeavesWithOwner(HWND window) {
  HWND owner = OwnerOf(window);
  return Of(window).popup && Of(window).mapped && owner && NativeOf(owner);
}

// A pop-up leaving with its owner's next commit keeps its surfaces until then, its role's
// events finding no window meanwhile.
void WaylandBackend::DestroyNative(HWND window) {
  WaylandWindow &native = Of(window);
  ForgetInputWindow(window);
  FreeEglWindow(window);
  for (DrawnSurface *drawn : {&native.bar, &native.client})
    state.windowsBySurface.erase(drawn->surface);
  state.windowsBySurface.erase(native.frame);
  HWND owner = OwnerOf(window);
  if (LeavesWithOwner(window)) {
    xdg_popup_set_user_data(native.popup, nullptr);
    xdg_surface_set_user_data(native.xdgSurface, nullptr);
    wl_surface_set_user_data(native.frame, nullptr);
    state.leavingPopups.push_back({owner, std::move(NativeOf(window))});
    return;
  }
  ReleasePopups(window);
  FreeSurfaces(native);
  FlushRequests();
  NativeOf(window).reset();
}

// The compositor's sizing of a toplevel, kept until its xdg_surface's configure applies it.
static void OnToplevelConfigure(void *data, xdg_toplevel *, std::int32_t width, std::int32_t height,
                                wl_array *states) {
  WaylandWindow &native = Of(static_cast<HWND>(data));
  native.configuredWidth = width;
  native.configuredHeight = height;
  native.configuredMaximized = false;
  native.configuredActivated = false;
  auto *state = static_cast<std::uint32_t *>(states->data);
  for (std::size_t i = 0; i < states->size / sizeof *state; ++i) {
    native.configuredMaximized |= state[i] == XDG_TOPLEVEL_STATE_MAXIMIZED;
    native.configuredActivated |= state[i] == XDG_TOPLEVEL_STATE_ACTIVATED;
  }
}

// The compositor's close button, or its own way of closing a window: the system command.
static void OnToplevelClose(void *data, xdg_toplevel *) {
  ReportCloseRequest(static_cast<HWND>(data));
}
static const xdg_toplevel_listener kToplevelListener = {OnToplevelConfigure, OnToplevelClose,
                                                        nullptr, nullptr};

// A configure while the window shows: a new size resizes the client area, a new maximised
// state is told, and a window the layer minimised comes back, in the size and state given.
static void ApplyConfigure(HWND window, int width, int height) {
  WaylandWindow &native = Of(window);
  Shape shape = !native.toplevel             ? Shape::kAsBefore
                : native.configuredMaximized ? Shape::kMaximized
                                             : Shape::kNormal;
  ReportConfigured(window, width, height, shape);
  ReportRestored(window);
}

// Takes what a configure gave: the size (none: the window's own), silently the first time,
// and whether the window is maximised and active.
static void TakeConfigure(HWND window) {
  WaylandWindow &native = Of(window);
  int width = ClientSize(window).cx, height = ClientSize(window).cy;
  if (native.configuredWidth > 0 && native.configuredHeight > 0) {
    width = native.configuredWidth * State().scale;
    height = native.configuredHeight * State().scale - MenuBarHeight(window);
  }
  native.configuredWidth = native.configuredHeight = 0;
  bool first = !native.configured;
  native.configured = true;
  if (first)
    ReportFirstSize(window, width, height);
  else
    ApplyConfigure(window, width, height);
  // An active toplevel holds the focus, as on Windows the active window does.
  if (IsLiveWindow(window) && native.toplevel && native.configuredActivated != HoldsFocus(window))
    ReportFocus(window, native.configuredActivated);
}

// Acknowledges a configure of the compositor's and takes it, then commits the frame so that
// the window maps, or keeps its new outline. A window whose client area OpenGL draws maps
// with its first frame instead, so that it comes on the output whole, bar and picture, in one
// of the compositor's frames.
static void OnSurfaceConfigure(void *data, xdg_surface *surface, std::uint32_t serial) {
  HWND window = static_cast<HWND>(data);
  if (!window || Of(window).leaving)
    return; // a pop-up leaving the output
  xdg_surface_ack_configure(surface, serial);
  TakeConfigure(window);
  if (!IsLiveWindow(window) || Of(window).xdgSurface != surface)
    return;
  SetGeometry(window);
  if (Of(window).mapped || !Of(window).eglWindow)
    CommitFrame(window);
}
static const xdg_surface_listener kSurfaceListener = {OnSurfaceConfigure};

// Where the compositor put a pop-up: the layer keeps the place it asked for, to which its
// input is reported.
static void OnPopupConfigure(void *, xdg_popup *, std::int32_t, std::int32_t, std::int32_t,
                             std::int32_t) {}

// The compositor closed the pop-up (a click elsewhere): the menu it belongs to ends.
static void OnPopupDone(void *data, xdg_popup *) {
  HWND window = static_cast<HWND>(data);
  if (window && !Of(window).leaving && OwnerOf(window))
    ReportMenuEnds(OwnerOf(window));
}
static const xdg_popup_listener kPopupListener = {OnPopupConfigure, OnPopupDone, nullptr};

// A configure of libdecor's frame: the size it gives, if any, and the states, applied as the
// compositor's own configures are, then committed with the frame's new outline (a window
// OpenGL draws mapping with its first frame, as with the compositor's).
static void OnFrameConfigure(libdecor_frame *frame, libdecor_configuration *configuration,
                             void *data) {
  HWND window = static_cast<HWND>(data);
  WaylandWindow &native = Of(window);
  int width = 0, height = 0;
  if (!libdecor_configuration_get_content_size(configuration, frame, &width, &height))
    width = height = 0;
  // Its xdg-shell objects, which it makes once its plugin is ready.
  native.xdgSurface = libdecor_frame_get_xdg_surface(frame);
  native.toplevel = libdecor_frame_get_xdg_toplevel(frame);
  libdecor_window_state states = LIBDECOR_WINDOW_STATE_NONE;
  libdecor_configuration_get_window_state(configuration, &states);
  native.configuredWidth = width;
  native.configuredHeight = height;
  native.configuredMaximized = states & LIBDECOR_WINDOW_STATE_MAXIMIZED;
  native.configuredActivated = states & LIBDECOR_WINDOW_STATE_ACTIVE;
  TakeConfigure(window);
  if (!IsLiveWindow(window) || Of(window).decorated != frame)
    return;
  CommitDecoratedOutline(window, configuration);
  native.outlineChanged = true;
  if (native.mapped || !native.eglWindow)
    CommitFrame(window);
}

static void OnFrameClose(libdecor_frame *, void *data) {
  ReportCloseRequest(static_cast<HWND>(data));
}

// libdecor changed its decorations: the frame is committed for them to show.
static void OnFrameCommit(libdecor_frame *, void *data) {
  wl_surface_commit(Of(static_cast<HWND>(data)).frame);
}

static void OnFrameDismissPopup(libdecor_frame *, const char *, void *) {}

// libdecor's tables: what the backend takes of them, the rest left empty.
static libdecor_frame_interface kFrameInterface = [] {
  libdecor_frame_interface table{};
  table.configure = OnFrameConfigure;
  table.close = OnFrameClose;
  table.commit = OnFrameCommit;
  table.dismiss_popup = OnFrameDismissPopup;
  return table;
}();

// libdecor's errors end nothing: the window goes on without what failed.
static void OnDecorError(libdecor *, libdecor_error, const char *message) {
  std::fprintf(stderr, "%s: libdecor: %s\n", ProgramName().c_str(), message);
}
static libdecor_interface kDecorInterface = [] {
  libdecor_interface table{};
  table.error = OnDecorError;
  return table;
}();

bool OpenDecorations() {
  WaylandState &state = State();
  if (state.decorations)
    return true;
  if (!LoadLibrary(kDecor))
    return false;
  state.decor = libdecor_new(state.display, &kDecorInterface);
  return true;
}

// Makes the frame a toplevel in libdecor's frame, which draws the title bar and its buttons
// and the edges to resize it by, as the compositor would.
static void MakeDecoratedToplevel(HWND window) {
  WaylandState &state = State();
  WaylandWindow &native = Of(window);
  native.decorated = libdecor_decorate(state.decor, native.frame, &kFrameInterface, window);
  HWND owner = OwnerOf(window);
  libdecor_frame_set_title(native.decorated, CaptionOf(window).c_str());
  libdecor_frame_set_app_id(native.decorated, AppIdOf(window).c_str());
  if (owner && Of(owner).decorated)
    libdecor_frame_set_parent(native.decorated, Of(owner).decorated);
  if (std::optional<SIZE> fixed = FixedOutline(window)) {
    libdecor_frame_unset_capabilities(native.decorated, LIBDECOR_ACTION_RESIZE);
    libdecor_frame_set_min_content_size(native.decorated, Outline(fixed->cx), Outline(fixed->cy));
    libdecor_frame_set_max_content_size(native.decorated, Outline(fixed->cx), Outline(fixed->cy));
  }
  if (!(StyleOf(window) & WS_MINIMIZEBOX))
    libdecor_frame_unset_capabilities(native.decorated, LIBDECOR_ACTION_MINIMIZE);
  if (IsMaximized(window))
    libdecor_frame_set_maximized(native.decorated);
  libdecor_frame_map(native.decorated);
  native.xdgSurface = libdecor_frame_get_xdg_surface(native.decorated);
  native.toplevel = libdecor_frame_get_xdg_toplevel(native.decorated);
}

} // namespace winapi::wayland

// libdecor's frame minimises its window from its minimise button without a word to the program:
// its interface has no call back for it, and Wayland does not tell it either. The plugins that
// draw the frame reach this definition of the call before libdecor's own (the program exports
// it), so the layer hears of it and the window is minimised as on Windows, through
// WM_SYSCOMMAND; libdecor's own definition, looked up in the library, still does the minimising.
extern "C" void libdecor_frame_set_minimized(libdecor_frame *frame) {
  using namespace winapi;
  if (wayland::libraries.libdecor_frame_set_minimized)
    wayland::libraries.libdecor_frame_set_minimized(frame);
  if (!wayland::InUse() || wayland::State().minimizingFromLayer)
    return;
  for (HWND window : Windows())
    if (NativeOf(window) && wayland::Of(window).decorated == frame)
      ReportMinimizeClicked(window);
}

namespace winapi::wayland {

// Makes the frame a toplevel with the window's caption, class, owner and frame.
static void MakeToplevel(HWND window) {
  WaylandState &state = State();
  WaylandWindow &native = Of(window);
  if (state.decor) {
    MakeDecoratedToplevel(window);
    return;
  }
  native.xdgSurface = xdg_wm_base_get_xdg_surface(state.wmBase, native.frame);
  xdg_surface_add_listener(native.xdgSurface, &kSurfaceListener, window);
  native.toplevel = xdg_surface_get_toplevel(native.xdgSurface);
  xdg_toplevel_add_listener(native.toplevel, &kToplevelListener, window);
  xdg_toplevel_set_title(native.toplevel, CaptionOf(window).c_str());
  xdg_toplevel_set_app_id(native.toplevel, AppIdOf(window).c_str());
  if (OwnerOf(window) && Of(OwnerOf(window)).toplevel)
    xdg_toplevel_set_parent(native.toplevel, Of(OwnerOf(window)).toplevel);
  if (std::optional<SIZE> fixed = FixedOutline(window)) {
    xdg_toplevel_set_min_size(native.toplevel, Outline(fixed->cx), Outline(fixed->cy));
    xdg_toplevel_set_max_size(native.toplevel, Outline(fixed->cx), Outline(fixed->cy));
  }
  if (IsMaximized(window))
    xdg_toplevel_set_maximized(native.toplevel);
  if (state.decorations) {
    native.decoration =
        zxdg_decoration_manager_v1_get_toplevel_decoration(state.decorations, native.toplevel);
    zxdg_toplevel_decoration_v1_set_mode(native.decoration,
                                         ZXDG_TOPLEVEL_DECORATION_V1_MODE_SERVER_SIDE);
  }
}

// Makes the frame a pop-up of its owner's at its place beside the owner, holding the pointer
// and the keyboard as a menu does.
static void MakePopup(HWND window) {
  WaylandState &state = State();
  WaylandWindow &native = Of(window);
  WaylandWindow &owner = Of(OwnerOf(window));
  xdg_positioner *positioner = xdg_wm_base_create_positioner(state.wmBase);
  xdg_positioner_set_size(positioner, OutlineWidth(window), OutlineHeight(window));
  // The anchor is in the owner's window geometry, which libdecor's frame starts at its own
  // title bar.
  int x = LogicalPlace(native.origin.x - owner.origin.x);
  int y = LogicalPlace(native.origin.y - owner.origin.y);
  if (owner.decorated)
    libdecor_frame_translate_coordinate(owner.decorated, x, y, &x, &y);
  xdg_positioner_set_anchor_rect(positioner, x, y, 1, 1);
  xdg_positioner_set_anchor(positioner, XDG_POSITIONER_ANCHOR_TOP_LEFT);
  xdg_positioner_set_gravity(positioner, XDG_POSITIONER_GRAVITY_BOTTOM_RIGHT);
  xdg_positioner_set_constraint_adjustment(positioner,
                                           XDG_POSITIONER_CONSTRAINT_ADJUSTMENT_SLIDE_X |
                                               XDG_POSITIONER_CONSTRAINT_ADJUSTMENT_SLIDE_Y);
  native.popup = xdg_surface_get_popup(native.xdgSurface, owner.xdgSurface, positioner);
  xdg_positioner_destroy(positioner);
  xdg_popup_add_listener(native.popup, &kPopupListener, window);
  if (state.seat && state.inputSerial)
    xdg_popup_grab(native.popup, state.seat, state.inputSerial);
}

// Gives the events of a window's role to a queue (null: the connection's own).
static void MoveRoleTo(HWND window, wl_event_queue *queue) {
  WaylandWindow &native = Of(window);
  for (void *role : {static_cast<void *>(native.xdgSurface), static_cast<void *>(native.toplevel),
                     static_cast<void *>(native.popup)})
    if (role)
      wl_proxy_set_queue(static_cast<wl_proxy *>(role), queue);
}

// Waits, for at most a while, for the first configure of a window being shown, taking only
// the events of its role meanwhile: everything else stays queued, in order, for the loop.
static void AwaitFirstConfigure(HWND window) {
  WaylandState &state = State();
  wl_event_queue *own = wl_display_create_queue(state.display);
  bool moved = false;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  auto shown = [&] { return Of(window).xdgSurface || Of(window).decorated; };
  while (IsLiveWindow(window) && shown() && !Of(window).configured) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      break;
    if (!moved && Of(window).xdgSurface) {
      MoveRoleTo(window, own);
      moved = true;
    }
    // A libdecor whose plugin is not ready yet makes the role's objects only as it gets ready.
    if (moved)
      DispatchQueue(own, static_cast<int>(left.count()));
    else
      DispatchEvents(static_cast<int>(left.count()));
  }
  if (moved && IsLiveWindow(window))
    MoveRoleTo(window, nullptr);
  DispatchQueue(own, 0); // what came for the role after its first configure
  wl_event_queue_destroy(own);
}

// Gives the frame its role and waits, for at most a while, for the compositor's first
// configure; true when it gave the window another client size.
bool WaylandBackend::Show(HWND window, bool) {
  WaylandWindow &native = Of(window);
  if (native.leaving)
    TakeRoles(native); // shown again: it takes a role anew
  if (native.xdgSurface || native.decorated) {
    ReportOnScreen(window, true); // shown already: a minimised window stays mapped
    return false;
  }
  HWND owner = OwnerOf(window);
  bool popup = Unmanaged(StyleOf(window)) && owner && Of(owner).xdgSurface;
  if (popup) {
    ReleasePopups(nullptr); // a pop-up that grabs must be the topmost
    native.xdgSurface = xdg_wm_base_get_xdg_surface(state.wmBase, native.frame);
    xdg_surface_add_listener(native.xdgSurface, &kSurfaceListener, window);
    MakePopup(window);
  } else {
    MakeToplevel(window);
  }
  if (!native.decorated) {
    SetGeometry(window);
    wl_surface_commit(native.frame);
  }
  SIZE before = ClientSize(window);
  AwaitFirstConfigure(window);
  if (!IsLiveWindow(window))
    return false;
  ReportOnScreen(window, true);
  ReportBarExposed(window);
  SIZE after = ClientSize(window);
  return before.cx != after.cx || before.cy != after.cy;
}

void WaylandBackend::Hide(HWND window) {
  ReleasePopups(window);
  if (LeavesWithOwner(window))
    Of(window).leaving = true;
  else
    TakeRoles(Of(window));
  ReportOnScreen(window, false);
  FlushRequests();
}

// Asks the compositor to minimise the window, showing it first when it is not yet. It does
// not say whether it did: the layer takes the window as minimised until it hears of it again.
void WaylandBackend::Minimize(HWND window) {
  WaylandWindow &native = Of(window);
  ReportMapAsked(window, true);
  if (!native.xdgSurface && !native.decorated)
    Show(window, false);
  ReportOnScreen(window, false); // as far as the layer knows: nothing is painted until it is back
  if (IsLiveWindow(window) && Of(window).decorated) {
    state.minimizingFromLayer = true;
    libdecor_frame_set_minimized(Of(window).decorated);
    state.minimizingFromLayer = false;
  } else if (IsLiveWindow(window) && Of(window).toplevel)
    xdg_toplevel_set_minimized(Of(window).toplevel);
  FlushRequests();
}

// Maximising is the compositor's; a window not yet shown asks for it when it is.
void WaylandBackend::Maximize(HWND window, bool maximized) {
  WaylandWindow &native = Of(window);
  if (native.decorated && maximized)
    libdecor_frame_set_maximized(native.decorated);
  else if (native.decorated)
    libdecor_frame_unset_maximized(native.decorated);
  else if (!native.toplevel)
    return;
  else if (maximized)
    xdg_toplevel_set_maximized(native.toplevel);
  else
    xdg_toplevel_unset_maximized(native.toplevel);
}

void WaylandBackend::ResizeClientArea(HWND window) {
  WaylandWindow &native = Of(window);
  WholeLogicalPixels(window);
  SIZE size = ClientSize(window);
  if (native.bar.surface) {
    SizeDrawnSurface(native.bar, size.cx, MenuBarHeight(window));
    SetOpaque(native.bar.surface, size.cx, MenuBarHeight(window));
  }
  if (native.eglWindow)
    ResizeEglWindow(window);
  else
    SizeDrawnSurface(native.client, size.cx, size.cy);
  SetOpaque(native.client.surface, size.cx, size.cy);
  SetGeometry(window);
}

POINT WaylandBackend::ScreenOrigin(HWND window) {
  return Of(window).origin;
}

// A client cannot take the focus on Wayland; the compositor gives it to windows it shows.
void WaylandBackend::Activate(HWND) {}

HWND WaylandBackend::FocusedWindow() {
  for (HWND window : Windows())
    if (HoldsFocus(window))
      return window;
  return nullptr;
}

void WaylandBackend::ReturnFocus(HWND) {
  FlushRequests();
}

// The compositor places toplevels; the layer keeps the window in the middle of the other on
// its own screen, so that its pop-ups and input are placed as they would be there.
void WaylandBackend::Centre(HWND window, HWND over) {
  RECT area = WorkArea();
  if (IsLiveWindow(over) && NativeOf(over)) {
    POINT origin = Of(over).origin;
    SIZE size = ClientSize(over);
    area = {origin.x, origin.y, origin.x + size.cx, origin.y + size.cy + MenuBarHeight(over)};
  }
  int width = ClientSize(window).cx, height = ClientSize(window).cy + MenuBarHeight(window);
  Of(window).origin = {area.left + (area.right - area.left - width) / 2,
                       area.top + (area.bottom - area.top - height) / 2};
}

// The menu's pop-ups take the grab as they show; the compositor gives the keyboard and the
// pointer to the window the user works in.
bool WaylandBackend::GrabInput(HWND) {
  return true;
}

void WaylandBackend::ReleaseInput() {}

// The compositor keeps every surface's pixels: what a pop-up covers is not lost.
void WaylandBackend::DiscardSavedUnder(HWND) {}

} // namespace winapi::wayland
