// Pointer and keyboard input through the XTEST extension.
#include "internal.h"
#include "support.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <stdexcept>

namespace support {

namespace {

// Fails loudly when the server has no XTEST, instead of input going nowhere.
void RequireXTest(Display *display) {
  int eventBase, errorBase, major, minor;
  if (!XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor))
    throw std::runtime_error("the X server has no XTEST extension");
}

// The keysym a key name stands for; the short modifier names mean the left keys.
KeySym KeysymOf(const std::string &name) {
  auto modifier = internal::ModifierKeysymName(name);
  KeySym keysym = XStringToKeysym(modifier ? modifier->c_str() : name.c_str());
  if (keysym == NoSymbol)
    throw std::invalid_argument("Key: no keysym named \"" + name + "\"");
  return keysym;
}

// The key that produces a keysym, and whether it takes Shift to reach it.
KeyCode KeycodeOf(Display *display, KeySym keysym, bool &needsShift) {
  KeyCode code = XKeysymToKeycode(display, keysym);
  if (code == 0)
    throw std::invalid_argument(std::string("Key: no key in the keymap gives ") +
                                XKeysymToString(keysym));
  needsShift = XkbKeycodeToKeysym(display, code, 0, 0) != keysym &&
               XkbKeycodeToKeysym(display, code, 0, 1) == keysym;
  return code;
}

// One key going down or up, processed by the server before this returns.
void FakeKey(Display *display, KeyCode code, bool press) {
  XTestFakeKeyEvent(display, code, press, CurrentTime);
  XSync(display, False);
}

} // namespace

void MovePointer(Display *display, int rootX, int rootY) {
  RequireXTest(display);
  XTestFakeMotionEvent(display, DefaultScreen(display), rootX, rootY, CurrentTime);
  XSync(display, False);
}

void PressButton(Display *display, unsigned button) {
  RequireXTest(display);
  XTestFakeButtonEvent(display, button, True, CurrentTime);
  XSync(display, False);
}

void ReleaseButton(Display *display, unsigned button) {
  RequireXTest(display);
  XTestFakeButtonEvent(display, button, False, CurrentTime);
  XSync(display, False);
}

void Click(Display *display, int rootX, int rootY, unsigned button) {
  MovePointer(display, rootX, rootY);
  PressButton(display, button);
  ReleaseButton(display, button);
}

std::vector<std::string> internal::KeyNames(const std::string &combination) {
  std::vector<std::string> names;
  size_t start = 0;
  while (true) {
    size_t plus = combination.find('+', start);
    names.push_back(combination.substr(start, plus - start));
    if (plus == std::string::npos)
      break;
    start = plus + 1;
  }
  if (std::find(names.begin(), names.end(), "") != names.end())
    throw std::invalid_argument("Key: nothing to press in \"" + combination + "\"");
  return names;
}

void Key(Display *display, const std::string &combination) {
  RequireXTest(display);
  std::vector<std::string> names = internal::KeyNames(combination);

  std::vector<KeyCode> held;
  bool shiftHeld = false, needsShift = false;
  for (size_t i = 0; i + 1 < names.size(); ++i) {
    KeySym keysym = KeysymOf(names[i]);
    shiftHeld = shiftHeld || keysym == XK_Shift_L || keysym == XK_Shift_R;
    held.push_back(KeycodeOf(display, keysym, needsShift));
  }
  KeyCode last = KeycodeOf(display, KeysymOf(names.back()), needsShift);
  // A keysym on the shifted level ("E", "exclam") gets Shift held for it.
  if (needsShift && !shiftHeld) {
    bool unused;
    held.push_back(KeycodeOf(display, XK_Shift_L, unused));
  }
  for (KeyCode code : held)
    FakeKey(display, code, true);
  FakeKey(display, last, true);
  FakeKey(display, last, false);
  for (auto code = held.rbegin(); code != held.rend(); ++code)
    FakeKey(display, *code, false);
}

} // namespace support
