#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace listeners {

// Caps on a status page, checked before any parse. A streaming server's status page takes about
// 1.4 KB and 90 tags (start and end tags) a mount, with at most 5 attributes on a tag: the byte cap
// leaves room for some 1500 mounts, the tag cap refuses only pages whose tags are far smaller than a
// status page's (under 8 bytes a tag on average), and the attribute cap is six times what a tag
// needs. What a page within them still costs the parser (its time grows with the square of the
// nesting depth) is bounded by the copy of the process that parses it.
struct PageCaps {
  std::size_t maxBytes = std::size_t{2} << 20;
  std::size_t maxTags = std::size_t{1} << 18;
  std::size_t maxAttributes = 32;  // on one tag
};

// One pass over the markup, in time linear in its size: nothing when the page is within `caps`,
// otherwise a sentence saying which cap it breaks. Tags are read as the HTML tokenizer reads them
// outside raw text: comments, declarations and quoted attribute values hide what they hold, and a
// "<" not followed by a tag name is text. Inside SCRIPT, STYLE and the like the parser reads no tags,
// so the count may be higher there than the parser's, and where such text opens a comment, lower;
// the parse's bounds hold either way.
std::optional<std::string> checkPageCaps(std::string_view page, const PageCaps& caps = {});

}  // namespace listeners
