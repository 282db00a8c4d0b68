#include "listeners/ListenerCount.h"

#include <string_view>
#include <variant>

#include "listeners/CaseFolding.h"
#include "listeners/HtmlCollection.h"
#include "net/HttpClient.h"

namespace listeners {
namespace {

// Where a layout keeps its parts, by class name, and the label of the listener row.
struct Layout {
  std::string_view block;
  std::string_view content;     // the child whose descendants are searched for the H3
  std::string_view statistics;  // the child that holds the rows; empty: child number 1 of the content
  std::string_view label;
};

constexpr Layout kClassic{"roundcont", "newscontent", "", "Current Listeners"};
constexpr Layout kStock24{"roundbox", "mounthead", "mountcont", "Listeners (current)"};

// kNoMatch: no block with the key's heading at all; kNoCount: such blocks, none with a count.
enum class Outcome { kFound, kNoMatch, kNoCount, kPositionMissing };

HtmlElement firstChildWithClass(const HtmlElement& parent, std::string_view className) {
  for (const HtmlElement& child : parent.children()) {
    if (child.className() == className) return child;
  }
  return HtmlElement();
}

bool hasHeadingWithKey(const HtmlElement& part, const std::string& key) {
  for (const HtmlElement& e : part.all()) {
    if (e.tagName() == "H3" && containsIgnoringCase(e.text(), key)) return true;
  }
  return false;
}

Outcome search(const HtmlDocument& page, const std::string& key, const Layout& layout, std::string& count) {
  bool matched = false;
  for (const HtmlElement& block : page.body().children().tags("div")) {
    if (block.className() != layout.block) continue;
    const HtmlElement content = firstChildWithClass(block, layout.content);
    if (!content) continue;
    if (!hasHeadingWithKey(content, key)) continue;
    matched = true;

    const HtmlElement statistics = layout.statistics.empty() ? content.children().item(1)
                                                             : firstChildWithClass(block, layout.statistics);
    if (!statistics) {
      // A part missing at a fixed position ends the search; one looked up by class just makes this a
      // block without a count.
      if (layout.statistics.empty()) return Outcome::kPositionMissing;
      continue;
    }
    const HtmlCollection rows = statistics.all().tags("tr");
    for (const HtmlElement& row : rows) {
      const HtmlCollection cells = row.children();
      const HtmlElement label = cells.item(0);
      if (!label) return Outcome::kPositionMissing;
      if (!containsIgnoringCase(label.text(), layout.label)) continue;
      const HtmlElement value = cells.item(1);
      if (!value) return Outcome::kPositionMissing;
      count = value.text();
      return Outcome::kFound;
    }
  }
  return matched ? Outcome::kNoCount : Outcome::kNoMatch;
}

}  // namespace

std::optional<std::string> findListenerCount(const HtmlDocument& page, const std::string& key) {
  std::string count;
  const Outcome classic = search(page, key, kClassic, count);
  if (classic == Outcome::kFound) return count;
  // A page that has the network's classic block answers for it, with or without a count.
  if (classic == Outcome::kNoMatch && search(page, key, kStock24, count) == Outcome::kFound) return count;
  return std::nullopt;
}

ListenerCountResult fetchListenerCount(net::HttpClient& client, const std::string& statusPageUrl,
                                       const std::string& key) {
  ListenerCountResult result;
  auto text = client.getText(statusPageUrl);
  if (!text.ok()) {
    result.failure = ListenerCountFailure::kFetch;
    result.detail = text.error().message;
    return result;
  }
  auto parsed = HtmlDocument::parse(text.value());
  if (const auto* error = std::get_if<HtmlError>(&parsed)) {
    result.failure = ListenerCountFailure::kPage;
    result.detail = error->message;
    return result;
  }
  result.count = findListenerCount(std::get<HtmlDocument>(parsed), key);
  if (!result.count) {
    result.failure = ListenerCountFailure::kNotFound;
    result.detail = "The status page has no listener count for \"" + key + "\".";
  }
  return result;
}

}  // namespace listeners
