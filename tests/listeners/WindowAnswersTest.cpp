// The window's event loop keeps turning while the listener count reads a hostile status page: the
// page is fetched on a thread of its own, checked against the caps and parsed in a bounded copy of
// the process, and the UI thread only waits. The pages fill the caps, so that each reaches the parse,
// which ends by itself or at the copy's bounds; a page beyond a cap ends at once.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <string>

#include "TestHttpServer.h"
#include "TestSupport.h"
#include "listeners/ListenerCount.h"
#include "net/HttpClient.h"

namespace {

const listeners::PageCaps kCaps;

// The tags of markup without comments or quoted values.
std::size_t tagsIn(const std::string& markup) {
  std::size_t tags = 0;
  for (std::size_t i = 0; i + 1 < markup.size(); ++i) {
    if (markup[i] != '<') continue;
    const char next = markup[i + 1] == '/' && i + 2 < markup.size() ? markup[i + 2] : markup[i + 1];
    if (std::isalpha(static_cast<unsigned char>(next))) ++tags;
  }
  return tags;
}

// `page` with `unit` repeated up to the first cap it would break.
std::string fill(std::string page, const std::string& unit) {
  const std::size_t unitTags = tagsIn(unit);
  for (std::size_t tags = tagsIn(page);
       page.size() + unit.size() <= kCaps.maxBytes && tags + unitTags <= kCaps.maxTags; tags += unitTags)
    page += unit;
  return page;
}

// `unit` repeated up to the byte cap alone.
std::string fillBytes(const std::string& unit) {
  std::string page;
  while (page.size() + unit.size() <= kCaps.maxBytes) page += unit;
  return page;
}

std::string repeat(const std::string& unit, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += unit;
  return out;
}

struct HostilePage {
  const char* name;
  std::string page;
  bool withinCaps = true;
  std::string path = "/radio/?radio=page";  // where the server sends it from
};

void PrintTo(const HostilePage& page, std::ostream* out) { *out << page.name; }

std::string manyAttributes(std::size_t n) {
  std::string tag = "<i";
  for (std::size_t i = 0; i < n; ++i) tag += " a" + std::to_string(i);
  return tag + "></i>";
}

std::string reopenedFormatting() {
  std::string page = "<div>";
  for (int i = 0; i < 250; ++i) page += "<b id=" + std::to_string(i) + ">";
  return fill(page + "</div>", "<div>x</div>");
}

class WindowAnswersTest : public testing::TestWithParam<HostilePage> {};

TEST_P(WindowAnswersTest, EventLoopTurnsWhileThePageIsRead) {
  testsupport::TempDir root;
  testsupport::writeFile(root.path() / "page.json", GetParam().page);
  testsupport::writeFile(root.path() / "page.ctype", "text/html; charset=utf-8");
  nettest::TestHttpServer server(root.path());
  net::HttpClient client;
  // A page that trickles is ended by this, long before any other limit.
  client.setTotalTimeout(std::chrono::seconds(6));

  // One event posted before the read, and a timer: both must be served during the read.
  bool postedRan = false;
  QTimer::singleShot(0, [&] { postedRan = true; });
  int ticks = 0;
  QTimer timer;
  timer.setInterval(10);
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start();

  // From the call on: the time until the first turn counts as a wait too.
  QElapsedTimer clock;
  clock.start();
  qint64 lastTurn = 0;
  qint64 longestGap = 0;
  listeners::PageReading reading;
  reading.whileWaiting = [&] {
    longestGap = std::max(longestGap, clock.elapsed() - lastTurn);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    lastTurn = clock.elapsed();
  };
  const auto result = listeners::fetchListenerCount(client, server.url(GetParam().path), "x", reading);
  const qint64 total = clock.elapsed();
  longestGap = std::max(longestGap, total - lastTurn);
  timer.stop();

  EXPECT_FALSE(result.count);
  EXPECT_NE(result.failure, listeners::ListenerCountFailure::kNone) << result.detail;
  EXPECT_EQ(result.detail.rfind("Refused the page", 0) != 0, GetParam().withinCaps) << result.detail;
  EXPECT_TRUE(postedRan) << "an event waiting when the read began was served during it";
  // Turns come every few milliseconds (tens on a busy machine). Without them the loop stands still
  // for the whole parse (1.3 s and more for the pages the parser works through) or the whole fetch
  // (6 s for the trickling page).
  EXPECT_LT(longestGap, 500) << "the event loop stood still for " << longestGap << " ms of a read of "
                             << total << " ms";
  if (result.detail.find("too long") != std::string::npos) {
    // Given up only after its bounds (seconds of work): the timer fired again and again meanwhile.
    EXPECT_GE(ticks, 2);
  }
  std::printf("[ figures  ] %-28s read in %5lld ms, longest wait between event turns %4lld ms: %s\n",
              GetParam().name, static_cast<long long>(total), static_cast<long long>(longestGap),
              result.detail.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Pages, WindowAnswersTest,
    testing::Values(HostilePage{"RubyBases", fill("", "<rb>")},
                    HostilePage{"CommentEndedByBang", fill("<!-- --!>", "<div>")},
                    HostilePage{"TitleInSvg", fill("<svg><title>", "<g>")},
                    HostilePage{"ListItemsInDefinitions", fill("", "<li><dd>")},
                    HostilePage{"ReopenedFormattingFlood", reopenedFormatting()},
                    HostilePage{"EndTagsUnderDeepElements", fill(repeat("<x>", 250), "</y>")},
                    HostilePage{"AttributesAtTheCapOnEveryTag",
                                fill("", manyAttributes(kCaps.maxAttributes))},
                    HostilePage{"NestedTablesWithRows",
                                fill(repeat("<table><tr><td>", 80), "<tr><td>Current Listeners:<td>1")},
                    HostilePage{"ManyAttributesPerTag", fillBytes(manyAttributes(256)), false},
                    HostilePage{"RubyBasesPastTheTagCap", fillBytes("<rb>"), false},
                    // One byte a second never lets the client's idle limit end it.
                    HostilePage{"TricklingPage", "", true, "/trickle?every=1000"}),
    [](const auto& info) { return std::string(info.param.name); });

// The window closes while a trickling page is still being fetched: the read ends at once instead of
// at the client's total limit of 30 s.
TEST(GivingUpTest, ACloseEndsTheFetchAtOnce) {
  testsupport::TempDir root;
  nettest::TestHttpServer server(root.path());
  net::HttpClient client;
  QElapsedTimer clock;
  clock.start();
  listeners::PageReading reading;
  reading.whileWaiting = [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 10); };
  reading.givenUp = [&] { return clock.elapsed() > 1000; };
  const auto result = listeners::fetchListenerCount(client, server.url("/trickle?every=1000"), "x", reading);
  const qint64 total = clock.elapsed();

  EXPECT_FALSE(result.count);
  EXPECT_EQ(result.failure, listeners::ListenerCountFailure::kFetch);
  EXPECT_LT(total, 3000) << result.detail;
}

}  // namespace
