// The private X servers the tests run the layer and the program on: the settings they are
// tried in, and a fixture that starts one for the layer in this process.
#pragma once

#include <gtest/gtest.h>

#include "support.h"

#include <memory>
#include <ostream>
#include <string>

// One way an X server is set up for a test.
struct Setting {
  const char *name;
  bool windowManager;
  bool backingStore; // whether the server keeps what menus cover
};
// Names the setting in test output.
inline void PrintTo(const Setting &setting, std::ostream *out) {
  *out << setting.name;
}
inline const Setting kBare{"bare", false, true}, kOpenbox{"openbox", true, true},
    kNoBackingStore{"nobackingstore", false, false};

// The options that start a server of this setting.
inline support::VirtualDisplay::Options ServerOptions(const Setting &setting) {
  support::VirtualDisplay::Options options;
  options.windowManager = setting.windowManager;
  if (!setting.backingStore)
    options.serverArgs = {"-bs"};
  return options;
}

// Names a case by whether a window manager runs.
inline std::string WindowManagerName(bool managed) {
  return managed ? "openbox" : "bare";
}

// A private server, with a window manager when the parameter says so, made the display of
// the layer in this process.
class OnServer : public ::testing::TestWithParam<bool> {
protected:
  void SetUp() override {
    support::VirtualDisplay::Options options;
    options.windowManager = GetParam();
    display_ = std::make_unique<support::VirtualDisplay>(options);
    display_->setCurrent();
  }
  // The test's own connection to the server.
  Display *Test() { return display_->connection(); }
  bool Managed() const { return GetParam(); }

  std::unique_ptr<support::VirtualDisplay> display_;
};
