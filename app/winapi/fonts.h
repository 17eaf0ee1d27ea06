// The font libraries every backend draws its text with: fontconfig, which chooses the UI font,
// and FreeType, which reads it. The program links neither: they are loaded with dlopen on a
// thread of their own while the rest of start-up goes on, and the UI font is chosen through
// them here, the same for every windowing system. Nothing here knows one.
#pragma once

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace winapi {

// The libraries of the font stack, as the functions below name them.
enum FontLibrary { kFreeType, kFontconfig };

// The functions of the font libraries the layer calls, with the library each is in.
#define WINAPI_FONT_FUNCTIONS(F)                                                                   \
  F(kFontconfig, FcInit)                                                                           \
  F(kFontconfig, FcPatternBuild)                                                                   \
  F(kFontconfig, FcPatternDestroy)                                                                 \
  F(kFontconfig, FcPatternAddBool)                                                                 \
  F(kFontconfig, FcPatternGetBool)                                                                 \
  F(kFontconfig, FcPatternGetCharSet)                                                              \
  F(kFontconfig, FcPatternGetDouble)                                                               \
  F(kFontconfig, FcPatternGetInteger)                                                              \
  F(kFontconfig, FcPatternGetString)                                                               \
  F(kFontconfig, FcConfigSubstitute)                                                               \
  F(kFontconfig, FcDefaultSubstitute)                                                              \
  F(kFontconfig, FcFontMatch)                                                                      \
  F(kFontconfig, FcCharSetHasChar)                                                                 \
  F(kFontconfig, FcStrCmpIgnoreCase)                                                               \
  F(kFreeType, FT_Init_FreeType)                                                                   \
  F(kFreeType, FT_Done_FreeType)                                                                   \
  F(kFreeType, FT_New_Face)                                                                        \
  F(kFreeType, FT_Done_Face)                                                                       \
  F(kFreeType, FT_Set_Char_Size)                                                                   \
  F(kFreeType, FT_Select_Size)                                                                     \
  F(kFreeType, FT_Get_Char_Index)                                                                  \
  F(kFreeType, FT_Load_Glyph)                                                                      \
  F(kFreeType, FT_Render_Glyph)

// The font libraries' functions, looked up once they are loaded.
struct FontLibraries {
#define WINAPI_FONT_FUNCTION(library, name) decltype(&::name) name = nullptr;
  WINAPI_FONT_FUNCTIONS(WINAPI_FONT_FUNCTION)
#undef WINAPI_FONT_FUNCTION
};

// Loads the font libraries on a thread of its own, once, and runs fontconfig's FcInit there.
// The thread never calls into the program nor into a windowing system. A backend starts it
// when loading beside its own start-up costs least, and waits for it at its first text.
class FontLoader {
public:
  FontLoader() = default;
  FontLoader(const FontLoader &) = delete; // the thread refers to it where it is
  FontLoader &operator=(const FontLoader &) = delete;

  // Starts the thread, unless it was started before; `alongside` then runs on it once the
  // libraries are in, given them (null when one is missing), for what a backend loads besides.
  void Start(std::function<void(const FontLibraries *)> alongside = {});
  // The libraries once the thread has loaded them, waiting for it the first time (started
  // now, with nothing alongside, if nobody started it); null when one could not be loaded.
  const FontLibraries *Libraries();

private:
  bool started_ = false;
  std::optional<FontLibraries> libraries_;
  std::jthread thread_; // last, so that it is joined before what it fills in goes
};

// The size of the UI font of menus and message boxes, in points.
constexpr double kUIFontPoints = 8.0;

// The UI font fontconfig matched: its pattern and the face it names.
struct UIFontMatch {
  FcPattern *pattern = nullptr; // fontconfig's match, with all the properties to render it by
  std::string family;           // its first family name
  std::string file;             // the font file, and the face in it
  int index = 0;
  double pixelSize = 0; // its size at the dots per inch asked for
};

// How the UI font is asked for, besides its families and its size in points.
struct UIFontRequest {
  double dpi = 96.0;
  bool antialias = true;
  // Adds a windowing system's own properties to the request, before fontconfig's
  // configuration edits it; nothing when empty.
  std::function<void(FcPattern *)> addProperties;
  // Fills in the defaults of what the request and the configuration leave open (Xft's, from
  // the display's resources, say); fontconfig's own FcDefaultSubstitute when empty.
  std::function<void(FcPattern *)> fillDefaults;
  // Opens a match, true when it could: the first it opens is the choice, and the next family
  // is tried when it cannot. When empty, the first match asked for is the choice.
  std::function<bool(const UIFontMatch &)> open;
};

// The UI font: DejaVu Sans at 8 points, else the desktop's sans-serif, each taken only when
// fontconfig's match is a family asked for that shows the Latin letters; none when neither
// is. The returned pattern is the caller's (or given to what `open` opened it with).
std::optional<UIFontMatch> ChooseUIFont(const FontLibraries &fonts, const UIFontRequest &request);

} // namespace winapi
