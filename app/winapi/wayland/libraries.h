// The Wayland backend's libraries, loaded with dlopen: libwayland's client and EGL window
// libraries and GLVND's EGL once the backend is chosen; libwayland's cursor library, xkbcommon
// and libdecor once a part of the backend first needs them.
// The program links none of them; including this header makes the backend's calls, written as
// the libraries name them, go through tables of the functions looked up in them. The inline
// requests of the protocols' headers call libwayland-client's marshalling through the first
// table, which is why it comes before those headers. The interfaces of the core protocol
// that the requests and the other protocols' code refer to are the program's own, made by
// wayland-scanner from the protocol's description as the library's are; libwayland tells
// interfaces apart by their names.
#pragma once

#include <wayland-client-core.h>

namespace winapi::wayland {

// The functions of libwayland-client the backend and the protocols' requests call.
#define WINAPI_WAYLAND_CLIENT_FUNCTIONS(F)                                                         \
  F(kClient, wl_display_cancel_read)                                                               \
  F(kClient, wl_display_connect)                                                                   \
  F(kClient, wl_display_create_queue)                                                              \
  F(kClient, wl_display_disconnect)                                                                \
  F(kClient, wl_display_dispatch_pending)                                                          \
  F(kClient, wl_display_dispatch_queue_pending)                                                    \
  F(kClient, wl_display_flush)                                                                     \
  F(kClient, wl_display_get_error)                                                                 \
  F(kClient, wl_display_get_fd)                                                                    \
  F(kClient, wl_display_prepare_read)                                                              \
  F(kClient, wl_display_prepare_read_queue)                                                        \
  F(kClient, wl_display_read_events)                                                               \
  F(kClient, wl_display_roundtrip)                                                                 \
  F(kClient, wl_event_queue_destroy)                                                               \
  F(kClient, wl_proxy_add_listener)                                                                \
  F(kClient, wl_proxy_destroy)                                                                     \
  F(kClient, wl_proxy_get_user_data)                                                               \
  F(kClient, wl_proxy_get_version)                                                                 \
  F(kClient, wl_proxy_marshal_flags)                                                               \
  F(kClient, wl_proxy_set_queue)                                                                   \
  F(kClient, wl_proxy_set_user_data)

// The libraries of the backend, as the functions below name them.
enum Library { kClient, kCursor, kEglWindow, kEgl, kXkbcommon, kDecor };

// libwayland-client's functions, looked up once it is loaded.
struct ClientFunctions {
// Each list entry becomes one member whose type is read off the library header's own declaration,
// so a pointer cannot drift from the signature. The `::` makes the type come from the global
// function, not from the member of the same name being declared. The library argument is not used
// here; the lookup in libraries.cpp uses it.
#define WINAPI_WAYLAND_FUNCTION(library, name) decltype(&::name) name = nullptr;
  // The first entry expands to `decltype(&::wl_display_cancel_read) wl_display_cancel_read =
  // nullptr;`. This must stand before the defines below: after them the names in the list would
  // themselves be replaced and no longer be valid member names. A function added to the list needs
  // its define below too, or its calls stay direct references to a library that is not linked.
  WINAPI_WAYLAND_CLIENT_FUNCTIONS(WINAPI_WAYLAND_FUNCTION)
#undef WINAPI_WAYLAND_FUNCTION
};
// Starts with all members null. Load works on a copy and assigns it back only when each function
// of the library was found, so a failed load leaves this table as it was. A call made before
// LoadLibraries has succeeded goes through a null pointer.
extern ClientFunctions client;

} // namespace winapi::wayland

// The calls of libwayland-client go through its table; not in the file that fills it in,
// where the names stay the library's own.
#ifndef WINAPI_LOADING_LIBRARIES
#define wl_display_cancel_read ::winapi::wayland::client.wl_display_cancel_read
// `wl_display_connect(name)` turns into `::winapi::wayland::client.wl_display_connect(name)`. The
// member after the dot is not replaced again, since a macro is not expanded inside its own
// expansion. The leading `::` lets the same text work in the protocol headers' inline functions,
// which are outside this namespace.
#define wl_display_connect ::winapi::wayland::client.wl_display_connect
#define wl_display_create_queue ::winapi::wayland::client.wl_display_create_queue
// Proxies and event queues made on the connection are to be destroyed before this, as they refer
// to the display it frees.
#define wl_display_disconnect ::winapi::wayland::client.wl_display_disconnect
// Runs the handlers of events already in the default queue and does not read the socket, so it
// does not wait for new ones.
#define wl_display_dispatch_pending ::winapi::wayland::client.wl_display_dispatch_pending
// The same for a single queue: events of other queues stay where they are, which is what
// DispatchQueue promises its callers.
#define wl_display_dispatch_queue_pending                                                          \
  ::winapi::wayland::client.wl_display_dispatch_queue_pending
// Fails with EAGAIN when the socket is full; the rest of the requests stay buffered, and the
// caller has to wait until the descriptor is writable and flush again.
#define wl_display_flush ::winapi::wayland::client.wl_display_flush
// Nonzero once the connection has failed; such an error is final, and the display cannot be used
// again.
#define wl_display_get_error ::winapi::wayland::client.wl_display_get_error
#define wl_display_get_fd ::winapi::wayland::client.wl_display_get_fd
// Announces a read, and has to be followed by either wl_display_read_events or
// wl_display_cancel_read, or other reading threads wait on it. It fails while the default queue
// still holds events: those are dispatched first and the call is tried again.
#define wl_display_prepare_read ::winapi::wayland::client.wl_display_prepare_read
// As above, but it is the given queue that has to be empty, so events waiting in the default queue
// do not make it fail.
#define wl_display_prepare_read_queue ::winapi::wayland::client.wl_display_prepare_read_queue
// Ends the announced read and sorts what came into the queues without running a handler; a
// dispatch call has to follow for the events to take effect.
#define wl_display_read_events ::winapi::wayland::client.wl_display_read_events
// Blocks until the compositor has answered the requests sent so far, and runs the default queue's
// handlers meanwhile, so state they change may differ after the call.
#define wl_display_roundtrip ::winapi::wayland::client.wl_display_roundtrip
#define wl_event_queue_destroy ::winapi::wayland::client.wl_event_queue_destroy
// The generated `wl_..._add_listener` functions end up here, such as the one WatchOutputs calls.
// The listener is kept by address, not copied, so it has to outlive the proxy, as the static
// kFrameListener does. A proxy takes one listener; a second call fails.
#define wl_proxy_add_listener ::winapi::wayland::client.wl_proxy_add_listener
#define wl_proxy_destroy ::winapi::wayland::client.wl_proxy_destroy
// Reads the same slot that wl_proxy_add_listener fills with its data argument.
#define wl_proxy_get_user_data ::winapi::wayland::client.wl_proxy_get_user_data
// The generated request functions ask for this and pass it on with the request.
#define wl_proxy_get_version ::winapi::wayland::client.wl_proxy_get_version
// The generated requests go through here, among them wl_surface_set_buffer_scale as Rescale uses
// it. A libwayland-client without this function counts as incomplete: LoadLibraries then returns
// false.
#define wl_proxy_marshal_flags ::winapi::wayland::client.wl_proxy_marshal_flags
// Objects later created from the proxy inherit its queue, so it is best set before requests that
// make new objects.
#define wl_proxy_set_queue ::winapi::wayland::client.wl_proxy_set_queue
#define wl_proxy_set_user_data ::winapi::wayland::client.wl_proxy_set_user_data
#endif

#include <EGL/egl.h>
#include <libdecor.h>
#include <wayland-client.h>
#include <wayland-cursor.h>
#include <wayland-egl.h>
#include <xkbcommon/xkbcommon.h>

namespace winapi::wayland {

// The functions of the other libraries the backend calls, with the library each is in.
#define WINAPI_WAYLAND_FUNCTIONS(F)                                                                \
  F(kCursor, wl_cursor_image_get_buffer)                                                           \
  F(kCursor, wl_cursor_theme_destroy)                                                              \
  F(kCursor, wl_cursor_theme_get_cursor)                                                           \
  F(kCursor, wl_cursor_theme_load)                                                                 \
  F(kEglWindow, wl_egl_window_create)                                                              \
  F(kEglWindow, wl_egl_window_destroy)                                                             \
  F(kEglWindow, wl_egl_window_resize)                                                              \
  F(kEgl, eglBindAPI)                                                                              \
  F(kEgl, eglChooseConfig)                                                                         \
  F(kEgl, eglCreateContext)                                                                        \
  F(kEgl, eglCreateWindowSurface)                                                                  \
  F(kEgl, eglDestroyContext)                                                                       \
  F(kEgl, eglDestroySurface)                                                                       \
  F(kEgl, eglGetConfigAttrib)                                                                      \
  F(kEgl, eglGetCurrentContext)                                                                    \
  F(kEgl, eglGetProcAddress)                                                                       \
  F(kEgl, eglInitialize)                                                                           \
  F(kEgl, eglMakeCurrent)                                                                          \
  F(kEgl, eglSwapBuffers)                                                                          \
  F(kEgl, eglSwapInterval)                                                                         \
  F(kEgl, eglTerminate)                                                                            \
  F(kXkbcommon, xkb_context_new)                                                                   \
  F(kXkbcommon, xkb_context_unref)                                                                 \
  F(kXkbcommon, xkb_keymap_key_get_syms_by_level)                                                  \
  F(kXkbcommon, xkb_keymap_key_repeats)                                                            \
  F(kXkbcommon, xkb_keymap_new_from_buffer)                                                        \
  F(kXkbcommon, xkb_keymap_unref)                                                                  \
  F(kXkbcommon, xkb_state_key_get_layout)                                                          \
  F(kXkbcommon, xkb_state_key_get_utf8)                                                            \
  F(kXkbcommon, xkb_keysym_get_name)                                                               \
  F(kXkbcommon, xkb_state_mod_name_is_active)                                                      \
  F(kXkbcommon, xkb_state_serialize_mods)                                                          \
  F(kXkbcommon, xkb_state_new)                                                                     \
  F(kXkbcommon, xkb_state_unref)                                                                   \
  F(kXkbcommon, xkb_state_update_mask)                                                             \
  F(kDecor, libdecor_configuration_get_content_size)                                               \
  F(kDecor, libdecor_configuration_get_window_state)                                               \
  F(kDecor, libdecor_decorate)                                                                     \
  F(kDecor, libdecor_dispatch)                                                                     \
  F(kDecor, libdecor_frame_commit)                                                                 \
  F(kDecor, libdecor_frame_get_xdg_surface)                                                        \
  F(kDecor, libdecor_frame_get_xdg_toplevel)                                                       \
  F(kDecor, libdecor_frame_map)                                                                    \
  F(kDecor, libdecor_frame_set_app_id)                                                             \
  F(kDecor, libdecor_frame_set_max_content_size)                                                   \
  F(kDecor, libdecor_frame_set_maximized)                                                          \
  F(kDecor, libdecor_frame_set_min_content_size)                                                   \
  F(kDecor, libdecor_frame_set_minimized)                                                          \
  F(kDecor, libdecor_frame_set_parent)                                                             \
  F(kDecor, libdecor_frame_set_title)                                                              \
  F(kDecor, libdecor_frame_translate_coordinate)                                                   \
  F(kDecor, libdecor_frame_unref)                                                                  \
  F(kDecor, libdecor_frame_unset_capabilities)                                                     \
  F(kDecor, libdecor_frame_unset_maximized)                                                        \
  F(kDecor, libdecor_new)                                                                          \
  F(kDecor, libdecor_state_free)                                                                   \
  F(kDecor, libdecor_state_new)                                                                    \
  F(kDecor, libdecor_unref)

// Their functions, looked up once they are loaded.
struct Libraries {
// Works as for the client table. The headers declaring these functions are included above and the
// defines that redirect the names come after the struct, so the declarations and the types taken
// from them are still the libraries' own.
#define WINAPI_WAYLAND_FUNCTION(library, name) decltype(&::name) name = nullptr;
  // One struct holds the functions of five libraries, filled in one library at a time: after
  // LoadLibraries the EGL and EGL window members are set, while those of kCursor, kXkbcommon and
  // kDecor stay null until LoadLibrary succeeds for each.
  WINAPI_WAYLAND_FUNCTIONS(WINAPI_WAYLAND_FUNCTION)
#undef WINAPI_WAYLAND_FUNCTION
};
// Load begins from a copy of this table, so loading kXkbcommon after kEgl keeps EGL's pointers. A
// failure is remembered as well: asking again for a library that was missing returns false without
// another attempt.
extern Libraries libraries;

// Loads libwayland-client, its EGL window library and EGL, and looks up their functions, once;
// false when one is missing or incomplete, and the backend cannot be used.
bool LoadLibraries();
// Loads one of the others (the cursor library, xkbcommon, libdecor) the first time a part of
// the backend needs it, and looks up its functions; false when it is missing or incomplete.
bool LoadLibrary(Library library);

} // namespace winapi::wayland

// The backend's calls go through the tables; libdecor_frame_set_minimized is the layer's own
// (wayland/windows.cpp), which calls libdecor's through the table itself.
#ifndef WINAPI_LOADING_LIBRARIES
#define wl_cursor_image_get_buffer ::winapi::wayland::libraries.wl_cursor_image_get_buffer
// The cursor calls need LoadLibrary(kCursor) to have returned true. A theme owns its cursors'
// buffers, so a buffer got from wl_cursor_image_get_buffer must not be used or destroyed by the
// caller once the theme is gone.
#define wl_cursor_theme_destroy ::winapi::wayland::libraries.wl_cursor_theme_destroy
// Null when the theme has no cursor of that name.
#define wl_cursor_theme_get_cursor ::winapi::wayland::libraries.wl_cursor_theme_get_cursor
// The size asked for is in pixels, so a theme suits one scale: a 24 unit cursor at scale 2 needs a
// theme loaded at 48.
#define wl_cursor_theme_load ::winapi::wayland::libraries.wl_cursor_theme_load
// The size is in buffer pixels, not the compositor's units: 800 by 600 pixels at scale 2 covers
// 400 by 300 units.
#define wl_egl_window_create ::winapi::wayland::libraries.wl_egl_window_create
#define wl_egl_window_destroy ::winapi::wayland::libraries.wl_egl_window_destroy
#define wl_egl_window_resize ::winapi::wayland::libraries.wl_egl_window_resize
// The EGL names are the ones Load looks up with `from == kEgl` true, which asks LookUpFunction for
// the process's global scope first. The binding this call sets belongs to the calling thread.
#define eglBindAPI ::winapi::wayland::libraries.eglBindAPI
#define eglChooseConfig ::winapi::wayland::libraries.eglChooseConfig
#define eglCreateContext ::winapi::wayland::libraries.eglCreateContext
#define eglCreateWindowSurface ::winapi::wayland::libraries.eglCreateWindowSurface
#define eglDestroyContext ::winapi::wayland::libraries.eglDestroyContext
#define eglDestroySurface ::winapi::wayland::libraries.eglDestroySurface
#define eglGetConfigAttrib ::winapi::wayland::libraries.eglGetConfigAttrib
#define eglGetCurrentContext ::winapi::wayland::libraries.eglGetCurrentContext
#define eglGetProcAddress ::winapi::wayland::libraries.eglGetProcAddress
#define eglInitialize ::winapi::wayland::libraries.eglInitialize
// Acts on the calling thread's current context; passing no surfaces and no context releases it.
#define eglMakeCurrent ::winapi::wayland::libraries.eglMakeCurrent
// On Wayland this attaches the new buffer and commits the wl_surface itself, so surface state set
// beforehand, such as the buffer scale, takes effect with it.
#define eglSwapBuffers ::winapi::wayland::libraries.eglSwapBuffers
// Applies to the draw surface of the current context, so one has to be current. With an interval
// above 0 a swap may wait for the compositor's frame callback, which need not come for a window
// that is not visible.
#define eglSwapInterval ::winapi::wayland::libraries.eglSwapInterval
#define eglTerminate ::winapi::wayland::libraries.eglTerminate
// The xkb calls need LoadLibrary(kXkbcommon) to have returned true, which happens late, when a key
// first needs the keymap.
#define xkb_context_new ::winapi::wayland::libraries.xkb_context_new
#define xkb_context_unref ::winapi::wayland::libraries.xkb_context_unref
// Returns the number of keysyms and points the caller at an array the keymap owns; it is not to be
// freed, and is gone with the keymap.
#define xkb_keymap_key_get_syms_by_level                                                           \
  ::winapi::wayland::libraries.xkb_keymap_key_get_syms_by_level
// Takes an xkb keycode, which is the kernel's code plus 8: kernel code 30 is asked for as 38.
// Keyboard::repeatKey holds the kernel's code.
#define xkb_keymap_key_repeats ::winapi::wayland::libraries.xkb_keymap_key_repeats
// Takes the text's length, so it suits a mapped keymap with its size; null when the text cannot be
// compiled.
#define xkb_keymap_new_from_buffer ::winapi::wayland::libraries.xkb_keymap_new_from_buffer
#define xkb_keymap_unref ::winapi::wayland::libraries.xkb_keymap_unref
#define xkb_state_key_get_layout ::winapi::wayland::libraries.xkb_state_key_get_layout
// Returns the bytes needed without the ending zero, so a result equal to or above the buffer's
// size means the text was cut: a 3 byte character needs a buffer of 4.
#define xkb_state_key_get_utf8 ::winapi::wayland::libraries.xkb_state_key_get_utf8
#define xkb_keysym_get_name ::winapi::wayland::libraries.xkb_keysym_get_name
// Gives 1 or 0, but -1 when the keymap has no such modifier, so a plain truth test would take a
// missing modifier as held.
#define xkb_state_mod_name_is_active ::winapi::wayland::libraries.xkb_state_mod_name_is_active
#define xkb_state_serialize_mods ::winapi::wayland::libraries.xkb_state_serialize_mods
// A new state has no modifiers held; the ones the compositor last told have to be put in through
// xkb_state_update_mask.
#define xkb_state_new ::winapi::wayland::libraries.xkb_state_new
#define xkb_state_unref ::winapi::wayland::libraries.xkb_state_unref
// Takes three modifier masks and three layout numbers, while the compositor tells four values; its
// group goes in as the locked layout, with the other two layouts 0.
#define xkb_state_update_mask ::winapi::wayland::libraries.xkb_state_update_mask
// False when the configuration carries no size; the window then chooses its own.
#define libdecor_configuration_get_content_size                                                    \
  ::winapi::wayland::libraries.libdecor_configuration_get_content_size
#define libdecor_configuration_get_window_state                                                    \
  ::winapi::wayland::libraries.libdecor_configuration_get_window_state
#define libdecor_decorate ::winapi::wayland::libraries.libdecor_decorate
#define libdecor_dispatch ::winapi::wayland::libraries.libdecor_dispatch
#define libdecor_frame_commit ::winapi::wayland::libraries.libdecor_frame_commit
// This and the toplevel below belong to the frame: they are borrowed, not to be destroyed
// separately, and are not to be used after the frame is freed.
#define libdecor_frame_get_xdg_surface ::winapi::wayland::libraries.libdecor_frame_get_xdg_surface
#define libdecor_frame_get_xdg_toplevel ::winapi::wayland::libraries.libdecor_frame_get_xdg_toplevel
#define libdecor_frame_map ::winapi::wayland::libraries.libdecor_frame_map
#define libdecor_frame_set_app_id ::winapi::wayland::libraries.libdecor_frame_set_app_id
#define libdecor_frame_set_max_content_size                                                        \
  ::winapi::wayland::libraries.libdecor_frame_set_max_content_size
#define libdecor_frame_set_maximized ::winapi::wayland::libraries.libdecor_frame_set_maximized
#define libdecor_frame_set_min_content_size                                                        \
  ::winapi::wayland::libraries.libdecor_frame_set_min_content_size
// No define for libdecor_frame_set_minimized stands among these: it would also rewrite the name
// where the layer defines its own function, and calls would skip that function.
#define libdecor_frame_set_parent ::winapi::wayland::libraries.libdecor_frame_set_parent
#define libdecor_frame_set_title ::winapi::wayland::libraries.libdecor_frame_set_title
// Turns a point of the content into one of the whole frame, borders and title bar included, which
// differs from it when libdecor draws those.
#define libdecor_frame_translate_coordinate                                                        \
  ::winapi::wayland::libraries.libdecor_frame_translate_coordinate
#define libdecor_frame_unref ::winapi::wayland::libraries.libdecor_frame_unref
#define libdecor_frame_unset_capabilities                                                          \
  ::winapi::wayland::libraries.libdecor_frame_unset_capabilities
#define libdecor_frame_unset_maximized ::winapi::wayland::libraries.libdecor_frame_unset_maximized
#define libdecor_new ::winapi::wayland::libraries.libdecor_new
#define libdecor_state_free ::winapi::wayland::libraries.libdecor_state_free
// Sizes are in the compositor's units: a client area of 800 pixels at scale 2 is given as 400. The
// state is handed to libdecor_frame_commit, which does not take it over, so the caller still frees
// it with libdecor_state_free.
#define libdecor_state_new ::winapi::wayland::libraries.libdecor_state_new
// Comes after the frames made from the context are released. The library itself stays loaded, so
// the pointers here remain valid.
#define libdecor_unref ::winapi::wayland::libraries.libdecor_unref
#endif
