/*
 * Builds the quoted path, copying its UTF-8 char8_t units into a plain std::string.
 */
#include "settings/Autostart.h"

namespace settings {

std::string Autostart::quoted(const std::filesystem::path& executable) {
  const std::u8string text = executable.u8string();
  return "\"" + std::string(text.begin(), text.end()) + "\"";
}

}  // namespace settings
