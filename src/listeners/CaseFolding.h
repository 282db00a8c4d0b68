#pragma once

#include <string>
#include <string_view>

namespace listeners {

// Upper-cases UTF-8 text with Unicode's simple (one code point to one code point) mappings for the
// Latin, Latin-1, Latin Extended-A and Additional, Greek, Cyrillic and Armenian letters and the
// full-width Latin ones; other code points and bytes that are not valid UTF-8 are copied unchanged.
std::string toUpperUtf8(std::string_view text);

// True when `text` contains `part` regardless of letter case (both upper-cased as above). Empty text
// on either side never matches, so an empty key matches nothing.
bool containsIgnoringCase(std::string_view text, std::string_view part);

}  // namespace listeners
