#pragma once

#include <cstddef>
#include <string_view>

#include "directory/StationDirectory.h"

namespace directory {

// Larger answers are refused before parsing; a real directory is a few kilobytes.
inline constexpr std::size_t kMaxDirectorySize = std::size_t{16} << 20;

// Reads the directory document: exactly one JSON value, an object with "name" and an array
// "stations" of objects with "url", "city", "freq", "ad_logo" and "ad_phone". Names are matched
// exactly and the first occurrence of a name counts. Other value types are converted:
//   value         "name"                          station member
//   string        its text                        its text
//   number        regional general decimal (*)    the literal as written
//   true/false    "true" / "false"                "true" / "false"
//   null          "null"                          empty
//   object/array  empty                           failure
// (*) 15 significant digits, the decimal separator of the user's
// regional settings (platform::regionalDecimalSeparator), an exponent after
// "E" below 1e-5 and from 1e15 on: 0.5 gives "0,5" under ru_RU.UTF-8.
// Safe on any input (iterative parser, validated UTF-8); reads nothing but the regional settings.
// Numbers of any size keep their literal; a surrogate escape without its partner reads as U+FFFD.
// Throws DirectoryError.
StationDirectory parseStationDirectory(std::string_view body);

}  // namespace directory
