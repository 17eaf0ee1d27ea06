// The seam between the layer's core and a windowing system. The core (classes, windows,
// queues, default processing, the menu's model and modal loop, the message box, resources,
// the choice of pixel formats) asks a backend only what is here, and a backend tells the core
// only what reports.h declares; the X11 backend is in x11/, the Wayland one in wayland/. The
// backend in use is chosen when the layer first needs the display.
#pragma once

#include <windows.h>

#include "region.h"

#include <memory>
#include <string>
#include <vector>

namespace winapi {

// One numbered pixel format, as the backend offers it. Reading a format's attributes may be
// slow, so each group of them is read the first time it is needed; a format made up without
// a native configuration has them all.
struct PixelFormat {
  enum Group : unsigned {
    kFlags = 1, // double buffering and stereo
    kColor = 2, // the colour bits, red, green and blue together
    kDepth = 4,
    kAlpha = 8,
    kStencil = 16,
    kAccum = 32,
    kAux = 64,
    kQuality = 128,  // caveat, multisampling and the visual's class
    kChannels = 256, // red, green and blue each
    kAll = 511,
  };
  const void *config = nullptr; // the backend's own configuration
  mutable unsigned unread = 0;  // groups not read from the configuration yet
  mutable DWORD flags = 0; // PFD_DRAW_TO_WINDOW, PFD_SUPPORT_OPENGL, PFD_DOUBLEBUFFER, PFD_STEREO
  mutable BYTE colorBits = 0, redBits = 0, greenBits = 0, blueBits = 0, alphaBits = 0;
  mutable BYTE depthBits = 0, stencilBits = 0, accumBits = 0, auxBuffers = 0;
  mutable bool slow = false;     // the configuration carries a caveat
  mutable int samples = 0;       // multisampling
  mutable bool trueColor = true; // its pixels are true colour
};

// What a backend keeps of one window; each backend has its own kind.
struct NativeWindow {
  virtual ~NativeWindow() = default;
};

// The parts of a window the core draws on: the client area, and the menu bar strip above it.
enum class Part { kClient, kMenuBar };

// How high the UI font stands above and reaches below its baseline.
struct FontMetrics {
  int ascent;
  int descent;
};

class Backend {
public:
  virtual ~Backend() = default;

  // The screen, and the events that come from it.
  // The primary monitor's work area, where windows made at CW_USEDEFAULT go, in screen
  // coordinates.
  virtual RECT WorkArea() = 0;
  virtual int Dpi() = 0; // the dots per inch the desktop sizes text for
  // Takes every event already there, in the order they came, turning each into what the
  // core does with it: input queued, sizes, paints, sends from other programs.
  virtual void ReadEvents() = 0;
  // Waits until events come, at most this long (-1: for ever); false when none came.
  virtual bool WaitForEvents(int timeoutMs) = 0;
  virtual void Flush() = 0; // sends out what was asked so far

  // The native side of the core's windows. A window is made hidden at the client origin
  // given, in screen coordinates; its style, class and owner say what kind of window it is.
  virtual void CreateNative(HWND window, POINT clientOrigin, bool explicitPosition) = 0;
  virtual void DestroyNative(HWND window) = 0;
  // Shows the window and waits, for a bounded time, until it is on screen, taking nothing
  // else meanwhile; true when the window system gave it another client size. What a window of
  // a CS_SAVEBITS class covers of its owner's client area is the backend's to keep as it
  // shows and put back as it hides, where the window system does not.
  virtual bool Show(HWND window, bool activate) = 0;
  virtual void Hide(HWND window) = 0;
  virtual void Minimize(HWND window) = 0;
  // Maximises or restores it: the window manager's work, or the backend's without one.
  virtual void Maximize(HWND window, bool maximized) = 0;
  virtual void ResizeClientArea(HWND window) = 0; // to the core's client size
  virtual POINT ScreenOrigin(HWND window) = 0;    // where its menu bar strip starts
  // The accessibility bus's address as the display announces it (X11's AT_SPI_BUS on the root
  // window), or none.
  virtual std::string AccessibilityBus() { return {}; }
  virtual void Activate(HWND window) = 0; // gives it the input focus, now or once shown
  virtual HWND FocusedWindow() = 0;       // the layer's window with the focus, if any
  // Gives the focus back to a window after another of the layer's has gone, where no window
  // manager would, and waits until the window system has done all it was asked.
  virtual void ReturnFocus(HWND window) = 0;
  // Places a hidden window, with any frame the window manager adds, in the middle of another
  // window on screen or of the screen.
  virtual void Centre(HWND window, HWND over) = 0;
  virtual bool GrabInput(HWND window) = 0; // the pointer and keyboard, for a menu
  virtual void ReleaseInput() = 0;

  // What a window of a CS_SAVEBITS class keeps of its owner is out of date: the owner
  // painted meanwhile.
  virtual void DiscardSavedUnder(HWND window) = 0;
  // Whether the menu bar, drawn again as a menu closes, waits until after the frame the menu's
  // command brings (or until the thread is idle): where drawing goes to the screen as it is
  // asked for, so that it does not hold that frame back. Where it shows only with the window's
  // next commit, it is drawn at once, to go with that frame.
  virtual bool BarDrawnAfterFrame() { return false; }

  // Drawing on a part of a window, within a region of it (null: anywhere), in the UI font.
  virtual void Fill(HWND window, Part part, const RECT &rect, COLORREF color,
                    const Region *clip) = 0;
  virtual void Text(HWND window, Part part, int x, int baseline, COLORREF color,
                    const std::string &text, const Region *clip) = 0;
  virtual int TextWidth(const std::string &text) = 0;
  virtual FontMetrics Font() = 0;

  // OpenGL: the pixel formats the display offers, numbered from 1 in this order, their
  // attributes read as the choice needs them, contexts and the presenting of frames.
  virtual bool HasOpenGL() = 0;
  virtual std::vector<PixelFormat> PixelFormats() = 0;
  virtual void ReadPixelFormat(const PixelFormat &format, unsigned groups) = 0;
  virtual void ChannelShifts(const PixelFormat &format, PIXELFORMATDESCRIPTOR &descriptor) = 0;
  virtual bool UsePixelFormat(HWND window, const PixelFormat &format) = 0;
  virtual void *CreateContext(const PixelFormat &format) = 0; // null when refused
  virtual bool MakeCurrent(HWND window, void *context) = 0;   // two nulls: none
  virtual void DestroyContext(void *context) = 0;
  virtual void Present(HWND window) = 0; // the back buffer of its client area
};

// The backend of the display there is, made anew; null when none can be reached.
Backend *OpenBackend();

} // namespace winapi
