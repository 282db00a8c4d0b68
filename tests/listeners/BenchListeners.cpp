// Prints how long the caps check, building a document and searching it take for real status pages
// and for the worst pages the caps let through. Not a test: figures on a shared machine vary.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <variant>

#include "TestSupport.h"
#include "listeners/ListenerCount.h"

namespace {

const listeners::PageCaps kCaps;

double msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

std::string repeat(const std::string& s, std::size_t bytes) {
  std::string out;
  while (out.size() + s.size() <= bytes) out += s;
  return out;
}

// `page` with `unit` (of `unitTags` tags) repeated up to the first cap it would break.
std::string fill(std::string page, std::size_t pageTags, const std::string& unit, std::size_t unitTags) {
  while (page.size() + unit.size() <= kCaps.maxBytes && pageTags + unitTags <= kCaps.maxTags) {
    page += unit;
    pageTags += unitTags;
  }
  return page;
}

// The check that runs on the calling thread before any parse.
void measureCheck(const char* name, const std::string& page) {
  constexpr int kRounds = 20;
  double best = 1e9;
  bool accepted = false;
  for (int i = 0; i < kRounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    accepted = !listeners::checkPageCaps(page);
    best = std::min(best, msSince(start));
  }
  std::printf("%-36s %9zu bytes  caps check %8.3f ms (best of %d)  -> %s\n", name, page.size(), best, kRounds,
              accepted ? "within the caps" : "refused");
}

// The parse and the search in this process, unbounded: only for pages that end in moments.
void measure(const char* name, const std::string& page, const std::string& key) {
  if (listeners::checkPageCaps(page)) std::printf("(beyond the caps) ");
  const auto start = std::chrono::steady_clock::now();
  auto parsed = listeners::HtmlDocument::parse(page);
  const double parseMs = msSince(start);
  const auto searchStart = std::chrono::steady_clock::now();
  std::string outcome = "no document";
  if (auto* doc = std::get_if<listeners::HtmlDocument>(&parsed)) {
    outcome = listeners::findListenerCount(*doc, key).value_or("no count");
  }
  std::printf("%-36s %9zu bytes  parse %8.2f ms  search %8.2f ms  -> %s\n", name, page.size(), parseMs,
              msSince(searchStart), outcome.c_str());
}

// The whole read as the window makes it: the check, then parse and search in a bounded copy of the
// process.
void measureBounded(const char* name, const std::string& page, const std::string& key, int rounds) {
  double total = 0;
  std::string outcome;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const auto result = listeners::readListenerCount(page, key);
    total += msSince(start);
    outcome = result.count.value_or(result.detail);
  }
  std::printf("%-36s %9zu bytes  bounded read %8.2f ms (mean of %d)  -> %s\n", name, page.size(),
              total / rounds, rounds, outcome.c_str());
}

}  // namespace

int main() {
  const auto fixtures = testsupport::sourceDir() / "tests/listeners/fixtures";
  const std::string classic = testsupport::readFile(fixtures / "classic.html");
  const std::string stock = testsupport::readFile(fixtures / "stock-2.4.html");
  const std::size_t head = classic.find("<div class=\"roundcont\">", classic.find("</h2>"));
  const std::size_t tail = classic.rfind("<div class=\"poster\">");
  const std::string mountBlock = classic.substr(head, tail - head);
  const std::size_t mebibyte = std::size_t{1} << 20;
  std::string deep;
  for (int i = 0; i < 250; ++i) deep += "<div>";

  measureCheck("classic page (3 mounts)", classic);
  measureCheck("stock page (3 mounts)", stock);
  measureCheck("classic mounts to 1 MiB", classic.substr(0, head) + repeat(mountBlock, mebibyte - head));
  measureCheck("flat divs to 1 MiB", repeat("<div></div>", mebibyte));
  measureCheck("tags in a comment, 1 MiB", "<!--" + repeat("<b>", mebibyte - 7) + "-->");
  measureCheck("classic mounts to the byte cap",
               classic.substr(0, head) + repeat(mountBlock, kCaps.maxBytes - head));
  measureCheck("tiny tags past the tag cap", repeat("<b>", kCaps.maxBytes));

  measure("classic page (3 mounts)", classic, "tavenskoe-hi");
  measure("stock page (3 mounts)", stock, "tavenskoe-hi");
  measureBounded("classic page (3 mounts)", classic, "tavenskoe-hi", 20);
  measureBounded("stock page (3 mounts)", stock, "tavenskoe-hi", 20);
  measure("classic page, 1500 mounts", classic.substr(0, head) + repeat(mountBlock, 500 * mountBlock.size()),
          "none");
  measure("flat divs to the caps", fill("", 0, "<div></div>", 2), "x");
  measure("250 deep then flat to the caps", fill(deep, 250, "<div></div>", 2), "x");
  const std::string block = "<div class=roundcont><div class=newscontent>";
  measure("120 nested h3 in a block, to caps", fill(block + repeat("<h3><div>", 120 * 9), 242, "<b>x</b>", 2),
          "none");
  std::string attributes = "<i";
  for (std::size_t i = 0; i < kCaps.maxAttributes; ++i) attributes += " a" + std::to_string(i);
  measure("attributes at the cap on every tag", fill("", 0, attributes + "></i>", 2), "x");
  measureBounded("nested divs to the tag cap", fill("", 0, "<div>", 1), "x", 1);
  measureBounded("nested tables 250 deep + rows",
                 fill(repeat("<table><tr><td>", 250 * 15), 750, "<tr><td>L<td>1", 3), "x", 1);
  return 0;
}
