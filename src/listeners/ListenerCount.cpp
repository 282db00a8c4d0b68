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

ListenerCountResult readListenerCount(std::string_view page, const std::string& key,
                                      const PageReading& reading) {
  ListenerCountResult result;
  const auto failPage = [&](std::string detail) {
    result.failure = ListenerCountFailure::kPage;
    result.detail = std::move(detail);
    return result;
  };
  // Even the shape check works through the whole page, so it too runs in the bounded copy; only a
  // page too large to look at is refused here.
  if (page.size() > reading.limits.maxBytes) {
    return failPage("Refused the page: the page is larger than " + std::to_string(reading.limits.maxBytes) +
                    " bytes.");
  }

  // The copy answers "F" and the count, "N" for no count, or "E" and why there is no document.
  const auto work = [&]() -> std::string {
    auto parsed = HtmlDocument::parse(page, reading.limits);
    if (const auto* error = std::get_if<HtmlError>(&parsed)) return "E" + error->message;
    const auto count = findListenerCount(std::get<HtmlDocument>(parsed), key);
    return count ? "F" + *count : "N";
  };
  const platform::BoundedResult run = platform::runBounded(work, reading.bounds, reading.whileWaiting);
  if (run.outcome == platform::BoundedResult::Outcome::kStopped)
    return failPage("Gave up reading the page: it takes the HTML parser too long.");
  if (run.outcome != platform::BoundedResult::Outcome::kDone || run.output.empty())
    return failPage("The HTML parser failed on the page.");
  if (run.output[0] == 'E') return failPage(run.output.substr(1));
  if (run.output[0] == 'F') result.count = run.output.substr(1);
  if (!result.count) {
    result.failure = ListenerCountFailure::kNotFound;
    result.detail = "The status page has no listener count for \"" + key + "\".";
  }
  return result;
}

ListenerCountResult fetchListenerCount(net::HttpClient& client, const std::string& statusPageUrl,
                                       const std::string& key, const PageReading& reading) {
  auto text = client.getText(statusPageUrl);
  if (!text.ok()) {
    ListenerCountResult result;
    result.failure = ListenerCountFailure::kFetch;
    result.detail = text.error().message;
    return result;
  }
  return readListenerCount(text.value(), key, reading);
}

}  // namespace listeners
