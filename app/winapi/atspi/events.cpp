// What readers are told as it happens, as a toolkit tells them: the tree is compared with
// what they were told last, and each difference goes out as AT-SPI's event for it, the
// losses before the gains, so that the last focus told is where the focus is.
#include "accessibility.h"
#include "atspi/bridge.h"

#include <utility>

namespace winapi::atspi {

namespace {

// AT-SPI's names of the states its events tell of.
const std::pair<State, const char *> kStateNames[] = {
    {kActive, "active"},         {kEnabled, "enabled"},     {kExpandable, "expandable"},
    {kExpanded, "expanded"},     {kFocusable, "focusable"}, {kFocused, "focused"},
    {kIconified, "iconified"},   {kModal, "modal"},         {kResizable, "resizable"},
    {kSelectable, "selectable"}, {kSelected, "selected"},   {kSensitive, "sensitive"},
    {kShowing, "showing"},       {kVisible, "visible"},     {kIsDefault, "is-default"},
};

// The tree as it is now, each node with what readers would be told of it, parents first.
std::vector<std::pair<Node, Told>> Walk() {
  std::vector<std::pair<Node, Told>> nodes;
  std::vector<Node> pending = {Node{}};
  while (!pending.empty()) {
    Node node = pending.back();
    pending.pop_back();
    Told told{StatesOf(node), {}, NameOf(node)};
    std::vector<Node> children = ChildrenOf(node);
    for (const Node &child : children)
      told.children.push_back(PathOf(child));
    nodes.emplace_back(node, std::move(told));
    pending.insert(pending.end(), children.rbegin(), children.rend());
  }
  return nodes;
}

// Sends one of AT-SPI's events from a node: "siiva{sv}", the detail, two numbers, a value
// (a number, a string or a reference) and no properties.
void Emit(const std::string &path, const char *interface, const char *member, const char *detail,
          std::int32_t detail1, const char *valueType, const std::string &value = "",
          const std::string &valuePath = "") {
  Bridge &bridge = *TheBridge();
  sd_bus_message *signal = nullptr;
  if (sd_bus_message_new_signal(bridge.bus, &signal, path.c_str(), interface, member) < 0)
    return;
  sd_bus_message_append(signal, "sii", detail, detail1, 0);
  std::string type = valueType;
  if (type == "i")
    sd_bus_message_append(signal, "v", "i", 0);
  else if (type == "s")
    sd_bus_message_append(signal, "v", "s", value.c_str());
  else
    sd_bus_message_append(signal, "v", "(so)", value.c_str(), valuePath.c_str());
  sd_bus_message_open_container(signal, 'a', "{sv}");
  sd_bus_message_close_container(signal);
  sd_bus_send(bridge.bus, signal, nullptr);
  sd_bus_message_unref(signal);
}

void StateChanged(const std::string &path, const char *state, bool on) {
  Emit(path, "org.a11y.atspi.Event.Object", "StateChanged", state, on ? 1 : 0, "i");
}

// The states of a node among these that changed from before to now, each told on its own;
// the window's activation and the focus also as their own events.
void TellStates(const Node &node, const std::string &path, std::uint64_t before, std::uint64_t now,
                bool gained, std::uint64_t among = ~std::uint64_t{0}) {
  std::uint64_t changed = (gained ? now & ~before : before & ~now) & among;
  for (auto [state, name] : kStateNames) {
    if (!(changed & Bit(state)) || state == kFocused)
      continue;
    StateChanged(path, name, gained);
    if (state == kActive && node.kind == Kind::window)
      Emit(path, "org.a11y.atspi.Event.Window", gained ? "Activate" : "Deactivate", "", 0, "i");
    if (state == kSelected && gained && node.kind != Kind::window)
      Emit(PathOf(node.kind == Kind::title ? Node{Kind::menuBar, node.window}
                                           : Node{Kind::title, node.window, node.title}),
           "org.a11y.atspi.Event.Object", "SelectionChanged", "", 0, "i");
  }
  if (changed & Bit(kFocused)) {
    StateChanged(path, "focused", gained);
    if (gained)
      Emit(path, "org.a11y.atspi.Event.Focus", "Focus", "", 0, "i");
  }
}

} // namespace

void TakeAsTold() {
  Bridge &bridge = *TheBridge();
  bridge.told.clear();
  for (auto &[node, told] : Walk()) {
    told.states &= ~(Bit(kActive) | Bit(kFocused));
    bridge.told[PathOf(node)] = std::move(told);
  }
}

void TellChanges() {
  Bridge &bridge = *TheBridge();
  std::vector<std::pair<Node, Told>> now = Walk();
  std::map<std::string, Told> next;
  for (auto &[node, told] : now)
    next[PathOf(node)] = told;
  const Told none;
  // Children gone first, then what each node lost, then children come, then what it gained.
  for (auto &[node, told] : now) {
    std::string path = PathOf(node);
    auto before = bridge.told.find(path);
    const Told &was = before == bridge.told.end() ? none : before->second;
    for (std::size_t i = 0; i < was.children.size(); ++i)
      if (!next.count(was.children[i]))
        Emit(path, "org.a11y.atspi.Event.Object", "ChildrenChanged", "remove",
             static_cast<std::int32_t>(i), "(so)", UniqueName(), was.children[i]);
    if (before != bridge.told.end())
      TellStates(node, path, was.states, told.states, false);
  }
  for (auto &[node, told] : now) {
    std::string path = PathOf(node);
    auto before = bridge.told.find(path);
    bool isNew = before == bridge.told.end();
    const Told &was = isNew ? none : before->second;
    // A node that is new comes with its children: only its own coming is news.
    for (std::size_t i = 0; i < told.children.size() && !isNew; ++i)
      if (!bridge.told.count(told.children[i]))
        Emit(path, "org.a11y.atspi.Event.Object", "ChildrenChanged", "add",
             static_cast<std::int32_t>(i), "(so)", UniqueName(), told.children[i]);
    if (!isNew && was.name != told.name)
      Emit(path, "org.a11y.atspi.Event.Object", "PropertyChange", "accessible-name", 0, "s",
           told.name);
    // A node that is new was never told of: only its activation and focus are news.
    std::uint64_t before_states =
        isNew ? told.states & ~(Bit(kActive) | Bit(kFocused)) : was.states;
    TellStates(node, path, before_states, told.states, true, ~Bit(kExpanded));
  }
  // A menu opened is told once the focus is in it: readers speak of an expanded menu that
  // still has the focus as if it had come to it again.
  for (auto &[node, told] : now) {
    auto before = bridge.told.find(PathOf(node));
    if (before != bridge.told.end())
      TellStates(node, before->first, before->second.states, told.states, true, Bit(kExpanded));
  }
  bridge.told = std::move(next);
}

} // namespace winapi::atspi

namespace winapi::accessibility {

void Notice() {
  atspi::Bridge *bridge = atspi::TheBridge();
  if (!bridge || !bridge->bus || !bridge->registered)
    return;
  // Windows gone leave their numbers.
  std::erase_if(bridge->ids, [](const auto &entry) { return !IsLiveWindow(entry.first); });
  atspi::TellChanges();
}

} // namespace winapi::accessibility
