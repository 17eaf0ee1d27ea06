// Fills and text in memory: the UI font's glyphs read by FreeType, sized, hinted and advanced
// as Xft does it for the pattern fontconfig matched, their grey coverage blended over the
// pixels there.
#include "canvas.h"

#include "fonts.h"
#include "region.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <unordered_map>

namespace winapi {

// What the built-in font takes of its em for its metrics and for the advance of every
// character: about what DejaVu Sans takes, 10, 3 and 6 pixels at 96 dots per inch.
constexpr double kNoFontAscent = 0.93, kNoFontDescent = 0.24, kNoFontAdvance = 0.56;

// The built-in font's glyphs for printable ASCII, then one for every other character: cells of
// 5 by 9 dots, the top 7 rows above the baseline; a row's bit 4 is its left column. At more
// than 96 dots per inch each dot is a square of whole pixels.
constexpr int kCellWidth = 5, kCellRows = 9, kCellAscent = 7;
constexpr unsigned char kBuiltInGlyphs[][kCellRows] = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, // space
    {0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x04, 0x00, 0x00}, // !
    {0x0a, 0x0a, 0x0a, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, // "
    {0x0a, 0x0a, 0x1f, 0x0a, 0x1f, 0x0a, 0x0a, 0x00, 0x00}, // #
    {0x04, 0x0f, 0x14, 0x0e, 0x05, 0x1e, 0x04, 0x00, 0x00}, // $
    {0x18, 0x19, 0x02, 0x04, 0x08, 0x13, 0x03, 0x00, 0x00}, // %
    {0x0c, 0x12, 0x14, 0x08, 0x15, 0x12, 0x0d, 0x00, 0x00}, // &
    {0x04, 0x04, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, // quote
    {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02, 0x00, 0x00}, // (
    {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08, 0x00, 0x00}, // )
    {0x00, 0x04, 0x15, 0x0e, 0x15, 0x04, 0x00, 0x00, 0x00}, // *
    {0x00, 0x04, 0x04, 0x1f, 0x04, 0x04, 0x00, 0x00, 0x00}, // +
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x06, 0x06, 0x02, 0x04}, // ,
    {0x00, 0x00, 0x00, 0x1f, 0x00, 0x00, 0x00, 0x00, 0x00}, // -
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x0c, 0x0c, 0x00, 0x00}, // .
    {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x00, 0x00, 0x00}, // /
    {0x0e, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0e, 0x00, 0x00}, // 0
    {0x04, 0x0c, 0x04, 0x04, 0x04, 0x04, 0x0e, 0x00, 0x00}, // 1
    {0x0e, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1f, 0x00, 0x00}, // 2
    {0x1f, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0e, 0x00, 0x00}, // 3
    {0x02, 0x06, 0x0a, 0x12, 0x1f, 0x02, 0x02, 0x00, 0x00}, // 4
    {0x1f, 0x10, 0x1e, 0x01, 0x01, 0x11, 0x0e, 0x00, 0x00}, // 5
    {0x06, 0x08, 0x10, 0x1e, 0x11, 0x11, 0x0e, 0x00, 0x00}, // 6
    {0x1f, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08, 0x00, 0x00}, // 7
    {0x0e, 0x11, 0x11, 0x0e, 0x11, 0x11, 0x0e, 0x00, 0x00}, // 8
    {0x0e, 0x11, 0x11, 0x0f, 0x01, 0x02, 0x0c, 0x00, 0x00}, // 9
    {0x00, 0x0c, 0x0c, 0x00, 0x0c, 0x0c, 0x00, 0x00, 0x00}, // :
    {0x00, 0x0c, 0x0c, 0x00, 0x0c, 0x0c, 0x04, 0x08, 0x00}, // ;
    {0x02, 0x04, 0x08, 0x10, 0x08, 0x04, 0x02, 0x00, 0x00}, // <
    {0x00, 0x00, 0x1f, 0x00, 0x1f, 0x00, 0x00, 0x00, 0x00}, // =
    {0x08, 0x04, 0x02, 0x01, 0x02, 0x04, 0x08, 0x00, 0x00}, // >
    {0x0e, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04, 0x00, 0x00}, // ?
    {0x0e, 0x11, 0x01, 0x0d, 0x15, 0x15, 0x0e, 0x00, 0x00}, // @
    {0x0e, 0x11, 0x11, 0x1f, 0x11, 0x11, 0x11, 0x00, 0x00}, // A
    {0x1e, 0x11, 0x11, 0x1e, 0x11, 0x11, 0x1e, 0x00, 0x00}, // B
    {0x0e, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0e, 0x00, 0x00}, // C
    {0x1c, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1c, 0x00, 0x00}, // D
    {0x1f, 0x10, 0x10, 0x1e, 0x10, 0x10, 0x1f, 0x00, 0x00}, // E
    {0x1f, 0x10, 0x10, 0x1e, 0x10, 0x10, 0x10, 0x00, 0x00}, // F
    {0x0e, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0f, 0x00, 0x00}, // G
    {0x11, 0x11, 0x11, 0x1f, 0x11, 0x11, 0x11, 0x00, 0x00}, // H
    {0x0e, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0e, 0x00, 0x00}, // I
    {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0c, 0x00, 0x00}, // J
    {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11, 0x00, 0x00}, // K
    {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1f, 0x00, 0x00}, // L
    {0x11, 0x1b, 0x15, 0x15, 0x11, 0x11, 0x11, 0x00, 0x00}, // M
    {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11, 0x00, 0x00}, // N
    {0x0e, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0e, 0x00, 0x00}, // O
    {0x1e, 0x11, 0x11, 0x1e, 0x10, 0x10, 0x10, 0x00, 0x00}, // P
    {0x0e, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0d, 0x00, 0x00}, // Q
    {0x1e, 0x11, 0x11, 0x1e, 0x14, 0x12, 0x11, 0x00, 0x00}, // R
    {0x0f, 0x10, 0x10, 0x0e, 0x01, 0x01, 0x1e, 0x00, 0x00}, // S
    {0x1f, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x00}, // T
    {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0e, 0x00, 0x00}, // U
    {0x11, 0x11, 0x11, 0x11, 0x11, 0x0a, 0x04, 0x00, 0x00}, // V
    {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0a, 0x00, 0x00}, // W
    {0x11, 0x11, 0x0a, 0x04, 0x0a, 0x11, 0x11, 0x00, 0x00}, // X
    {0x11, 0x11, 0x0a, 0x04, 0x04, 0x04, 0x04, 0x00, 0x00}, // Y
    {0x1f, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1f, 0x00, 0x00}, // Z
    {0x0e, 0x08, 0x08, 0x08, 0x08, 0x08, 0x0e, 0x00, 0x00}, // [
    {0x00, 0x10, 0x08, 0x04, 0x02, 0x01, 0x00, 0x00, 0x00}, // backslash
    {0x0e, 0x02, 0x02, 0x02, 0x02, 0x02, 0x0e, 0x00, 0x00}, // ]
    {0x04, 0x0a, 0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, // ^
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1f, 0x00}, // _
    {0x08, 0x04, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, // `
    {0x00, 0x00, 0x0e, 0x01, 0x0f, 0x11, 0x0f, 0x00, 0x00}, // a
    {0x10, 0x10, 0x16, 0x19, 0x11, 0x11, 0x1e, 0x00, 0x00}, // b
    {0x00, 0x00, 0x0e, 0x10, 0x10, 0x11, 0x0e, 0x00, 0x00}, // c
    {0x01, 0x01, 0x0d, 0x13, 0x11, 0x11, 0x0f, 0x00, 0x00}, // d
    {0x00, 0x00, 0x0e, 0x11, 0x1f, 0x10, 0x0e, 0x00, 0x00}, // e
    {0x06, 0x09, 0x08, 0x1c, 0x08, 0x08, 0x08, 0x00, 0x00}, // f
    {0x00, 0x00, 0x0f, 0x11, 0x11, 0x0f, 0x01, 0x11, 0x0e}, // g
    {0x10, 0x10, 0x16, 0x19, 0x11, 0x11, 0x11, 0x00, 0x00}, // h
    {0x04, 0x00, 0x0c, 0x04, 0x04, 0x04, 0x0e, 0x00, 0x00}, // i
    {0x02, 0x00, 0x06, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0c}, // j
    {0x10, 0x10, 0x12, 0x14, 0x18, 0x14, 0x12, 0x00, 0x00}, // k
    {0x0c, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0e, 0x00, 0x00}, // l
    {0x00, 0x00, 0x1a, 0x15, 0x15, 0x11, 0x11, 0x00, 0x00}, // m
    {0x00, 0x00, 0x16, 0x19, 0x11, 0x11, 0x11, 0x00, 0x00}, // n
    {0x00, 0x00, 0x0e, 0x11, 0x11, 0x11, 0x0e, 0x00, 0x00}, // o
    {0x00, 0x00, 0x1e, 0x11, 0x11, 0x1e, 0x10, 0x10, 0x10}, // p
    {0x00, 0x00, 0x0f, 0x11, 0x11, 0x0f, 0x01, 0x01, 0x01}, // q
    {0x00, 0x00, 0x16, 0x19, 0x10, 0x10, 0x10, 0x00, 0x00}, // r
    {0x00, 0x00, 0x0f, 0x10, 0x0e, 0x01, 0x1e, 0x00, 0x00}, // s
    {0x08, 0x08, 0x1c, 0x08, 0x08, 0x09, 0x06, 0x00, 0x00}, // t
    {0x00, 0x00, 0x11, 0x11, 0x11, 0x13, 0x0d, 0x00, 0x00}, // u
    {0x00, 0x00, 0x11, 0x11, 0x11, 0x0a, 0x04, 0x00, 0x00}, // v
    {0x00, 0x00, 0x11, 0x11, 0x15, 0x15, 0x0a, 0x00, 0x00}, // w
    {0x00, 0x00, 0x11, 0x0a, 0x04, 0x0a, 0x11, 0x00, 0x00}, // x
    {0x00, 0x00, 0x11, 0x11, 0x11, 0x0f, 0x01, 0x11, 0x0e}, // y
    {0x00, 0x00, 0x1f, 0x02, 0x04, 0x08, 0x1f, 0x00, 0x00}, // z
    {0x02, 0x04, 0x04, 0x08, 0x04, 0x04, 0x02, 0x00, 0x00}, // {
    {0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x00}, // |
    {0x08, 0x04, 0x04, 0x02, 0x04, 0x04, 0x08, 0x00, 0x00}, // }
    {0x00, 0x00, 0x08, 0x15, 0x02, 0x00, 0x00, 0x00, 0x00}, // ~
    {0x1f, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1f, 0x00, 0x00}, // any other character
};

// One glyph as it is drawn: its coverage, and where it stands from the pen.
struct Glyph {
  int left = 0, top = 0; // from the pen on the baseline to the coverage's top left, y upwards
  int width = 0, rows = 0;
  int advance = 0;                    // whole pixels
  std::vector<std::uint8_t> coverage; // rows of width, 0 (none) to 255 (all)
};

// The FreeType face of the UI font at its size, with the glyphs drawn so far.
struct CanvasFont::Face {
  explicit Face(const FontLibraries &libraries) : ft(libraries) {}
  ~Face();
  bool Open(const UIFontMatch &match);
  const Glyph &GlyphFor(char32_t character);

  const FontLibraries &ft;
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  FT_Int32 loadFlags = FT_LOAD_DEFAULT;
  FT_Render_Mode renderMode = FT_RENDER_MODE_NORMAL;
  std::unordered_map<FT_UInt, Glyph> glyphs; // by glyph index; nodes stay where they are
};

// Lets go of the face and of FreeType.
CanvasFont::Face::~Face() {
  if (face)
    ft.FT_Done_Face(face);
  if (library)
    ft.FT_Done_FreeType(library);
}

// Sizes a face to fontconfig's pixel size as Xft does: a scalable one to the size truncated
// to 1/64 of a pixel, a bitmap one to its strike nearest the size.
static bool SetPixelSize(const FontLibraries &ft, FT_Face face, double pixelSize) {
  if (face->face_flags & FT_FACE_FLAG_SCALABLE) {
    auto size = static_cast<FT_F26Dot6>(pixelSize * 64.0);
    return ft.FT_Set_Char_Size(face, size, size, 0, 0) == 0;
  }
  int best = -1;
  double bestDistance = 1e9;
  for (int i = 0; i < face->num_fixed_sizes; ++i) {
    double distance = std::fabs(face->available_sizes[i].y_ppem / 64.0 - pixelSize);
    if (distance < bestDistance) {
      best = i;
      bestDistance = distance;
    }
  }
  return best >= 0 && ft.FT_Select_Size(face, best) == 0;
}

// A boolean of the match, or the default when it has none.
static bool BoolOf(const FontLibraries &fc, FcPattern *pattern, const char *property,
                   bool otherwise) {
  FcBool value = FcFalse;
  return fc.FcPatternGetBool(pattern, property, 0, &value) == FcResultMatch ? value != FcFalse
                                                                            : otherwise;
}

// How glyphs are loaded for the match: the hinting and the anti-aliasing it asks for, taken
// into FreeType's flags as Xft takes them. Sub-pixel orders are drawn grey.
static FT_Int32 LoadFlagsFor(const FontLibraries &fc, FcPattern *pattern, FT_Render_Mode *mode) {
  bool antialias = BoolOf(fc, pattern, FC_ANTIALIAS, true);
  bool hinting = BoolOf(fc, pattern, FC_HINTING, true);
  bool autohint = BoolOf(fc, pattern, FC_AUTOHINT, false);
  bool bitmaps = BoolOf(fc, pattern, FC_EMBEDDED_BITMAP, true);
  int hintStyle = FC_HINT_FULL;
  if (fc.FcPatternGetInteger(pattern, FC_HINT_STYLE, 0, &hintStyle) != FcResultMatch)
    hintStyle = FC_HINT_FULL;
  FT_Int32 flags = FT_LOAD_DEFAULT;
  if (antialias && !bitmaps)
    flags |= FT_LOAD_NO_BITMAP;
  if (!hinting || hintStyle == FC_HINT_NONE)
    flags |= FT_LOAD_NO_HINTING;
  else if (!antialias)
    flags |= FT_LOAD_TARGET_MONO;
  else if (hintStyle == FC_HINT_SLIGHT)
    flags |= FT_LOAD_TARGET_LIGHT;
  else
    flags |= FT_LOAD_TARGET_NORMAL;
  if (autohint)
    flags |= FT_LOAD_FORCE_AUTOHINT;
  *mode = antialias ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO;
  return flags;
}

// Opens the match's face at its size; false, with nothing kept, when FreeType cannot.
bool CanvasFont::Face::Open(const UIFontMatch &match) {
  if (ft.FT_New_Face(library, match.file.c_str(), match.index, &face) != 0) {
    face = nullptr;
    return false;
  }
  if (!SetPixelSize(ft, face, match.pixelSize)) {
    ft.FT_Done_Face(face);
    face = nullptr;
    return false;
  }
  loadFlags = LoadFlagsFor(ft, match.pattern, &renderMode);
  return true;
}

// The coverage of one row of a FreeType bitmap, as 0 to 255.
static void ReadRow(const FT_Bitmap &bitmap, const unsigned char *row, std::uint8_t *out) {
  for (unsigned x = 0; x < bitmap.width; ++x)
    switch (bitmap.pixel_mode) {
    case FT_PIXEL_MODE_GRAY:
      out[x] = static_cast<std::uint8_t>(
          bitmap.num_grays > 1 ? row[x] * 255 / (bitmap.num_grays - 1) : row[x]);
      break;
    case FT_PIXEL_MODE_MONO:
      out[x] = (row[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0;
      break;
    case FT_PIXEL_MODE_BGRA:
      out[x] = row[4 * x + 3];
      break;
    default:
      out[x] = 0;
    }
}

// The glyph of a character, loaded and drawn the first time; the face's glyph for missing
// characters when it has none of its own, and nothing when FreeType fails.
const Glyph &CanvasFont::Face::GlyphFor(char32_t character) {
  FT_UInt index = ft.FT_Get_Char_Index(face, character);
  auto [place, added] = glyphs.try_emplace(index);
  Glyph &glyph = place->second;
  if (!added || ft.FT_Load_Glyph(face, index, loadFlags) != 0)
    return glyph;
  FT_GlyphSlot slot = face->glyph;
  glyph.advance = static_cast<int>((slot->advance.x + 32) >> 6); // rounded, as Xft does
  if (slot->format != FT_GLYPH_FORMAT_BITMAP && ft.FT_Render_Glyph(slot, renderMode) != 0)
    return glyph;
  const FT_Bitmap &bitmap = slot->bitmap;
  glyph.left = slot->bitmap_left;
  glyph.top = slot->bitmap_top;
  glyph.width = static_cast<int>(bitmap.width);
  glyph.rows = static_cast<int>(bitmap.rows);
  glyph.coverage.resize(static_cast<std::size_t>(glyph.width) * glyph.rows);
  // With a negative pitch the rows are stored bottom first.
  const unsigned char *top =
      bitmap.pitch >= 0 ? bitmap.buffer : bitmap.buffer - (glyph.rows - 1) * bitmap.pitch;
  for (int y = 0; y < glyph.rows; ++y)
    ReadRow(bitmap, top + y * bitmap.pitch,
            &glyph.coverage[static_cast<std::size_t>(y) * glyph.width]);
  return glyph;
}

// The code points of UTF-8 text; each byte that starts no valid sequence stands for U+FFFD.
static std::vector<char32_t> CodePoints(std::string_view utf8) {
  static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000}; // by length: no overlongs
  std::vector<char32_t> points;
  for (std::size_t i = 0; i < utf8.size();) {
    auto lead = static_cast<unsigned char>(utf8[i]);
    std::size_t length = lead < 0x80             ? 1
                         : (lead & 0xe0) == 0xc0 ? 2
                         : (lead & 0xf0) == 0xe0 ? 3
                         : (lead & 0xf8) == 0xf0 ? 4
                                                 : 0;
    static constexpr unsigned char kLeadBits[] = {0, 0x7f, 0x1f, 0x0f, 0x07};
    char32_t code = lead & kLeadBits[length];
    bool valid = length > 0 && i + length <= utf8.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      auto next = static_cast<unsigned char>(utf8[i + k]);
      valid = (next & 0xc0) == 0x80;
      code = code << 6 | (next & 0x3f);
    }
    valid = valid && code >= kLeast[length] && code <= 0x10ffff && (code < 0xd800 || code > 0xdfff);
    points.push_back(valid ? code : 0xfffd);
    i += valid ? length : 1;
  }
  return points;
}

// The built-in font's glyphs at one size, drawn from the cells.
struct CanvasFont::BuiltIn {
  BuiltIn(int dot, int advance);
  const Glyph &For(char32_t character) const {
    return character >= 32 && character < 127 ? glyphs[character - 32] : glyphs.back();
  }
  std::vector<Glyph> glyphs;
};

// Draws every cell with dots of this many pixels each way.
CanvasFont::BuiltIn::BuiltIn(int dot, int advance) {
  for (const auto &cell : kBuiltInGlyphs) {
    Glyph glyph;
    glyph.top = kCellAscent * dot;
    glyph.width = kCellWidth * dot;
    glyph.rows = kCellRows * dot;
    glyph.advance = advance;
    glyph.coverage.resize(static_cast<std::size_t>(glyph.width) * glyph.rows);
    for (int y = 0; y < glyph.rows; ++y)
      for (int x = 0; x < glyph.width; ++x)
        if (cell[y / dot] >> (kCellWidth - 1 - x / dot) & 1)
          glyph.coverage[static_cast<std::size_t>(y) * glyph.width + x] = 255;
    glyphs.push_back(std::move(glyph));
  }
}

// Chooses and opens the UI font; without one, the built-in font at its size.
CanvasFont::CanvasFont(const FontLibraries *libraries, double dpi) : dpi_(dpi) {
  if (libraries) {
    auto face = std::make_unique<Face>(*libraries);
    if (libraries->FT_Init_FreeType(&face->library) != 0)
      face->library = nullptr;
    UIFontRequest request;
    request.dpi = dpi;
    request.open = [&face](const UIFontMatch &match) { return face->Open(match); };
    if (face->library)
      if (std::optional<UIFontMatch> match = ChooseUIFont(*libraries, request)) {
        family_ = match->family;
        libraries->FcPatternDestroy(match->pattern);
        face_ = std::move(face);
      }
  }
  if (face_) {
    // Whole pixels, as Xft has them: the ascender rounded down, the descender's depth up.
    const FT_Size_Metrics &size = face_->face->size->metrics;
    metrics_ = {static_cast<int>(size.ascender >> 6), static_cast<int>(-(size.descender >> 6))};
  } else {
    double em = kUIFontPoints * dpi / 72.0;
    metrics_ = {static_cast<int>(std::lround(em * kNoFontAscent)),
                static_cast<int>(std::lround(em * kNoFontDescent))};
    int dot = std::max(1, static_cast<int>(std::lround(dpi / 96.0)));
    builtIn_ = std::make_unique<BuiltIn>(dot, static_cast<int>(std::lround(em * kNoFontAdvance)));
  }
}

// Closes the face, if one was opened.
CanvasFont::~CanvasFont() = default;

// The sum of the characters' advances, as Xft gives a text's width.
int CanvasFont::TextWidth(std::string_view utf8) const {
  std::vector<char32_t> points = CodePoints(utf8);
  int width = 0;
  for (char32_t point : points)
    width += GlyphFor(point).advance;
  return width;
}

// A character's glyph in the face, or in the built-in font without one.
const Glyph &CanvasFont::GlyphFor(char32_t character) const {
  return face_ ? face_->GlyphFor(character) : builtIn_->For(character);
}

// Takes the memory for the pixels, all transparent black.
Canvas::Canvas(int width, int height)
    : own_(static_cast<std::size_t>(std::max(width, 0)) * std::max(height, 0)),
      pixels_(own_.data()), width_(std::max(width, 0)), height_(std::max(height, 0)),
      stride_(width_ * 4) {}

// Draws on the memory given, rows of stride bytes.
Canvas::Canvas(void *pixels, int width, int height, int stride)
    : pixels_(pixels), width_(std::max(width, 0)), height_(std::max(height, 0)), stride_(stride) {}

// Reads the pixel at a point.
std::uint32_t Canvas::At(int x, int y) const {
  return reinterpret_cast<const std::uint32_t *>(static_cast<const unsigned char *>(pixels_) +
                                                 y * stride_)[x];
}

// The part two rectangles share; empty (right <= left or bottom <= top) when none.
static RECT Intersection(const RECT &a, const RECT &b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
          std::min(a.bottom, b.bottom)};
}
// Whether a rectangle holds no pixel.
static bool IsEmpty(const RECT &r) {
  return r.right <= r.left || r.bottom <= r.top;
}

// The rectangles of the clip inside the canvas; the whole canvas without a clip.
std::vector<RECT> Canvas::Visible(const Region *clip) const {
  RECT all = {0, 0, width_, height_};
  std::vector<RECT> visible;
  if (!clip) {
    if (!IsEmpty(all))
      visible.push_back(all);
    return visible;
  }
  for (const RECT &rect : clip->Rects())
    if (RECT part = Intersection(rect, all); !IsEmpty(part))
      visible.push_back(part);
  return visible;
}

// Sets every pixel of the rectangle within the clip to the colour; the clip's rectangles do
// not overlap, so each is set once.
void Canvas::Fill(const RECT &rect, COLORREF color, const Region *clip) {
  std::uint32_t pixel = CanvasPixel(color);
  for (const RECT &visible : Visible(clip)) {
    RECT part = Intersection(rect, visible);
    if (IsEmpty(part))
      continue;
    for (int y = part.top; y < part.bottom; ++y)
      std::fill(Row(y) + part.left, Row(y) + part.right, pixel);
  }
}

// One channel of a premultiplied pixel with an opaque colour over it at a coverage.
static std::uint32_t Over(std::uint32_t source, std::uint32_t destination, std::uint32_t cover) {
  return (source * cover + destination * (255 - cover) + 127) / 255;
}

// Lays the glyphs out from the pen, sums their coverage into one mask over the part of their
// box that can be drawn (as the X server sums a string's glyphs before it blends them), and
// blends the colour through that mask within each visible rectangle.
void Canvas::Text(const CanvasFont &font, int x, int baseline, COLORREF color,
                  std::string_view utf8, const Region *clip) {
  std::vector<RECT> visible = Visible(clip);
  if (visible.empty())
    return;
  struct Placed {
    const Glyph *glyph;
    int left, top;
  };
  std::vector<Placed> placed;
  RECT box = {INT_MAX, INT_MAX, INT_MIN, INT_MIN};
  int pen = x;
  for (char32_t point : CodePoints(utf8)) {
    const Glyph &glyph = font.GlyphFor(point);
    if (glyph.width > 0 && glyph.rows > 0) {
      Placed at = {&glyph, pen + glyph.left, baseline - glyph.top};
      placed.push_back(at);
      box = {std::min(box.left, at.left), std::min(box.top, at.top),
             std::max(box.right, at.left + glyph.width), std::max(box.bottom, at.top + glyph.rows)};
    }
    pen += glyph.advance;
  }
  RECT reach = visible.front();
  for (const RECT &rect : visible)
    reach = {std::min(reach.left, rect.left), std::min(reach.top, rect.top),
             std::max(reach.right, rect.right), std::max(reach.bottom, rect.bottom)};
  RECT area = Intersection(box, reach);
  if (placed.empty() || IsEmpty(area))
    return;
  int areaWidth = area.right - area.left;
  std::vector<std::uint8_t> mask(static_cast<std::size_t>(areaWidth) * (area.bottom - area.top));
  for (const Placed &at : placed) {
    RECT part =
        Intersection({at.left, at.top, at.left + at.glyph->width, at.top + at.glyph->rows}, area);
    for (int y = part.top; y < part.bottom; ++y)
      for (int px = part.left; px < part.right; ++px) {
        std::uint8_t &sum =
            mask[static_cast<std::size_t>(y - area.top) * areaWidth + (px - area.left)];
        int cover =
            at.glyph
                ->coverage[static_cast<std::size_t>(y - at.top) * at.glyph->width + (px - at.left)];
        sum = static_cast<std::uint8_t>(std::min(255, sum + cover));
      }
  }
  std::uint32_t source = CanvasPixel(color);
  for (const RECT &rect : visible) {
    RECT part = Intersection(rect, area);
    for (int y = part.top; y < part.bottom; ++y) {
      std::uint32_t *row = Row(y);
      const std::uint8_t *cover = &mask[static_cast<std::size_t>(y - area.top) * areaWidth];
      for (int px = part.left; px < part.right; ++px) {
        std::uint32_t a = cover[px - area.left];
        if (a == 255)
          row[px] = source;
        else if (a) {
          std::uint32_t pixel = 0;
          for (int shift = 0; shift < 32; shift += 8)
            pixel |= Over(source >> shift & 0xff, row[px] >> shift & 0xff, a) << shift;
          row[px] = pixel;
        }
      }
    }
  }
}

} // namespace winapi
