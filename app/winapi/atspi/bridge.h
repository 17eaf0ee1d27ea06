// The bridge to the accessibility bus: its state and what its files share. The tree it
// offers is made of nodes, each a part of a window the layer draws or knows: the
// application, its top-level windows, a window's menu bar, titles and items, its client
// area, and a message box's text and button.
#pragma once

#include "atspi/sdbus.h"
#include "layer.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace winapi::atspi {

enum class Kind { application, window, menuBar, title, item, client, boxText, boxButton };

// A node of the tree: a kind, the window it is of, and for a title or an item which one.
struct Node {
  Kind kind = Kind::application;
  HWND window = nullptr;
  int title = -1;
  int item = -1;
  bool operator==(const Node &) const = default;
};

// What readers were last told of a node.
struct Told {
  std::uint64_t states = 0;
  std::vector<std::string> children; // their paths
  std::string name;
};

// A key (or input behind one) waiting for the registry's answer.
struct HeldInput {
  std::uint64_t serial;
  std::function<void()> deliver;
  bool answered = false; // input behind keys needs no answer of its own
  bool consumed = false;
};

struct Bridge {
  std::chrono::steady_clock::time_point firstIdle; // when the pump first had nothing to do
  bool started = false;                            // the bus was looked for
  sd_bus *session = nullptr; // while the session bus is asked where the accessibility bus is
  bool sessionDone = false;  // its answer came: it is to be closed
  sd_bus *bus = nullptr;     // the accessibility bus
  bool embedding = false;    // the registry was asked to take the application in
  bool registered = false;   // and did
  std::string desktopName, desktopPath; // the registry's root, the application's parent
  std::int32_t applicationId = 0;       // as the registry set it

  std::map<HWND, unsigned> ids; // of the windows in the tree
  unsigned nextId = 1;
  std::map<std::string, Told> told; // by path

  std::deque<HeldInput> held;
  std::uint64_t nextHeld = 1;
  bool registryAnswers = true; // keys wait for it; not once it let one go unanswered
};

// The path of the application's node, as AT-SPI names it.
constexpr const char kRootPath[] = "/org/a11y/atspi/accessible/root";
constexpr const char kPathPrefix[] = "/org/a11y/atspi/accessible";
// What readers fill their caches from, and the prefix of every path the bridge answers on.
constexpr const char kCachePath[] = "/org/a11y/atspi/cache";
constexpr const char kServedPrefix[] = "/org/a11y/atspi";

// connection.cpp
Bridge *TheBridge(); // null before the bus is looked for
// The bus's own name for the application's connection.
const char *UniqueName();

// tree.cpp
std::string PathOf(const Node &node);
bool NodeAt(const std::string &path, Node *node); // false for a path of no node
std::vector<Node> ChildrenOf(const Node &node);
std::uint64_t StatesOf(const Node &node);
std::string NameOf(const Node &node);
// Answers a reader's question about a node, or the cache's; sd-bus's handler of every path
// under kServedPrefix.
int OnCall(sd_bus_message *call, void *, sd_bus_error *error);

// events.cpp
// Tells readers what changed since they were last told, for the whole tree.
void TellChanges();
// Takes the tree as it is as told, without telling: when the application joins the desktop.
void TakeAsTold();

// keys.cpp
// Lets through the held input the registry has answered for, in order.
void ReleaseHeld();

// AT-SPI's numbers, as its interfaces define them.
enum Role : std::uint32_t {
  kRoleAlert = 2,
  kRoleDrawingArea = 18,
  kRoleFrame = 23,
  kRoleLabel = 29,
  kRoleMenu = 33,
  kRoleMenuBar = 34,
  kRoleMenuItem = 35,
  kRolePushButton = 43,
  kRoleApplication = 75,
};
enum State : unsigned {
  kActive = 1,
  kEnabled = 8,
  kExpandable = 9,
  kExpanded = 10,
  kFocusable = 11,
  kFocused = 12,
  kIconified = 15,
  kModal = 16,
  kResizable = 21,
  kSelectable = 22,
  kSelected = 23,
  kSensitive = 24,
  kShowing = 25,
  kVisible = 30,
  kIsDefault = 39,
};
constexpr std::uint64_t Bit(State state) {
  return std::uint64_t{1} << state;
}

} // namespace winapi::atspi
