#pragma once

// Windows only: the text the platform layer's Windows files share.
#include <string>
#include <string_view>

namespace platform::win32 {

// UTF-8 to UTF-16 and back; bytes that are not UTF-8 become U+FFFD.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view wide);
// `bytes` in Windows code page `codePage` (CP_ACP: the system's ANSI code page) as UTF-8; a sequence
// the code page does not allow becomes U+FFFD. Empty when the code page cannot read them at all.
std::string codePageToUtf8(std::string_view bytes, unsigned codePage);

// The system's words for error `code` (a GetLastError value) in English, without the line break it
// ends with; "error N" where the system has no English text for it.
std::string errorText(unsigned long code);
// errorText(GetLastError()).
std::string lastErrorText();

}  // namespace platform::win32
