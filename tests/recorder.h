// Records the messages that reach window procedures, through the layer's trace hooks.
#pragma once

#include "layer.h"

#include <sstream>
#include <string>
#include <vector>

// Win32's name of a message number, or its number in hex.
inline std::string MessageName(UINT message) {
  switch (message) {
    // clang-format off
#define NAME(m) case m: return #m;
    NAME(WM_CREATE)
    NAME(WM_DESTROY)
    NAME(WM_MOVE)
    NAME(WM_SIZE)
    NAME(WM_ACTIVATE)
    NAME(WM_SETFOCUS)
    NAME(WM_KILLFOCUS)
    NAME(WM_ENABLE)
    NAME(WM_PAINT)
    NAME(WM_CLOSE)
    NAME(WM_QUIT)
    NAME(WM_ERASEBKGND)
    NAME(WM_SHOWWINDOW)
    NAME(WM_NCCREATE)
    NAME(WM_NCDESTROY)
    NAME(WM_NCCALCSIZE)
    NAME(WM_NCMOUSEMOVE)
    NAME(WM_NCLBUTTONDOWN)
    NAME(WM_KEYDOWN)
    NAME(WM_KEYUP)
    NAME(WM_CHAR)
    NAME(WM_SYSKEYDOWN)
    NAME(WM_SYSKEYUP)
    NAME(WM_SYSCHAR)
    NAME(WM_COMMAND)
    NAME(WM_SYSCOMMAND)
    NAME(WM_INITMENU)
    NAME(WM_INITMENUPOPUP)
    NAME(WM_MENUSELECT)
    NAME(WM_MENUCHAR)
    NAME(WM_UNINITMENUPOPUP)
    NAME(WM_MOUSEMOVE)
    NAME(WM_LBUTTONDOWN)
    NAME(WM_LBUTTONUP)
    NAME(WM_RBUTTONDOWN)
    NAME(WM_RBUTTONUP)
    NAME(WM_ENTERMENULOOP)
    NAME(WM_EXITMENULOOP)
    NAME(WM_USER)
#undef NAME
    // clang-format on
  default: {
    std::ostringstream text;
    text << "0x" << std::hex << message;
    return text.str();
  }
  }
}

// One call of a window procedure: what it got, what it answered, how deeply nested.
struct Call {
  HWND window;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  LRESULT result;
  int depth;
};

class Recorder {
public:
  std::vector<Call> calls;
  std::vector<RECT> paints;    // the update rectangle at each WM_PAINT
  std::vector<UINT> defaulted; // messages handed to DefWindowProcA

  void Install() {
    current() = this;
    winapi::traces.enter = [](HWND window, UINT message, WPARAM wParam, LPARAM lParam, int depth) {
      Recorder *self = current();
      self->open_.push_back(self->calls.size());
      self->calls.push_back({window, message, wParam, lParam, 0, depth});
      if (message == WM_PAINT) {
        RECT update{};
        GetUpdateRect(window, &update, FALSE);
        self->paints.push_back(update);
      }
    };
    winapi::traces.defaulted = [](HWND, UINT message) { current()->defaulted.push_back(message); };
    winapi::traces.leave = [](HWND, UINT, LRESULT result, int) {
      Recorder *self = current();
      self->calls[self->open_.back()].result = result;
      self->open_.pop_back();
    };
  }
  void Uninstall() {
    winapi::traces.enter = nullptr;
    winapi::traces.leave = nullptr;
    winapi::traces.defaulted = nullptr;
  }
  void Clear() {
    calls.clear();
    paints.clear();
    defaulted.clear();
  }
  // Whether a message comes when the server or the window manager moves the focus, at no
  // fixed point of a sequence; the sequences below leave these out.
  static bool FocusMessage(UINT message) {
    return message == WM_SETFOCUS || message == WM_KILLFOCUS;
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const Call &call : calls)
      if (!FocusMessage(call.message))
        names.push_back(MessageName(call.message));
    return names;
  }
  // Names of the calls made by the layer itself, not from inside another call.
  std::vector<std::string> TopLevelNames() const {
    std::vector<std::string> names;
    for (const Call &call : calls)
      if (call.depth == 0 && !FocusMessage(call.message))
        names.push_back(MessageName(call.message));
    return names;
  }
  const Call *Find(const std::string &name) const {
    for (const Call &call : calls)
      if (MessageName(call.message) == name)
        return &call;
    return nullptr;
  }
  int Count(const std::string &name) const {
    int count = 0;
    for (const Call &call : calls)
      count += MessageName(call.message) == name;
    return count;
  }
  std::string Dump() const {
    std::ostringstream text;
    for (const Call &call : calls)
      text << std::string(2 * call.depth, ' ') << MessageName(call.message) << " " << call.wParam
           << " " << call.lParam << " -> " << call.result << "\n";
    return text.str();
  }

private:
  static Recorder *&current() {
    static Recorder *recorder = nullptr;
    return recorder;
  }
  std::vector<std::size_t> open_;
};
