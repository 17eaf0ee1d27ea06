// MessageBoxA: a modal box with the text, the caption as its title and one OK button,
// drawn by the layer in the look of a Windows message box. The box is a window of the
// layer's own dialog class, and its modal loop is the thread's one queue, as a dialog's is.
#include "accessibility.h"
#include "layer.h"

#include <algorithm>
#include <string>
#include <vector>

namespace winapi {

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

constexpr char kDialogClass[] = "#32770"; // the class of dialog windows, as on Windows

// Everything one box knows: what it shows, where, and the state of its OK button.
struct Box {
  std::string text;
  std::vector<std::string> lines;
  int textWidth = 0; // of the widest line
  int lineHeight = 0;
  int ascent = 0;
  int width = 0, height = 0; // of the client area
  RECT button{};

  bool focused = false;
  bool buttonHeld = false;  // the left button went down over OK and is still down
  bool pointerOver = false; // the pointer is over OK
  bool spaceHeld = false;
  bool dismissed = false;
  bool unshown = false; // the window system could not show it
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
void WrapLine(const std::string &line, int limit, std::vector<std::string> &out) {
  std::string current;
  std::string::size_type start = 0;
  while (start <= line.size()) {
    auto end = std::min(line.find(' ', start), line.size());
    std::string word = line.substr(start, end - start);
    std::string joined = current.empty() ? word : current + ' ' + word;
    if (!current.empty() && TextWidth(joined) > limit) {
      out.push_back(current);
      current = word;
    } else {
      current = joined;
    }
    start = end + 1;
  }
  out.push_back(current);
}

// Widest a line of text may be: about five eighths of the monitor, as on Windows.
int TextLimit() {
  RECT work = Native().WorkArea();
  return std::max(Scaled(kMinWidth), static_cast<int>(work.right - work.left) * 5 / 8) -
         2 * Scaled(kMarginX);
}

// Sizes the box from the text's extents and places the OK button under the text.
void LayOut(Box &box, const std::string &text) {
  FontMetrics font = Font();
  box.text = text;
  box.ascent = font.ascent;
  box.lineHeight = font.ascent + font.descent;
  int limit = TextLimit();
  for (const std::string &line : SplitLines(text))
    WrapLine(line, limit, box.lines);
  int &textWidth = box.textWidth;
  for (const std::string &line : box.lines)
    textWidth = std::max(textWidth, TextWidth(line));
  int textHeight = static_cast<int>(box.lines.size()) * box.lineHeight;
  box.width = std::max({Scaled(kMinWidth), textWidth + 2 * Scaled(kMarginX),
                        Scaled(kButtonWidth) + 2 * Scaled(kMarginX)});
  box.height =
      std::max(Scaled(kMinHeight), Scaled(kMarginTop) + textHeight + Scaled(kTextToButton) +
                                       Scaled(kButtonHeight) + Scaled(kMarginBottom));
  int left = (box.width - Scaled(kButtonWidth)) / 2;
  int top = box.height - Scaled(kMarginBottom) - Scaled(kButtonHeight);
  box.button = {left, top, left + Scaled(kButtonWidth), top + Scaled(kButtonHeight)};
}

// Fills a one-pixel line of a system colour from (x, y), across or down.
void Line(HDC dc, int index, int x, int y, int across, int down) {
  FillWithColor(dc, {x, y, x + std::max(1, across), y + std::max(1, down)}, GetSysColor(index));
}

// Draws a one-pixel rectangle outline inside the given bounds.
void Outline(HDC dc, int index, const RECT &r) {
  int width = r.right - r.left, height = r.bottom - r.top;
  Line(dc, index, r.left, r.top, width, 1);
  Line(dc, index, r.left, r.bottom - 1, width, 1);
  Line(dc, index, r.left, r.top, 1, height);
  Line(dc, index, r.right - 1, r.top, 1, height);
}

// Draws a raised edge: lit on the top and left, shaded on the bottom and right.
void RaisedEdge(HDC dc, int lit, int shaded, const RECT &r) {
  int width = r.right - r.left, height = r.bottom - r.top;
  Line(dc, lit, r.left, r.top, width - 1, 1);
  Line(dc, lit, r.left, r.top, 1, height - 1);
  Line(dc, shaded, r.left, r.bottom - 1, width, 1);
  Line(dc, shaded, r.right - 1, r.top, 1, height);
}

// Draws the dotted focus rectangle: every other pixel along the outline.
void FocusRectangle(HDC dc, const RECT &r) {
  for (int x = r.left; x < r.right; x += 2) {
    Line(dc, COLOR_BTNTEXT, x, r.top, 1, 1);
    Line(dc, COLOR_BTNTEXT, x, r.bottom - 1, 1, 1);
  }
  for (int y = r.top; y < r.bottom; y += 2) {
    Line(dc, COLOR_BTNTEXT, r.left, y, 1, 1);
    Line(dc, COLOR_BTNTEXT, r.right - 1, y, 1, 1);
  }
}

// Whether OK is drawn pressed.
bool Pressed(const Box &box) {
  return (box.buttonHeld && box.pointerOver) || box.spaceHeld;
}

// Draws the OK button: the default button's dark frame, then raised or pressed edges.
void PaintButton(HDC dc, const Box &box) {
  RECT b = box.button;
  bool pressed = Pressed(box);
  FillWithColor(dc, b, GetSysColor(COLOR_BTNFACE));
  Outline(dc, COLOR_WINDOWTEXT, b);
  RECT inner{b.left + 1, b.top + 1, b.right - 1, b.bottom - 1};
  if (pressed) {
    Outline(dc, COLOR_BTNSHADOW, inner);
  } else {
    RaisedEdge(dc, COLOR_BTNHIGHLIGHT, COLOR_3DDKSHADOW, inner);
    RaisedEdge(dc, COLOR_3DLIGHT, COLOR_BTNSHADOW,
               {b.left + 2, b.top + 2, b.right - 2, b.bottom - 2});
  }
  int shift = pressed ? 1 : 0;
  int textX = b.left + (Scaled(kButtonWidth) - TextWidth("OK")) / 2 + shift;
  int baseline = b.top + (Scaled(kButtonHeight) - box.lineHeight) / 2 + box.ascent + shift;
  DrawTextLine(dc, textX, baseline, GetSysColor(COLOR_BTNTEXT), "OK");
  if (box.focused)
    FocusRectangle(dc, {b.left + Scaled(kFocusInset), b.top + Scaled(kFocusInset),
                        b.right - Scaled(kFocusInset), b.bottom - Scaled(kFocusInset)});
}

// Draws the whole box: the face, the lines of text and the button.
void PaintBox(HDC dc, const Box &box) {
  FillWithColor(dc, {0, 0, box.width, box.height}, GetSysColor(COLOR_BTNFACE));
  int baseline = Scaled(kMarginTop) + box.ascent;
  for (const std::string &line : box.lines) {
    DrawTextLine(dc, Scaled(kMarginX), baseline, GetSysColor(COLOR_WINDOWTEXT), line);
    baseline += box.lineHeight;
  }
  PaintButton(dc, box);
}

// Redraws the button at once, after its look changed.
void RepaintButton(HWND window, const Box &box) {
  InvalidateRect(window, &box.button, FALSE);
  UpdateWindow(window);
}

// Whether a point of the client area is over the OK button.
bool OverButton(const Box &box, LPARAM where) {
  int x = static_cast<SHORT>(LOWORD(where)), y = static_cast<SHORT>(HIWORD(where));
  return x >= box.button.left && x < box.button.right && y >= box.button.top &&
         y < box.button.bottom;
}

// Tracks the left button on OK: held over it, it is drawn pressed; released over it, it clicks.
void OnBoxMouse(HWND window, Box &box, UINT message, LPARAM where) {
  bool wasPressed = Pressed(box);
  box.pointerOver = OverButton(box, where);
  if (message == WM_LBUTTONDOWN && box.pointerOver) {
    box.buttonHeld = true;
  } else if (message == WM_LBUTTONUP && box.buttonHeld) {
    box.buttonHeld = false;
    box.dismissed = box.pointerOver;
  }
  if (wasPressed != Pressed(box))
    RepaintButton(window, box);
}

// Enter and Esc dismiss at once; Space presses the button until it is released.
void OnBoxKey(HWND window, Box &box, UINT message, WPARAM key) {
  if (key == VK_SPACE) {
    if (message == WM_KEYDOWN && !box.spaceHeld) {
      box.spaceHeld = true;
      RepaintButton(window, box);
    } else if (message == WM_KEYUP && box.spaceHeld) {
      box.dismissed = true;
    }
  } else if (message == WM_KEYDOWN && (key == VK_RETURN || key == VK_ESCAPE)) {
    box.dismissed = true;
  }
}

// The procedure of message boxes. Closing one (its close button, Alt+F4) dismisses it;
// MessageBoxA destroys it once its loop has ended.
LRESULT CALLBACK BoxProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  Box *box = static_cast<Box *>(window->data);
  if (message == WM_NCCREATE) {
    window->data = reinterpret_cast<CREATESTRUCTA *>(lParam)->lpCreateParams;
    return TRUE;
  }
  if (!box)
    return DefWindowProcA(window, message, wParam, lParam);
  switch (message) {
  case WM_PAINT: {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    PaintBox(dc, *box);
    EndPaint(window, &paint);
    return 0;
  }
  case WM_ERASEBKGND:
    return 1; // the paint covers everything
  case WM_SETFOCUS:
  case WM_KILLFOCUS:
    box->focused = message == WM_SETFOCUS;
    RepaintButton(window, *box);
    accessibility::Notice();
    return 0;
  case WM_KEYDOWN:
  case WM_KEYUP:
    OnBoxKey(window, *box, message, wParam);
    return 0;
  case WM_LBUTTONDOWN:
  case WM_LBUTTONUP:
  case WM_MOUSEMOVE:
    OnBoxMouse(window, *box, message, lParam);
    return 0;
  case WM_CLOSE:
  case WM_DESTROY:
    box->dismissed = true;
    return 0;
  default:
    return DefWindowProcA(window, message, wParam, lParam);
  }
}

// The box's modal loop: the thread's queue, every message dispatched, until it is dismissed.
// A quit ends it and is left for the loop the box returns to.
void RunBoxLoop(const Box &box) {
  MSG msg;
  while (!box.dismissed && !box.unshown) {
    if (!GetMessageA(&msg, nullptr, 0, 0)) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      return;
    }
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

} // namespace

bool IsMessageBox(HWND window) {
  return window->proc == BoxProc && window->data;
}

const std::string &MessageBoxText(HWND window) {
  return static_cast<Box *>(window->data)->text;
}

RECT MessageBoxTextRect(HWND window) {
  const Box &box = *static_cast<Box *>(window->data);
  int top = Scaled(kMarginTop);
  return {Scaled(kMarginX), top, Scaled(kMarginX) + box.textWidth,
          top + static_cast<int>(box.lines.size()) * box.lineHeight};
}

RECT MessageBoxButton(HWND window) {
  return static_cast<Box *>(window->data)->button;
}

void ClickMessageBoxButton(HWND window) {
  if (!IsLiveWindow(window) || !IsMessageBox(window))
    return;
  static_cast<Box *>(window->data)->dismissed = true;
  PostMessageA(window, WM_NULL, 0, 0); // ends a wait of its loop
}

void CannotShow(HWND window, int error) {
  if (window->proc == BoxProc && window->data) {
    static_cast<Box *>(window->data)->unshown = true;
    PostMessageA(window, WM_NULL, 0, 0); // ends a wait of its loop
  } else if (!window->owner) {
    CannotMakeWindow(error);
  }
}

} // namespace winapi

using namespace winapi;

// Shows the box and waits, modal, until it is dismissed; 0 when there is no display or the box
// cannot be shown.
int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT) {
  if (!OpenLayerDisplay())
    return 0;
  owner = IsLiveWindow(owner) ? owner : nullptr;
  Box box;
  LayOut(box, text ? text : "");
  const WindowClass *dialog = LayerClass(kDialogClass, BoxProc, 0, GetSysColorBrush(COLOR_BTNFACE));
  DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
  int width = box.width + 2 * kDialogFrameWidth;
  int height = box.height + 2 * kDialogFrameWidth + kCaptionHeight;
  HWND window =
      CreateWindowExA(WS_EX_DLGMODALFRAME, dialog->name.c_str(), caption ? caption : "Error", style,
                      0, 0, width, height, owner, nullptr, GetModuleHandleA(nullptr), &box);
  if (!window)
    return 0;
  Backend &native = Native();
  HWND previousFocus = native.FocusedWindow();
  native.Centre(window, owner);
  // The owner takes no input while its box is up.
  bool ownerWasEnabled = owner && !EnableWindow(owner, FALSE);
  ShowWindow(window, SW_SHOWNORMAL);
  UpdateWindow(window);
  native.Activate(window);
  RunBoxLoop(box);
  if (ownerWasEnabled && IsLiveWindow(owner))
    EnableWindow(owner, TRUE);
  DestroyWindow(window);
  native.ReturnFocus(owner ? owner : previousFocus);
  return box.unshown ? 0 : IDOK;
}
