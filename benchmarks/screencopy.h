// What a sway output shows, read back through the compositor's screen copies
// (wlr-screencopy-unstable-v1) on a connection of the benchmark's own that stays open: each
// read is the next frame sway puts on the output, with the moment it was put there. It costs
// a frame of the output's pacing and no process, where grim costs a process and a PNG.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct wl_display;
struct wl_proxy;
struct wl_shm;
struct wl_output;

namespace bench {

// A rectangle of an output's pixels as one of its frames showed them.
struct OutputPixels {
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels; // 0xRRGGBB, row by row, top row first
  // When the frame was put on the output (CLOCK_MONOTONIC, steady_clock's clock).
  std::chrono::steady_clock::time_point shown;
};

class OutputReader {
public:
  // Connects to the compositor's socket (a path) and binds its first output, its shared
  // memory and its screen copies; throws std::runtime_error when one is missing.
  explicit OutputReader(const std::string &socketPath);
  ~OutputReader();
  OutputReader(const OutputReader &) = delete;
  OutputReader &operator=(const OutputReader &) = delete;

  // The rectangle (in the output's coordinates, at scale 1) as the next frame the compositor
  // puts on the output shows it; nullopt when the copy failed or did not come within the time.
  // A plain read has the compositor draw a frame for it, which its pacing may hold back by up
  // to a frame (at 60 Hz, 16.7 ms). Asked for a changed frame, it waits for the next frame the
  // output's contents change in, which an idle compositor draws at once, and which is then
  // timed as it came, not on the pacing's beat.
  std::optional<OutputPixels> read(int x, int y, int width, int height,
                                   std::chrono::milliseconds timeout, bool changed = false);

private:
  struct Buffer;
  void close(); // lets go of what was bound and of the connection
  wl_display *display_ = nullptr;
  wl_shm *shm_ = nullptr;
  wl_output *output_ = nullptr;
  wl_proxy *manager_ = nullptr;
  Buffer *buffer_ = nullptr;  // kept from read to read while its size and format hold
  bool damageCopies_ = false; // the compositor can wait for a changed frame
};

} // namespace bench
