// The font libraries, loaded on a thread of their own while the rest of start-up goes on (the
// program links none of them, so the way to its first frame neither loads nor initialises
// them), and the choice of the UI font through fontconfig.
#include "fonts.h"
#include "loader.h"

#include <cctype>

namespace winapi {

// The libraries the functions come from, in the order they are loaded; each stays loaded for
// the life of the process, as what a backend loads besides hooks itself into them (Xft into
// both). FreeType comes first: fontconfig needs it, and when glibc's loader opens by name a
// library it loaded before as another's dependency, memcheck finds a block of the loader's lost.
constexpr const char *kFontLibraryNames[] = {"libfreetype.so.6", "libfontconfig.so.1"};

// The families asked of fontconfig for the UI font, best first.
constexpr const char *kUIFamilies[] = {"DejaVu Sans", "sans-serif"};

// Loads the libraries and looks up every function; nothing when one is missing.
static std::optional<FontLibraries> LoadFontLibraries() {
  void *handles[std::size(kFontLibraryNames)];
  if (!OpenLibraries(kFontLibraryNames, handles))
    return std::nullopt;
  FontLibraries functions;
  bool complete = true;
#define WINAPI_LOOK_UP(library, name)                                                              \
  functions.name =                                                                                 \
      reinterpret_cast<decltype(functions.name)>(LookUpFunction(handles[library], #name));         \
  complete = complete && functions.name;
  WINAPI_FONT_FUNCTIONS(WINAPI_LOOK_UP)
#undef WINAPI_LOOK_UP
  if (!complete)
    return std::nullopt;
  functions.FcInit();
  return functions;
}

// Starts the loading thread once; what the backend loads besides follows on the same thread.
void FontLoader::Start(std::function<void(const FontLibraries *)> alongside) {
  if (started_)
    return;
  started_ = true;
  thread_ = std::jthread([this, alongside = std::move(alongside)] {
    libraries_ = LoadFontLibraries();
    if (alongside)
      alongside(libraries_ ? &*libraries_ : nullptr);
  });
}

// Waits for the loading thread, starting it first when nobody has.
const FontLibraries *FontLoader::Libraries() {
  Start();
  if (thread_.joinable())
    thread_.join();
  return libraries_ ? &*libraries_ : nullptr;
}

// Whether a font fontconfig matched is one asked for: a family of the request as its
// configuration widened it (the aliases of a family and of its generic family), showing the
// Latin letters. The best of a set with none of those (a symbol font, say) is not.
static bool IsAskedFor(const FontLibraries &fc, FcPattern *request, FcPattern *match) {
  FcCharSet *letters = nullptr;
  if (fc.FcPatternGetCharSet(match, FC_CHARSET, 0, &letters) != FcResultMatch)
    return false;
  for (FcChar32 c = 'A'; c <= 'z'; ++c)
    if (std::isalpha(static_cast<int>(c)) && !fc.FcCharSetHasChar(letters, c))
      return false;
  FcChar8 *found = nullptr;
  for (int i = 0; fc.FcPatternGetString(match, FC_FAMILY, i, &found) == FcResultMatch; ++i) {
    FcChar8 *asked = nullptr;
    for (int j = 0; fc.FcPatternGetString(request, FC_FAMILY, j, &asked) == FcResultMatch; ++j)
      if (fc.FcStrCmpIgnoreCase(found, asked) == 0)
        return true;
  }
  return false;
}

// A string property of a pattern, empty when it has none.
static std::string StringOf(const FontLibraries &fc, FcPattern *pattern, const char *property) {
  FcChar8 *value = nullptr;
  if (fc.FcPatternGetString(pattern, property, 0, &value) != FcResultMatch || !value)
    return {};
  return reinterpret_cast<const char *>(value);
}

// Fontconfig's match for one family at the UI size, when it is a font asked for; else none.
static std::optional<UIFontMatch> MatchFamily(const FontLibraries &fc, const char *family,
                                              const UIFontRequest &asked) {
  FcPattern *request = fc.FcPatternBuild(
      nullptr, FC_FAMILY, FcTypeString, family, FC_SIZE, FcTypeDouble, kUIFontPoints, FC_DPI,
      FcTypeDouble, asked.dpi, FC_ANTIALIAS, FcTypeBool, FcBool(asked.antialias), nullptr);
  if (!request)
    return std::nullopt;
  if (asked.addProperties)
    asked.addProperties(request);
  fc.FcConfigSubstitute(nullptr, request, FcMatchPattern);
  if (asked.fillDefaults)
    asked.fillDefaults(request);
  else
    fc.FcDefaultSubstitute(request);
  FcResult result;
  FcPattern *pattern = fc.FcFontMatch(nullptr, request, &result);
  std::optional<UIFontMatch> match;
  if (pattern && IsAskedFor(fc, request, pattern)) {
    match.emplace();
    match->pattern = pattern;
    match->family = StringOf(fc, pattern, FC_FAMILY);
    match->file = StringOf(fc, pattern, FC_FILE);
    if (fc.FcPatternGetInteger(pattern, FC_INDEX, 0, &match->index) != FcResultMatch)
      match->index = 0;
    if (fc.FcPatternGetDouble(pattern, FC_PIXEL_SIZE, 0, &match->pixelSize) != FcResultMatch)
      match->pixelSize = kUIFontPoints * asked.dpi / 72.0;
  } else if (pattern) {
    fc.FcPatternDestroy(pattern);
  }
  fc.FcPatternDestroy(request);
  return match;
}

// Tries the UI families best first, keeping the first match asked for that opens.
std::optional<UIFontMatch> ChooseUIFont(const FontLibraries &fonts, const UIFontRequest &request) {
  for (const char *family : kUIFamilies)
    if (std::optional<UIFontMatch> match = MatchFamily(fonts, family, request)) {
      if (!request.open || request.open(*match))
        return match;
      fonts.FcPatternDestroy(match->pattern);
    }
  return std::nullopt;
}

} // namespace winapi
