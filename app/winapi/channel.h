// The layer's own channel for other programs' window messages, apart from any window system:
// a Unix stream socket for each window offered, in $XDG_RUNTIME_DIR/winapi-channel, in the
// wire format of channelwire.h. A backend whose display gives no client another's windows
// (Wayland's) offers its windows here; the X11 backend does not, since its client messages
// (x11/requests.h) do the same there.
//
// The windows offered are the program's own that have a caption: not the layer's menus and
// message boxes, nor pop-ups without a caption. The requests are those of the X11 transport,
// answered the same way: only WM_USER and WM_COMMAND are taken; anything else sent is
// answered as refused, anything else posted is dropped; a post that finds the queue full is
// refused, as PostMessageA refuses it; a send to a window that has gone is answered as
// refused. A peer is taken only when the kernel says it runs as this process's user; others
// are closed unanswered, as is a peer whose bytes break the format.
//
// Requests are carried out in the order each peer wrote them, when the thread fetches
// messages: the backend's WaitForEvents polls Descriptors() with its display's connection (one
// readable is an event come), and its ReadEvents calls Take(). Nothing here blocks: the
// sockets do not, each peer has bounded buffers, and past kPeerLimit peers, or when the
// process has no descriptor left, a peer makes room for a new one: one that has gone, else the
// one heard from least recently, never one whose request waits to be read. When none can, the
// new one waits to be taken; with no descriptor left at all it is taken and closed at once.
//
// A socket goes with its window (DestroyWindow), at the end of the process (exit, or a return
// from main), and before the _exit of a lost display or of an ending signal
// (RemoveAllBeforeExit). A socket left by a
// process that was killed refuses connections: winmsg passes over it, and the next program
// of the layer that opens the channel removes it. Only the user's own sockets are removed:
// anything else under a socket's name is left alone, and stderr says so once. A runtime
// folder others may write to, or that is not the user's, holds no channel.
#pragma once

#include <windows.h>

#include "channelwire.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <poll.h>
#include <span>
#include <string>
#include <vector>

namespace winapi {

// Most peers connected to the windows of a process at once.
constexpr std::size_t kPeerLimit = 32;
// What a peer's bytes are read into: many whole requests, and always room for the longest.
constexpr std::size_t kInboxSize = 4096;

// What one request from a peer comes to, once its frame is cut and decoded.
struct ChannelRequest {
  enum Kind {
    kDescribe,    // which window this is
    kPost,        // a message the window takes, to post
    kSend,        // a message the window takes, to send and answer
    kRefusedSend, // a message the window does not take, sent: answered as refused
    kDropped,     // a message the window does not take, posted: nothing comes of it
  };
  Kind kind;
  UINT message;
  WPARAM wParam;        // 32 bits, zero-extended
  LPARAM lParam;        // 32 bits, sign-extended
  std::uint32_t serial; // of a send, what the answer repeats
};

// A peer's bytes as they come, cut into requests.
struct ChannelInbox {
  std::array<std::uint8_t, kInboxSize> bytes{};
  std::size_t start = 0, end = 0; // the bytes not taken yet
  bool broken = false;            // they broke the format: nothing more is taken from them

  std::size_t Held() const { return end - start; }
  // Where the next bytes read go: all the room after the bytes not taken yet, once those are
  // moved to the front; none once broken.
  std::span<std::uint8_t> Space();
  void Received(std::size_t count); // so many bytes were read into Space()
  // The next whole request, taken from the front; nothing when none is whole yet, or when the
  // bytes broke the format (broken is then set).
  std::optional<ChannelRequest> Next();
};

// A window offered on the channel, with its listening socket.
struct ChannelWindow {
  HWND window;
  std::uint32_t id;
  int fd;
  std::string path;
};

// One connection from another program to a window's socket.
struct ChannelPeer {
  std::uint64_t serial = 0; // names the peer across calls that may close others
  int fd = -1;
  std::uint32_t window = 0; // the id of the window it connected to
  ChannelInbox inbox;       // what it wrote that is not carried out yet
  std::string outbox;       // answers not written yet; it is read no further until they are
  bool busy = false;        // a send of its runs: its next requests wait for the answer
  long long lastHeard = 0;  // when it last wrote, in milliseconds of the steady clock
};

// The channel's state, held by the layer.
struct Channel {
  bool opened = false;
  std::string directory;
  int owner = 0;                // the process that made the sockets; a fork of it leaves them be
  std::uint32_t nextNumber = 0; // of the last window offered, in the low bits of ids
  std::uint64_t nextPeer = 0;
  std::vector<ChannelWindow> windows;
  std::vector<std::unique_ptr<ChannelPeer>> peers;
  std::vector<pollfd> descriptors;  // what Descriptors() last gave
  bool warned = false;              // the directory could not be used, and stderr was told
  std::vector<std::string> skipped; // names in the directory left alone, told on stderr once
  int spare = -1; // /dev/null, held to be given up for a connection to close when none is left
  bool acceptPaused = false; // no descriptor was left to take connections: the sockets wait
};

namespace channel {

// Whether a window is one the channel offers: the program's own, with a caption.
bool Offerable(HWND window);
// Makes the window's socket, once; the backend calls it as it makes the native window. False
// when the window is not offerable, or the channel's directory cannot be used (stderr is
// told once). The first offer of a process opens the channel and removes the sockets of
// killed processes.
bool Offer(HWND window);
// Removes the window's socket; DestroyWindow calls it, a backend may call it sooner. Its peers
// stay connected: what they send is answered as refused.
void Withdraw(HWND window);
std::uint32_t IdOf(HWND window); // the window's id on the channel; 0 when not offered
// The sockets to poll, with the events wanted (POLLIN, or POLLOUT for answers that wait);
// valid until the next call of Descriptors or Take.
const std::vector<pollfd> &Descriptors();
// Takes what the sockets have without blocking: new peers, requests, room for answers; and
// carries out the requests in the order they came. A send runs the window procedure now, which
// may fetch messages and so call Take again.
void Take();
// Unlinks every socket of the process and nothing else: no allocation, no lock, for a backend
// to call right before _exit.
void RemoveAllBeforeExit();
// Closes every socket and peer and unlinks the sockets, for ResetLayer.
void Close();

} // namespace channel

} // namespace winapi
