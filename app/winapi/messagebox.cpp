// MessageBoxA: a modal box with the text, the caption as its title and one
// OK button, drawn by the layer in the look of a Windows message box.
#include "layer.h"

#include <X11/Xatom.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Metrics of the box at 96 dots per inch, in pixels.
constexpr int kMinWidth = 178;
constexpr int kMinHeight = 88;
constexpr int kMarginX = 12;      // left and right of the text
constexpr int kMarginTop = 16;    // above the text
constexpr int kTextToButton = 16; // between the text and the button
constexpr int kMarginBottom = 12; // below the button
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 23;
constexpr int kFocusInset = 4; // of the focus rectangle inside the button

// System colours the box is drawn with.
constexpr int kColorButtonShadow = 16;
constexpr int kColorButtonText = 18;
constexpr int kColorButtonHighlight = 20;
constexpr int kColorDarkShadow = 21;
constexpr int kColorLight = 22;

struct Box {
  // What to show.
  HWND owner = nullptr;
  std::string caption;
  std::vector<std::string> lines;

  // Layout, in pixels of the box's window.
  XftFont *font = nullptr;
  int lineHeight = 0;
  int ascent = 0;
  int width = 0, height = 0;
  long frame[4] = {0, 0, 0, 0}; // the window manager's frame: left, right, top, bottom
  bool frameKnown = false;
  int outerX = 0, outerY = 0; // top-left of the box with its frame, on the screen
  XRectangle button{};

  // The X side.
  ::Window window = 0;
  GC gc = nullptr;
  Visual *visual = nullptr;
  Colormap colormap = 0;
  bool managed = false; // a window manager runs
  bool viewable = false;
  bool focused = false;
  ::Window previousFocus = 0;

  // The OK button and the result.
  bool buttonHeld = false;  // the left button went down over OK and is still down
  bool pointerOver = false; // the pointer is over OK
  bool spaceHeld = false;
  bool dismissed = false;
};

// Splits the text at line breaks, dropping a carriage return before each.
std::vector<std::string> SplitLines(const std::string &text) {
  std::vector<std::string> lines;
  std::string::size_type start = 0;
  while (true) {
    auto end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? end : end - start);
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    lines.push_back(line);
    if (end == std::string::npos)
      return lines;
    start = end + 1;
  }
}

// Breaks one line at spaces so that no piece is wider than the limit.
void WrapLine(XftFont *font, const std::string &line, int limit, std::vector<std::string> &out) {
  std::string current;
  std::string::size_type start = 0;
  while (start <= line.size()) {
    auto end = std::min(line.find(' ', start), line.size());
    std::string word = line.substr(start, end - start);
    std::string joined = current.empty() ? word : current + ' ' + word;
    if (!current.empty() && TextWidth(font, joined) > limit) {
      out.push_back(current);
      current = word;
    } else {
      current = joined;
    }
    start = end + 1;
  }
  out.push_back(current);
}

// Widest a line of text may be: about five eighths of the screen, as on Windows.
int TextLimit() {
  return std::max(kMinWidth, layer.screenWidth * 5 / 8) - 2 * kMarginX;
}

// Whether the owner is on screen, so that the box goes over it.
bool OwnerShown(const Box &box) {
  return box.owner && box.owner->frame && box.owner->visible && box.owner->viewable;
}

// Reads the window manager's frame sizes around a window: left, right, top, bottom.
bool ReadFrameExtents(::Window window, long extents[4]) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char *data = nullptr;
  bool found =
      XGetWindowProperty(layer.display, window, layer.atoms._NET_FRAME_EXTENTS, 0, 4, False,
                         XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
      data && format == 32 && count == 4;
  if (found)
    std::copy_n(reinterpret_cast<long *>(data), 4, extents);
  if (data)
    XFree(data);
  return found;
}

// The owner's outer rectangle on the screen, its window manager frame included.
XRectangle OwnerArea(const Box &box) {
  ::Window root, child;
  int x, y;
  unsigned width, height, border, depth;
  XGetGeometry(layer.display, box.owner->frame, &root, &x, &y, &width, &height, &border, &depth);
  XTranslateCoordinates(layer.display, box.owner->frame, layer.root, 0, 0, &x, &y, &child);
  long frame[4] = {0, 0, 0, 0};
  ReadFrameExtents(box.owner->frame, frame);
  return {static_cast<short>(x - frame[0]), static_cast<short>(y - frame[2]),
          static_cast<unsigned short>(width + frame[0] + frame[1]),
          static_cast<unsigned short>(height + frame[2] + frame[3])};
}

// Centres the box and its frame over the owner, or the screen, and keeps it on the screen.
void PlaceBox(Box &box) {
  XRectangle area = {0, 0, static_cast<unsigned short>(layer.screenWidth),
                     static_cast<unsigned short>(layer.screenHeight)};
  if (OwnerShown(box))
    area = OwnerArea(box);
  int outerWidth = box.width + static_cast<int>(box.frame[0] + box.frame[1]);
  int outerHeight = box.height + static_cast<int>(box.frame[2] + box.frame[3]);
  int x = area.x + (area.width - outerWidth) / 2;
  int y = area.y + (area.height - outerHeight) / 2;
  box.outerX = std::clamp(x, 0, std::max(0, layer.screenWidth - outerWidth));
  box.outerY = std::clamp(y, 0, std::max(0, layer.screenHeight - outerHeight));
}

// Sizes the box from the text's extents and places the OK button under the text.
void LayOut(Box &box, const std::string &text) {
  box.font = UIFont();
  box.ascent = box.font ? box.font->ascent : 10;
  box.lineHeight = box.font ? box.font->ascent + box.font->descent : 13;
  int limit = TextLimit();
  for (const std::string &line : SplitLines(text))
    WrapLine(box.font, line, limit, box.lines);
  int textWidth = 0;
  for (const std::string &line : box.lines)
    textWidth = std::max(textWidth, TextWidth(box.font, line));
  int textHeight = static_cast<int>(box.lines.size()) * box.lineHeight;
  box.width = std::max({kMinWidth, textWidth + 2 * kMarginX, kButtonWidth + 2 * kMarginX});
  box.height =
      std::max(kMinHeight, kMarginTop + textHeight + kTextToButton + kButtonHeight + kMarginBottom);
  box.button.x = static_cast<short>((box.width - kButtonWidth) / 2);
  box.button.y = static_cast<short>(box.height - kMarginBottom - kButtonHeight);
  box.button.width = kButtonWidth;
  box.button.height = kButtonHeight;
}

// The pixel of a system colour in the box's visual.
unsigned long SystemPixel(const Box &box, int index) {
  return PixelFor(GetSysColor(index), box.visual, box.colormap);
}

// Titles, class, protocols, the dialog type and the owner, for the window manager.
void SetIcccmProperties(const Box &box) {
  SetTopLevelProperties(box.window, box.caption, layer.programName,
                        layer.atoms._NET_WM_WINDOW_TYPE_DIALOG, nullptr);
  if (box.owner && box.owner->frame)
    XSetTransientForHint(layer.display, box.window, box.owner->frame);
}

// Moves the box to its place and fixes its size, so that it cannot be resized.
void ApplyPlace(const Box &box) {
  // With north-west gravity a window manager puts its frame's corner where the window is.
  XMoveWindow(layer.display, box.window, box.outerX, box.outerY);
  XSizeHints *size = XAllocSizeHints();
  size->flags = USPosition | PPosition | PSize | PMinSize | PMaxSize | PWinGravity;
  size->x = box.outerX;
  size->y = box.outerY;
  size->width = size->min_width = size->max_width = box.width;
  size->height = size->min_height = size->max_height = box.height;
  size->win_gravity = NorthWestGravity;
  XSetWMNormalHints(layer.display, box.window, size);
  XFree(size);
}

// Asks for a frame with only a close button: move and close; border, title and window menu.
void SetMotifHints(const Box &box) {
  long motif[5] = {1 | 2, 4 | 32, 2 | 8 | 16, 0, 0};
  XChangeProperty(layer.display, box.window, layer.atoms._MOTIF_WM_HINTS,
                  layer.atoms._MOTIF_WM_HINTS, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char *>(motif), 5);
}

// Makes the box's top-level window, its GC and its properties; it stays unmapped.
void CreateBox(Box &box) {
  Display *display = layer.display;
  box.visual = DefaultVisual(display, layer.screen);
  box.colormap = DefaultColormap(display, layer.screen);
  box.managed = WindowManagerRunning();
  XSetWindowAttributes attributes{};
  attributes.background_pixel = SystemPixel(box, COLOR_BTNFACE);
  attributes.border_pixel = 0;
  attributes.event_mask = ExposureMask | StructureNotifyMask | PropertyChangeMask | KeyPressMask |
                          KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                          FocusChangeMask;
  box.window = XCreateWindow(display, layer.root, 0, 0, static_cast<unsigned>(box.width),
                             static_cast<unsigned>(box.height), 0, CopyFromParent, InputOutput,
                             box.visual, CWBackPixel | CWBorderPixel | CWEventMask, &attributes);
  box.gc = XCreateGC(display, box.window, 0, nullptr);
  SetIcccmProperties(box);
  SetMotifHints(box);
}

// Draws a one-pixel rectangle outline inside the given bounds.
void Outline(const Box &box, int index, int x, int y, int width, int height) {
  XSetForeground(layer.display, box.gc, SystemPixel(box, index));
  XDrawRectangle(layer.display, box.window, box.gc, x, y, static_cast<unsigned>(width - 1),
                 static_cast<unsigned>(height - 1));
}

// Draws a raised edge: lit on the top and left, shaded on the bottom and right.
void RaisedEdge(const Box &box, int lit, int shaded, int x, int y, int width, int height) {
  Display *display = layer.display;
  int right = x + width - 1, bottom = y + height - 1;
  XSetForeground(display, box.gc, SystemPixel(box, lit));
  XDrawLine(display, box.window, box.gc, x, y, right - 1, y);
  XDrawLine(display, box.window, box.gc, x, y, x, bottom - 1);
  XSetForeground(display, box.gc, SystemPixel(box, shaded));
  XDrawLine(display, box.window, box.gc, x, bottom, right, bottom);
  XDrawLine(display, box.window, box.gc, right, y, right, bottom);
}

// Draws the dotted focus rectangle: every other pixel along the outline.
void FocusRectangle(const Box &box, int x, int y, int width, int height) {
  std::vector<XPoint> dots;
  int right = x + width - 1, bottom = y + height - 1;
  for (int i = x; i <= right; i += 2) {
    dots.push_back({static_cast<short>(i), static_cast<short>(y)});
    dots.push_back({static_cast<short>(i), static_cast<short>(bottom)});
  }
  for (int j = y; j <= bottom; j += 2) {
    dots.push_back({static_cast<short>(x), static_cast<short>(j)});
    dots.push_back({static_cast<short>(right), static_cast<short>(j)});
  }
  XSetForeground(layer.display, box.gc, SystemPixel(box, kColorButtonText));
  XDrawPoints(layer.display, box.window, box.gc, dots.data(), static_cast<int>(dots.size()),
              CoordModeOrigin);
}

// Draws the OK button: the default button's dark frame, then raised or pressed edges.
void PaintButton(const Box &box) {
  int x = box.button.x, y = box.button.y, w = box.button.width, h = box.button.height;
  bool pressed = (box.buttonHeld && box.pointerOver) || box.spaceHeld;
  XSetForeground(layer.display, box.gc, SystemPixel(box, COLOR_BTNFACE));
  XFillRectangle(layer.display, box.window, box.gc, x, y, static_cast<unsigned>(w),
                 static_cast<unsigned>(h));
  Outline(box, COLOR_WINDOWTEXT, x, y, w, h);
  if (pressed) {
    Outline(box, kColorButtonShadow, x + 1, y + 1, w - 2, h - 2);
  } else {
    RaisedEdge(box, kColorButtonHighlight, kColorDarkShadow, x + 1, y + 1, w - 2, h - 2);
    RaisedEdge(box, kColorLight, kColorButtonShadow, x + 2, y + 2, w - 4, h - 4);
  }
  int shift = pressed ? 1 : 0;
  int textX = x + (w - TextWidth(box.font, "OK")) / 2 + shift;
  int baseline = y + (h - box.lineHeight) / 2 + box.ascent + shift;
  DrawText(box.window, box.visual, box.colormap, box.font, GetSysColor(kColorButtonText), textX,
           baseline, "OK");
  if (box.focused)
    FocusRectangle(box, x + kFocusInset, y + kFocusInset, w - 2 * kFocusInset, h - 2 * kFocusInset);
}

// Draws the whole box: the face, the lines of text and the button.
void PaintBox(const Box &box) {
  XSetForeground(layer.display, box.gc, SystemPixel(box, COLOR_BTNFACE));
  XFillRectangle(layer.display, box.window, box.gc, 0, 0, static_cast<unsigned>(box.width),
                 static_cast<unsigned>(box.height));
  int baseline = kMarginTop + box.ascent;
  for (const std::string &line : box.lines) {
    DrawText(box.window, box.visual, box.colormap, box.font, GetSysColor(COLOR_WINDOWTEXT),
             kMarginX, baseline, line);
    baseline += box.lineHeight;
  }
  PaintButton(box);
}

// Whether a point of the box's window is over the OK button.
bool OverButton(const Box &box, int x, int y) {
  return x >= box.button.x && x < box.button.x + box.button.width && y >= box.button.y &&
         y < box.button.y + box.button.height;
}

// Asks the window manager to activate the box, or gives it the focus when none runs.
void Activate(Box &box) {
  if (!box.managed) {
    int revert;
    XGetInputFocus(layer.display, &box.previousFocus, &revert);
    XSetInputFocus(layer.display, box.window, RevertToPointerRoot, CurrentTime);
    return;
  }
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = box.window;
  event.xclient.message_type = layer.atoms._NET_ACTIVE_WINDOW;
  event.xclient.format = 32;
  event.xclient.data.l[0] = 1; // from an application
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(layer.display, layer.root, False, SubstructureRedirectMask | SubstructureNotifyMask,
             &event);
}

// Enter, Esc and Alt+F4 dismiss at once; Space presses the button until it is released.
void OnBoxKey(Box &box, XKeyEvent &event) {
  KeySym keysym = XLookupKeysym(&event, 0);
  bool press = event.type == KeyPress;
  if (keysym == XK_space) {
    if (press && !box.spaceHeld) {
      box.spaceHeld = true;
      PaintButton(box);
    } else if (!press && box.spaceHeld) {
      box.dismissed = true;
    }
    return;
  }
  bool altF4 = keysym == XK_F4 && (event.state & Mod1Mask);
  if (press && (keysym == XK_Return || keysym == XK_KP_Enter || keysym == XK_Escape || altF4))
    box.dismissed = true;
}

// Tracks the left button on OK: held over it, it is drawn pressed; released over it, it clicks.
void OnBoxPointer(Box &box, XEvent &event) {
  bool wasPressed = box.buttonHeld && box.pointerOver;
  if (event.type == MotionNotify) {
    box.pointerOver = OverButton(box, event.xmotion.x, event.xmotion.y);
  } else if (event.xbutton.button == Button1) {
    box.pointerOver = OverButton(box, event.xbutton.x, event.xbutton.y);
    if (event.type == ButtonPress && box.pointerOver)
      box.buttonHeld = true;
    else if (event.type == ButtonRelease && box.buttonHeld) {
      box.buttonHeld = false;
      box.dismissed = box.pointerOver;
    }
  }
  if (wasPressed != (box.buttonHeld && box.pointerOver))
    PaintButton(box);
}

// The window manager's close request, and its check that the program still answers.
void OnBoxClientMessage(Box &box, XClientMessageEvent &event) {
  if (event.message_type != layer.atoms.WM_PROTOCOLS || event.format != 32)
    return;
  Atom protocol = static_cast<Atom>(event.data.l[0]);
  if (protocol == layer.atoms.WM_DELETE_WINDOW) {
    box.dismissed = true;
  } else if (protocol == layer.atoms._NET_WM_PING) {
    AnswerPing(event);
  }
}

// Handles an event on the box's own window.
void OnBoxEvent(Box &box, XEvent &event) {
  switch (event.type) {
  case Expose:
    if (event.xexpose.count == 0)
      PaintBox(box);
    break;
  case PropertyNotify:
    if (event.xproperty.atom == layer.atoms._NET_FRAME_EXTENTS)
      box.frameKnown = ReadFrameExtents(box.window, box.frame);
    break;
  case MapNotify:
    box.viewable = true;
    break;
  case UnmapNotify:
    box.viewable = false;
    break;
  case FocusIn:
  case FocusOut:
    box.focused = event.type == FocusIn;
    PaintButton(box);
    break;
  case KeyPress:
  case KeyRelease:
    OnBoxKey(box, event.xkey);
    break;
  case ButtonPress:
  case ButtonRelease:
  case MotionNotify:
    OnBoxPointer(box, event);
    break;
  case ClientMessage:
    OnBoxClientMessage(box, event.xclient);
    break;
  default:
    break;
  }
}

// Whether an event is keyboard or pointer input, which other windows lose while the box is up.
bool IsInput(const XEvent &event) {
  switch (event.type) {
  case KeyPress:
  case KeyRelease:
  case ButtonPress:
  case ButtonRelease:
  case MotionNotify:
  case EnterNotify:
  case LeaveNotify:
    return true;
  default:
    return false;
  }
}

// Sends an event to the box, drops other windows' input and lets the layer handle the rest.
void Route(Box &box, XEvent &event) {
  if (event.xany.window == box.window && event.type != MappingNotify)
    OnBoxEvent(box, event);
  else if (!IsInput(event))
    HandleXEvent(event);
}

// Handles every event already received, then paints the program's other windows.
void HandlePending(Box &box) {
  while (!box.dismissed && XPending(layer.display)) {
    XEvent event;
    XNextEvent(layer.display, &event);
    Route(box, event);
  }
  DispatchPaintMessages();
}

// Handles events until the condition holds or the time is up; -1 waits for ever.
template <typename Condition> void RunUntil(Box &box, Condition condition, int timeoutMs) {
  Fetching fetching;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    HandlePending(box);
    if (condition())
      return;
    int left = -1;
    if (timeoutMs >= 0) {
      auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      left = static_cast<int>(std::max<long long>(0, remaining.count()));
      if (left == 0)
        return;
    }
    WaitForXEvents(left);
  }
}

// Asks the window manager how thick its frame around the box will be, waiting briefly.
void LearnFrameExtents(Box &box) {
  if (!box.managed)
    return;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = box.window;
  event.xclient.message_type = layer.atoms._NET_REQUEST_FRAME_EXTENTS;
  event.xclient.format = 32;
  XSendEvent(layer.display, layer.root, False, SubstructureRedirectMask | SubstructureNotifyMask,
             &event);
  RunUntil(
      box, [&] { return box.frameKnown; }, 500);
}

// Maps the box and, once it is on screen, makes it the active window.
void ShowBox(Box &box) {
  XMapRaised(layer.display, box.window);
  RunUntil(
      box, [&] { return box.viewable || box.dismissed; }, -1);
  Activate(box);
}

// Places and shows the box, then runs until it is dismissed.
void RunBox(Box &box) {
  LearnFrameExtents(box);
  PlaceBox(box);
  ApplyPlace(box);
  ShowBox(box);
  RunUntil(
      box, [&] { return box.dismissed; }, -1);
}

// Destroys the box's window, gives the focus back without a window manager, and syncs.
void DestroyBox(Box &box) {
  if (!box.window)
    return;
  XFreeGC(layer.display, box.gc);
  XDestroyWindow(layer.display, box.window);
  if (!box.managed && box.previousFocus && WindowFromXid(box.previousFocus))
    XSetInputFocus(layer.display, box.previousFocus, RevertToParent, CurrentTime);
  XSync(layer.display, False);
  box.window = 0;
}

} // namespace

// Shows the box and waits, modal, until it is dismissed; 0 when there is no display.
int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT) {
  if (!OpenLayerDisplay())
    return 0;
  Box box;
  box.owner = IsLiveWindow(owner) ? owner : nullptr;
  box.caption = caption ? caption : "Error";
  LayOut(box, text ? text : "");
  CreateBox(box);
  RunBox(box);
  DestroyBox(box);
  return IDOK;
}
