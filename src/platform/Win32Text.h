#pragma once

// Windows only: the text the platform layer's Windows files share.
#include <string>
#include <string_view>

namespace platform::win32 {

// UTF-8 to UTF-16 and back; bytes that are not UTF-8 become U+FFFD.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view wide);

// The system's words for error `code` (a GetLastError value) in English, without the line break it
// ends with; "error N" where the system has no English text for it.
std::string errorText(unsigned long code);
// errorText(GetLastError()).
std::string lastErrorText();

}  // namespace platform::win32
