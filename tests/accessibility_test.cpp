// Screen readers and the real program: in a private accessibility session, on X11 (Xvfb with
// openbox) and natively on sway, a reader finds the program on the AT-SPI desktop with its
// window, menus and client area where their pixels are; the menu's keys move the focus as
// the reader hears it; the items' click actions carry out their commands; the "Error" box is an
// alert with its text and OK; Orca says what it says of a toolkit's menus, there and natively on
// GNOME and KDE, and of a toolkit's alert, on X11 and on sway; a window out of sight is read all
// the same; and a missing, silent or dying bus, a registry that never answers for a key, or a
// reader that takes a key for itself, leaves the program as it was.

// Google Test comes first: X11 headers define macros (None, Bool) it uses as names.
#include <gtest/gtest.h>

#include "artifacts.h"
#include "ink.h"
#include "readers.h"
#include "program_figures.h"
#include "support.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>

using namespace std::chrono_literals;
using nlohmann::json;
using support::AccessibilitySession;
using support::Atspi;
using support::Image;
using support::Process;
using support::Rect;
using support::VirtualDisplay;

namespace {

constexpr std::uint32_t kGrey = 0xcccccc;      // the picture's background
constexpr std::uint32_t kBar = 0xf0f0f0;       // the menu bar strip
constexpr std::uint32_t kRed = 0xff0000;       // the sphere's lines
constexpr std::uint32_t kHighlight = 0x0078d7; // a highlighted title or item

// The desktops the program is read on.
enum class Desktop { x11, sway, gnome, kde };

std::string NameOf(Desktop desktop) {
  switch (desktop) {
  case Desktop::x11:
    return "X11";
  case Desktop::sway:
    return "NativeSway";
  case Desktop::gnome:
    return "Gnome";
  default:
    return "Kde";
  }
}
void PrintTo(Desktop desktop, std::ostream *out) {
  *out << NameOf(desktop);
}

VirtualDisplay::Options OptionsFor(Desktop desktop, bool withGlx = true,
                                   const std::string &openboxApplications = "") {
  VirtualDisplay::Options options;
  options.openboxApplications = openboxApplications;
  if (desktop == Desktop::sway) {
    options.wayland = VirtualDisplay::Wayland::sway;
  } else if (desktop == Desktop::gnome) {
    options.wayland = VirtualDisplay::Wayland::gnome;
  } else if (desktop == Desktop::kde) {
    options.wayland = VirtualDisplay::Wayland::kde;
  } else {
    options.windowManager = true; // openbox gives the window the focus, as a desktop does
    options.serverArgs = {"-noreset"};
    if (!withGlx)
      options.serverArgs.insert(options.serverArgs.end(), {"-extension", "GLX"});
  }
  return options;
}

// The node of a tree reached by children's names in turn from it; null when there is none.
const json *Find(const json &node, const std::vector<std::string> &names, std::size_t at = 0) {
  if (at == names.size())
    return &node;
  for (const json &child : node["children"])
    if (child["name"] == names[at])
      return Find(child, names, at + 1);
  return nullptr;
}

std::set<std::string> States(const json &node) {
  return node["states"].get<std::set<std::string>>();
}

bool Has(const json &node, std::initializer_list<const char *> states) {
  std::set<std::string> held = States(node);
  return std::all_of(states.begin(), states.end(),
                     [&](const char *state) { return held.count(state) != 0; });
}

Rect ExtentsOf(const json &node, const char *coordinates) {
  const json &e = node[coordinates];
  return {e[0].get<int>(), e[1].get<int>(), e[2].get<int>(), e[3].get<int>()};
}

// The program and a reader in one accessibility session on a desktop.
class Reader {
public:
  explicit Reader(Desktop desktop, bool withGlx = true,
                  AccessibilitySession::Bus bus = AccessibilitySession::Bus::full,
                  const std::string &openboxApplications = "")
      : desktop_(desktop), display_(OptionsFor(desktop, withGlx, openboxApplications)),
        session_(display_, AccessibilitySession::Options{bus}) {
    if (bus == AccessibilitySession::Bus::full)
      atspi_ = std::make_unique<Atspi>(session_);
  }

  // Starts the program in the session; its figures go to a file of the test's own.
  void Start(const std::map<std::string, std::string> &more = {}) {
    auto environment = session_.environment();
    for (const auto &[name, value] : more)
      environment[name] = value;
    figures_ = session_.folder() + "/figures";
    environment["WINAPI_STATS"] = figures_;
    program_ = std::make_unique<Process>(session_.command({support::BuiltProgram("tamsivora")}),
                                         environment);
  }
  // Waits for the program's window and gives where its menu bar and client area are on the
  // screen (in sway's layout, which is its pixels at scale 1).
  Rect Window() {
    if (desktop_ == Desktop::gnome) {
      // mutter lists no windows: the client area is found by its grey, the bar above it.
      auto client = support::WaitForColourBox(display_, kGrey, 900, 700);
      EXPECT_TRUE(client);
      return client ? Rect{client->x, client->y - 19, client->width, client->height + 19}
                    : Rect{0, 0, 0, 0};
    }
    if (desktop_ == Desktop::kde) {
      auto window = support::WaitForKdeWindow(display_, "Kelvoran", "Tamsivora");
      EXPECT_TRUE(window);
      return window ? window->surface : Rect{0, 0, 0, 0};
    }
    if (desktop_ == Desktop::sway) {
      auto view = support::WaitForView(display_, "Kelvoran", "Tamsivora");
      EXPECT_TRUE(view);
      return view ? view->rect : Rect{0, 0, 0, 0};
    }
    ::Window window = support::WaitForWindow(display_.connection(), "Kelvoran", "Tamsivora");
    EXPECT_NE(window, 0u);
    return window ? support::RootGeometry(display_.connection(), window) : Rect{0, 0, 0, 0};
  }
  Image Capture(const Rect &area) {
    return desktop_ == Desktop::x11 ? support::CaptureScreen(display_.connection(), area)
                                    : display_.capture(area);
  }
  // Waits until the program's client area shows a frame: grey, and the sphere or not.
  bool WaitForPicture(const Rect &window, bool sphere) {
    Rect client{window.x, window.y + 19, window.width, window.height - 19};
    return support::WaitUntil([&] {
      Image picture = Capture(client);
      return picture.width > 0 && support::CountPixels(picture, kGrey) > 0 &&
             (support::CountPixels(picture, kRed) > 0) == sphere;
    });
  }
  // The program's node in the reader's tree, once the program is on the desktop.
  json Tree() {
    EXPECT_TRUE(atspi_->waitForApplication("tamsivora"));
    return atspi_->tree("tamsivora");
  }
  // Waits until the window the program shows is the tree's active frame: it has joined the
  // desktop and has the focus, as a reader sees it.
  bool WaitUntilActive() {
    return atspi_->waitForApplication("tamsivora") && support::WaitUntil([&] {
             json tree = atspi_->tree("tamsivora");
             const json *frame = Find(tree, {"Tamsivora"});
             return frame && Has(*frame, {"active"});
           });
  }
  // Starts the program and waits until it shows its first frame and the reader sees its frame
  // active, where the window stays; gives that place.
  Rect StartAndWaitUntilRead() {
    Start();
    Rect window = Window();
    EXPECT_TRUE(WaitForPicture(window, false));
    EXPECT_TRUE(WaitUntilActive());
    return Settled();
  }
  // Where the window is once it stays: openbox may move it after it first shows. On X11 that
  // is where the reader is told its frame is.
  Rect Settled() {
    Rect window = Window();
    if (desktop_ != Desktop::x11)
      return window;
    EXPECT_TRUE(support::WaitUntil([&] {
      window = Window();
      json tree = atspi_->tree("tamsivora");
      const json *frame = Find(tree, {"Tamsivora"});
      return frame && (*frame)["screen"][0] == window.x && (*frame)["screen"][1] == window.y;
    }));
    return window;
  }
  void Key(const std::string &key) { support::Key(display_, key); }
  int Ended() {
    auto code = program_->wait(20000ms);
    return code ? *code : -1;
  }
  std::optional<ProgramFigures> Figures() { return ReadProgramFigures(figures_); }

  Desktop desktop_;
  VirtualDisplay display_;
  AccessibilitySession session_;
  std::unique_ptr<Atspi> atspi_;
  std::unique_ptr<Process> program_;
  std::string figures_;
};

class Accessible : public ::testing::TestWithParam<Desktop> {};

INSTANTIATE_TEST_SUITE_P(Desktops, Accessible, ::testing::Values(Desktop::x11, Desktop::sway),
                         [](const auto &info) { return NameOf(info.param); });

TEST_P(Accessible, TheTreeIsTheWindowItsMenusAndItsClientAreaWhereTheirPixelsAre) {
  Reader reader(GetParam());
  Rect window = reader.StartAndWaitUntilRead();
  ASSERT_FALSE(HasFailure());
  json tree = reader.Tree();

  EXPECT_EQ(tree["role"], "application");
  ASSERT_EQ(tree["children"].size(), 1u) << tree.dump(1);
  const json &frame = tree["children"][0];
  EXPECT_EQ(frame["role"], "frame");
  EXPECT_EQ(frame["name"], "Tamsivora");
  EXPECT_TRUE(Has(frame, {"active", "enabled", "sensitive", "showing", "visible", "resizable"}))
      << frame["states"];
  ASSERT_EQ(frame["children"].size(), 2u) << frame.dump(1);
  const json &bar = frame["children"][0];
  const json &client = frame["children"][1];
  EXPECT_EQ(bar["role"], "menu bar");
  EXPECT_EQ(client["role"], "drawing area");
  EXPECT_EQ(client["name"], "");

  // The titles and their items, with their actions; nothing is highlighted or open.
  const std::vector<std::pair<std::string, std::string>> menus = {{"File", "Exit"},
                                                                  {"Edit", "gluSphere()"}};
  ASSERT_EQ(bar["children"].size(), menus.size()) << bar.dump(1);
  for (std::size_t i = 0; i < menus.size(); ++i) {
    const json &title = bar["children"][i];
    EXPECT_EQ(title["role"], "menu");
    EXPECT_EQ(title["name"], menus[i].first);
    EXPECT_TRUE(Has(title, {"selectable", "showing", "enabled"})) << title["states"];
    EXPECT_FALSE(Has(title, {"selected"}) || Has(title, {"expanded"})) << title["states"];
    EXPECT_EQ(title["actions"], json::array({"click"}));
    ASSERT_EQ(title["children"].size(), 1u);
    const json &item = title["children"][0];
    EXPECT_EQ(item["role"], "menu item");
    EXPECT_EQ(item["name"], menus[i].second);
    EXPECT_TRUE(Has(item, {"selectable", "enabled"})) << item["states"];
    EXPECT_FALSE(Has(item, {"showing"})) << item["states"];
    EXPECT_EQ(item["actions"], json::array({"click"}));
  }

  // Where the reader is told the parts are is where the screen shows them.
  Rect inWindow = ExtentsOf(frame, "window");
  EXPECT_EQ(inWindow.x, 0);
  EXPECT_EQ(inWindow.y, 0);
  EXPECT_EQ(inWindow.width, window.width);
  EXPECT_EQ(inWindow.height, window.height);
  if (GetParam() == Desktop::x11) {
    Rect onScreen = ExtentsOf(frame, "screen");
    EXPECT_EQ(onScreen.x, window.x);
    EXPECT_EQ(onScreen.y, window.y);
    Rect title = ExtentsOf(bar["children"][1], "screen");
    Rect titleInWindow = ExtentsOf(bar["children"][1], "window");
    EXPECT_EQ(title.x - window.x, titleInWindow.x);
    EXPECT_EQ(title.y - window.y, titleInWindow.y);
  }
  Image picture = reader.Capture(window);
  ASSERT_EQ(picture.width, window.width);
  support::SavePng(picture, support::ArtifactDir() + "/window.png");
  Rect area = ExtentsOf(client, "window");
  EXPECT_EQ(area.y, 19);
  EXPECT_EQ(area.width, window.width);
  EXPECT_EQ(area.y + area.height, window.height);
  for (auto [x, y] : {std::pair{area.x, area.y},
                      {area.x + area.width - 1, area.y},
                      {area.x, area.y + area.height - 1},
                      {area.x + area.width - 1, area.y + area.height - 1}})
    EXPECT_EQ(picture.at(x, y), kGrey) << x << "," << y;
  EXPECT_EQ(picture.at(area.x + area.width / 2, area.y - 1), kBar);
  // Each title's box holds its text, and the bar shows no text outside the titles' boxes.
  int inkInTitles = 0;
  for (const json &title : bar["children"]) {
    Rect box = ExtentsOf(title, "window");
    EXPECT_EQ(box.y, 0);
    EXPECT_EQ(box.height, 19);
    int ink = ink::InkIn(picture, box).count;
    EXPECT_GT(ink, 0) << title["name"];
    inkInTitles += ink;
  }
  EXPECT_EQ(ink::InkIn(picture, {0, 0, window.width, 19}).count, inkInTitles);
}

TEST_P(Accessible, F10RightAndDownMoveTheFocusAsTheReaderHearsIt) {
  Reader reader(GetParam());
  Rect window = reader.StartAndWaitUntilRead();
  ASSERT_FALSE(HasFailure());
  Atspi &atspi = *reader.atspi_;
  atspi.clearEvents();

  reader.Key("F10");
  int file = atspi.waitForEvent("object:state-changed:focused", "File", 1);
  ASSERT_GE(file, 0) << json(atspi.events().size());
  reader.Key("Right");
  int edit = atspi.waitForEvent("object:state-changed:focused", "Edit", 1, file);
  ASSERT_GT(edit, file);
  reader.Key("Down");
  int item = atspi.waitForEvent("object:state-changed:focused", "gluSphere()", 1, edit);
  ASSERT_GT(item, edit);
  // Each focus also comes as focus:, and each title's selection on the bar.
  EXPECT_GE(atspi.waitForEvent("focus:", "File"), 0);
  EXPECT_GE(atspi.waitForEvent("focus:", "Edit"), 0);
  EXPECT_GE(atspi.waitForEvent("focus:", "gluSphere()"), 0);
  EXPECT_GE(atspi.waitForEvent("object:state-changed:selected", "Edit", 1), 0);
  EXPECT_GE(atspi.waitForEvent("object:state-changed:expanded", "Edit", 1), 0);
  EXPECT_GE(atspi.waitForEvent("object:state-changed:showing", "gluSphere()", 1), 0);
  EXPECT_GE(atspi.waitForEvent("object:selection-changed"), 0);

  json tree = atspi.tree("tamsivora");
  const json *fileTitle = Find(tree, {"Tamsivora", "", "File"});
  const json *editTitle = Find(tree, {"Tamsivora", "", "Edit"});
  const json *sphere = Find(tree, {"Tamsivora", "", "Edit", "gluSphere()"});
  ASSERT_TRUE(fileTitle && editTitle && sphere) << tree.dump(1);
  EXPECT_FALSE(Has(*fileTitle, {"selected"})) << (*fileTitle)["states"];
  EXPECT_TRUE(Has(*editTitle, {"selected", "expanded"})) << (*editTitle)["states"];
  EXPECT_FALSE(Has(*editTitle, {"focused"})) << (*editTitle)["states"];
  EXPECT_TRUE(Has(*sphere, {"focused", "selected", "showing", "visible"})) << (*sphere)["states"];
  // The open pop-up's item is where its pixels are.
  Rect itemBox = ExtentsOf(*sphere, "window");
  EXPECT_GE(itemBox.y, 19);
  // The highlighted item is the box of the highlight's colour, its text in it.
  Image picture;
  EXPECT_TRUE(support::WaitUntil([&] {
    picture = reader.Capture(window);
    int lit = 0;
    for (int y = itemBox.y; y < itemBox.y + itemBox.height; ++y)
      for (int x = itemBox.x; x < itemBox.x + itemBox.width; ++x)
        lit += picture.at(x, y) == kHighlight;
    int right = itemBox.x + itemBox.width, bottom = itemBox.y + itemBox.height;
    return lit > itemBox.width * itemBox.height * 7 / 10 &&
           picture.at(right - 1, itemBox.y + 1) == kHighlight &&
           picture.at(right, itemBox.y + 1) != kHighlight &&
           picture.at(right - 1, bottom - 1) == kHighlight &&
           picture.at(right - 1, bottom) != kHighlight;
  })) << itemBox.x
      << "," << itemBox.y << " " << itemBox.width << "x" << itemBox.height;
  support::SavePng(picture, support::ArtifactDir() + "/menu.png");

  // Escape twice ends the menu: nothing is focused in it any more.
  reader.Key("Escape");
  reader.Key("Escape");
  EXPECT_GE(atspi.waitForEvent("object:state-changed:focused", "gluSphere()", 0, item), 0);
  EXPECT_TRUE(support::WaitUntil([&] {
    json now = atspi.tree("tamsivora");
    const json *title = Find(now, {"Tamsivora", "", "Edit"});
    return title && !Has(*title, {"selected"});
  }));
}

TEST_P(Accessible, ClickOnAnItemCarriesOutItsCommandAsAClickDoes) {
  Reader reader(GetParam());
  // How many frames the program draws from its start to its end on this desktop.
  reader.StartAndWaitUntilRead();
  ASSERT_FALSE(HasFailure());
  EXPECT_TRUE(reader.atspi_->doAction("tamsivora", {"Tamsivora", "", "File", "Exit"}));
  ASSERT_EQ(reader.Ended(), 1);
  auto untoggled = reader.Figures();
  ASSERT_TRUE(untoggled);
  // A reader of its own for the next run, which knows nothing of the one that ended.
  reader.atspi_ = std::make_unique<Atspi>(reader.session_);

  Rect window = reader.StartAndWaitUntilRead();
  ASSERT_FALSE(HasFailure());
  EXPECT_TRUE(reader.atspi_->doAction("tamsivora", {"Tamsivora", "", "Edit", "gluSphere()"}));
  EXPECT_TRUE(reader.WaitForPicture(window, true));
  support::SavePng(reader.Capture(window), support::ArtifactDir() + "/sphere.png");
  EXPECT_TRUE(reader.atspi_->doAction("tamsivora", {"Tamsivora", "", "File", "Exit"}));
  EXPECT_EQ(reader.Ended(), 1);
  EXPECT_EQ(reader.program_->errors(), "");
  // The toggle was one frame.
  auto figures = reader.Figures();
  ASSERT_TRUE(figures);
  EXPECT_EQ(figures->framesPresented, untoggled->framesPresented + 1);
}

// Without GLX the program says so in its "Error" box, which the reader finds as an alert.
TEST(AccessibleBox, TheErrorBoxIsAnAlertWithItsTextAndItsOKWhoseClickDismissesIt) {
  Reader reader(Desktop::x11, false);
  reader.Start();
  Atspi &atspi = *reader.atspi_;
  ASSERT_TRUE(atspi.waitForApplication("tamsivora"));
  json tree;
  ASSERT_TRUE(support::WaitUntil([&] {
    tree = atspi.tree("tamsivora");
    return tree["children"].size() == 1 && Has(tree["children"][0], {"active"});
  })) << tree.dump(1);
  const json &box = tree["children"][0];
  EXPECT_EQ(box["role"], "alert");
  EXPECT_EQ(box["name"], "Error");
  EXPECT_TRUE(Has(box, {"modal", "showing", "visible", "enabled"})) << box["states"];
  ASSERT_EQ(box["children"].size(), 2u) << box.dump(1);
  const json &label = box["children"][0];
  const json &ok = box["children"][1];
  EXPECT_EQ(label["role"], "label");
  EXPECT_EQ(label["name"], "ChoosePixelFormat failed");
  EXPECT_EQ(ok["role"], "push button");
  EXPECT_EQ(ok["name"], "OK");
  EXPECT_TRUE(Has(ok, {"focused", "focusable", "is default", "showing"})) << ok["states"];
  EXPECT_EQ(ok["actions"], json::array({"click"}));
  EXPECT_GE(atspi.waitForEvent("object:state-changed:focused", "OK", 1), 0);

  // The label's box holds the text, OK's the button's word.
  Rect onScreen = ExtentsOf(box, "screen");
  Image picture = reader.Capture(onScreen);
  ASSERT_EQ(picture.width, onScreen.width);
  support::SavePng(picture, support::ArtifactDir() + "/box.png");
  Rect text = ExtentsOf(label, "window");
  Rect button = ExtentsOf(ok, "window");
  EXPECT_GT(ink::InkIn(picture, text).count, 0);
  Rect face{button.x + 3, button.y + 3, button.width - 6, button.height - 6};
  EXPECT_GT(ink::InkIn(picture, face).count, 0);
  EXPECT_EQ(ink::InkIn(picture, {0, 0, onScreen.width, onScreen.height}).count,
            ink::InkIn(picture, text).count + ink::InkIn(picture, button).count);

  // OK's click dismisses it as a click does; the program goes on to show its window.
  std::size_t before = atspi.events().size();
  EXPECT_TRUE(atspi.doAction("tamsivora", {"Error", "OK"}));
  EXPECT_GE(atspi.waitForEvent("object:children-changed:remove", "tamsivora", -1, before), 0);
  ASSERT_TRUE(support::WaitUntil([&] {
    tree = atspi.tree("tamsivora");
    return tree["children"].size() == 1 && tree["children"][0]["role"] == "frame";
  })) << tree.dump(1);
  EXPECT_TRUE(atspi.doAction("tamsivora", {"Tamsivora", "", "File", "Exit"}));
  EXPECT_EQ(reader.Ended(), 1);
}

// Orca as the focus moves through the menu, on X11, natively on sway, and on GNOME's and KDE's
// compositors.
class OnTheDesktops : public ::testing::TestWithParam<Desktop> {};

INSTANTIATE_TEST_SUITE_P(Desktops, OnTheDesktops,
                         ::testing::Values(Desktop::x11, Desktop::sway, Desktop::gnome,
                                           Desktop::kde),
                         [](const auto &info) { return NameOf(info.param); });

TEST_P(OnTheDesktops, OrcaSaysTheFrameTheMenusAndTheItemAsTheFocusMoves) {
  Reader reader(GetParam());
  support::Orca orca(reader.session_);
  ASSERT_TRUE(orca.waitUntilReady()) << orca.output() << orca.log();
  reader.Start();
  Rect window = reader.Window();
  ASSERT_TRUE(reader.WaitForPicture(window, false));
  ASSERT_TRUE(reader.WaitUntilActive());
  ASSERT_GE(orca.waitForSpeech("Tamsivora frame"), 0) << orca.log();
  Atspi &atspi = *reader.atspi_;
  std::size_t from = orca.speech().size();
  reader.Key("F10");
  int file = atspi.waitForEvent("object:state-changed:focused", "File", 1);
  EXPECT_GE(file, 0);
  int saidFile = orca.waitForSpeech("File menu", from);
  EXPECT_GE(saidFile, 0);
  reader.Key("Right");
  EXPECT_GT(atspi.waitForEvent("object:state-changed:focused", "Edit", 1, file), file);
  int saidEdit = orca.waitForSpeech("Edit menu", saidFile);
  EXPECT_GT(saidEdit, saidFile);
  reader.Key("Down");
  EXPECT_GE(atspi.waitForEvent("object:state-changed:focused", "gluSphere()", 1), 0);
  EXPECT_GT(orca.waitForSpeech("gluSphere()", saidEdit), saidEdit);
  // Each is said once, as for a toolkit's menus: the menu opening does not repeat its title.
  std::ofstream said(support::ArtifactDir() + "/speech.txt");
  int editSaid = 0;
  for (const std::string &line : orca.speech()) {
    said << line << "\n";
    editSaid += line.find("Edit menu") != std::string::npos;
  }
  EXPECT_EQ(editSaid, 1);
  reader.Key("Return");
  EXPECT_TRUE(reader.WaitForPicture(window, true));
  EXPECT_TRUE(reader.atspi_->doAction("tamsivora", {"Tamsivora", "", "File", "Exit"}));
  EXPECT_EQ(reader.Ended(), 1);
}

TEST(OrcaBox, OrcaSaysTheErrorBoxAndItsButton) {
  Reader reader(Desktop::x11, false);
  support::Orca orca(reader.session_);
  ASSERT_TRUE(orca.waitUntilReady()) << orca.output() << orca.log();
  reader.Start();
  // "alert Error.", "ChoosePixelFormat failed.", "OK push button.", as for a toolkit's alert.
  int box = orca.waitForSpeech("Error");
  ASSERT_GE(box, 0) << orca.log();
  int text = orca.waitForSpeech("ChoosePixelFormat failed", box);
  EXPECT_GE(text, box) << orca.log();
  EXPECT_GT(orca.waitForSpeech("OK push button", box), text) << orca.log();
  reader.Key("Return");
  EXPECT_GE(orca.waitForSpeech("Tamsivora frame", box), 0) << orca.log();
  std::ofstream said(support::ArtifactDir() + "/speech.txt");
  for (const std::string &line : orca.speech())
    said << line << "\n";
}

// On Wayland too: EGL with no vendor library to load gives no pixel format, and the box says so.
TEST(OrcaBoxOnWayland, OrcaSaysTheErrorBoxOnSway) {
  Reader reader(Desktop::sway);
  support::Orca orca(reader.session_);
  ASSERT_TRUE(orca.waitUntilReady()) << orca.output() << orca.log();
  reader.Start({{"__EGL_VENDOR_LIBRARY_FILENAMES", "/nonexistent.json"}});
  int box = orca.waitForSpeech("Error");
  ASSERT_GE(box, 0) << orca.log() << reader.program_->errors();
  int text = orca.waitForSpeech("ChoosePixelFormat failed", box);
  EXPECT_GE(text, box) << orca.log();
  EXPECT_GT(orca.waitForSpeech("OK push button", box), text) << orca.log();
  EXPECT_TRUE(reader.atspi_->doAction("tamsivora", {"Error", "OK"}));
  EXPECT_GE(orca.waitForSpeech("Tamsivora frame", box), 0) << orca.log();
}

// Faults of the bus: the program shows its first frame, answers the menu and ends at once.
std::string NameOf(AccessibilitySession::Bus bus) {
  switch (bus) {
  case AccessibilitySession::Bus::noSessionBus:
    return "NoSessionBus";
  case AccessibilitySession::Bus::noAccessibility:
    return "NoAccessibilityBus";
  case AccessibilitySession::Bus::silent:
    return "ABusThatNeverAnswers";
  default:
    return "FullSession";
  }
}

class WithoutABus : public ::testing::TestWithParam<AccessibilitySession::Bus> {};

INSTANTIATE_TEST_SUITE_P(Buses, WithoutABus,
                         ::testing::Values(AccessibilitySession::Bus::noSessionBus,
                                           AccessibilitySession::Bus::noAccessibility,
                                           AccessibilitySession::Bus::silent),
                         [](const auto &info) { return NameOf(info.param); });

TEST_P(WithoutABus, TheProgramRunsAndEndsAsWithout) {
  Reader reader(Desktop::x11, true, GetParam());
  reader.Start();
  Rect window = reader.Window();
  ASSERT_TRUE(reader.WaitForPicture(window, false));
  // The menu by its keys, which no registry holds: the sphere, then File > Exit.
  for (const char *key : {"F10", "Right", "Down", "Return"})
    reader.Key(key);
  EXPECT_TRUE(reader.WaitForPicture(window, true));
  auto exitAsked = std::chrono::steady_clock::now();
  for (const char *key : {"F10", "Down", "Return"})
    reader.Key(key);
  EXPECT_EQ(reader.Ended(), 1);
  // Ended at once, not after a bus's timeout (its default is 25 s).
  EXPECT_LT(std::chrono::steady_clock::now() - exitAsked, 10s);
  EXPECT_EQ(reader.program_->errors(), "");
}

TEST(BusGone, TheProgramGoesOnWhenTheBusDies) {
  Reader reader(Desktop::x11);
  Rect window = reader.StartAndWaitUntilRead();
  ASSERT_FALSE(HasFailure());
  reader.session_.killBus();
  for (const char *key : {"F10", "Right", "Down", "Return"})
    reader.Key(key);
  EXPECT_TRUE(reader.WaitForPicture(window, true));
  for (const char *key : {"F10", "Down", "Return"})
    reader.Key(key);
  EXPECT_EQ(reader.Ended(), 1);
  EXPECT_EQ(reader.program_->errors(), "");
}

// A window the window manager puts on a desktop out of sight never shows, yet the program is
// read: it joins the reader's desktop a moment after it is idle.
TEST(OutOfSight, AWindowOnAnotherDesktopIsReadAllTheSame) {
  Reader reader(Desktop::x11, true, AccessibilitySession::Bus::full,
                "<application class=\"Kelvoran\"><desktop>2</desktop></application>");
  reader.Start();
  ::Window window = support::WaitForWindow(reader.display_.connection(), "Kelvoran", "Tamsivora");
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(reader.atspi_->waitForApplication("tamsivora"));
  json tree = reader.Tree();
  ASSERT_EQ(tree["children"].size(), 1u) << tree.dump(1);
  const json &frame = tree["children"][0];
  EXPECT_EQ(frame["name"], "Tamsivora");
  EXPECT_FALSE(Has(frame, {"showing"})) << frame["states"];
  EXPECT_FALSE(support::IsWindowViewable(reader.display_.connection(), window));
  EXPECT_TRUE(reader.atspi_->doAction("tamsivora", {"Tamsivora", "", "File", "Exit"}));
  EXPECT_EQ(reader.Ended(), 1);
}

// A registry that takes the program in and then never answers for a key: each key still
// reaches the program, the first after the wait's bound, the rest at once.
TEST(SilentRegistry, KeysTheRegistryNeverAnswersForStillReachTheProgram) {
  Reader reader(Desktop::x11, true, AccessibilitySession::Bus::noSessionBus);
  Process bus({"dbus-daemon", "--session", "--nofork", "--print-address=1"});
  std::string address;
  ASSERT_TRUE(support::WaitUntil([&] {
    address = bus.output();
    return address.find('\n') != std::string::npos;
  })) << bus.errors();
  address.resize(address.find('\n'));
  Process registry({"/usr/bin/python3", TESTS_SOURCE_DIR "/silent_registry.py", address});
  ASSERT_TRUE(support::WaitUntil([&] {
    return registry.output().find("ready") != std::string::npos;
  })) << registry.errors();
  auto environment = reader.session_.environment();
  environment["AT_SPI_BUS_ADDRESS"] = address;
  Process program(reader.session_.command({support::BuiltProgram("tamsivora")}), environment);
  Rect window = reader.Window();
  ASSERT_TRUE(reader.WaitForPicture(window, false));
  for (const char *key : {"F10", "Right", "Down", "Return"})
    reader.Key(key);
  EXPECT_TRUE(reader.WaitForPicture(window, true));
  // The program asked the registry about the keys, and got no answer.
  EXPECT_NE(registry.output().find("key F10"), std::string::npos) << registry.output();
  for (const char *key : {"F10", "Down", "Return"})
    reader.Key(key);
  auto code = program.wait(20000ms);
  EXPECT_EQ(code, std::optional<int>(1));
  EXPECT_EQ(program.errors(), "");
}

// A reader that takes a key for itself, as Orca takes its commands: the program never gets it,
// and gets it again once the reader lets it through.
TEST_P(Accessible, AKeyTheReaderTakesNeverReachesTheProgram) {
  Reader reader(GetParam());
  reader.StartAndWaitUntilRead();
  ASSERT_FALSE(HasFailure());
  Atspi &atspi = *reader.atspi_;
  atspi.request("consume", {{"keys", {"F10"}}});
  atspi.clearEvents();
  reader.Key("F10");
  ASSERT_TRUE(support::WaitUntil([&] {
    return atspi.request("consumed", json::object()).size() == 2;
  })) << atspi.request("consumed", json::object());
  // Let through, F10 opens the menu; had the first one gone through too, this one would
  // have closed it.
  atspi.request("consume", {{"keys", json::array()}});
  reader.Key("F10");
  int file = atspi.waitForEvent("object:state-changed:focused", "File", 1);
  ASSERT_GE(file, 0);
  reader.Key("Right");
  EXPECT_GT(atspi.waitForEvent("object:state-changed:focused", "Edit", 1, file), file);
  int opened = 0;
  std::string heard;
  for (const Atspi::Event &event : atspi.events()) {
    opened +=
        event.type == "object:state-changed:focused" && event.name == "File" && event.detail1 == 1;
    heard += event.type + " " + event.name + " " + std::to_string(event.detail1) + "\n";
  }
  EXPECT_EQ(opened, 1) << heard << reader.program_->errors();
}

} // namespace

namespace support {
void PrintTo(AccessibilitySession::Bus bus, std::ostream *out) {
  *out << NameOf(bus);
}
} // namespace support
