// The compiled resource script, and the layer's reading of .res files and menu templates.
// GoogleTest comes before the layer, whose Xlib headers define None and Bool as macros.
#include <gtest/gtest.h>

#include "layer.h"
#include "support.h"

#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <ostream>
#include <string>
#include <vector>

using namespace winapi; // the layer's own state and operations, which these tests reach

namespace {

using Bytes = std::vector<BYTE>;

constexpr WORD kMenuType = 4;
constexpr WORD kRcDataType = 10;
constexpr WORD kMainMenu = 101;
constexpr WORD kJapanese = 0x0411;
constexpr WORD kEnglishUs = 0x0409;

// A menu as the program would see it, for comparing whole trees at once.
struct Node {
  std::string text;
  UINT id = 0;
  bool popup = false;
  std::vector<Node> items;
  bool operator==(const Node &) const = default;
};
using Menu = std::vector<Node>;

// A plain item.
Node Item(std::string text, UINT id) {
  return Node{std::move(text), id, false, {}};
}

// A separator.
Node Separator() {
  return Node{};
}

// A pop-up and its items.
Node Popup(std::string text, Menu items) {
  return Node{std::move(text), 0, true, std::move(items)};
}

// Prints a menu tree readably in failure messages.
void PrintMenu(const Menu &menu, std::ostream &out) {
  out << "{";
  for (const Node &node : menu) {
    out << " \"" << node.text << "\"";
    if (node.popup)
      PrintMenu(node.items, out);
    else
      out << "=" << node.id;
  }
  out << " }";
}

// Lets GoogleTest print menu trees when they differ.
void PrintTo(const Menu &menu, std::ostream *out) {
  PrintMenu(menu, *out);
}

const Menu kExpectedMainMenu = {
    Popup("File", {Item("Exit", 40001)}),
    Popup("Edit", {Item("gluSphere()", 40002)}),
};

// Owns a parsed menu and frees it with the layer's own function.
struct MenuDeleter {
  void operator()(MenuObject *menu) const { FreeMenuObject(menu); }
};
using MenuHandle = std::unique_ptr<MenuObject, MenuDeleter>;

// Turns a parsed menu into a tree that can be compared.
Menu Describe(HMENU menu) {
  Menu result;
  for (const MenuItem &item : menu->items) {
    Node node{item.text, item.id, item.popup != nullptr, {}};
    if (item.popup)
      node.items = Describe(item.popup);
    result.push_back(std::move(node));
  }
  return result;
}

// A copy of some bytes in a heap block of exactly their size, so any read past the end is caught.
class ExactBuffer {
public:
  explicit ExactBuffer(const BYTE *data, std::size_t size)
      : bytes_(size ? new BYTE[size] : nullptr), size_(size) {
    if (size)
      std::memcpy(bytes_.get(), data, size);
  }
  explicit ExactBuffer(const Bytes &bytes) : ExactBuffer(bytes.data(), bytes.size()) {}
  const BYTE *data() const { return bytes_.get(); }
  std::size_t size() const { return size_; }

private:
  std::unique_ptr<BYTE[]> bytes_;
  std::size_t size_;
};

// Little-endian values at an offset, throwing rather than reading out of range.
WORD WordAt(const Bytes &bytes, std::size_t offset) {
  return static_cast<WORD>(bytes.at(offset) | bytes.at(offset + 1) << 8);
}
DWORD DwordAt(const Bytes &bytes, std::size_t offset) {
  return WordAt(bytes, offset) | static_cast<DWORD>(WordAt(bytes, offset + 2)) << 16;
}

// A resource type or name: an ordinal, or else a string.
struct Name {
  std::optional<WORD> ordinal;
  std::u16string text;
  bool operator==(const Name &) const = default;
};
Name Ord(WORD ordinal) {
  return Name{ordinal, {}};
}
Name Str(std::u16string text) {
  return Name{std::nullopt, std::move(text)};
}

// One entry of a .res file, as the test's own reader finds it.
struct FileEntry {
  Name type;
  Name name;
  WORD language = 0;
  std::size_t dataOffset = 0;
  Bytes data;
};

// Reads a type or name field at offset and moves past it.
Name ReadName(const Bytes &bytes, std::size_t &offset) {
  if (WordAt(bytes, offset) == 0xFFFF) {
    offset += 4;
    return Ord(WordAt(bytes, offset - 2));
  }
  Name name;
  for (WORD unit; (unit = WordAt(bytes, offset)) != 0; offset += 2)
    name.text += static_cast<char16_t>(unit);
  offset += 2;
  return name;
}

// The test's own reader of a well-formed .res file; throws on anything out of range.
std::vector<FileEntry> ReadResFile(const Bytes &bytes) {
  std::vector<FileEntry> entries;
  for (std::size_t offset = 0; offset < bytes.size();) {
    DWORD dataSize = DwordAt(bytes, offset);
    DWORD headerSize = DwordAt(bytes, offset + 4);
    std::size_t field = offset + 8;
    FileEntry entry;
    entry.type = ReadName(bytes, field);
    entry.name = ReadName(bytes, field);
    field = (field + 3) / 4 * 4;
    entry.language = WordAt(bytes, field + 6);
    EXPECT_EQ(field + 16, offset + headerSize) << "header size of the entry at " << offset;
    entry.dataOffset = offset + headerSize;
    if (entry.dataOffset + dataSize > bytes.size())
      throw std::out_of_range("resource data past the end of the file");
    entry.data.assign(bytes.begin() + entry.dataOffset,
                      bytes.begin() + entry.dataOffset + dataSize);
    entries.push_back(std::move(entry));
    offset = (offset + headerSize + dataSize + 3) / 4 * 4;
  }
  return entries;
}

// The test's own reader of one level of a standard menu template, checking its flags as it goes.
Menu DecodeMenuLevel(const Bytes &bytes, std::size_t &offset) {
  Menu menu;
  for (bool last = false; !last;) {
    WORD flags = WordAt(bytes, offset);
    offset += 2;
    EXPECT_EQ(flags & ~(MF_POPUP | MF_END), 0) << "flags at " << offset - 2;
    last = flags & MF_END;
    Node node;
    node.popup = flags & MF_POPUP;
    if (!node.popup) {
      node.id = WordAt(bytes, offset);
      offset += 2;
    }
    for (WORD unit; (unit = WordAt(bytes, offset)) != 0; offset += 2) {
      EXPECT_LT(unit, 0x80) << "text at " << offset;
      node.text += static_cast<char>(unit);
    }
    offset += 2;
    if (node.popup)
      node.items = DecodeMenuLevel(bytes, offset);
    menu.push_back(std::move(node));
  }
  return menu;
}

// Appends little-endian values and zero-terminated UTF-16 strings.
void PutWord(Bytes &bytes, WORD value) {
  bytes.push_back(static_cast<BYTE>(value));
  bytes.push_back(static_cast<BYTE>(value >> 8));
}
void PutDword(Bytes &bytes, DWORD value) {
  PutWord(bytes, static_cast<WORD>(value));
  PutWord(bytes, static_cast<WORD>(value >> 16));
}
void PutString(Bytes &bytes, const std::u16string &text) {
  for (char16_t unit : text)
    PutWord(bytes, unit);
  PutWord(bytes, 0);
}
void PutDwordAt(Bytes &bytes, std::size_t offset, DWORD value) {
  for (int i = 0; i < 4; ++i)
    bytes.at(offset + i) = static_cast<BYTE>(value >> 8 * i);
}
void PadToDword(Bytes &bytes) {
  while (bytes.size() % 4)
    bytes.push_back(0);
}

// Appends one .res entry laid out as a resource compiler writes it.
void PutEntry(Bytes &file, const Name &type, const Name &name, WORD language, const Bytes &data) {
  std::size_t start = file.size();
  PutDword(file, static_cast<DWORD>(data.size()));
  PutDword(file, 0);
  for (const Name *field : {&type, &name}) {
    if (field->ordinal) {
      PutWord(file, 0xFFFF);
      PutWord(file, *field->ordinal);
    } else {
      PutString(file, field->text);
    }
  }
  PadToDword(file);
  PutDword(file, 0);       // DataVersion
  PutWord(file, 0x1030);   // MemoryFlags
  PutWord(file, language); // LanguageId
  PutDword(file, 0);       // Version
  PutDword(file, 0);       // Characteristics
  PutDwordAt(file, start + 4, static_cast<DWORD>(file.size() - start));
  file.insert(file.end(), data.begin(), data.end());
  PadToDword(file);
}

// A .res file that starts with the empty entry.
Bytes EmptyResFile() {
  Bytes file;
  PutEntry(file, Ord(0), Ord(0), 0, {});
  return file;
}

// Appends the items of one level of a standard menu template, marking the last with MF_END.
void PutMenuLevel(Bytes &bytes, const Menu &menu) {
  for (std::size_t i = 0; i < menu.size(); ++i) {
    const Node &node = menu[i];
    WORD flags = (node.popup ? MF_POPUP : 0) | (i + 1 == menu.size() ? MF_END : 0);
    PutWord(bytes, flags);
    if (!node.popup)
      PutWord(bytes, static_cast<WORD>(node.id));
    PutString(bytes, std::u16string(node.text.begin(), node.text.end()));
    if (node.popup)
      PutMenuLevel(bytes, node.items);
  }
}

// A standard menu template for an ASCII-only menu.
Bytes MenuTemplate(const Menu &menu) {
  Bytes bytes;
  PutWord(bytes, 0); // wVersion
  PutWord(bytes, 0); // cbHeaderSize
  PutMenuLevel(bytes, menu);
  return bytes;
}

// A template of pop-ups nested depth deep around a single item.
Bytes NestedTemplate(int depth) {
  Bytes bytes;
  PutDword(bytes, 0);
  for (int i = 0; i < depth; ++i) {
    PutWord(bytes, MF_POPUP | MF_END);
    PutString(bytes, u"P");
  }
  PutWord(bytes, MF_END);
  PutWord(bytes, 1);
  PutString(bytes, u"leaf");
  return bytes;
}

// A menu of pop-ups nested depth deep around a single item, as the parser should build it.
Menu NestedMenu(int depth) {
  Menu menu = {Item("leaf", 1)};
  for (int i = 0; i < depth; ++i)
    menu = {Popup("P", std::move(menu))};
  return menu;
}

// A .res file holding just one menu, under type 4 and name 101.
Bytes ResFileWithMenu(const Bytes &menuTemplate) {
  Bytes file = EmptyResFile();
  PutEntry(file, Ord(kMenuType), Ord(kMainMenu), kJapanese, menuTemplate);
  return file;
}

// Looks up a resource in some bytes held as a module's resources.
const BYTE *Find(const ExactBuffer &buffer, WORD type, WORD name, std::size_t *size) {
  ModuleObject module{buffer.data(), buffer.size()};
  return FindResourceData(&module, type, name, size);
}

// What the layer would load as menu 101 from a .res file, or null; checks the found range.
MenuHandle LoadMainMenu(const ExactBuffer &buffer) {
  std::size_t size = 0;
  const BYTE *data = Find(buffer, kMenuType, kMainMenu, &size);
  if (!data)
    return nullptr;
  EXPECT_GE(data, buffer.data());
  EXPECT_LE(size, static_cast<std::size_t>(buffer.data() + buffer.size() - data));
  return MenuHandle(ParseMenuTemplate(data, size));
}

// The compiled resource file and where its one menu template is.
struct CompiledResource {
  Bytes file;
  std::vector<FileEntry> entries;
};

const CompiledResource &Compiled() {
  static const CompiledResource compiled = [] {
    CompiledResource result;
    std::string file = support::ReadFile(COMPILED_RES);
    result.file = Bytes(file.begin(), file.end());
    result.entries = ReadResFile(result.file);
    return result;
  }();
  return compiled;
}

// The menu template in the compiled file.
const FileEntry &CompiledMenuEntry() {
  const auto &entries = Compiled().entries;
  if (entries.size() < 2)
    throw std::runtime_error("the compiled resource holds no menu");
  return entries[1];
}

// Every text in a menu tree.
void CollectTexts(const Menu &menu, std::vector<std::string> &texts) {
  for (const Node &node : menu) {
    texts.push_back(node.text);
    CollectTexts(node.items, texts);
  }
}

TEST(CompiledResourceFile, HoldsOnlyTheMainMenuInJapanese) {
  const CompiledResource &compiled = Compiled();
  ASSERT_FALSE(compiled.file.empty()) << COMPILED_RES;
  ASSERT_EQ(compiled.entries.size(), 2u);
  const FileEntry &empty = compiled.entries[0];
  EXPECT_EQ(empty.type, Ord(0));
  EXPECT_EQ(empty.name, Ord(0));
  EXPECT_TRUE(empty.data.empty());
  const FileEntry &menu = compiled.entries[1];
  EXPECT_EQ(menu.type, Ord(kMenuType));
  EXPECT_EQ(menu.name, Ord(kMainMenu));
  EXPECT_EQ(menu.language, kJapanese);
}

TEST(CompiledResourceFile, MenuTemplateIsFileAndEditWithOneItemEach) {
  const Bytes &data = CompiledMenuEntry().data;
  ASSERT_GE(data.size(), 4u);
  EXPECT_EQ(WordAt(data, 0), 0) << "a standard, not an extended, template";
  EXPECT_EQ(WordAt(data, 2), 0) << "header size";
  std::size_t offset = 4;
  Menu menu = DecodeMenuLevel(data, offset);
  EXPECT_EQ(offset, data.size()) << "bytes after the menu";
  EXPECT_EQ(menu, kExpectedMainMenu);
  std::vector<std::string> texts;
  CollectTexts(menu, texts);
  for (const std::string &text : texts) {
    EXPECT_FALSE(text.empty()) << "a separator";
    EXPECT_EQ(text.find('&'), std::string::npos) << text;
  }
}

TEST(CompiledResourceFile, IsTheArrayLinkedIntoTheProgram) {
  HMODULE module = GetModuleHandleA(nullptr);
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(GetModuleHandleA(nullptr), module);
  ASSERT_NE(module->resources, nullptr);
  Bytes linked(module->resources, module->resources + module->resourcesSize);
  EXPECT_EQ(linked, Compiled().file);
}

TEST(ModuleHandle, OnlyTheProgramItselfHasOne) {
  EXPECT_EQ(GetModuleHandleA("tamsivora"), nullptr);
  EXPECT_EQ(GetModuleHandleA(""), nullptr);
  EXPECT_EQ(GetModuleHandleA("user32.dll"), nullptr);
}

TEST(LinkedResources, GiveTheMainMenu) {
  HMODULE module = GetModuleHandleA(nullptr);
  ASSERT_NE(module, nullptr);
  std::size_t size = 0;
  const BYTE *data = FindResourceData(module, kMenuType, kMainMenu, &size);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data, module->resources + CompiledMenuEntry().dataOffset);
  EXPECT_EQ(size, CompiledMenuEntry().data.size());
  MenuHandle menu(ParseMenuTemplate(data, size));
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(Describe(menu.get()), kExpectedMainMenu);
  for (const MenuItem &item : menu->items)
    for (const MenuItem &sub : item.popup->items)
      EXPECT_EQ(sub.popup, nullptr) << sub.text;
}

TEST(LinkedResources, HaveNothingElse) {
  HMODULE module = GetModuleHandleA(nullptr);
  const struct {
    WORD type, name;
  } lookups[] = {{kMenuType, 102}, {kMenuType, 0}, {kRcDataType, kMainMenu}, {0, 0}, {5, 101}};
  for (const auto &lookup : lookups) {
    std::size_t size = 12345;
    EXPECT_EQ(FindResourceData(module, lookup.type, lookup.name, &size), nullptr)
        << lookup.type << "/" << lookup.name;
    EXPECT_EQ(size, 12345u);
  }
}

TEST(FindResourceData, NeedsAModuleWithResources) {
  std::size_t size = 0;
  EXPECT_EQ(FindResourceData(nullptr, kMenuType, kMainMenu, &size), nullptr);
  ModuleObject none{nullptr, 100};
  EXPECT_EQ(FindResourceData(&none, kMenuType, kMainMenu, &size), nullptr);
  EXPECT_EQ(ParseMenuTemplate(nullptr, 100), nullptr);
}

TEST(FindResourceData, SizeMayBeLeftOut) {
  EXPECT_NE(FindResourceData(GetModuleHandleA(nullptr), kMenuType, kMainMenu, nullptr), nullptr);
}

TEST(MalformedResources, EveryTruncationOfTheCompiledFileFails) {
  const Bytes &file = Compiled().file;
  for (std::size_t length = 0; length <= file.size(); ++length) {
    SCOPED_TRACE("length " + std::to_string(length));
    ExactBuffer truncated(file.data(), length);
    MenuHandle menu = LoadMainMenu(truncated);
    if (length < file.size()) {
      EXPECT_EQ(menu, nullptr);
    } else {
      ASSERT_NE(menu, nullptr);
      EXPECT_EQ(Describe(menu.get()), kExpectedMainMenu);
    }
  }
}

TEST(MalformedResources, EveryTruncationOfTheMenuTemplateFails) {
  const Bytes &data = CompiledMenuEntry().data;
  for (std::size_t length = 0; length <= data.size(); ++length) {
    SCOPED_TRACE("length " + std::to_string(length));
    ExactBuffer truncated(data.data(), length);
    MenuHandle menu(ParseMenuTemplate(truncated.data(), truncated.size()));
    if (length < data.size()) {
      EXPECT_EQ(menu, nullptr);
    } else {
      ASSERT_NE(menu, nullptr);
      EXPECT_EQ(Describe(menu.get()), kExpectedMainMenu);
    }
  }
}

// Where a corruption must be caught: finding the resource, or parsing the template found.
enum class FailsIn { Find, Parse };

struct Corruption {
  const char *name;
  Bytes bytes;
  FailsIn failsIn;
};

// The compiled file with one or two DWORDs of the menu entry's header replaced.
Bytes WithMenuHeaderDword(std::size_t field, DWORD value, std::size_t otherField = 0,
                          std::optional<DWORD> otherValue = std::nullopt) {
  Bytes file = Compiled().file;
  std::size_t entry = CompiledMenuEntry().dataOffset - 32;
  PutDwordAt(file, entry + field, value);
  if (otherValue)
    PutDwordAt(file, entry + otherField, *otherValue);
  return file;
}

// The compiled file with one WORD of its menu template replaced.
Bytes WithTemplateWord(std::size_t offset, WORD value) {
  Bytes file = Compiled().file;
  std::size_t at = CompiledMenuEntry().dataOffset + offset;
  file.at(at) = static_cast<BYTE>(value);
  file.at(at + 1) = static_cast<BYTE>(value >> 8);
  return file;
}

// A .res file whose second entry has a string name that never ends inside its header.
Bytes WithUnterminatedName(bool atEndOfFile) {
  Bytes file = EmptyResFile();
  PutDword(file, 0);
  PutDword(file, 32);
  PutWord(file, 0xFFFF);
  PutWord(file, kMenuType);
  for (int i = 0; i < 10; ++i)
    PutWord(file, 'N');
  if (!atEndOfFile)
    file.insert(file.end(), Compiled().file.begin() + 32, Compiled().file.end());
  return file;
}

// The compiled file with its first, empty entry given some data.
Bytes WithFirstEntryNotEmpty() {
  Bytes file;
  PutEntry(file, Ord(0), Ord(0), 0, {1, 2, 3, 4});
  file.insert(file.end(), Compiled().file.begin() + 32, Compiled().file.end());
  return file;
}

// The last item of the compiled template without its MF_END flag.
Bytes WithoutFinalEnd() {
  const Bytes &data = CompiledMenuEntry().data;
  Bytes file = Compiled().file;
  std::size_t lastItem = data.size() - 2 * (2 + std::string("gluSphere()").size() + 1);
  EXPECT_EQ(WordAt(data, lastItem), MF_END);
  file.at(CompiledMenuEntry().dataOffset + lastItem) = 0;
  return file;
}

// A template whose only item's text runs to the end of the data.
Bytes WithUnterminatedItemText() {
  Bytes menu;
  PutDword(menu, 0);
  PutWord(menu, MF_END);
  PutWord(menu, 40001);
  for (char16_t unit : std::u16string(u"Exit"))
    PutWord(menu, unit);
  return ResFileWithMenu(menu);
}

// A template whose pop-up's last item lacks MF_END, so the pop-up swallows the data.
Bytes WithPopupMissingEnd() {
  Bytes menu;
  PutDword(menu, 0);
  PutWord(menu, MF_POPUP | MF_END);
  PutString(menu, u"File");
  PutWord(menu, 0);
  PutWord(menu, 40001);
  PutString(menu, u"Exit");
  return ResFileWithMenu(menu);
}

// A template with a header size that reaches past the data.
Bytes WithHeaderSizePastEnd() {
  Bytes menu = MenuTemplate(kExpectedMainMenu);
  menu.at(2) = 0xFF;
  return ResFileWithMenu(menu);
}

std::vector<Corruption> Corruptions() {
  return {
      {"huge DataSize", WithMenuHeaderDword(0, 0xFFFFFFFF), FailsIn::Find},
      {"DataSize that overflows when padded", WithMenuHeaderDword(0, 0xFFFFFFFD), FailsIn::Find},
      {"DataSize one DWORD past the end", WithMenuHeaderDword(0, 74), FailsIn::Find},
      {"HeaderSize zero", WithMenuHeaderDword(4, 0), FailsIn::Find},
      {"HeaderSize of just the two sizes", WithMenuHeaderDword(4, 8), FailsIn::Find},
      {"HeaderSize just below the minimum", WithMenuHeaderDword(4, 28), FailsIn::Find},
      {"HeaderSize misaligned", WithMenuHeaderDword(4, 34), FailsIn::Find},
      {"HeaderSize longer than the header", WithMenuHeaderDword(4, 36), FailsIn::Find},
      {"HeaderSize longer than the header, data still inside", WithMenuHeaderDword(0, 66, 4, 36),
       FailsIn::Find},
      {"HeaderSize past the end", WithMenuHeaderDword(4, 0xFFFFFFF0), FailsIn::Find},
      {"unterminated name at the end of the file", WithUnterminatedName(true), FailsIn::Find},
      {"unterminated name inside its header", WithUnterminatedName(false), FailsIn::Find},
      {"first entry not empty", WithFirstEntryNotEmpty(), FailsIn::Find},
      {"no empty first entry", Bytes(Compiled().file.begin() + 32, Compiled().file.end()),
       FailsIn::Find},
      {"menu without MF_END", WithoutFinalEnd(), FailsIn::Parse},
      {"pop-up without MF_END", WithPopupMissingEnd(), FailsIn::Parse},
      {"unterminated item text", WithUnterminatedItemText(), FailsIn::Parse},
      {"extended menu version", WithTemplateWord(0, 1), FailsIn::Parse},
      {"unknown menu version", WithTemplateWord(0, 0x100), FailsIn::Parse},
      {"menu header size past the end", WithHeaderSizePastEnd(), FailsIn::Parse},
      {"header only, no items", ResFileWithMenu({0, 0, 0, 0}), FailsIn::Parse},
      {"pop-ups nested 100 deep", ResFileWithMenu(NestedTemplate(100)), FailsIn::Parse},
      {"pop-ups nested 100000 deep", ResFileWithMenu(NestedTemplate(100000)), FailsIn::Parse},
  };
}

TEST(MalformedResources, CorruptionsGiveNoMenu) {
  for (const Corruption &corruption : Corruptions()) {
    SCOPED_TRACE(corruption.name);
    ExactBuffer buffer(corruption.bytes);
    std::size_t size = 0;
    const BYTE *data = Find(buffer, kMenuType, kMainMenu, &size);
    if (corruption.failsIn == FailsIn::Find) {
      EXPECT_EQ(data, nullptr);
    } else {
      ASSERT_NE(data, nullptr);
      ExactBuffer found(data, size);
      EXPECT_EQ(MenuHandle(ParseMenuTemplate(found.data(), found.size())), nullptr);
    }
  }
}

TEST(ResourceLayouts, StringTypesAndNamesAreSkipped) {
  const Bytes menuData = MenuTemplate(kExpectedMainMenu);
  const Bytes otherMenu = MenuTemplate({Item("Other", 7)});
  Bytes file = EmptyResFile();
  PutEntry(file, Str(u"MYTYPE"), Ord(kMainMenu), kEnglishUs, {1, 2, 3, 4, 5});
  PutEntry(file, Ord(kMenuType), Str(u"e"), kEnglishUs, otherMenu); // 'e' is 101
  PutEntry(file, Str(u"MENU"), Str(u"MAINMENU"), kEnglishUs, otherMenu);
  PutEntry(file, Ord(kRcDataType), Ord(kMainMenu), kEnglishUs, {9, 8, 7});
  PutEntry(file, Ord(kMenuType), Ord(kMainMenu), kJapanese, menuData);
  PutEntry(file, Ord(kMenuType), Ord(kMainMenu), kEnglishUs, otherMenu);
  PutEntry(file, Ord(kMenuType), Ord(102), kEnglishUs, otherMenu);

  std::vector<FileEntry> entries = ReadResFile(file);
  ASSERT_EQ(entries.size(), 8u);
  ExactBuffer buffer(file);
  const struct {
    WORD type, name;
    int entry; // index of the entry that must be found, -1 for none
  } lookups[] = {
      {kMenuType, kMainMenu, 5}, {kRcDataType, kMainMenu, 4}, {kMenuType, 102, 7},
      {kRcDataType, 102, -1},    {5, kMainMenu, -1},          {0, 0, -1},
  };
  for (const auto &lookup : lookups) {
    SCOPED_TRACE(std::to_string(lookup.type) + "/" + std::to_string(lookup.name));
    std::size_t size = 0;
    const BYTE *data = Find(buffer, lookup.type, lookup.name, &size);
    if (lookup.entry < 0) {
      EXPECT_EQ(data, nullptr);
      continue;
    }
    const FileEntry &expected = entries[lookup.entry];
    EXPECT_EQ(data, buffer.data() + expected.dataOffset);
    EXPECT_EQ(size, expected.data.size());
  }
  MenuHandle menu = LoadMainMenu(buffer);
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(Describe(menu.get()), kExpectedMainMenu);
}

TEST(MenuTemplates, ParseIntoTheRightTree) {
  const struct {
    const char *name;
    Menu menu;
  } cases[] = {
      {"the main menu", kExpectedMainMenu},
      {"separator and nested pop-up",
       {Popup("File", {Item("Open", 1), Separator(), Popup("Recent", {Item("a.txt", 2)}),
                       Separator(), Item("Exit", 3)}),
        Item("Help", 9)}},
      {"pop-up nested last in its level",
       {Popup("A", {Item("x", 1), Popup("B", {Popup("C", {Item("y", 2)})})}),
        Popup("D", {Separator()})}},
      {"a single plain item", {Item("Only", 65535)}},
      {"pop-ups nested 8 deep", NestedMenu(8)},
  };
  for (const auto &test : cases) {
    SCOPED_TRACE(test.name);
    ExactBuffer data(MenuTemplate(test.menu));
    MenuHandle menu(ParseMenuTemplate(data.data(), data.size()));
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(Describe(menu.get()), test.menu);
  }
}

TEST(MenuTemplates, SkipTheHeaderBytesTheHeaderCounts) {
  Bytes data;
  PutWord(data, 0);
  PutWord(data, 4);
  PutDword(data, 0x00800080); // would read as an item ending the menu
  PutMenuLevel(data, kExpectedMainMenu);
  ExactBuffer buffer(data);
  MenuHandle menu(ParseMenuTemplate(buffer.data(), buffer.size()));
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(Describe(menu.get()), kExpectedMainMenu);
}

TEST(MenuTemplates, IgnoreBytesAfterTheLastItem) {
  Bytes data = MenuTemplate(kExpectedMainMenu);
  PutDword(data, 0xFFFFFFFF);
  ExactBuffer buffer(data);
  MenuHandle menu(ParseMenuTemplate(buffer.data(), buffer.size()));
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(Describe(menu.get()), kExpectedMainMenu);
}

TEST(MenuTemplates, TextBecomesUtf8) {
  const struct {
    const char *name;
    std::u16string text;
    std::string expected;
  } cases[] = {
      {"ASCII", u"Exit", "Exit"},
      {"two-byte", u"Gr\u00fcn", "Gr\xc3\xbcn"},
      {"three-byte", u"\u7403\u4f53", "\xe7\x90\x83\xe4\xbd\x93"},
      {"surrogate pair", u"a\U0001F600b",
       "a\xf0\x9f\x98\x80"
       "b"},
      {"highest code point", u"\U0010FFFF", "\xf4\x8f\xbf\xbf"},
      {"lone high surrogate", std::u16string{0xD83D, u'x'}, "\xef\xbf\xbdx"},
      {"high surrogate at the end", std::u16string{u'x', 0xD83D}, "x\xef\xbf\xbd"},
      {"lone low surrogate", std::u16string{0xDE00, u'x'}, "\xef\xbf\xbdx"},
      {"two high surrogates", std::u16string{0xD83D, 0xD83D, 0xDE00},
       "\xef\xbf\xbd\xf0\x9f\x98\x80"},
  };
  for (const auto &test : cases) {
    SCOPED_TRACE(test.name);
    Bytes data;
    PutDword(data, 0);
    PutWord(data, MF_END);
    PutWord(data, 1);
    PutString(data, test.text);
    ExactBuffer buffer(data);
    MenuHandle menu(ParseMenuTemplate(buffer.data(), buffer.size()));
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->items.size(), 1u);
    EXPECT_EQ(menu->items[0].text, test.expected);
  }
}

} // namespace
