// The X11 backend's libraries, loaded with dlopen once the backend is chosen: Xlib, the RandR
// and Xinerama extensions, and GLVND's GLX. The program links none of them; including this
// header makes the backend's calls, written as Xlib and GLX name them, go through the table of
// the functions looked up in them.
#pragma once

#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xinerama.h>
#include <X11/extensions/Xrandr.h>

namespace winapi::x11 {

// The libraries of the backend, as the functions below name them.
enum Library { kXlib, kXrandr, kXinerama, kGLX };

// The functions of the libraries the backend calls, with the library each is in.
#define WINAPI_X11_FUNCTIONS(F)                                                                    \
  F(kXlib, XAllocClassHint)                                                                        \
  F(kXlib, XAllocColor)                                                                            \
  F(kXlib, XAllocSizeHints)                                                                        \
  F(kXlib, XAllocWMHints)                                                                          \
  F(kXlib, XChangeProperty)                                                                        \
  F(kXlib, XCheckIfEvent)                                                                          \
  F(kXlib, XCheckTypedWindowEvent)                                                                 \
  F(kXlib, XCloseDisplay)                                                                          \
  F(kXlib, XCreateColormap)                                                                        \
  F(kXlib, XCreateFontCursor)                                                                      \
  F(kXlib, XCreateGC)                                                                              \
  F(kXlib, XCreateWindow)                                                                          \
  F(kXlib, XDefineCursor)                                                                          \
  F(kXlib, XDestroyWindow)                                                                         \
  F(kXlib, XDrawString)                                                                            \
  F(kXlib, XEventsQueued)                                                                          \
  F(kXlib, XFillRectangle)                                                                         \
  F(kXlib, XFlush)                                                                                 \
  F(kXlib, XFree)                                                                                  \
  F(kXlib, XFreeColormap)                                                                          \
  F(kXlib, XFreeCursor)                                                                            \
  F(kXlib, XFreeFont)                                                                              \
  F(kXlib, XFreeFontNames)                                                                         \
  F(kXlib, XFreeGC)                                                                                \
  F(kXlib, XGetErrorText)                                                                          \
  F(kXlib, XGetGeometry)                                                                           \
  F(kXlib, XGetImage)                                                                              \
  F(kXlib, XGetInputFocus)                                                                         \
  F(kXlib, XGetSelectionOwner)                                                                     \
  F(kXlib, XGetWMNormalHints)                                                                      \
  F(kXlib, XGetWindowAttributes)                                                                   \
  F(kXlib, XGetWindowProperty)                                                                     \
  F(kXlib, XGrabKeyboard)                                                                          \
  F(kXlib, XGrabPointer)                                                                           \
  F(kXlib, XIconifyWindow)                                                                         \
  F(kXlib, XInternAtom)                                                                            \
  F(kXlib, XInternAtoms)                                                                           \
  F(kXlib, XListFonts)                                                                             \
  F(kXlib, XLoadQueryFont)                                                                         \
  F(kXlib, XKeysymToString)                                                                        \
  F(kXlib, XLookupKeysym)                                                                          \
  F(kXlib, XLookupString)                                                                          \
  F(kXlib, XMapWindow)                                                                             \
  F(kXlib, XMoveResizeWindow)                                                                      \
  F(kXlib, XMoveWindow)                                                                            \
  F(kXlib, XNextEvent)                                                                             \
  F(kXlib, XOpenDisplay)                                                                           \
  F(kXlib, XPending)                                                                               \
  F(kXlib, XPutImage)                                                                              \
  F(kXlib, XRefreshKeyboardMapping)                                                                \
  F(kXlib, XResizeWindow)                                                                          \
  F(kXlib, XResourceManagerString)                                                                 \
  F(kXlib, XSendEvent)                                                                             \
  F(kXlib, XSetClipMask)                                                                           \
  F(kXlib, XSetClipRectangles)                                                                     \
  F(kXlib, XSetErrorHandler)                                                                       \
  F(kXlib, XSetFont)                                                                               \
  F(kXlib, XSetForeground)                                                                         \
  F(kXlib, XSetIOErrorHandler)                                                                     \
  F(kXlib, XSetInputFocus)                                                                         \
  F(kXlib, XSetTransientForHint)                                                                   \
  F(kXlib, XSetWMHints)                                                                            \
  F(kXlib, XSetWMNormalHints)                                                                      \
  F(kXlib, XSetWMProperties)                                                                       \
  F(kXlib, XSetWMProtocols)                                                                        \
  F(kXlib, XStringListToTextProperty)                                                              \
  F(kXlib, XSync)                                                                                  \
  F(kXlib, XTextWidth)                                                                             \
  F(kXlib, XTranslateCoordinates)                                                                  \
  F(kXlib, XUndefineCursor)                                                                        \
  F(kXlib, XUngrabKeyboard)                                                                        \
  F(kXlib, XUngrabPointer)                                                                         \
  F(kXlib, XUnmapWindow)                                                                           \
  F(kXlib, XWithdrawWindow)                                                                        \
  F(kXlib, XrmDestroyDatabase)                                                                     \
  F(kXlib, XrmGetResource)                                                                         \
  F(kXlib, XrmGetStringDatabase)                                                                   \
  F(kXlib, XrmInitialize)                                                                          \
  F(kXrandr, XRRFreeMonitors)                                                                      \
  F(kXrandr, XRRGetMonitors)                                                                       \
  F(kXrandr, XRRQueryExtension)                                                                    \
  F(kXrandr, XRRQueryVersion)                                                                      \
  F(kXinerama, XineramaIsActive)                                                                   \
  F(kXinerama, XineramaQueryExtension)                                                             \
  F(kXinerama, XineramaQueryScreens)                                                               \
  F(kGLX, glXChooseFBConfig)                                                                       \
  F(kGLX, glXCreateNewContext)                                                                     \
  F(kGLX, glXCreateWindow)                                                                         \
  F(kGLX, glXDestroyContext)                                                                       \
  F(kGLX, glXDestroyWindow)                                                                        \
  F(kGLX, glXGetFBConfigAttrib)                                                                    \
  F(kGLX, glXGetVisualFromFBConfig)                                                                \
  F(kGLX, glXMakeCurrent)                                                                          \
  F(kGLX, glXQueryExtension)                                                                       \
  F(kGLX, glXQueryVersion)                                                                         \
  F(kGLX, glXSwapBuffers)

// The libraries' functions, looked up once they are loaded.
struct Libraries {
// Each list entry becomes one member with the type of the real function. XFree, for instance,
// gives decltype(&::XFree) XFree = nullptr, a pointer with the signature the Xlib header declares.
// The operand of decltype is not evaluated, so naming ::XFree here asks nothing of the linker. The
// struct has to stand above the defines at the end of this header: below them, ::XFree would
// itself be rewritten and would not compile. The library argument is dropped here and matters only
// to the lookup in LoadLibraries.
#define WINAPI_X11_FUNCTION(library, name) decltype(&::name) name = nullptr;
  // The same list drives the members here and the lookups in LoadLibraries, so the two cannot
  // drift apart. The defines further down are written by hand: a function added to the list needs
  // its define too, or calls to it go past the table to a symbol the program does not link.
  WINAPI_X11_FUNCTIONS(WINAPI_X11_FUNCTION)
#undef WINAPI_X11_FUNCTION
};
// The one table, defined in libraries.cpp. Its members are null until LoadLibraries has returned
// true, so a backend call made earlier would go through a null pointer. LoadLibraries fills a
// local copy and assigns it here only when every lookup succeeded, which leaves the table either
// wholly null or wholly filled.
extern Libraries libraries;

// Loads the libraries and looks up every function, once; false when one is missing or
// incomplete, and the backend cannot be used.
bool LoadLibraries();

} // namespace winapi::x11

// The backend's calls go through the table; not in the file that fills it in, where the
// names stay the libraries' own.
#ifndef WINAPI_LOADING_LIBRARIES
#define XAllocClassHint ::winapi::x11::libraries.XAllocClassHint
// These macros take no parameters, so the name is replaced wherever it stands, whether it is
// called or has its address taken. The name at the end of the replacement is not expanded again,
// as the preprocessor does not expand a macro within itself. A local variable or member with one
// of these names would be rewritten as well.
#define XAllocColor ::winapi::x11::libraries.XAllocColor
// The X and GLX headers are included at the top, before these defines, since their declarations
// would otherwise be rewritten. When font.cpp includes Xresource.h again later, its include guard
// makes that harmless. Any other header that declares one of these functions has to come before
// this one.
#define XAllocSizeHints ::winapi::x11::libraries.XAllocSizeHints
// Xlib's own macros, such as DefaultVisual, read the display structure directly and need no entry.
#define XAllocWMHints ::winapi::x11::libraries.XAllocWMHints
#define XChangeProperty ::winapi::x11::libraries.XChangeProperty
#define XCheckIfEvent ::winapi::x11::libraries.XCheckIfEvent
#define XCheckTypedWindowEvent ::winapi::x11::libraries.XCheckTypedWindowEvent
#define XCloseDisplay ::winapi::x11::libraries.XCloseDisplay
#define XCreateColormap ::winapi::x11::libraries.XCreateColormap
#define XCreateFontCursor ::winapi::x11::libraries.XCreateFontCursor
#define XCreateGC ::winapi::x11::libraries.XCreateGC
#define XCreateWindow ::winapi::x11::libraries.XCreateWindow
#define XDefineCursor ::winapi::x11::libraries.XDefineCursor
#define XDestroyWindow ::winapi::x11::libraries.XDestroyWindow
#define XDrawString ::winapi::x11::libraries.XDrawString
#define XEventsQueued ::winapi::x11::libraries.XEventsQueued
#define XFillRectangle ::winapi::x11::libraries.XFillRectangle
#define XFlush ::winapi::x11::libraries.XFlush
// glx.cpp releases with this both the configuration array and the XVisualInfo that GLX returns.
// Only the array goes: the GLXFBConfig handles copied out of it stay usable, and so does the
// Visual that an XVisualInfo pointed to.
#define XFree ::winapi::x11::libraries.XFree
#define XFreeColormap ::winapi::x11::libraries.XFreeColormap
#define XFreeCursor ::winapi::x11::libraries.XFreeCursor
// Only for the core font. CloseUIFont closes an Xft font through the separate Xft table, and the
// two kinds are not interchangeable.
#define XFreeFont ::winapi::x11::libraries.XFreeFont
// Frees the whole list of names at once. OpenCoreFont keeps its best match in a std::string, so
// the name outlives the list and can still be loaded afterwards.
#define XFreeFontNames ::winapi::x11::libraries.XFreeFontNames
#define XFreeGC ::winapi::x11::libraries.XFreeGC
#define XGetErrorText ::winapi::x11::libraries.XGetErrorText
#define XGetGeometry ::winapi::x11::libraries.XGetGeometry
#define XGetImage ::winapi::x11::libraries.XGetImage
#define XGetInputFocus ::winapi::x11::libraries.XGetInputFocus
#define XGetSelectionOwner ::winapi::x11::libraries.XGetSelectionOwner
#define XGetWMNormalHints ::winapi::x11::libraries.XGetWMNormalHints
#define XGetWindowAttributes ::winapi::x11::libraries.XGetWindowAttributes
#define XGetWindowProperty ::winapi::x11::libraries.XGetWindowProperty
#define XGrabKeyboard ::winapi::x11::libraries.XGrabKeyboard
#define XGrabPointer ::winapi::x11::libraries.XGrabPointer
#define XIconifyWindow ::winapi::x11::libraries.XIconifyWindow
#define XInternAtom ::winapi::x11::libraries.XInternAtom
#define XInternAtoms ::winapi::x11::libraries.XInternAtoms
// OpenCoreFont reads the pixel size out of each name returned. In
// -misc-fixed-medium-r-semicondensed--13-120-75-75-c-60-iso8859-1, skipping seven dashes leaves
// 13-120-..., and atoi stops at 13. Names with size 0 are passed over, and on a tie the earlier
// name stays. With no match the count is 0 and the loop does not run.
#define XListFonts ::winapi::x11::libraries.XListFonts
// Returns null for a font the server cannot load, which is what sends OpenCoreFont on to its
// fallback. At 96 dots per inch, 8 points ask for 8 * 96 / 72 = 10.67 pixels, so a 10 pixel font
// (0.67 away) is preferred to a 13 pixel one (2.33 away).
#define XLoadQueryFont ::winapi::x11::libraries.XLoadQueryFont
#define XKeysymToString ::winapi::x11::libraries.XKeysymToString
#define XLookupKeysym ::winapi::x11::libraries.XLookupKeysym
#define XLookupString ::winapi::x11::libraries.XLookupString
#define XMapWindow ::winapi::x11::libraries.XMapWindow
#define XMoveResizeWindow ::winapi::x11::libraries.XMoveResizeWindow
#define XMoveWindow ::winapi::x11::libraries.XMoveWindow
#define XNextEvent ::winapi::x11::libraries.XNextEvent
#define XOpenDisplay ::winapi::x11::libraries.XOpenDisplay
#define XPending ::winapi::x11::libraries.XPending
#define XPutImage ::winapi::x11::libraries.XPutImage
#define XRefreshKeyboardMapping ::winapi::x11::libraries.XRefreshKeyboardMapping
#define XResizeWindow ::winapi::x11::libraries.XResizeWindow
// The string was read when the display was opened and belongs to it, so ReadDpi does not free it.
// It is null when the desktop set no resources, and then the 96 dots per inch stay.
#define XResourceManagerString ::winapi::x11::libraries.XResourceManagerString
#define XSendEvent ::winapi::x11::libraries.XSendEvent
#define XSetClipMask ::winapi::x11::libraries.XSetClipMask
#define XSetClipRectangles ::winapi::x11::libraries.XSetClipRectangles
#define XSetErrorHandler ::winapi::x11::libraries.XSetErrorHandler
#define XSetFont ::winapi::x11::libraries.XSetFont
#define XSetForeground ::winapi::x11::libraries.XSetForeground
#define XSetIOErrorHandler ::winapi::x11::libraries.XSetIOErrorHandler
#define XSetInputFocus ::winapi::x11::libraries.XSetInputFocus
#define XSetTransientForHint ::winapi::x11::libraries.XSetTransientForHint
#define XSetWMHints ::winapi::x11::libraries.XSetWMHints
#define XSetWMNormalHints ::winapi::x11::libraries.XSetWMNormalHints
#define XSetWMProperties ::winapi::x11::libraries.XSetWMProperties
#define XSetWMProtocols ::winapi::x11::libraries.XSetWMProtocols
#define XStringListToTextProperty ::winapi::x11::libraries.XStringListToTextProperty
#define XSync ::winapi::x11::libraries.XSync
// Measures single bytes, so TextWidth passes the text through Latin1 first. The UTF-8 pair c3 a9
// becomes (3 << 6) | 29 hex = e9, one character; measured unconverted, it would count as two.
#define XTextWidth ::winapi::x11::libraries.XTextWidth
#define XTranslateCoordinates ::winapi::x11::libraries.XTranslateCoordinates
#define XUndefineCursor ::winapi::x11::libraries.XUndefineCursor
#define XUngrabKeyboard ::winapi::x11::libraries.XUngrabKeyboard
#define XUngrabPointer ::winapi::x11::libraries.XUngrabPointer
#define XUnmapWindow ::winapi::x11::libraries.XUnmapWindow
#define XWithdrawWindow ::winapi::x11::libraries.XWithdrawWindow
// The value XrmGetResource hands out points into the database, so ReadDpi parses the number before
// it makes this call.
#define XrmDestroyDatabase ::winapi::x11::libraries.XrmDestroyDatabase
// A value of 120 is taken as it is. Text that is not a number parses as 0 and, like a negative
// value or one above 1000, leaves the default of 96.
#define XrmGetResource ::winapi::x11::libraries.XrmGetResource
#define XrmGetStringDatabase ::winapi::x11::libraries.XrmGetStringDatabase
// Has to run before the other Xrm calls; ReadDpi makes it just before it builds the database.
#define XrmInitialize ::winapi::x11::libraries.XrmInitialize
// The list marks the RandR functions kXrandr, so they are looked up in handles[1], libXrandr.so.2.
// The Library enumerators are indexes into kLibraryNames, so the two must keep the same order.
#define XRRFreeMonitors ::winapi::x11::libraries.XRRFreeMonitors
#define XRRGetMonitors ::winapi::x11::libraries.XRRGetMonitors
#define XRRQueryExtension ::winapi::x11::libraries.XRRQueryExtension
#define XRRQueryVersion ::winapi::x11::libraries.XRRQueryVersion
#define XineramaIsActive ::winapi::x11::libraries.XineramaIsActive
#define XineramaQueryExtension ::winapi::x11::libraries.XineramaQueryExtension
#define XineramaQueryScreens ::winapi::x11::libraries.XineramaQueryScreens
// PixelFormats calls this four times and matches the results by handle, which works because GLX
// gives the same handle for the same configuration on each call. The attribute list must end with
// None, which Configs appends last.
#define glXChooseFBConfig ::winapi::x11::libraries.glXChooseFBConfig
// A context that is not null may still have been refused by the server, as that error arrives
// separately. CreateContext therefore asks the trap as well and destroys such a context.
#define glXCreateNewContext ::winapi::x11::libraries.glXCreateNewContext
// A window can have only one GLX window at a time, so DrawableOf keeps the first it makes. The
// configuration has to fit the client window's visual, which UsePixelFormat sees to beforehand.
#define glXCreateWindow ::winapi::x11::libraries.glXCreateWindow
#define glXDestroyContext ::winapi::x11::libraries.glXDestroyContext
// RenewDrawable releases the context before this call and then clears the stored handle, so that
// the next DrawableOf makes a new drawable rather than returning the destroyed one.
#define glXDestroyWindow ::winapi::x11::libraries.glXDestroyWindow
// ReadPixelFormat starts each value at 0, which stands if the read fails. A 32 bit buffer with 8
// alpha bits is reported as 24 colour bits.
#define glXGetFBConfigAttrib ::winapi::x11::libraries.glXGetFBConfigAttrib
// Gives null for a configuration without an X visual, and UsePixelFormat then fails. From the
// masks ff0000, ff00 and ff, ChannelShifts gets shifts of 16, 8 and 0, and puts alpha above the
// highest channel, at 16 + 8 = 24.
#define glXGetVisualFromFBConfig ::winapi::x11::libraries.glXGetVisualFromFBConfig
// To release the current context, the drawable and the context are passed as None and null
// together; one without the other is an error.
#define glXMakeCurrent ::winapi::x11::libraries.glXMakeCurrent
#define glXQueryExtension ::winapi::x11::libraries.glXQueryExtension
// HasOpenGL asks for at least 1.3, the version that brought framebuffer configurations and GLX
// windows: 1.2 is refused, 1.4 and 2.0 pass. The answer is kept in state.glx as 1 or -1, where 0
// means not yet asked.
#define glXQueryVersion ::winapi::x11::libraries.glXQueryVersion
#define glXSwapBuffers ::winapi::x11::libraries.glXSwapBuffers
#endif
