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
//   number        shortest round-trip decimal     the literal as written
//   true/false    "true" / "false"                "true" / "false"
//   null          "null"                          empty
//   object/array  empty                           failure
// Numbers of any size keep their literal; a surrogate escape without its partner reads as U+FFFD.
// Pure and safe on any input (iterative parser, validated UTF-8). Throws DirectoryError.
StationDirectory parseStationDirectory(std::string_view body);

}  // namespace directory
