// Screen copies from sway on a connection of the benchmark's own.
#include "screencopy.h"

#include <wayland-client.h>

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;

// The screen-copy protocol sway offers (wlr-screencopy-unstable-v1, version 2), written out
// as wayland-scanner would from its XML: each interface's requests and events in their order,
// with their signatures.
extern const wl_interface kFrameInterface;

const wl_interface *kNoTypes[] = {nullptr, nullptr, nullptr, nullptr};
const wl_interface *kCaptureTypes[] = {&kFrameInterface, nullptr, &wl_output_interface};
const wl_interface *kCaptureRegionTypes[] = {
    &kFrameInterface, nullptr, &wl_output_interface, nullptr, nullptr, nullptr, nullptr};
const wl_interface *kCopyTypes[] = {&wl_buffer_interface};

const wl_message kManagerRequests[] = {
    {"capture_output", "nio", kCaptureTypes},
    {"capture_output_region", "nioiiii", kCaptureRegionTypes},
    {"destroy", "", kNoTypes},
};
constexpr std::uint32_t kCaptureOutputRegion = 1, kManagerDestroy = 2;
const wl_interface kManagerInterface = {.name = "zwlr_screencopy_manager_v1",
                                        .version = 2,
                                        .method_count = 3,
                                        .methods = kManagerRequests,
                                        .event_count = 0,
                                        .events = nullptr};

const wl_message kFrameRequests[] = {
    {"copy", "o", kCopyTypes},
    {"destroy", "", kNoTypes},
    {"copy_with_damage", "2o", kCopyTypes},
};
const wl_message kFrameEvents[] = {
    {"buffer", "uuuu", kNoTypes}, {"flags", "u", kNoTypes},      {"ready", "uuu", kNoTypes},
    {"failed", "", kNoTypes},     {"damage", "2uuuu", kNoTypes},
};
constexpr std::uint32_t kFrameCopy = 0, kFrameDestroy = 1, kFrameCopyWithDamage = 2;
constexpr std::uint32_t kYInvert = 1; // of the flags event
const wl_interface kFrameInterface = {.name = "zwlr_screencopy_frame_v1",
                                      .version = 2,
                                      .method_count = 3,
                                      .methods = kFrameRequests,
                                      .event_count = 5,
                                      .events = kFrameEvents};

// What one copy has been told so far.
struct Copy {
  std::uint32_t format = 0, width = 0, height = 0, stride = 0;
  bool described = false, inverted = false, ready = false, failed = false;
  Clock::time_point shown;
};

// The frame's events, in the order the protocol lists them. The buffer the copy needs: its
// format and size.
void OnBuffer(void *data, wl_proxy *, std::uint32_t format, std::uint32_t width,
              std::uint32_t height, std::uint32_t stride) {
  Copy &copy = *static_cast<Copy *>(data);
  copy.format = format;
  copy.width = width;
  copy.height = height;
  copy.stride = stride;
  copy.described = true;
}
// Whether the copy's rows come bottom first.
void OnFlags(void *data, wl_proxy *, std::uint32_t flags) {
  static_cast<Copy *>(data)->inverted = flags & kYInvert;
}
// The copy is in the buffer, with the moment its frame was put on the output.
void OnReady(void *data, wl_proxy *, std::uint32_t secondsHigh, std::uint32_t secondsLow,
             std::uint32_t nanoseconds) {
  Copy &copy = *static_cast<Copy *>(data);
  auto seconds = static_cast<std::int64_t>((std::uint64_t{secondsHigh} << 32) | secondsLow);
  copy.shown = Clock::time_point(std::chrono::duration_cast<Clock::duration>(
      std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanoseconds)));
  copy.ready = true;
}
// The compositor could not copy the frame.
void OnFailed(void *data, wl_proxy *) {
  static_cast<Copy *>(data)->failed = true;
}
// Where the output changed since the last copy; the whole copy is read anyway.
void OnDamage(void *, wl_proxy *, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
struct FrameListener {
  void (*buffer)(void *, wl_proxy *, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
  void (*flags)(void *, wl_proxy *, std::uint32_t);
  void (*ready)(void *, wl_proxy *, std::uint32_t, std::uint32_t, std::uint32_t);
  void (*failed)(void *, wl_proxy *);
  void (*damage)(void *, wl_proxy *, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
};
const FrameListener kFrameListener = {OnBuffer, OnFlags, OnReady, OnFailed, OnDamage};

// The globals the reader binds, as the registry announces them.
struct Globals {
  wl_shm *shm = nullptr;
  wl_output *output = nullptr;
  wl_proxy *manager = nullptr;
  std::uint32_t managerVersion = 0;
};
// Binds the first of each global the reader needs as the registry announces it.
void OnGlobal(void *data, wl_registry *registry, std::uint32_t name, const char *interface,
              std::uint32_t version) {
  Globals &globals = *static_cast<Globals *>(data);
  if (std::strcmp(interface, wl_shm_interface.name) == 0 && !globals.shm)
    globals.shm = static_cast<wl_shm *>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
  else if (std::strcmp(interface, wl_output_interface.name) == 0 && !globals.output)
    globals.output =
        static_cast<wl_output *>(wl_registry_bind(registry, name, &wl_output_interface, 1));
  else if (std::strcmp(interface, kManagerInterface.name) == 0 && !globals.manager) {
    globals.managerVersion = std::min(version, 2u);
    globals.manager = static_cast<wl_proxy *>(
        wl_registry_bind(registry, name, &kManagerInterface, globals.managerVersion));
  }
}
// A global going away is noticed when a copy fails.
void OnGlobalRemove(void *, wl_registry *, std::uint32_t) {}
const wl_registry_listener kRegistryListener = {OnGlobal, OnGlobalRemove};

// Waits for the compositor's events and handles them until the condition holds or the time is
// up; false then, or when the connection failed.
template <typename F> bool DispatchUntil(wl_display *display, F done, Clock::time_point end) {
  while (!done()) {
    if (wl_display_dispatch_pending(display) < 0)
      return false;
    if (done())
      return true;
    while (wl_display_prepare_read(display) != 0)
      if (wl_display_dispatch_pending(display) < 0)
        return false;
    wl_display_flush(display);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0) {
      wl_display_cancel_read(display);
      return false;
    }
    pollfd descriptor{wl_display_get_fd(display), POLLIN, 0};
    if (poll(&descriptor, 1, static_cast<int>(left.count()) + 1) <= 0) {
      wl_display_cancel_read(display);
      continue;
    }
    if (wl_display_read_events(display) < 0)
      return false;
  }
  return true;
}

} // namespace

// A buffer of shared memory the compositor copies into.
struct OutputReader::Buffer {
  wl_buffer *buffer = nullptr;
  void *memory = nullptr;
  std::size_t size = 0;
  std::uint32_t format = 0, width = 0, height = 0, stride = 0;
  // Gives the buffer back and unmaps its memory.
  ~Buffer() {
    if (buffer)
      wl_buffer_destroy(buffer);
    if (memory)
      munmap(memory, size);
  }
};

// Connects and binds the globals in one round trip.
OutputReader::OutputReader(const std::string &socketPath) {
  display_ = wl_display_connect(socketPath.c_str());
  if (!display_)
    throw std::runtime_error("OutputReader: cannot connect to " + socketPath + ": " +
                             std::strerror(errno));
  Globals globals;
  wl_registry *registry = wl_display_get_registry(display_);
  wl_registry_add_listener(registry, &kRegistryListener, &globals);
  wl_display_roundtrip(display_);
  wl_registry_destroy(registry);
  shm_ = globals.shm;
  output_ = globals.output;
  manager_ = globals.manager;
  damageCopies_ = globals.managerVersion >= 2;
  if (!shm_ || !output_ || !manager_) {
    std::string missing = !shm_ ? "wl_shm" : !output_ ? "wl_output" : kManagerInterface.name;
    close();
    throw std::runtime_error("OutputReader: " + socketPath + " offers no " + missing);
  }
}

// Disconnects, with what was bound.
OutputReader::~OutputReader() {
  close();
}

// Destroys the buffer, the globals' objects and the connection, whichever there are.
void OutputReader::close() {
  delete buffer_;
  buffer_ = nullptr;
  if (manager_)
    wl_proxy_marshal(manager_, kManagerDestroy);
  if (manager_)
    wl_proxy_destroy(manager_);
  if (output_)
    wl_output_destroy(output_);
  if (shm_)
    wl_shm_destroy(shm_);
  manager_ = nullptr;
  output_ = nullptr;
  shm_ = nullptr;
  if (display_)
    wl_display_disconnect(display_);
  display_ = nullptr;
}

// Asks for a copy of the rectangle, gives it a buffer of the size the compositor says, and
// reads the pixels out once it is ready.
std::optional<OutputPixels> OutputReader::read(int x, int y, int width, int height,
                                               std::chrono::milliseconds timeout, bool changed) {
  auto end = Clock::now() + timeout;
  Copy copy;
  auto *frame = wl_proxy_marshal_constructor(manager_, kCaptureOutputRegion, &kFrameInterface,
                                             nullptr, 0, output_, x, y, width, height);
  wl_proxy_add_listener(
      frame, reinterpret_cast<void (**)(void)>(const_cast<FrameListener *>(&kFrameListener)),
      &copy);
  bool described = DispatchUntil(
      display_, [&] { return copy.described || copy.failed; }, end);
  if (described && !copy.failed) {
    if (!buffer_ || buffer_->format != copy.format || buffer_->width != copy.width ||
        buffer_->height != copy.height || buffer_->stride != copy.stride) {
      delete buffer_;
      buffer_ = new Buffer;
      buffer_->format = copy.format;
      buffer_->width = copy.width;
      buffer_->height = copy.height;
      buffer_->stride = copy.stride;
      buffer_->size = std::size_t{copy.stride} * copy.height;
      int file = memfd_create("bench-screencopy", MFD_CLOEXEC);
      if (file >= 0 && ftruncate(file, static_cast<off_t>(buffer_->size)) == 0) {
        void *memory = mmap(nullptr, buffer_->size, PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
        buffer_->memory = memory == MAP_FAILED ? nullptr : memory;
      }
      if (buffer_->memory) {
        wl_shm_pool *pool =
            wl_shm_create_pool(shm_, file, static_cast<std::int32_t>(buffer_->size));
        buffer_->buffer = wl_shm_pool_create_buffer(
            pool, 0, static_cast<std::int32_t>(copy.width), static_cast<std::int32_t>(copy.height),
            static_cast<std::int32_t>(copy.stride), copy.format);
        wl_shm_pool_destroy(pool);
      }
      if (file >= 0)
        ::close(file);
    }
    if (buffer_->buffer) {
      wl_proxy_marshal(frame, changed && damageCopies_ ? kFrameCopyWithDamage : kFrameCopy,
                       buffer_->buffer);
      DispatchUntil(
          display_, [&] { return copy.ready || copy.failed; }, end);
    }
  }
  wl_proxy_marshal(frame, kFrameDestroy);
  wl_proxy_destroy(frame);
  wl_display_flush(display_);
  // The formats read are those of 32 bits a pixel, blue lowest, with or without alpha.
  if (!copy.ready || copy.failed || !buffer_ || !buffer_->memory ||
      (copy.format != WL_SHM_FORMAT_XRGB8888 && copy.format != WL_SHM_FORMAT_ARGB8888))
    return std::nullopt;
  OutputPixels pixels;
  pixels.width = static_cast<int>(copy.width);
  pixels.height = static_cast<int>(copy.height);
  pixels.shown = copy.shown;
  pixels.pixels.reserve(std::size_t{copy.width} * copy.height);
  for (std::uint32_t row = 0; row < copy.height; ++row) {
    std::uint32_t source = copy.inverted ? copy.height - 1 - row : row;
    const auto *line = reinterpret_cast<const std::uint32_t *>(
        static_cast<const char *>(buffer_->memory) + std::size_t{source} * copy.stride);
    for (std::uint32_t column = 0; column < copy.width; ++column)
      pixels.pixels.push_back(line[column] & 0xffffff);
  }
  return pixels;
}

} // namespace bench
