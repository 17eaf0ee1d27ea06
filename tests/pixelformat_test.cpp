// Pixel formats and WGL contexts over GLX, on a private X server.

// Google Test comes first: X11 headers define macros (None, Bool) it uses as names.
#include <gtest/gtest.h>

#include "layer.h"
#include "xsupport.h"

namespace {

TEST(RealDisplay, TheClosestFormatIsDoubleBufferedWithTheBitsAskedFor) {
  xsupport::VirtualDisplay display;
  display.setCurrent();
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = DefWindowProcA;
  windowClass.lpszClassName = "Probe";
  ASSERT_NE(RegisterClassA(&windowClass), 0);
  HWND window = CreateWindowExA(0, "Probe", "", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, 0,
                                CW_USEDEFAULT, 0, nullptr, nullptr, nullptr, nullptr);
  HDC dc = GetDC(window);
  PIXELFORMATDESCRIPTOR wanted{};
  wanted.nSize = sizeof wanted;
  wanted.nVersion = 1;
  wanted.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
  wanted.cColorBits = 24;
  wanted.cDepthBits = 32;
  int index = ChoosePixelFormat(dc, &wanted);
  ASSERT_GT(index, 0);
  PIXELFORMATDESCRIPTOR chosen{};
  EXPECT_GE(DescribePixelFormat(dc, index, sizeof chosen, &chosen), index);
  EXPECT_TRUE(chosen.dwFlags & PFD_DOUBLEBUFFER);
  EXPECT_EQ(chosen.cColorBits, 24);
  EXPECT_EQ(chosen.cDepthBits, 32);
  ReleaseDC(window, dc);
  ResetLayer();
}

} // namespace
