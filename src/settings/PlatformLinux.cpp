// The settings backends of systems without a registry: a per-user file and XDG autostart.
#include <locale.h>
#include <wctype.h>

#include <cstdio>

#include "settings/Autostart.h"
#include "settings/FileRegistry.h"
#include "settings/UserRegistry.h"
#include "settings/Utf16.h"
#include "settings/XdgAutostart.h"
#include "settings/XdgPaths.h"

namespace settings {

std::unique_ptr<Registry> makeUserRegistry() { return std::make_unique<FileRegistry>(registryFilePath()); }

std::filesystem::path userRegistryLocation() { return registryFilePath(); }

// Key names compare in upper case (the registry's rule, kept by the file backend), but folders here
// are case-sensitive: /opt/Radio and /opt/radio are two installations. A folder level is therefore
// named so that the comparison keeps its case: "^" before an upper-case letter, "^{hex}" for a
// second lower-case form of a letter (the long s), "^^" for "^". The mapping stays one-to-one under
// that comparison, and a level without capitals keeps its plain name.
std::string folderKeyName(const std::string& level) {
  const auto points = decodeUtf8(level);
  if (!points) return level;  // names that are not UTF-8 compare byte for byte anyway
  static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  auto upper = [](char32_t c) -> char32_t {
    if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 32 : c;
    return unicode ? static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), unicode)) : c;
  };
  auto lower = [](char32_t c) -> char32_t {
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    return unicode ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), unicode)) : c;
  };
  std::u32string named;
  for (char32_t c : *points) {
    if (c == U'^') {
      named += U"^^";
    } else if (lower(upper(c)) == c) {
      named += c;
    } else if (upper(c) == c) {
      named += U'^';
      named += c;
    } else {
      char hex[16];
      std::snprintf(hex, sizeof hex, "^{%x}", static_cast<unsigned>(c));
      for (const char* h = hex; *h; ++h) named += static_cast<char32_t>(*h);
    }
  }
  return encodeUtf8(named);
}

std::unique_ptr<Autostart> openAutostart() { return std::make_unique<XdgAutostart>(autostartEntryPath()); }

}  // namespace settings
