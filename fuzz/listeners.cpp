// Feeds arbitrary pages to the status page search: the first line of the input is the network key,
// the rest the page. Checking the caps, building the document and searching it must end with a count
// or none, never crash or hang. The caps are small so that inputs land on both sides of them; within
// them the parse runs here, in the fuzzer's process, where the input's size bounds its cost.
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

  listeners::PageCaps caps;
  caps.maxTags = 1024;
  caps.maxAttributes = 8;
  if (listeners::checkPageCaps(page, caps)) return 0;

  auto parsed = listeners::HtmlDocument::parse(page);
  if (const auto* doc = std::get_if<listeners::HtmlDocument>(&parsed)) {
    const auto count = listeners::findListenerCount(*doc, key);
    // A count is the text of a cell of the page, so never longer than the page's own text allows.
    if (count && count->size() > page.size() * 3) __builtin_trap();
    for (const auto& element : doc->documentElement().all()) {
      element.tagName();
      element.className();
    }
  }
  return 0;
}
