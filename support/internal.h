// Pieces shared by the test-support sources, not part of their interface.
#pragma once

#include "xsupport.h"

namespace xsupport::internal {

// Finds a program the way the shell would (a name with a slash is taken as it is), so a
// missing one is reported before it is run; the name itself when it is not found.
std::string ResolveProgram(const std::string &program);

// Collects X errors on a display instead of letting Xlib exit, for calls on
// windows that may go away at any moment; errors before it are not counted.
class ErrorTrap {
public:
  explicit ErrorTrap(Display *display);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap &) = delete;
  ErrorTrap &operator=(const ErrorTrap &) = delete;

  // Whether a request since the trap was set failed (waits for the replies).
  bool failed();

  // What a trap in force records; traps nest, the innermost one collects.
  struct Scope {
    Display *display = nullptr;
    unsigned long firstSerial = 0;
    bool failed = false;
    XErrorHandler previous = nullptr;
  };

private:
  Display *display_;
  Scope outer_;
};

} // namespace xsupport::internal
