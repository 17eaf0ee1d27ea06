// The font sets a test points fontconfig at: the machine's own, or a set of its own made in a
// folder, with no fonts, a symbol font only, or the URW fonts only (no DejaVu).
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace fontsets {

// The fonts fontconfig offers.
enum class FontSet {
  kSystem,     // the machine's
  kNone,       // none at all
  kSymbolOnly, // one symbol font, with the machine's rules
  kNoDejaVu,   // the URW fonts (Nimbus Sans and the rest), with the machine's rules
};

// The environment that points fontconfig at a font set of its own, made in the folder;
// nothing for the machine's own.
inline std::map<std::string, std::string> FontEnvironment(FontSet fonts,
                                                          const std::string &folder) {
  if (fonts == FontSet::kSystem)
    return {};
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder + "/fonts");
  std::ofstream config(folder + "/fonts.conf");
  config << "<?xml version=\"1.0\"?>\n<fontconfig>\n<cachedir>" << folder << "/cache</cachedir>\n";
  if (fonts == FontSet::kSymbolOnly)
    std::filesystem::create_symlink("/usr/share/fonts/opentype/urw-base35/D050000L.otf",
                                    folder + "/fonts/D050000L.otf");
  if (fonts == FontSet::kNoDejaVu)
    for (const auto &entry :
         std::filesystem::directory_iterator("/usr/share/fonts/opentype/urw-base35"))
      std::filesystem::create_symlink(entry.path(),
                                      folder + "/fonts/" + entry.path().filename().string());
  if (fonts != FontSet::kNone)
    config << "<dir>" << folder << "/fonts</dir>\n"
           << "<include ignore_missing=\"yes\">/etc/fonts/conf.d</include>\n";
  config << "</fontconfig>\n";
  return {{"FONTCONFIG_FILE", folder + "/fonts.conf"}};
}

} // namespace fontsets
