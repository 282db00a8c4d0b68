#include "listeners/ListenerCount.h"

#include <charconv>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <thread>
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

// The copy's side of readListenerCount. The input is the key's length in decimal, a newline, the key
// and the page; the answer is "F" and the count, "N" for no count, or "E" and why there is no document.
std::string readPageInCopy(std::string_view input) {
  const std::size_t newline = input.find('\n');
  std::size_t keySize = 0;
  if (newline == std::string_view::npos ||
      std::from_chars(input.data(), input.data() + newline, keySize).ptr != input.data() + newline ||
      keySize > input.size() - newline - 1)
    return "EThe page was not handed over whole.";
  const std::string key(input.substr(newline + 1, keySize));
  auto parsed = HtmlDocument::parse(input.substr(newline + 1 + keySize));
  if (const auto* error = std::get_if<HtmlError>(&parsed)) return "E" + error->message;
  const auto count = findListenerCount(std::get<HtmlDocument>(parsed), key);
  return count ? "F" + *count : "N";
}

const platform::BoundedWork kReadPage("listeners.read-page", readPageInCopy);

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
  // About a millisecond for a page at the caps, so it runs on this thread: a page refused costs no
  // copy of the process.
  if (auto refused = checkPageCaps(page, reading.caps))
    return failPage("Refused the page: " + *refused + ".");

  platform::BoundedResult run;
  try {
    run = platform::runBounded(kReadPage, std::to_string(key.size()) + '\n' + key + std::string(page),
                               reading.bounds, reading.whileWaiting, reading.givenUp);
  } catch (const std::bad_alloc&) {
    // No memory left even to start the copy: the parse failed like any other.
  }
  if (reading.givenUp && reading.givenUp()) return failPage("Gave up reading the page.");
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

namespace {

ListenerCountResult fetchFailure(std::string detail) {
  ListenerCountResult result;
  result.failure = ListenerCountFailure::kFetch;
  result.detail = std::move(detail);
  return result;
}

// The request on a thread of its own while the calling thread turns `reading.whileWaiting`, so that
// a server that trickles its page holds no window. The thread is always joined before this returns:
// a count given up cancels the request first, which ends it at once, so that the caller's client is
// never used by a thread the caller no longer waits for.
std::optional<net::HttpResult<std::string>> fetchWhileWaiting(net::HttpClient& client, const std::string& url,
                                                              const PageReading& reading) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::optional<net::HttpResult<std::string>> text;
  } shared;
  std::thread request;
  try {
    request = std::thread([&] {
      std::optional<net::HttpResult<std::string>> text;
      try {
        text = client.getText(url);
      } catch (const std::exception&) {
        // No memory for the answer: no count, as for any failed request.
      }
      const std::lock_guard lock(shared.mutex);
      shared.text = std::move(text);
      shared.done = true;
      shared.ended.notify_all();
    });
  } catch (const std::exception&) {
    return std::nullopt;  // no thread or no memory to be had: this refresh has no count
  }
  bool cancelled = false;
  try {
    reading.whileWaiting();  // the caller's events get a turn however quick the answer is
    for (;;) {
      {
        std::unique_lock lock(shared.mutex);
        if (shared.ended.wait_for(lock, std::chrono::milliseconds(10), [&] { return shared.done; })) break;
      }
      if (!cancelled && reading.givenUp && reading.givenUp()) {
        client.cancel();
        cancelled = true;  // the thread ends within moments; it is still joined below
      }
      if (!cancelled) reading.whileWaiting();
    }
  } catch (...) {
    // The caller's hook threw: the request must not outlive this frame.
    client.cancel();
    request.join();
    throw;
  }
  request.join();
  return std::move(shared.text);
}

}  // namespace

ListenerCountResult fetchListenerCount(net::HttpClient& client, const std::string& statusPageUrl,
                                       const std::string& key, const PageReading& reading) {
  std::optional<net::HttpResult<std::string>> text;
  if (reading.whileWaiting) {
    text = fetchWhileWaiting(client, statusPageUrl, reading);
  } else {
    text = client.getText(statusPageUrl);
  }
  if (!text) return fetchFailure("The status page could not be requested.");
  if (!text->ok()) return fetchFailure(text->error().message);
  if (reading.givenUp && reading.givenUp()) return fetchFailure("Gave up waiting for the status page.");
  return readListenerCount(text->value(), key, reading);
}

}  // namespace listeners
