// Draws a long run of frames with the sphere shown, each one a posted repaint through the real
// message loop, and checks that every frame was presented, that the resident memory stays flat
// and that the last picture is the sphere at the angle so many frames have turned it to.
// usage: long_run [FRAMES [GROWTH-KB]]
#include "app.h"
#include "layer.h"
#include "x11/x11.h"
#include "message_loop.h"
#include "projection.h"
#include "resource.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <vector>

using namespace winapi; // the layer's own state and operations, which these tests reach

namespace {

constexpr long kSampleEvery = 100000; // frames between two readings of the resident memory

// A field of /proc/self/status in kB (VmRSS, VmHWM), -1 when it cannot be read.
long StatusKb(const char *field) {
  std::FILE *status = std::fopen("/proc/self/status", "r");
  if (!status)
    return -1;
  long kb = -1;
  char line[256];
  std::size_t length = std::strlen(field);
  while (std::fgets(line, sizeof line, status))
    if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
      kb = std::strtol(line + length + 1, nullptr, 10);
      break;
    }
  std::fclose(status);
  return kb;
}

// Bytes malloc has handed out and not had back, over every arena, in kB.
long HeapInUseKb() {
  struct mallinfo2 info = mallinfo2();
  return static_cast<long>((info.uordblks + info.hblkhd) / 1024);
}

// The process's memory after so many frames of the run.
struct Sample {
  long frames;
  double seconds;                      // since the run began
  long rssKb, anonKb, fileKb, shmemKb; // resident: all of it, and by kind
  long heapKb;                         // handed out by malloc
};

// Reads the process's memory as it stands now.
Sample Measure(long frames, double seconds) {
  return {frames,
          seconds,
          StatusKb("VmRSS"),
          StatusKb("RssAnon"),
          StatusKb("RssFile"),
          StatusKb("RssShmem"),
          HeapInUseKb()};
}

// One line per sample, with the time a frame took since the one before.
void Print(const Sample &before, const Sample &now) {
  long frames = now.frames - before.frames;
  std::printf("frames %ld rss_kb %ld anon_kb %ld file_kb %ld shmem_kb %ld heap_kb %ld seconds "
              "%.1f us_per_frame %.1f\n",
              now.frames, now.rssKb, now.anonKb, now.fileKb, now.shmemKb, now.heapKb, now.seconds,
              frames ? (now.seconds - before.seconds) / frames * 1e6 : 0.0);
  std::fflush(stdout);
}

// What the X server holds of the client area, as 0xRRGGBB pixels.
struct Image {
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;
  std::uint32_t at(int x, int y) const { return pixels[y * width + x]; }
};

// One colour channel of a TrueColor pixel, widened or narrowed to 8 bits.
std::uint32_t Channel(unsigned long pixel, unsigned long mask) {
  if (!mask)
    return 0;
  int shift = std::countr_zero(mask), bits = std::popcount(mask);
  unsigned long raw = (pixel & mask) >> shift;
  return static_cast<std::uint32_t>(bits >= 8 ? raw >> (bits - 8) : raw * 255 / (mask >> shift));
}

// Reads the client area back from the server once everything drawn has reached it.
Image Capture(HWND window) {
  Image image;
  XSync(x11::State().display, False);
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(x11::State().display, x11::Client(window), &attributes))
    return image;
  XImage *shot = XGetImage(x11::State().display, x11::Client(window), 0, 0, attributes.width,
                           attributes.height, AllPlanes, ZPixmap);
  if (!shot)
    return image;
  image.width = attributes.width;
  image.height = attributes.height;
  image.pixels.resize(static_cast<std::size_t>(image.width) * image.height);
  Visual *visual = attributes.visual;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      unsigned long pixel = XGetPixel(shot, x, y);
      image.pixels[y * image.width + x] = Channel(pixel, visual->red_mask) << 16 |
                                          Channel(pixel, visual->green_mask) << 8 |
                                          Channel(pixel, visual->blue_mask);
    }
  XDestroyImage(shot);
  return image;
}

// Whether the picture is the sphere at the angle and at no other angle a whole number of
// 10-degree steps away, short of the half turn after which the wire frame looks the same.
bool ShowsAngle(const Image &image, HWND window, int angle, const char *what) {
  RECT client{};
  GetClientRect(window, &client);
  if (image.width != client.right || image.height != client.bottom || client.bottom == 0) {
    std::printf("%s: the capture is %dx%d, the client area %ldx%ld\n", what, image.width,
                image.height, static_cast<long>(client.right), static_cast<long>(client.bottom));
    return false;
  }
  projection::View view{static_cast<double>(client.right) / client.bottom, image.width,
                        image.height};
  projection::Fit fit = projection::Compare(image, projection::BuildModel(view, angle));
  bool shows = fit.Agrees();
  std::printf("%s %d degrees: %s (red %ld, off the lines %ld, stray %ld+%ld, not pure red %ld, "
              "lines matched %.3f)\n",
              what, angle, shows ? "agrees" : "DOES NOT AGREE", fit.red, fit.redOutside,
              fit.strayOutside, fit.strayInside, fit.offRed, fit.Matched());
  // One angle of each other class modulo the half turn, the two next to it among them.
  for (int offset = -80; offset <= 90; offset += 10) {
    if (offset == 0)
      continue;
    int other = (angle + offset + 360) % 360;
    projection::Fit wrong = projection::Compare(image, projection::BuildModel(view, other));
    bool alike = wrong.Matched() >= 0.8 && wrong.Outside() < 0.05;
    if (alike || offset == -10 || offset == 10)
      std::printf("%s %d degrees: %s (lines matched %.3f, red off its lines %.3f)\n", what, other,
                  alike ? "MATCHES AS WELL" : "rejected", wrong.Matched(), wrong.Outside());
    shows = shows && !alike;
  }
  return shows;
}

} // namespace

int main(int argc, char **argv) {
  if (argc > 3) {
    std::fprintf(stderr, "usage: long_run [FRAMES [GROWTH-KB]]\n");
    return 2;
  }
  long frames = argc > 1 ? std::atol(argv[1]) : 1000000;
  long allowedGrowthKb = argc > 2 ? std::atol(argv[2]) : 2048;
  if (frames < 1 || allowedGrowthKb < 0) {
    std::fprintf(stderr, "long_run: FRAMES must be at least 1 and GROWTH-KB not negative\n");
    return 2;
  }
  // A run shorter than ten samples' worth is sampled ten times.
  long sampleEvery = std::min(kSampleEvery, std::max(1L, frames / 10));
  HWND window = CreateMainWindow(GetModuleHandleA(nullptr), SW_SHOWNORMAL);
  if (!window)
    return 1;
  Drain();

  // The toggle's own repaint draws the sphere at 0 degrees; run frame k then draws it at 10 k.
  long before = figures.framesPresented;
  SendMessageA(window, WM_COMMAND, IDM_SPHERE, 0);
  Drain();
  long toggleFrames = figures.framesPresented - before;
  if (toggleFrames != 1) {
    std::printf("showing the sphere presented %ld frames, not 1\n", toggleFrames);
    return 1;
  }

  std::vector<Sample> samples;
  samples.reserve(static_cast<std::size_t>(frames / sampleEvery + 2));
  samples.push_back(Measure(0, 0.0));
  Print(samples.back(), samples.back());
  double cpu = CpuSeconds();
  auto start = std::chrono::steady_clock::now();
  for (long frame = 1; frame <= frames; ++frame) {
    long presented = figures.framesPresented;
    Frame(window);
    if (figures.framesPresented != presented + 1) {
      std::printf("frame %ld: %ld frames presented for one repaint\n", frame,
                  figures.framesPresented - presented);
      return 1;
    }
    if (frame % sampleEvery == 0 || frame == frames) {
      samples.push_back(Measure(
          frame, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()));
      Print(samples[samples.size() - 2], samples.back());
    }
  }
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  cpu = CpuSeconds() - cpu;
  long presented = figures.framesPresented - before - toggleFrames;
  std::printf("presented %ld of %ld seconds %.1f wall_us %.1f cpu_us %.1f\n", presented, frames,
              wall, wall / frames * 1e6, cpu / frames * 1e6);

  // Memory: what the first samples settle to is the program's; after that it may move by the
  // blocks Mesa hands over now and then (1 MB at a time), while a leak of the smallest block
  // malloc gives (32 bytes) every frame would add 28 MB over 900,000 frames.
  const Sample &settled = samples.size() > 2 ? samples[1] : samples.front();
  long rssGrowthKb = samples.back().rssKb - settled.rssKb;
  long heapGrowthKb = samples.back().heapKb - settled.heapKb;
  bool flat =
      settled.rssKb > 0 && rssGrowthKb <= allowedGrowthKb && heapGrowthKb <= allowedGrowthKb;
  std::printf("rss_end_kb %ld hwm_kb %ld growth after frame %ld: rss %ld kB, heap %ld kB (at most "
              "%ld): memory %s\n",
              samples.back().rssKb, StatusKb("VmHWM"), settled.frames, rssGrowthKb, heapGrowthKb,
              allowedGrowthKb, flat ? "PASS" : "FAIL");

  // The picture: the last frame at 10 x FRAMES degrees, then one more frame 10 degrees on,
  // which is where the angle stands after the run.
  int lastAngle = static_cast<int>(frames % 36 * 10);
  bool last = ShowsAngle(Capture(window), window, lastAngle, "last frame");
  Frame(window);
  int nextAngle = (lastAngle + 10) % 360;
  bool next = ShowsAngle(Capture(window), window, nextAngle, "one frame more");
  bool picture = last && next;
  std::printf("sphereAngle after the run %d (the last frame drew %d): picture %s\n", nextAngle,
              lastAngle, picture ? "PASS" : "FAIL");

  SendMessageA(window, WM_CLOSE, 0, 0);
  Drain();
  return presented == frames && flat && picture ? 0 : 1;
}
