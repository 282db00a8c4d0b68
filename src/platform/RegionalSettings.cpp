/*
 * Looks up the decimal separator as UTF-8 text, with "." as the fallback; outside Windows the
 * answer follows the C locale in force at the call.
 */
#include "platform/RegionalSettings.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <clocale>
#endif

namespace platform {

std::string regionalDecimalSeparator() {
#ifdef _WIN32
  wchar_t separator[8] = {};
  const int n = ::GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SDECIMAL, separator, 8);
  // n counts the terminating null: "," gives 2, an empty separator 1 and a failure 0.
  if (n <= 1) return ".";
  char utf8[32] = {};
  // Converts n - 1 characters, so no null is written and the string needs the byte count.
  const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, separator, n - 1, utf8, sizeof utf8, nullptr, nullptr);
  return bytes > 0 ? std::string(utf8, static_cast<std::size_t>(bytes)) : std::string(".");
#else
  const lconv* conventions = std::localeconv();
  if (conventions == nullptr || conventions->decimal_point == nullptr ||
      *conventions->decimal_point == '\0') {
    return ".";
  }
  // Copied into the returned string, since later locale calls may overwrite the library's own
  // buffer.
  return conventions->decimal_point;
#endif
}

}  // namespace platform
