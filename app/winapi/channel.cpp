// The layer's own channel for other programs' window messages: the windows' sockets, the
// peers connected to them, and the carrying out of their requests (channel.h tells what and
// when, channelwire.h the format).
#include "channel.h"
#include "layer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace winapi {

// Connections a window's socket holds for the thread to take.
constexpr int kBacklog = 16;

// WM_USER and WM_COMMAND, what the program offers other programs.
bool AcceptedFromOutside(UINT message) {
  return message == WM_USER || message == WM_COMMAND;
}

// The room after what is held, once it is moved to the front.
std::span<std::uint8_t> ChannelInbox::Space() {
  if (broken)
    return {};
  if (start > 0) {
    std::memmove(bytes.data(), bytes.data() + start, end - start);
    end -= start;
    start = 0;
  }
  return {bytes.data() + end, bytes.size() - end};
}

// Counts the bytes read into the room.
void ChannelInbox::Received(std::size_t count) {
  end = std::min(bytes.size(), end + count);
}

// Cuts the first frame, and tells what the window does with the request in it.
std::optional<ChannelRequest> ChannelInbox::Next() {
  if (broken)
    return std::nullopt;
  wire::Frame frame = wire::Split(bytes.data() + start, end - start, true);
  if (frame.shape == wire::Frame::kMalformed) {
    broken = true;
    start = end = 0;
    return std::nullopt;
  }
  if (frame.shape == wire::Frame::kIncomplete)
    return std::nullopt;
  wire::Request request = wire::DecodeRequest(frame);
  start += frame.size;
  if (start == end)
    start = end = 0;
  ChannelRequest taken{ChannelRequest::kDescribe, request.message,
                       static_cast<WPARAM>(request.wParam), static_cast<LPARAM>(request.lParam),
                       request.serial};
  if (request.kind != wire::kDescribe) {
    bool send = request.kind == wire::kSend;
    if (AcceptedFromOutside(taken.message))
      taken.kind = send ? ChannelRequest::kSend : ChannelRequest::kPost;
    else
      taken.kind = send ? ChannelRequest::kRefusedSend : ChannelRequest::kDropped;
  }
  return taken;
}

namespace channel {

// Now, in milliseconds of the steady clock.
static long long Now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The address of a socket at a path; false when the path is too long for one.
static bool Address(const std::string &path, sockaddr_un *address) {
  *address = {};
  address->sun_family = AF_UNIX;
  if (path.size() >= sizeof address->sun_path)
    return false;
  std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Why a name in the directory is not one of the user's sockets, or nothing when it is one;
// what is at it is looked at itself, a link not followed.
static std::string NotASocket(const struct stat &status) {
  if (S_ISSOCK(status.st_mode))
    return status.st_uid == geteuid() ? "" : "it is another user's socket";
  if (S_ISREG(status.st_mode))
    return "it is a file, not a socket";
  if (S_ISFIFO(status.st_mode))
    return "it is a FIFO, not a socket";
  if (S_ISLNK(status.st_mode))
    return "it is a symbolic link, not a socket";
  if (S_ISDIR(status.st_mode))
    return "it is a directory, not a socket";
  return "it is not a socket";
}

// Tells stderr, once for each name, that what is at it in the directory is left alone.
static void Skip(const std::string &name, const std::string &why) {
  std::vector<std::string> &skipped = layer.channel.skipped;
  if (std::find(skipped.begin(), skipped.end(), name) != skipped.end())
    return;
  skipped.push_back(name);
  std::fprintf(stderr, "%s: leaving %s in %s alone: %s\n", layer.programName.c_str(), name.c_str(),
               layer.channel.directory.c_str(), why.c_str());
}

// Whether something is at the name in the directory that is not the user's socket, which is
// then told and left alone.
static bool Foreign(const std::string &name) {
  struct stat status;
  if (lstat((layer.channel.directory + "/" + name).c_str(), &status) != 0)
    return false;
  std::string why = NotASocket(status);
  if (why.empty())
    return false;
  Skip(name, why);
  return true;
}

// Whether a socket of the user is one nobody listens on any more, as a killed process leaves
// it: a connection to it is refused. A live one, even one too busy to take a connection now, is
// not; nor is anything that is not the user's socket.
static bool Stale(const std::string &path) {
  sockaddr_un address;
  struct stat status;
  if (!Address(path, &address) || lstat(path.c_str(), &status) != 0 || !NotASocket(status).empty())
    return false;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return false;
  bool refused = connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 &&
                 errno == ECONNREFUSED;
  close(fd);
  return refused;
}

// Tells stderr, once, why the channel offers no windows.
static void Warn(const std::string &why) {
  if (layer.channel.warned)
    return;
  layer.channel.warned = true;
  std::fprintf(stderr, "%s: no window is offered to other programs: %s\n",
               layer.programName.c_str(), why.c_str());
}

// Removes what killed processes left in the directory: the user's sockets nobody listens on,
// and those being made by a process that is gone. Live programs' sockets stay, and anything
// else under a socket's name is left alone.
static void RemoveStale(const std::string &directory) {
  DIR *listing = opendir(directory.c_str());
  if (!listing)
    return;
  while (dirent *entry = readdir(listing)) {
    std::string name = entry->d_name;
    std::string path = directory + "/" + name;
    bool named = wire::IdFromName(name) || (name[0] == '.' && wire::IdFromName(name.substr(1)));
    struct stat status;
    if (!named || lstat(path.c_str(), &status) != 0)
      continue;
    if (std::string why = NotASocket(status); !why.empty()) {
      Skip(name, why);
      continue;
    }
    if (wire::IdFromName(name)) {
      if (Stale(path))
        unlink(path.c_str());
    } else if (name[0] == '.') {
      auto id = wire::IdFromName(name.substr(1));
      auto pid = static_cast<pid_t>(id.value_or(0) >> wire::kIdShift);
      if (id && pid != getpid() && kill(pid, 0) != 0 && errno == ESRCH)
        unlink(path.c_str());
    }
  }
  closedir(listing);
}

// Unlinks the sockets at the end of the process, when it ends with windows still offered.
static void RemoveAtExit() {
  RemoveAllBeforeExit();
}

// Opens the channel for the process: its directory, made when missing, checked to be the
// user's alone; what killed processes left there goes.
static bool Open() {
  Channel &state = layer.channel;
  std::optional<std::string> directory = wire::Directory();
  if (!directory) {
    Warn("XDG_RUNTIME_DIR names no directory");
    return false;
  }
  std::string runtime = *wire::RuntimeDirectory();
  struct stat status;
  if (stat(runtime.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    Warn("XDG_RUNTIME_DIR names no directory");
    return false;
  }
  if (status.st_uid != geteuid() || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    Warn("XDG_RUNTIME_DIR " + runtime + " is not a folder of the user's that only the user " +
         "may write to");
    return false;
  }
  if (mkdir(directory->c_str(), 0700) != 0 && errno != EEXIST) {
    Warn("cannot make " + *directory + ": " + std::strerror(errno));
    return false;
  }
  if (!wire::SafeDirectory(*directory)) {
    Warn(*directory + " is not a directory of the user's own that only the user may use");
    return false;
  }
  state.directory = *directory;
  state.opened = true;
  state.owner = getpid();
  state.spare = open("/dev/null", O_RDONLY | O_CLOEXEC);
  RemoveStale(state.directory);
  static bool removalAtExit = false;
  if (!removalAtExit)
    removalAtExit = std::atexit(RemoveAtExit) == 0;
  return true;
}

// What came of making a window's socket under one id.
enum class Listening { kDone, kTaken, kFailed };

// Makes the listening socket of a window under this id: bound under a hidden name, then
// linked to its own so that it never shows before it listens; a name another live program
// holds is left to it, and so is a name where something else than the user's socket is.
static Listening Listen(std::uint32_t id, ChannelWindow *made) {
  const std::string &directory = layer.channel.directory;
  std::string name = wire::SocketName(id), hiddenName = std::string(".").append(name);
  std::string path = directory + "/" + name;
  std::string hidden = directory + "/" + hiddenName;
  sockaddr_un address;
  if (!Address(hidden, &address)) {
    Warn(directory + " is too long a path for a socket");
    return Listening::kFailed;
  }
  if (Foreign(hiddenName) || Foreign(name))
    return Listening::kTaken;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return Listening::kFailed;
  unlink(hidden.c_str()); // a socket being made by a killed process of the same id
  if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
      chmod(hidden.c_str(), 0600) != 0 || listen(fd, kBacklog) != 0) {
    Warn("cannot make a socket in " + directory + ": " + std::strerror(errno));
    unlink(hidden.c_str());
    close(fd);
    return Listening::kFailed;
  }
  bool linked = link(hidden.c_str(), path.c_str()) == 0;
  // A socket of the user's under the name that refuses connections was left by a killed
  // process; anything else there stays.
  if (!linked && errno == EEXIST && !Foreign(wire::SocketName(id)) && Stale(path) &&
      unlink(path.c_str()) == 0)
    linked = link(hidden.c_str(), path.c_str()) == 0;
  int error = errno;
  unlink(hidden.c_str());
  if (!linked) {
    close(fd);
    if (error == EEXIST)
      return Listening::kTaken;
    Warn("cannot name a socket in " + directory + ": " + std::strerror(error));
    return Listening::kFailed;
  }
  *made = {nullptr, id, fd, path};
  return Listening::kDone;
}

// The window offered under an id, or null.
static ChannelWindow *WindowById(std::uint32_t id) {
  for (ChannelWindow &offered : layer.channel.windows)
    if (offered.id == id)
      return &offered;
  return nullptr;
}

// The peer of this serial, or null when it was closed meanwhile.
static ChannelPeer *PeerBySerial(std::uint64_t serial) {
  for (auto &peer : layer.channel.peers)
    if (peer->serial == serial)
      return peer.get();
  return nullptr;
}

// Closes a peer's connection.
static void Drop(std::uint64_t serial) {
  auto &peers = layer.channel.peers;
  auto found = std::find_if(peers.begin(), peers.end(),
                            [&](const auto &peer) { return peer->serial == serial; });
  if (found == peers.end())
    return;
  close((*found)->fd);
  peers.erase(found);
  layer.channel.acceptPaused = false; // a descriptor is free again
}

// Writes what a peer's answers left unwritten, as far as its socket takes it now; false when
// the peer has gone.
static bool Flush(ChannelPeer &peer) {
  while (!peer.outbox.empty()) {
    ssize_t written =
        send(peer.fd, peer.outbox.data(), peer.outbox.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (written > 0)
      peer.outbox.erase(0, static_cast<std::size_t>(written));
    else if (written < 0 && errno == EINTR)
      continue;
    else
      return written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
  return true;
}

// Gives a peer a frame: written now as far as it goes, the rest when its socket has room.
static void Reply(std::uint64_t serial, const std::string &frame) {
  ChannelPeer *peer = PeerBySerial(serial);
  if (!peer)
    return;
  peer->outbox += frame;
  if (!Flush(*peer))
    Drop(serial);
}

// Carries out one request of a peer: describes the window, queues a post, runs a send and
// answers it, or answers a refusal.
static void CarryOut(std::uint64_t serial, const ChannelRequest &request) {
  ChannelPeer *peer = PeerBySerial(serial);
  if (!peer)
    return;
  std::uint32_t id = peer->window;
  ChannelWindow *offered = WindowById(id);
  HWND window = offered && IsLiveWindow(offered->window) ? offered->window : nullptr;
  switch (request.kind) {
  case ChannelRequest::kDescribe:
    if (!window) // nobody is there to describe: the peer learns it as the end of its connection
      Drop(serial);
    else
      Reply(serial, wire::EncodeDescription({id, static_cast<std::uint32_t>(getpid()),
                                             window->windowClass->name, window->caption}));
    break;
  case ChannelRequest::kPost:
    // A queue that is full refuses it, as PostMessageA does.
    if (window)
      PostMessageA(window, request.message, request.wParam, request.lParam);
    break;
  case ChannelRequest::kSend: {
    if (!window) {
      Reply(serial, wire::EncodeAnswer({request.serial, 0, false, id}));
      break;
    }
    peer->busy = true;
    LRESULT result = SendMessageA(window, request.message, request.wParam, request.lParam);
    peer = PeerBySerial(serial);
    if (!peer)
      break;
    peer->busy = false;
    Reply(serial,
          wire::EncodeAnswer({request.serial, static_cast<std::uint64_t>(result), true, id}));
    break;
  }
  case ChannelRequest::kRefusedSend:
    Reply(serial, wire::EncodeAnswer({request.serial, 0, false, id}));
    break;
  case ChannelRequest::kDropped:
    break;
  }
}

// Carries out the whole requests a peer's inbox holds, in order, while it is free to take
// them: not running a send, and with its answers written.
static void CarryOutWaiting(std::uint64_t serial) {
  while (true) {
    ChannelPeer *peer = PeerBySerial(serial);
    if (!peer || peer->busy || !peer->outbox.empty())
      return;
    std::optional<ChannelRequest> request = peer->inbox.Next();
    if (!request) {
      if (peer->inbox.broken)
        Drop(serial);
      return;
    }
    CarryOut(serial, *request);
  }
}

// What a peer's socket holds that is not read yet.
enum class Pending { kBytes, kNothing, kEnd };

// Looks at a peer's socket without taking from it: bytes, nothing yet, or its end (gone).
static Pending PendingOf(const ChannelPeer &peer) {
  char byte;
  ssize_t got = recv(peer.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (got > 0)
    return Pending::kBytes;
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
    return Pending::kNothing;
  return Pending::kEnd;
}

// Takes a peer in when the kernel says it runs as this process's user; others are closed
// unanswered.
static void Admit(int fd, std::uint32_t window) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
      credentials.uid != geteuid()) {
    close(fd);
    return;
  }
  auto peer = std::make_unique<ChannelPeer>();
  peer->serial = ++layer.channel.nextPeer;
  peer->fd = fd;
  peer->window = window;
  peer->lastHeard = Now();
  layer.channel.peers.push_back(std::move(peer));
}

// Reads once what a peer has written, writes what waits for it, and carries out what it asked.
static void Serve(std::uint64_t serial, short events) {
  ChannelPeer *peer = PeerBySerial(serial);
  if (!peer || peer->busy)
    return;
  if (!peer->outbox.empty()) {
    if (!Flush(*peer))
      return Drop(serial);
    if (!peer->outbox.empty())
      return;
    CarryOutWaiting(serial); // what waited for the answers to go
    peer = PeerBySerial(serial);
    if (!peer || peer->busy || !peer->outbox.empty())
      return;
  }
  if (!(events & (POLLIN | POLLHUP | POLLERR)))
    return;
  std::span<std::uint8_t> space = peer->inbox.Space();
  ssize_t got = recv(peer->fd, space.data(), space.size(), MSG_DONTWAIT);
  if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
    return Drop(serial);
  if (got < 0)
    return;
  peer->inbox.Received(static_cast<std::size_t>(got));
  peer->lastHeard = Now();
  CarryOutWaiting(serial);
}

// Closes peers to make room for a new one, by what they have done. What peers wrote and was
// not read yet is taken first, so that one that broke the format is closed and one that
// wrote and went is seen to have gone; then all that have gone close, else the one heard from
// least recently; never one running a send, nor one whose request waits to be read (unless it
// reads none of its answers). False when none could go.
static bool MakeRoom() {
  std::vector<std::uint64_t> waiting;
  for (auto &peer : layer.channel.peers)
    if (!peer->busy && peer->outbox.empty() && PendingOf(*peer) == Pending::kBytes)
      waiting.push_back(peer->serial);
  std::size_t before = layer.channel.peers.size();
  for (std::uint64_t serial : waiting)
    Serve(serial, POLLIN);
  std::vector<std::uint64_t> gone;
  ChannelPeer *quietest = nullptr;
  for (auto &peer : layer.channel.peers) {
    if (peer->busy)
      continue;
    Pending pending = PendingOf(*peer);
    if (pending == Pending::kEnd)
      gone.push_back(peer->serial);
    else if (pending == Pending::kNothing || !peer->outbox.empty())
      if (!quietest || peer->lastHeard < quietest->lastHeard)
        quietest = peer.get();
  }
  if (gone.empty() && quietest && layer.channel.peers.size() >= before)
    gone.push_back(quietest->serial);
  for (std::uint64_t serial : gone)
    Drop(serial);
  return !gone.empty() || layer.channel.peers.size() < before;
}

// Takes a connection when the process has no descriptor left for it: the spare one is given
// up for it, and it is closed at once. Without a spare, the sockets wait until a peer goes.
static void Refuse(int listening) {
  Channel &state = layer.channel;
  if (state.spare < 0) {
    state.spare = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (state.spare < 0) {
      state.acceptPaused = true;
      return;
    }
  }
  close(state.spare);
  int fd = accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd >= 0)
    close(fd);
  state.spare = open("/dev/null", O_RDONLY | O_CLOEXEC);
}

// Takes the connections waiting on a window's socket while there is room for them; past the
// limit, and when descriptors run out, peers make room. What finds no room waits.
static void Accept(std::uint32_t id) {
  for (std::size_t taken = 0; taken < kPeerLimit; ++taken) {
    ChannelWindow *offered = WindowById(id);
    if (!offered)
      return;
    if (layer.channel.peers.size() >= kPeerLimit && !MakeRoom())
      return; // the peers that hold the room are served first
    int fd = accept4(offered->fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED)
        continue;
      if (errno != EMFILE && errno != ENFILE)
        return;
      if (!MakeRoom()) {
        Refuse(offered->fd);
        return;
      }
      continue;
    }
    Admit(fd, id);
  }
}

// What a descriptor of the channel stands for: a window's socket (by id) or a peer (by serial).
struct Watched {
  bool window;
  std::uint64_t who;
};

// The descriptors to poll and what each stands for: every window's socket, and each peer not
// running a send, for its requests or, while answers wait, for room to write them.
static void Watch(std::vector<pollfd> *descriptors, std::vector<Watched> *watched) {
  descriptors->clear();
  for (const ChannelWindow &offered : layer.channel.windows) {
    if (layer.channel.acceptPaused)
      break;
    descriptors->push_back({offered.fd, POLLIN, 0});
    if (watched)
      watched->push_back({true, offered.id});
  }
  for (const auto &peer : layer.channel.peers) {
    if (peer->busy)
      continue;
    descriptors->push_back(
        {peer->fd, static_cast<short>(peer->outbox.empty() ? POLLIN : POLLOUT), 0});
    if (watched)
      watched->push_back({false, peer->serial});
  }
}

// The program's own windows with a caption, not the layer's.
bool Offerable(HWND window) {
  return window && !window->windowClass->ownClass && (window->style & WS_CAPTION) == WS_CAPTION;
}

// Opens the channel when it is not, then makes a socket under the first id free.
bool Offer(HWND window) {
  if (!Offerable(window) || window->destroying)
    return false;
  if (IdOf(window))
    return true;
  Channel &state = layer.channel;
  constexpr std::uint32_t kNumbers = (1u << wire::kIdShift) - 1;
  if ((!state.opened && !Open()) || state.windows.size() >= kNumbers)
    return false;
  std::uint32_t base = static_cast<std::uint32_t>(getpid()) << wire::kIdShift;
  for (std::uint32_t tried = 0; tried < kNumbers; ++tried) {
    state.nextNumber = state.nextNumber % kNumbers + 1;
    std::uint32_t id = base | state.nextNumber;
    if (WindowById(id))
      continue;
    ChannelWindow made;
    Listening result = Listen(id, &made);
    if (result == Listening::kFailed)
      return false;
    if (result == Listening::kDone) {
      made.window = window;
      state.windows.push_back(made);
      // Peers of a window that went under the same id long ago do not reach this one.
      std::erase_if(state.peers, [&](const auto &peer) {
        bool earlier = peer->window == id && !peer->busy;
        if (earlier)
          close(peer->fd);
        return earlier;
      });
      return true;
    }
  }
  return false;
}

// Unlinks and closes the window's socket.
void Withdraw(HWND window) {
  auto &windows = layer.channel.windows;
  auto found = std::find_if(windows.begin(), windows.end(),
                            [&](const ChannelWindow &offered) { return offered.window == window; });
  if (found == windows.end())
    return;
  unlink(found->path.c_str());
  close(found->fd);
  windows.erase(found);
  layer.channel.acceptPaused = false;
}

// The id the window was offered under.
std::uint32_t IdOf(HWND window) {
  for (const ChannelWindow &offered : layer.channel.windows)
    if (offered.window == window)
      return offered.id;
  return 0;
}

// What to poll, kept in the channel's state.
const std::vector<pollfd> &Descriptors() {
  Watch(&layer.channel.descriptors, nullptr);
  return layer.channel.descriptors;
}

// Polls the sockets without waiting, and takes from those that have something.
void Take() {
  if (layer.channel.windows.empty() && layer.channel.peers.empty())
    return;
  layer.channel.acceptPaused = false; // something came: the sockets are tried again
  // Kept here rather than in the state: a send run below may take again.
  std::vector<pollfd> descriptors;
  std::vector<Watched> watched;
  Watch(&descriptors, &watched);
  int ready;
  do
    ready = poll(descriptors.data(), descriptors.size(), 0);
  while (ready < 0 && errno == EINTR);
  for (std::size_t i = 0; ready > 0 && i < descriptors.size(); ++i) {
    if (!descriptors[i].revents)
      continue;
    if (watched[i].window)
      Accept(static_cast<std::uint32_t>(watched[i].who));
    else
      Serve(watched[i].who, descriptors[i].revents);
  }
}

// Unlinks the sockets this process made, by the paths kept.
void RemoveAllBeforeExit() {
  if (layer.channel.owner != getpid())
    return;
  for (const ChannelWindow &offered : layer.channel.windows)
    unlink(offered.path.c_str());
}

// Unlinks the sockets, closes every descriptor and forgets the state.
void Close() {
  Channel &state = layer.channel;
  if (state.owner == getpid())
    for (const ChannelWindow &offered : state.windows)
      unlink(offered.path.c_str());
  for (const ChannelWindow &offered : state.windows)
    close(offered.fd);
  for (const auto &peer : state.peers)
    close(peer->fd);
  if (state.spare >= 0)
    close(state.spare);
  state = Channel{};
}

} // namespace channel

} // namespace winapi
