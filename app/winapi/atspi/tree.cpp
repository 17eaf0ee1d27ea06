// The tree readers see, and its answers: each node's role, name, states, children and
// place on the screen, from the core's own state as it is when asked, and the actions a
// reader may take on a menu's titles and items and a message box's button, each carried out
// by the core's own path as a click would be.
#include "atspi/bridge.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace winapi::atspi {

namespace {

// Whether a window is a node of its own: a top-level window the program or the layer shows,
// but not a menu's pop-up, which its title stands for.
bool InTree(HWND window) {
  // IsLiveWindow comes first because the handle may come from the id map or an older node; the
  // fields are read only once the window is known to live.
  return IsLiveWindow(window) && window->visible && !window->destroying && !IsMenuPopup(window);
}

// Gives a window its number for object paths, the first time one is asked for. try_emplace leaves
// a known window's entry alone, so nextId moves only for a new one: with nextId at 4, a new window
// gets 4 and nextId becomes 5, and asking again still gives 4.
unsigned IdOf(HWND window) {
  Bridge &bridge = *TheBridge();
  auto [entry, added] = bridge.ids.try_emplace(window, bridge.nextId);
  if (added)
    ++bridge.nextId;
  return entry->second;
}

// The reverse of IdOf, by a search through the map. InTree is asked again, since a window that has
// a number may have been hidden or destroyed since; its old path then leads to nothing.
HWND WindowOfId(unsigned id) {
  for (auto [window, known] : TheBridge()->ids)
    if (known == id && InTree(window))
      return window;
  return nullptr;
}

// Reads a number that makes up the whole of a path's element; false for anything else.
bool ReadNumber(const std::string &element, int *number) {
  // At most nine digits, so that the largest, 999999999, fits an int and atoi cannot overflow.
  // With digits alone let through, a sign or a space is refused and the number is not negative.
  if (element.empty() || element.size() > 9 ||
      element.find_first_not_of("0123456789") != std::string::npos)
    return false;
  *number = std::atoi(element.c_str());
  return true;
}

// Splits at each slash and keeps empty elements: "3/bar/0" gives "3", "bar", "0", and "3/" gives
// "3" and "". Even an empty path gives one empty element, which NodeAt relies on when it reads the
// first without a check.
std::vector<std::string> Elements(const std::string &path) {
  std::vector<std::string> elements;
  std::string::size_type start = 0;
  // Not "<": when start equals the size, there is one more, empty element to add, after a trailing
  // slash or for an empty path.
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string::npos)
      end = path.size();
    elements.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return elements;
}

// An empty menu counts as none, and a message box has no bar node whatever its menu. ChildrenOf,
// TitleCount and Exists all go by this, so the tree and the check of paths agree.
bool HasMenuBar(HWND window) {
  return window->menu && !window->menu->items.empty() && !IsMessageBox(window);
}

int TitleCount(HWND window) {
  return HasMenuBar(window) ? static_cast<int>(window->menu->items.size()) : 0;
}

// The title must be in range already, as it is used as an index unchecked. A title without a
// pop-up, which is a command by itself, has no items.
int ItemCount(HWND window, int title) {
  HMENU popup = window->menu->items[title].popup;
  return popup ? static_cast<int>(popup->items.size()) : 0;
}

// Whether a node still stands for something: its window is in the tree and has the part.
bool Exists(const Node &node) {
  if (node.kind == Kind::application)
    return true;
  // Comes before the switch, whose cases read the window's menu and so need a live window.
  if (!node.window || !InTree(node.window))
    return false;
  switch (node.kind) {
  case Kind::menuBar:
    return HasMenuBar(node.window);
  case Kind::title:
    return node.title >= 0 && node.title < TitleCount(node.window);
  case Kind::item:
    // The order matters: ItemCount indexes the menu by title, so the title's range is checked
    // before it is called.
    return node.title >= 0 && node.title < TitleCount(node.window) && node.item >= 0 &&
           node.item < ItemCount(node.window, node.title);
  case Kind::client:
    return !IsMessageBox(node.window);
  case Kind::boxText:
  case Kind::boxButton:
    return IsMessageBox(node.window);
  default:
    return true;
  }
}

// An empty Node is the application, so a window's parent is the application, and so is the
// application's own. AppendParent, IndexInParent and Extents therefore treat the application first
// and do not ask here for it.
Node ParentOf(const Node &node) {
  switch (node.kind) {
  case Kind::application:
  case Kind::window:
    return {};
  case Kind::title:
    return {Kind::menuBar, node.window};
  case Kind::item:
    return {Kind::title, node.window, node.title};
  default:
    return {Kind::window, node.window};
  }
}

// Indexes the menu without checks, so the node must have passed Exists or come from ChildrenOf in
// the same call. Null for kinds that are not part of a menu.
const MenuItem *MenuItemOf(const Node &node) {
  if (node.kind == Kind::title)
    return &node.window->menu->items[node.title];
  if (node.kind == Kind::item)
    return &node.window->menu->items[node.title].popup->items[node.item];
  return nullptr;
}

std::uint32_t RoleOf(const Node &node) {
  switch (node.kind) {
  case Kind::application:
    return kRoleApplication;
  case Kind::window:
    return IsMessageBox(node.window) ? kRoleAlert : kRoleFrame;
  case Kind::menuBar:
    return kRoleMenuBar;
  case Kind::title:
    return kRoleMenu;
  case Kind::item:
    return kRoleMenuItem;
  case Kind::client:
    return kRoleDrawingArea;
  case Kind::boxText:
    return kRoleLabel;
  case Kind::boxButton:
    return kRolePushButton;
  }
  return 0;
}

// The names are fixed English words that go with RoleOf's numbers; a role added there needs its
// name here, or readers are told "unknown". GetLocalizedRoleName gives the same words.
const char *RoleName(std::uint32_t role) {
  switch (role) {
  case kRoleAlert:
    return "alert";
  case kRoleDrawingArea:
    return "drawing area";
  case kRoleFrame:
    return "frame";
  case kRoleLabel:
    return "label";
  case kRoleMenu:
    return "menu";
  case kRoleMenuBar:
    return "menu bar";
  case kRoleMenuItem:
    return "menu item";
  case kRolePushButton:
    return "push button";
  case kRoleApplication:
    return "application";
  default:
    return "unknown";
  }
}

// Decides at once whether the Action interface is listed, whether its calls are taken and whether
// its property is answered. A kind added here needs a branch in Click too, or DoAction would
// answer true and do nothing.
bool HasAction(const Node &node) {
  return node.kind == Kind::title || node.kind == Kind::item || node.kind == Kind::boxButton;
}

// Where a node is, from its window's origin (the menu bar strip's corner), in pixels.
RECT InWindow(const Node &node) {
  HWND window = node.window;
  SIZE client = ClientSize(window);
  // The client area lies below the bar, so its height is added to the client's: a 640 by 480
  // client under a 20 pixel bar makes the window {0, 0, 640, 500} and the client node {0, 20, 640,
  // 500}.
  int bar = MenuBarHeight(window);
  switch (node.kind) {
  case Kind::window:
    return {0, 0, client.cx, bar + client.cy};
  case Kind::menuBar:
    return {0, 0, client.cx, bar};
  case Kind::title:
    return MenuTitleRect(window, node.title);
  case Kind::item:
    return MenuItemRect(window, node.title, node.item);
  case Kind::client:
    return {0, bar, client.cx, bar + client.cy};
  case Kind::boxText:
    return MessageBoxTextRect(window);
  case Kind::boxButton:
    return MessageBoxButton(window);
  default:
    return {};
  }
}

// AT-SPI's coordinate types: the screen's, the top-level window's, the parent's.
RECT Extents(const Node &node, std::uint32_t coordinates) {
  // The application has no window to measure, so it leaves before InWindow, which would use one.
  if (node.kind == Kind::application)
    return {};
  RECT r = InWindow(node);
  // What is added to the rectangle within the window; it stays zero for the window's own
  // coordinates (1). With the window's origin at (100, 50) on the screen, a client node at {0, 20,
  // 640, 500} becomes {100, 70, 740, 550}. For the parent's coordinates the parent's corner is
  // subtracted: an item at (40, 20) under a title at (40, 0) is at (0, 20).
  POINT origin{0, 0};
  if (coordinates == 0)
    origin = Native().ScreenOrigin(node.window);
  else if (coordinates == 2 && node.kind != Kind::window)
    origin = {-InWindow(ParentOf(node)).left, -InWindow(ParentOf(node)).top};
  return {r.left + origin.x, r.top + origin.y, r.right + origin.x, r.bottom + origin.y};
}

// The node whose extents hold a point, deepest first; the node itself when none of its
// children does, nothing when it does not either.
bool NodeAtPoint(const Node &node, int x, int y, std::uint32_t coordinates, Node *found) {
  RECT r = Extents(node, coordinates);
  // The right and bottom edges are outside: a rectangle from 10 to 20 holds 10 to 19, so a point
  // on the edge two neighbours share belongs to one of them. An empty rectangle holds no point.
  bool inside = x >= r.left && x < r.right && y >= r.top && y < r.bottom;
  // The children are tried even when the point is outside the node, since an open menu's items may
  // lie beyond their title and the bar. Items that are not showing are passed over, because their
  // rectangles can be computed while the menu is closed. The first child that holds the point
  // wins, in ChildrenOf's order.
  for (const Node &child : ChildrenOf(node))
    if ((child.kind != Kind::item || (StatesOf(child) & Bit(kShowing))) &&
        NodeAtPoint(child, x, y, coordinates, found))
      return true;
  if (inside && node.kind != Kind::application)
    *found = node;
  return inside;
}

// Carries out a node's action once control is back in the core, as a click on it does.
void Click(const Node &node) {
  // The lambdas copy the window and the Node, though node is a reference here: they run after the
  // call has been answered, when the Node in OnCall is gone.
  HWND window = node.window;
  if (node.kind == Kind::title)
    CallLater(window, [=] { ClickMenuTitle(window, node.title); });
  else if (node.kind == Kind::item)
    CallLater(window, [=] { ClickMenuItem(window, node.title, node.item); });
  else if (node.kind == Kind::boxButton)
    CallLater(window, [=] { ClickMessageBoxButton(window); });
}

// Reply building.

struct Reply {
  // Stays null when the reply cannot be made; appending to it then only fails, and Send reports
  // the error.
  sd_bus_message *message = nullptr;
  explicit Reply(sd_bus_message *call) { sd_bus_message_new_method_return(call, &message); }
  // Drops this object's reference whether or not the reply was sent, so a handler can return
  // early, or answer with an error instead, without cleaning up.
  ~Reply() { sd_bus_message_unref(message); }
  Reply(const Reply &) = delete;
  Reply &operator=(const Reply &) = delete;
  // No bus is given, so sd-bus sends on the one the message belongs to.
  int Send() { return message ? sd_bus_send(nullptr, message, nullptr) : -ENOMEM; }
};

// Appends a reference to a node, (so): the application's connection and the node's path.
void AppendReference(sd_bus_message *message, const Node &node) {
  // The path's temporary string lives until the end of the statement, which is enough, as the
  // append copies it into the message.
  sd_bus_message_append(message, "(so)", UniqueName(), PathOf(node).c_str());
}

// The application's parent, the registry's desktop, or AT-SPI's null reference.
void AppendParent(sd_bus_message *message, const Node &node) {
  // The application is told apart first, because ParentOf gives the application for itself too,
  // and it would be listed as its own parent.
  Bridge &bridge = *TheBridge();
  if (node.kind != Kind::application)
    AppendReference(message, ParentOf(node));
  else if (bridge.registered)
    sd_bus_message_append(message, "(so)", bridge.desktopName.c_str(), bridge.desktopPath.c_str());
  else
    sd_bus_message_append(message, "(so)", "", "/org/a11y/atspi/null");
}

int IndexInParent(const Node &node) {
  if (node.kind == Kind::application)
    return -1;
  // Found by position in the parent's ChildrenOf, the same list GetChildAtIndex and GetChildren
  // answer from, so the index fits them. -1 when the node is no longer among them.
  std::vector<Node> siblings = ChildrenOf(ParentOf(node));
  for (std::size_t i = 0; i < siblings.size(); ++i)
    if (siblings[i] == node)
      return static_cast<int>(i);
  return -1;
}

// The one list of what a node offers, used for GetInterfaces, for the cache and by Offers.
// OnCall's conditions must let through the same interfaces, or readers would be told of one that
// is not answered.
std::vector<const char *> InterfacesOf(const Node &node) {
  std::vector<const char *> interfaces = {"org.a11y.atspi.Accessible"};
  if (node.kind == Kind::application)
    interfaces.push_back("org.a11y.atspi.Application");
  else
    interfaces.push_back("org.a11y.atspi.Component");
  if (HasAction(node))
    interfaces.push_back("org.a11y.atspi.Action");
  return interfaces;
}

bool Offers(const Node &node, const char *interface) {
  for (const char *offered : InterfacesOf(node))
    if (std::strcmp(offered, interface) == 0)
      return true;
  return false;
}

// A property's value as a variant; false for a property the interface does not have.
bool AppendProperty(sd_bus_message *m, const Node &node, const std::string &interface,
                    const std::string &name) {
  // Both helpers append a whole variant: its content's type, then the value. A negative result
  // from sd-bus becomes false.
  auto string = [&](const std::string &value) {
    return sd_bus_message_append(m, "v", "s", value.c_str()) >= 0;
  };
  auto integer = [&](std::int32_t value) { return sd_bus_message_append(m, "v", "i", value) >= 0; };
  if (interface == "org.a11y.atspi.Accessible") {
    if (name == "Name")
      return string(NameOf(node));
    if (name == "Description" || name == "Locale" || name == "AccessibleId" || name == "HelpText")
      return string("");
    if (name == "ChildCount")
      return integer(static_cast<std::int32_t>(ChildrenOf(node).size()));
    if (name == "Parent") {
      // The reference is written by AppendParent, which appends a plain (so), so the variant is
      // opened around it by hand.
      sd_bus_message_open_container(m, 'v', "(so)");
      AppendParent(m, node);
      return sd_bus_message_close_container(m) >= 0;
    }
  } else if (interface == "org.a11y.atspi.Application" && node.kind == Kind::application) {
    if (name == "ToolkitName")
      return string("Tamsivora Win32");
    if (name == "Version")
      return string("1.0");
    if (name == "AtspiVersion")
      return string("2.1");
    if (name == "Id")
      return integer(TheBridge()->applicationId);
  } else if (interface == "org.a11y.atspi.Action" && HasAction(node)) {
    if (name == "NActions")
      return integer(1);
  }
  return false;
}

// What GetAll lists. Each name needs a branch in AppendProperty for its interface: GetAll does not
// look at the result, and a name without one would leave a dictionary entry with a key and no
// value.
const char *const kAccessibleProperties[] = {"Name",       "Description", "Parent",
                                             "ChildCount", "Locale",      "AccessibleId"};
const char *const kApplicationProperties[] = {"ToolkitName", "Version", "AtspiVersion", "Id"};

int OnProperties(sd_bus_message *call, const Node &node, const std::string &member,
                 sd_bus_error *error) {
  const char *interface = nullptr, *name = nullptr;
  if (member == "Get") {
    if (sd_bus_message_read(call, "ss", &interface, &name) < 0)
      return -EINVAL;
    // Built before the property is known to exist. When AppendProperty answers false, this reply
    // is dropped unsent and an error goes out in its place.
    Reply reply(call);
    if (!AppendProperty(reply.message, node, interface, name))
      return sd_bus_reply_method_errorf(call, "org.freedesktop.DBus.Error.UnknownProperty",
                                        "no property %s.%s", interface, name);
    return reply.Send();
  }
  if (member == "GetAll") {
    if (sd_bus_message_read(call, "s", &interface) < 0)
      return -EINVAL;
    Reply reply(call);
    sd_bus_message_open_container(reply.message, 'a', "{sv}");
    // Writes one entry of the dictionary; the order is fixed by the type {sv}: open the entry,
    // then the key, then the variant, then close.
    auto add = [&](const char *property) {
      sd_bus_message_open_container(reply.message, 'e', "sv");
      sd_bus_message_append(reply.message, "s", property);
      AppendProperty(reply.message, node, interface, property);
      sd_bus_message_close_container(reply.message);
    };
    // An interface the node does not have matches nothing below and gets an empty dictionary, not
    // an error.
    std::string which = interface;
    if (which == "org.a11y.atspi.Accessible")
      for (const char *property : kAccessibleProperties)
        add(property);
    else if (which == "org.a11y.atspi.Application" && node.kind == Kind::application)
      for (const char *property : kApplicationProperties)
        add(property);
    else if (which == "org.a11y.atspi.Action" && HasAction(node))
      add("NActions");
    sd_bus_message_close_container(reply.message);
    return reply.Send();
  }
  if (member == "Set") {
    if (sd_bus_message_read(call, "ss", &interface, &name) < 0)
      return -EINVAL;
    // The application's Id is the only property that can be set. The value is read last, once the
    // names and the node fit, since reading moves on through the message; a value that is not an
    // int32 ends in the read-only error below like any other property.
    std::int32_t id = 0;
    if (std::string(interface) == "org.a11y.atspi.Application" && std::string(name) == "Id" &&
        node.kind == Kind::application && sd_bus_message_read(call, "v", "i", &id) >= 0) {
      TheBridge()->applicationId = id;
      Reply reply(call);
      return reply.Send();
    }
    return sd_bus_reply_method_errorf(call, "org.freedesktop.DBus.Error.PropertyReadOnly",
                                      "%s.%s cannot be set", interface, name);
  }
  (void)error;
  return 0;
}

int OnAccessible(sd_bus_message *call, const Node &node, const std::string &member) {
  // Made before the member is known; for an unknown member, or arguments that cannot be read, it
  // is released without being sent.
  Reply reply(call);
  sd_bus_message *m = reply.message;
  if (member == "GetChildAtIndex") {
    std::int32_t index = 0;
    if (sd_bus_message_read(call, "i", &index) < 0)
      return -EINVAL;
    // The index is the reader's and may be stale or negative, so it is checked against the
    // children as they are now; outside them the answer is the null reference, not an error.
    std::vector<Node> children = ChildrenOf(node);
    if (index >= 0 && index < static_cast<std::int32_t>(children.size()))
      AppendReference(m, children[index]);
    else
      sd_bus_message_append(m, "(so)", "", "/org/a11y/atspi/null");
  } else if (member == "GetChildren") {
    sd_bus_message_open_container(m, 'a', "(so)");
    for (const Node &child : ChildrenOf(node))
      AppendReference(m, child);
    sd_bus_message_close_container(m);
  } else if (member == "GetIndexInParent") {
    sd_bus_message_append(m, "i", IndexInParent(node));
  } else if (member == "GetRelationSet") {
    // An empty array, but still opened with its full element type, so that the reply has the
    // signature readers expect.
    sd_bus_message_open_container(m, 'a', "(ua(so))");
    sd_bus_message_close_container(m);
  } else if (member == "GetRole") {
    sd_bus_message_append(m, "u", RoleOf(node));
  } else if (member == "GetRoleName" || member == "GetLocalizedRoleName") {
    sd_bus_message_append(m, "s", RoleName(RoleOf(node)));
  } else if (member == "GetState") {
    // The 64 state bits travel as two 32-bit words, the low one first: 0x100000002 is sent as 2,
    // then 1. The 2 in the append is the array's length. OnCache sends them the same way.
    std::uint64_t states = StatesOf(node);
    sd_bus_message_append(m, "au", 2, static_cast<std::uint32_t>(states),
                          static_cast<std::uint32_t>(states >> 32));
  } else if (member == "GetAttributes") {
    sd_bus_message_open_container(m, 'a', "{ss}");
    if (node.kind == Kind::application)
      sd_bus_message_append(m, "{ss}", "toolkit", "Tamsivora Win32");
    sd_bus_message_close_container(m);
  } else if (member == "GetApplication") {
    // An empty Node is the application, whose path is the root path.
    AppendReference(m, {});
  } else if (member == "GetInterfaces") {
    sd_bus_message_open_container(m, 'a', "s");
    for (const char *interface : InterfacesOf(node))
      sd_bus_message_append(m, "s", interface);
    sd_bus_message_close_container(m);
  } else {
    return 0;
  }
  return reply.Send();
}

int OnApplication(sd_bus_message *call, const std::string &member) {
  // Registering and deregistering a listener gets an empty reply, and nothing is recorded here.
  // Other members return 0 and leave the call unhandled.
  Reply reply(call);
  // No bus of the application's own: readers ask everything on the accessibility bus.
  if (member == "GetLocale" || member == "GetApplicationBusAddress")
    sd_bus_message_append(reply.message, "s", "");
  else if (member != "RegisterEventListener" && member != "DeregisterEventListener")
    return 0;
  return reply.Send();
}

int OnComponent(sd_bus_message *call, const Node &node, const std::string &member) {
  Reply reply(call);
  sd_bus_message *m = reply.message;
  std::int32_t x = 0, y = 0;
  std::uint32_t coordinates = 0;
  if (member == "Contains" || member == "GetAccessibleAtPoint") {
    if (sd_bus_message_read(call, "iiu", &x, &y, &coordinates) < 0)
      return -EINVAL;
    Node found;
    bool inside = NodeAtPoint(node, x, y, coordinates, &found);
    // Measured against the node's own rectangle and not taken from inside, which is also true when
    // only a child holds the point, as with an item of an open menu that lies beyond its title.
    if (member == "Contains") {
      RECT r = Extents(node, coordinates);
      sd_bus_message_append(m, "b", x >= r.left && x < r.right && y >= r.top && y < r.bottom);
    } else if (inside) {
      AppendReference(m, found);
    } else {
      sd_bus_message_append(m, "(so)", "", "/org/a11y/atspi/null");
    }
  } else if (member == "GetExtents" || member == "GetPosition") {
    if (sd_bus_message_read(call, "u", &coordinates) < 0)
      return -EINVAL;
    RECT r = Extents(node, coordinates);
    if (member == "GetExtents")
      sd_bus_message_append(m, "(iiii)", r.left, r.top, r.right - r.left, r.bottom - r.top);
    else
      sd_bus_message_append(m, "(ii)", r.left, r.top);
  } else if (member == "GetSize") {
    // A size is the same in any coordinates; the window's own (1) are used because they need
    // neither the backend's screen origin nor the parent's rectangle.
    RECT r = Extents(node, 1);
    sd_bus_message_append(m, "(ii)", r.right - r.left, r.bottom - r.top);
  } else if (member == "GetLayer") {
    constexpr std::uint32_t kLayerWidget = 3, kLayerPopup = 5, kLayerWindow = 7;
    sd_bus_message_append(m, "u",
                          node.kind == Kind::window ? kLayerWindow
                          : node.kind == Kind::item ? kLayerPopup
                                                    : kLayerWidget);
  } else if (member == "GetMDIZOrder") {
    sd_bus_message_append(m, "n", static_cast<std::int16_t>(0));
  } else if (member == "GrabFocus") {
    // Focus is not moved on request: the answer is false, and nothing is done.
    sd_bus_message_append(m, "b", 0);
  } else if (member == "GetAlpha") {
    sd_bus_message_append(m, "d", 1.0);
  } else {
    return 0;
  }
  return reply.Send();
}

int OnAction(sd_bus_message *call, const Node &node, const std::string &member) {
  Reply reply(call);
  sd_bus_message *m = reply.message;
  std::int32_t index = 0;
  // Handled before the index is read, as GetActions has no argument while the other members start
  // with one.
  if (member == "GetActions") {
    sd_bus_message_append(m, "a(sss)", 1, "click", "", "");
    return reply.Send();
  }
  if (sd_bus_message_read(call, "i", &index) < 0)
    return -EINVAL;
  // Each node with actions has just one, "click", at index 0, in line with NActions. For another
  // index the names are empty and DoAction does nothing and answers false.
  bool valid = index == 0;
  if (member == "GetName" || member == "GetLocalizedName")
    sd_bus_message_append(m, "s", valid ? "click" : "");
  else if (member == "GetDescription" || member == "GetKeyBinding")
    sd_bus_message_append(m, "s", "");
  else if (member == "DoAction") {
    if (valid)
      Click(node);
    // True means that the click was handed over, not that it has been carried out: Click only
    // queues it for the core.
    sd_bus_message_append(m, "b", valid);
  } else
    return 0;
  return reply.Send();
}

// The whole tree at once, as readers fill their caches from it: for each node its reference,
// the application's, its parent's, its index there, its number of children, its interfaces,
// name, role, description and states.
int OnCache(sd_bus_message *call, const std::string &member) {
  if (member != "GetItems")
    return 0;
  Reply reply(call);
  sd_bus_message *m = reply.message;
  sd_bus_message_open_container(m, 'a', "((so)(so)(so)iiassusau)");
  // A stack in place of recursion, starting with the application, the empty Node.
  std::vector<Node> pending = {Node{}};
  while (!pending.empty()) {
    Node node = pending.back();
    pending.pop_back();
    std::vector<Node> children = ChildrenOf(node);
    sd_bus_message_open_container(m, 'r', "(so)(so)(so)iiassusau");
    AppendReference(m, node);
    AppendReference(m, {});
    AppendParent(m, node);
    // IndexInParent lists the parent's children again for each node, so the work grows with the
    // square of the number of siblings; menus are short enough for that to matter little.
    sd_bus_message_append(m, "ii", IndexInParent(node), static_cast<std::int32_t>(children.size()));
    sd_bus_message_open_container(m, 'a', "s");
    for (const char *interface : InterfacesOf(node))
      sd_bus_message_append(m, "s", interface);
    sd_bus_message_close_container(m);
    std::uint64_t states = StatesOf(node);
    sd_bus_message_append(m, "susau", NameOf(node).c_str(), RoleOf(node), "", 2,
                          static_cast<std::uint32_t>(states),
                          static_cast<std::uint32_t>(states >> 32));
    sd_bus_message_close_container(m);
    // Pushed in reverse so that the first child is taken next: for children A and B, B goes on
    // first and A comes off first. Nodes are thus listed with a parent before its children, and
    // siblings in their own order.
    pending.insert(pending.end(), children.rbegin(), children.rend());
  }
  sd_bus_message_close_container(m);
  return reply.Send();
}

} // namespace

// Writes what NodeAt reads, so the two must change together. Item 2 of title 0 in window 3 ends in
// "/3/bar/0/2", a message box's button in "/3/ok". Asking for a path gives the window its number
// if it has none yet.
std::string PathOf(const Node &node) {
  if (node.kind == Kind::application)
    return kRootPath;
  std::string path = std::string(kPathPrefix) + "/" + std::to_string(IdOf(node.window));
  switch (node.kind) {
  case Kind::menuBar:
    return path + "/bar";
  case Kind::title:
    return path + "/bar/" + std::to_string(node.title);
  case Kind::item:
    return path + "/bar/" + std::to_string(node.title) + "/" + std::to_string(node.item);
  case Kind::client:
    return path + "/client";
  case Kind::boxText:
    return path + "/text";
  case Kind::boxButton:
    return path + "/ok";
  default:
    return path;
  }
}

// Turns a path back into a node, and sets *node only on success. Titles and items are named by
// position, so a path kept by a reader means whatever stands there now; after a menu changes, it
// may be another item or none.
bool NodeAt(const std::string &path, Node *node) {
  if (path == kRootPath) {
    *node = {};
    return true;
  }
  std::string prefix = std::string(kPathPrefix) + "/";
  if (path.compare(0, prefix.size(), prefix) != 0)
    return false;
  std::vector<std::string> elements = Elements(path.substr(prefix.size()));
  int id = 0;
  if (!ReadNumber(elements[0], &id))
    return false;
  Node found{Kind::window, WindowOfId(static_cast<unsigned>(id))};
  if (!found.window)
    return false;
  if (elements.size() == 2 && elements[1] == "client")
    found.kind = Kind::client;
  else if (elements.size() == 2 && elements[1] == "text")
    found.kind = Kind::boxText;
  else if (elements.size() == 2 && elements[1] == "ok")
    found.kind = Kind::boxButton;
  else if (elements.size() >= 2 && elements[1] == "bar") {
    found.kind = Kind::menuBar;
    // Each further element goes one level deeper: "3/bar" is the bar, "3/bar/1" its title 1 and
    // "3/bar/1/2" that title's item 2. A fifth element fits nothing and is refused.
    if (elements.size() >= 3) {
      found.kind = Kind::title;
      if (!ReadNumber(elements[2], &found.title))
        return false;
    }
    if (elements.size() == 4) {
      found.kind = Kind::item;
      if (!ReadNumber(elements[3], &found.item))
        return false;
    } else if (elements.size() > 4) {
      return false;
    }
  } else if (elements.size() != 1) {
    // Reached when more than the number is given and it fits no name above, such as "3/other" or
    // "3/client/0". The number alone stays the window itself.
    return false;
  }
  // So far only the form of the path is checked. This makes sure that the part is there, such as a
  // title in range or "ok" on a message box only, and the later code indexes menus relying on it.
  if (!Exists(found))
    return false;
  *node = found;
  return true;
}

// The shape of the tree and the order of siblings, on which indexes, the cache and the search by
// point all rest. A kind added here needs its place in ParentOf, PathOf, NodeAt and Exists as
// well.
std::vector<Node> ChildrenOf(const Node &node) {
  std::vector<Node> children;
  switch (node.kind) {
  case Kind::application:
    for (HWND window : layer.windows)
      if (InTree(window))
        children.push_back({Kind::window, window});
    break;
  case Kind::window:
    // A message box has its text and button in place of a bar and a client node, as HasMenuBar and
    // Exists also have it.
    if (IsMessageBox(node.window)) {
      children.push_back({Kind::boxText, node.window});
      children.push_back({Kind::boxButton, node.window});
    } else {
      // The bar comes first when there is one, so the client node's index is 1 with a menu and 0
      // without.
      if (HasMenuBar(node.window))
        children.push_back({Kind::menuBar, node.window});
      children.push_back({Kind::client, node.window});
    }
    break;
  case Kind::menuBar:
    for (int title = 0; title < TitleCount(node.window); ++title)
      children.push_back({Kind::title, node.window, title});
    break;
  case Kind::title:
    for (int item = 0; item < ItemCount(node.window, node.title); ++item)
      children.push_back({Kind::item, node.window, node.title, item});
    break;
  default:
    break;
  }
  return children;
}

std::uint64_t StatesOf(const Node &node) {
  if (node.kind == Kind::application)
    return 0;
  HWND window = node.window;
  // Whether the window can be seen now, worked out once; an item needs this and its menu open as
  // well.
  bool shown = IsShown(window) && IsOnScreen(window) && !IsMinimized(window);
  std::uint64_t states = Bit(kVisible);
  if (IsEnabled(window) || node.kind != Kind::window)
    states |= Bit(kEnabled) | Bit(kSensitive);
  if (shown)
    states |= Bit(kShowing);
  MenuHighlight menu = HighlightOf(window);
  switch (node.kind) {
  case Kind::window:
    if (HoldsFocus(window))
      states |= Bit(kActive);
    if (StyleOf(window) & WS_THICKFRAME)
      states |= Bit(kResizable);
    if (IsMinimized(window))
      states |= Bit(kIconified);
    if (IsMessageBox(window))
      states |= Bit(kModal);
    break;
  case Kind::title:
    states |= Bit(kSelectable) | Bit(kFocusable);
    // A highlighted title is selected, but focused only while no item is (menu.item below 0). With
    // title 1 open and item 2 highlighted, the title is selected and expanded and the item
    // selected and focused, so the focus is on one of them.
    if (menu.title == node.title) {
      states |= Bit(kSelected);
      if (menu.item < 0)
        states |= Bit(kFocused);
      if (menu.open)
        states |= Bit(kExpanded);
    }
    break;
  case Kind::item: {
    bool open = menu.open && menu.title == node.title;
    // Takes back the showing bit set above for the window, since an item shows only while its own
    // title's menu is open; it is added again below when that holds. In a closed menu an item is
    // neither visible nor showing, but stays in the tree.
    states = (states & ~Bit(kShowing)) | Bit(kSelectable) | Bit(kFocusable);
    if (!open)
      states &= ~Bit(kVisible);
    if (open && shown)
      states |= Bit(kShowing);
    if (open && menu.item == node.item)
      states |= Bit(kSelected) | Bit(kFocused);
    break;
  }
  case Kind::boxButton:
    states |= Bit(kFocusable) | Bit(kIsDefault);
    if (HoldsFocus(window))
      states |= Bit(kFocused);
    break;
  default:
    break;
  }
  return states;
}

std::string NameOf(const Node &node) {
  switch (node.kind) {
  case Kind::application:
    return ProgramName();
  case Kind::window:
    return CaptionOf(node.window);
  case Kind::title:
  case Kind::item:
    // Not null for these two kinds, as long as the node's indexes are in range; MenuItemOf does
    // not check them.
    return MenuItemOf(node)->text;
  case Kind::boxText:
    return MessageBoxText(node.window);
  case Kind::boxButton:
    return "OK";
  default:
    return "";
  }
}

// The entry for calls from the bus. Returning 0 leaves a call unhandled, for sd-bus to answer with
// its own error; a negative value becomes an error reply.
int OnCall(sd_bus_message *call, void *, sd_bus_error *error) {
  std::uint8_t type = 0;
  if (sd_bus_message_get_type(call, &type) < 0 || type != SD_BUS_MESSAGE_METHOD_CALL)
    return 0;
  const char *path = sd_bus_message_get_path(call);
  const char *interface = sd_bus_message_get_interface(call);
  const char *member = sd_bus_message_get_member(call);
  // The cache's path stands for no node, so it is dealt with before NodeAt, which would refuse it.
  if (path && member && std::strcmp(path, kCachePath) == 0)
    return OnCache(call, member);
  Node node;
  if (!path || !member || !NodeAt(path, &node))
    return 0; // sd-bus answers that there is no such object
  // D-Bus lets a call leave out its interface. Such a call matches none of the names below and is
  // left unhandled.
  std::string which = interface ? interface : "";
  if (which == "org.freedesktop.DBus.Properties")
    return OnProperties(call, node, member, error);
  if (which == "org.a11y.atspi.Accessible")
    return OnAccessible(call, node, member);
  if (which == "org.a11y.atspi.Application" && node.kind == Kind::application)
    return OnApplication(call, member);
  if (which == "org.a11y.atspi.Component" && Offers(node, "org.a11y.atspi.Component"))
    return OnComponent(call, node, member);
  if (which == "org.a11y.atspi.Action" && HasAction(node))
    return OnAction(call, node, member);
  return 0;
}

} // namespace winapi::atspi
