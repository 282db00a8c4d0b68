#pragma once

#include <string>
#include <string_view>

namespace platform {

// 8-bit text of the system code page as UTF-8. On Windows that is the system's ANSI code page (1251 on
// the broadcaster's machines). On Linux the system encoding is UTF-8, so valid UTF-8
// passes unchanged; anything that is not valid UTF-8 is read as Windows-1251, the code page that
// text of this broadcaster's machines is written in. Every byte gives a character: nothing is lost.
std::string system8BitToUtf8(std::string_view bytes);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view bytes);

// `bytes` with every byte that does not belong to a strict UTF-8 sequence replaced by U+FFFD.
std::string replaceInvalidUtf8(std::string_view bytes);

}  // namespace platform
