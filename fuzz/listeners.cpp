// Feeds arbitrary pages to the status page search: the first line of the input is the network key,
// the rest the page. Building the document and searching it must end with a count or none, never
// crash, hang or grow without bound. The limits are small so that markup which slips past the shape
// check shows at once.
//
// The shape check follows the parser's tree builder closely but not in every corner (it keeps no list
// of formatting elements to re-open, for one), so the parser's tree may nest a little deeper than the
// check counted. What the check must hold is a bound: the parser's time grows with the square of the
// depth, and twice the limit costs it milliseconds, while a page that slips through without bound (a
// repeated piece that the check counts shallower each time) would stall it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "listeners/ListenerCount.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  const std::string key(input.substr(0, newline == std::string_view::npos ? 0 : newline));
  const std::string_view page = newline == std::string_view::npos ? input : input.substr(newline + 1);

  listeners::PageLimits limits;
  limits.maxBytes = std::size_t{1} << 20;
  limits.maxDepth = 8;
  limits.maxAttributes = 8;
  // What the page may add beyond the elements it writes: the root, head and body, a table's body.
  constexpr std::size_t kUnwritten = 3;

  auto parsed = listeners::HtmlDocument::parse(page, limits);
  if (const auto* doc = std::get_if<listeners::HtmlDocument>(&parsed)) {
    if (doc->nestingDepth() > 2 * limits.maxDepth + kUnwritten) __builtin_trap();
    const auto count = listeners::findListenerCount(*doc, key);
    // A count is the text of a cell of the page, so never longer than the page's own text allows.
    if (count && count->size() > page.size() * 3) __builtin_trap();
    std::size_t elements = 0;
    for (const auto& element : doc->documentElement().all()) {
      element.tagName();
      element.className();
      ++elements;
    }
    // Re-opened formatting elements may repeat, at most once per open element per tag.
    if (elements > (page.size() + 16) * (2 * limits.maxDepth + kUnwritten)) __builtin_trap();
  }
  return 0;
}
