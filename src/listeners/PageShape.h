#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace listeners {

// Bounds on a page before it reaches the HTML parser. The parser's work grows with the square of
// the element nesting depth and of the attribute count of one tag (a 100 KB page of nested DIVs takes
// it ~20 s), so a page beyond these bounds is refused instead of holding the UI thread.
struct PageLimits {
  std::size_t maxBytes = std::size_t{2} << 20;
  std::size_t maxDepth = 256;
  std::size_t maxAttributes = 256;
};

// A quick scan of the markup: nothing when the page is within `limits`, otherwise a sentence saying
// which bound it breaks. It reads the markup by the tokenizer's rules and counts the open elements
// by the tree builder's: an end tag or implied end (P, LI, TD, ...) takes off what the parser takes
// off, also in SVG and MathML, and a formatting element (B, I, A, ...) that the parser may re-open
// stays counted. It keeps no list of formatting elements, so in corners the parser may nest a few
// levels deeper than counted; it never lets a repeated piece of markup nest without bound.
std::optional<std::string> checkPageShape(std::string_view page, const PageLimits& limits = {});

}  // namespace listeners
