// Compiled resources (.res) linked into the program, and the menu templates they hold.
#include "layer.h"

#include <cstdint>
#include <memory>

namespace winapi {

namespace {

constexpr WORD kOrdinalMarker = 0xFFFF;
constexpr std::size_t kEntryFixedTail = 16; // DataVersion to Characteristics
constexpr std::size_t kMinimumHeaderSize = 32;
constexpr int kMaxPopupDepth = 16;

// Little-endian reads that never step past the end of the bytes they were given.
class ByteReader {
public:
  ByteReader(const BYTE *data, std::size_t size) : data_(data), size_(size) {}

  std::size_t Remaining() const { return size_ - offset_; }
  const BYTE *Current() const { return data_ + offset_; }

  // Moves forward by count bytes; false when fewer remain.
  bool Skip(std::uint64_t count) {
    if (count > Remaining())
      return false;
    offset_ += static_cast<std::size_t>(count);
    return true;
  }

  // Moves to the next offset that is a multiple of four.
  bool AlignToDword() { return Skip((4 - offset_ % 4) % 4); }

  // Reads a 16-bit value.
  bool Word(WORD *value) {
    if (Remaining() < 2)
      return false;
    *value = static_cast<WORD>(data_[offset_] | data_[offset_ + 1] << 8);
    offset_ += 2;
    return true;
  }

  // Reads a 32-bit value.
  bool Dword(DWORD *value) {
    WORD low = 0, high = 0;
    if (Remaining() < 4 || !Word(&low) || !Word(&high))
      return false;
    *value = static_cast<DWORD>(low) | static_cast<DWORD>(high) << 16;
    return true;
  }

private:
  const BYTE *data_;
  std::size_t size_;
  std::size_t offset_ = 0;
};

// A resource type or name: an ordinal or a string, of which only ordinals matter here.
struct ResourceId {
  bool isOrdinal = false;
  WORD ordinal = 0;
};

struct ResourceEntry {
  ResourceId type;
  ResourceId name;
  const BYTE *data = nullptr;
  std::size_t dataSize = 0;
};

// Reads a type or name field: 0xFFFF and an ordinal, or a zero-terminated UTF-16 string.
bool ReadResourceId(ByteReader &reader, ResourceId *id) {
  WORD first = 0;
  if (!reader.Word(&first))
    return false;
  if (first == kOrdinalMarker) {
    id->isOrdinal = true;
    return reader.Word(&id->ordinal);
  }
  id->isOrdinal = false;
  for (WORD unit = first; unit != 0;)
    if (!reader.Word(&unit))
      return false;
  return true;
}

// Reads one entry at the reader's offset, which must be DWORD-aligned, and moves past it.
bool ReadResourceEntry(ByteReader &file, ResourceEntry *entry) {
  const BYTE *start = file.Current();
  DWORD dataSize = 0, headerSize = 0;
  if (!file.Dword(&dataSize) || !file.Dword(&headerSize))
    return false;
  if (headerSize < kMinimumHeaderSize || headerSize - 8 > file.Remaining())
    return false;

  ByteReader header(start, headerSize);
  header.Skip(8);
  if (!ReadResourceId(header, &entry->type) || !ReadResourceId(header, &entry->name) ||
      !header.AlignToDword() || !header.Skip(kEntryFixedTail) || header.Remaining() != 0)
    return false;

  file.Skip(headerSize - 8);
  entry->data = file.Current();
  entry->dataSize = dataSize;
  std::uint64_t padded = (static_cast<std::uint64_t>(dataSize) + 3) / 4 * 4;
  return file.Skip(padded);
}

// Releases a menu tree that is still being built.
struct MenuDeleter {
  void operator()(MenuObject *menu) const { FreeMenuObject(menu); }
};
using MenuOwner = std::unique_ptr<MenuObject, MenuDeleter>;

// Appends a code point to a UTF-8 string.
void AppendUtf8(std::string &text, std::uint32_t code) {
  if (code < 0x80) {
    text += static_cast<char>(code);
  } else if (code < 0x800) {
    text += static_cast<char>(0xC0 | code >> 6);
    text += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    text += static_cast<char>(0xE0 | code >> 12);
    text += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    text += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    text += static_cast<char>(0xF0 | code >> 18);
    text += static_cast<char>(0x80 | (code >> 12 & 0x3F));
    text += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    text += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Reads a zero-terminated UTF-16 string as UTF-8; a lone surrogate becomes U+FFFD.
bool ReadMenuText(ByteReader &reader, std::string *text) {
  constexpr std::uint32_t kReplacement = 0xFFFD;
  WORD unit = 0;
  if (!reader.Word(&unit))
    return false;
  while (unit != 0) {
    WORD next = 0;
    if (!reader.Word(&next))
      return false;
    if (unit >= 0xD800 && unit < 0xDC00 && next >= 0xDC00 && next < 0xE000) {
      AppendUtf8(*text, 0x10000 + ((unit - 0xD800u) << 10) + (next - 0xDC00u));
      if (!reader.Word(&next))
        return false;
    } else if (unit >= 0xD800 && unit < 0xE000) {
      AppendUtf8(*text, kReplacement);
    } else {
      AppendUtf8(*text, unit);
    }
    unit = next;
  }
  return true;
}

// Reads the items of one menu level up to and including the one marked MF_END.
MenuOwner ReadMenuLevel(ByteReader &reader, int depth) {
  if (depth > kMaxPopupDepth)
    return nullptr;
  MenuOwner menu(new MenuObject);
  for (;;) {
    WORD flags = 0, id = 0;
    if (!reader.Word(&flags))
      return nullptr;
    bool isPopup = flags & MF_POPUP;
    std::string text;
    if ((!isPopup && !reader.Word(&id)) || !ReadMenuText(reader, &text))
      return nullptr;
    MenuOwner popup;
    if (isPopup && !(popup = ReadMenuLevel(reader, depth + 1)))
      return nullptr;
    menu->items.push_back(MenuItem{std::move(text), id, nullptr});
    menu->items.back().popup = popup.release();
    if (flags & MF_END)
      return menu;
  }
}

} // namespace

// The data of the first resource with this integer type and name, in any language.
const BYTE *FindResourceData(HINSTANCE instance, WORD type, WORD name, std::size_t *size) {
  if (!instance || !instance->resources)
    return nullptr;
  ByteReader file(instance->resources, instance->resourcesSize);
  ResourceEntry entry;
  if (!ReadResourceEntry(file, &entry) || entry.dataSize != 0 || !entry.type.isOrdinal ||
      entry.type.ordinal != 0 || !entry.name.isOrdinal || entry.name.ordinal != 0)
    return nullptr;
  while (file.Remaining() > 0) {
    if (!ReadResourceEntry(file, &entry))
      return nullptr;
    if (entry.type.isOrdinal && entry.type.ordinal == type && entry.name.isOrdinal &&
        entry.name.ordinal == name) {
      if (size)
        *size = entry.dataSize;
      return entry.data;
    }
  }
  return nullptr;
}

// Builds a menu from a standard MENU template; null when the template is malformed.
HMENU ParseMenuTemplate(const BYTE *data, std::size_t size) {
  if (!data)
    return nullptr;
  ByteReader reader(data, size);
  WORD version = 0, headerSize = 0;
  if (!reader.Word(&version) || !reader.Word(&headerSize) || version != 0 ||
      !reader.Skip(headerSize))
    return nullptr;
  return ReadMenuLevel(reader, 0).release();
}

// Frees a menu and, depth first, every pop-up it opens.
void FreeMenuObject(HMENU menu) {
  if (!menu)
    return;
  for (MenuItem &item : menu->items)
    FreeMenuObject(item.popup);
  delete menu;
}

} // namespace winapi
