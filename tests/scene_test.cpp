// The scene drawn by the real window procedure on a private X server, checked by its pixels.

// Google Test comes first: X11 headers define macros (None, Bool) it uses as names.
#include <gtest/gtest.h>

#include "app.h"
#include "layer.h"
#include "scene.h"
#include "xsupport.h"

namespace {

TEST(Frames, TheFirstFrameIsAllGrey) {
  xsupport::VirtualDisplay display;
  display.setCurrent();
  HWND window = CreateMainWindow(GetModuleHandleA(nullptr), SW_SHOWDEFAULT);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(layer.framesPresented, 1);
  xsupport::Image image = xsupport::CaptureWindow(display.connection(), window->client);
  ASSERT_EQ(image.width, 952);
  int notGrey = 0;
  for (std::uint32_t pixel : image.pixels)
    notGrey += pixel != 0xccccccu;
  EXPECT_EQ(notGrey, 0);
  ResetLayer();
}

} // namespace
