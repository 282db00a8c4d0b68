// Prints how long building a document and searching it takes for real status pages and for the worst
// pages the page limits let through. Not a test: figures on a shared machine vary.

#include <chrono>
#include <cstdio>
#include <string>
#include <variant>

#include "TestSupport.h"
#include "listeners/ListenerCount.h"

namespace {

std::string repeat(const std::string& s, std::size_t bytes) {
  std::string out;
  while (out.size() + s.size() <= bytes) out += s;
  return out;
}

void measure(const char* name, const std::string& page, const std::string& key) {
  const auto start = std::chrono::steady_clock::now();
  auto parsed = listeners::HtmlDocument::parse(page);
  const auto parsedAt = std::chrono::steady_clock::now();
  std::string outcome = "refused";
  if (auto* doc = std::get_if<listeners::HtmlDocument>(&parsed)) {
    outcome = listeners::findListenerCount(*doc, key).value_or("no count");
  }
  const auto end = std::chrono::steady_clock::now();
  const auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
  std::printf("%-34s %9zu bytes  parse %8.2f ms  search %8.2f ms  -> %s\n", name, page.size(),
              ms(parsedAt - start), ms(end - parsedAt), outcome.c_str());
}

// The whole read as the window makes it: check, parse and search in a bounded copy of the process.
void measureBounded(const char* name, const std::string& page, const std::string& key) {
  constexpr int kRounds = 20;
  double total = 0;
  std::string outcome;
  for (int i = 0; i < kRounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const auto result = listeners::readListenerCount(page, key);
    total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    outcome = result.count.value_or(result.detail);
  }
  std::printf("%-34s %9zu bytes  bounded read %8.2f ms (mean of %d)  -> %s\n", name, page.size(),
              total / kRounds, kRounds, outcome.c_str());
}

}  // namespace

int main() {
  const auto fixtures = testsupport::sourceDir() / "tests/listeners/fixtures";
  const std::string classic = testsupport::readFile(fixtures / "classic.html");
  const std::string stock = testsupport::readFile(fixtures / "stock-2.4.html");
  const std::size_t limit = listeners::PageLimits{}.maxBytes;
  std::string deep;
  for (int i = 0; i < 250; ++i) deep += "<div>";

  measure("classic page (3 mounts)", classic, "tavenskoe-hi");
  measure("stock page (3 mounts)", stock, "tavenskoe-hi");
  measureBounded("classic page (3 mounts)", classic, "tavenskoe-hi");
  measureBounded("stock page (3 mounts)", stock, "tavenskoe-hi");
  const std::size_t head = classic.find("<div class=\"roundcont\">", classic.find("</h2>"));
  const std::size_t tail = classic.rfind("<div class=\"poster\">");
  const std::string mountBlock = classic.substr(head, tail - head);
  measure("classic page, 1500 mounts", classic.substr(0, head) + repeat(mountBlock, 500 * mountBlock.size()),
          "none");
  measure("flat divs at the size limit", repeat("<div></div>", limit), "x");
  measure("250 deep then flat at the limit", deep + repeat("<div></div>", limit - deep.size()), "x");
  const std::string block = "<div class=roundcont><div class=newscontent>";
  measure("120 nested h3 in a block at limit",
          block + repeat("<h3><div>", 120 * 9) + repeat("<b>x</b>", limit - 120 * 9 - block.size()), "none");
  measure("256 attributes per tag at limit",
          repeat(
              [] {
                std::string t = "<i";
                for (int i = 0; i < 256; ++i) t += " a" + std::to_string(i);
                return t + "></i>";
              }(),
              limit),
          "x");
  measure("nested tables 250 deep + rows",
          repeat("<table><tr><td>", 250 * 15) + repeat("<tr><td>Current Listeners:<td>1", limit - 4000), "x");
  return 0;
}
