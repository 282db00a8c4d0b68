#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>

#include "TestSupport.h"
#include "listeners/ListenerCount.h"

namespace {

using listeners::findListenerCount;
using listeners::HtmlDocument;

std::optional<std::string> countIn(const std::string& page, const std::string& key) {
  auto parsed = HtmlDocument::parse(page);
  if (!std::holds_alternative<HtmlDocument>(parsed)) {
    ADD_FAILURE() << std::get<listeners::HtmlError>(parsed).message;
    return std::nullopt;
  }
  return findListenerCount(std::get<HtmlDocument>(parsed), key);
}

struct PageCase {
  const char* name;
  std::string page;
  std::string key;
  std::optional<std::string> count;
};

// The status pages of the demo network's Icecast server, saved while /tavenskoe had no listener,
// /tavenskoe-aac one and /tavenskoe-hi two.
std::string fixture(const char* file) {
  return testsupport::readFile(testsupport::sourceDir() / "tests/listeners/fixtures" / file);
}

class StatusPageTest : public testing::TestWithParam<PageCase> {};

TEST_P(StatusPageTest, FindsTheNetworksCount) {
  EXPECT_EQ(countIn(GetParam().page, GetParam().key), GetParam().count);
}

INSTANTIATE_TEST_SUITE_P(
    ServerPages, StatusPageTest,
    testing::Values(PageCase{"ClassicFirstMountByContainment", fixture("classic.html"), "tavenskoe", "0"},
                    PageCase{"ClassicOwnMount", fixture("classic.html"), "tavenskoe-aac", "1"},
                    PageCase{"ClassicKeyInCapitals", fixture("classic.html"), "/TAVENSKOE-HI", "2"},
                    PageCase{"ClassicUnknownKey", fixture("classic.html"), "novosibirsk", std::nullopt},
                    PageCase{"ClassicEmptyKey", fixture("classic.html"), "", std::nullopt},
                    PageCase{"StockFirstMountByContainment", fixture("stock-2.4.html"), "tavenskoe", "0"},
                    PageCase{"StockOwnMount", fixture("stock-2.4.html"), "tavenskoe-aac", "1"},
                    PageCase{"StockKeyInCapitals", fixture("stock-2.4.html"), "Tavenskoe-HI", "2"},
                    PageCase{"StockUnknownKey", fixture("stock-2.4.html"), "novosibirsk", std::nullopt},
                    PageCase{"StockEmptyKey", fixture("stock-2.4.html"), "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// One classic block: a heading and a statistics table of (label, value) rows.
std::string block(const std::string& heading, const std::string& rows, const std::string& cls = "roundcont") {
  return "<div class=\"" + cls + "\"><div class=\"roundtop\"></div><div class=\"newscontent\">" +
         "<div class=\"streamheader\"><table><tr><td><h3>" + heading + "</h3></td></tr></table></div>" +
         "<table border=\"0\">" + rows + "</table></div></div>\n";
}

std::string row(const std::string& label, const std::string& value) {
  return "<tr><td>" + label + "</td><td class=\"streamdata\">" + value + "</td></tr>";
}

std::string page(const std::string& body) {
  return "<html><head><title>s</title></head><body>" + body + "</body></html>";
}

const std::string kMenu = "<div class=\"roundcont\"><div class=\"menu\"><h3>abc</h3></div></div>\n";
const std::string kRows =
    row("Stream Title:", "x") + row("Current Listeners:", "17") + row("Peak Listeners:", "40");

INSTANTIATE_TEST_SUITE_P(
    TieBreaks, StatusPageTest,
    testing::Values(
        PageCase{"MenuBlockFirst", page(kMenu + block("Mount Point /abc", kRows)), "abc", "17"},
        PageCase{"KeyMatchesOtherCase", page(block("Stream /ABC", kRows)), "abc", "17"},
        PageCase{"FirstBlockContainingTheKeyWins",
                 page(block("Stream /abc64", row("Current Listeners:", "64")) + block("Stream /abc", kRows)),
                 "abc", "64"},
        PageCase{"ClassWithTwoNamesIsNoBlock", page(block("Stream /abc", kRows, "roundcont wide")), "abc",
                 std::nullopt},
        PageCase{"ClassInOtherCaseIsNoBlock", page(block("Stream /abc", kRows, "RoundCont")), "abc",
                 std::nullopt},
        PageCase{"NestedBlockIsNoBlock", page("<div>" + block("Stream /abc", kRows) + "</div>"), "abc",
                 std::nullopt},
        PageCase{"NestedContentIsNoContent",
                 page("<div class=\"roundcont\"><div><div class=\"newscontent\"><h3>abc</h3><table>" + kRows +
                      "</table></div></div></div>"),
                 "abc", std::nullopt},
        PageCase{"OnlyTheFirstContentElementCounts",
                 page("<div class=\"roundcont\"><div class=\"newscontent\"><h3>other</h3><p></p></div>"
                      "<div class=\"newscontent\"><h3>abc</h3><table>" +
                      kRows + "</table></div></div>"),
                 "abc", std::nullopt},
        PageCase{"HeadingMustBeH3",
                 page("<div class=\"roundcont\"><div class=\"newscontent\"><h2>abc</h2><table>" + kRows +
                      "</table></div></div>"),
                 "abc", std::nullopt},
        PageCase{"HeadingMayStandAmongTheRows",
                 page("<div class=\"roundcont\"><div class=\"newscontent\"><p></p><table>" +
                      row("<h3>Stream /abc</h3>", "") + kRows + "</table></div></div>"),
                 "abc", "17"},
        PageCase{"BlockWithoutTheRowThenOneWithIt",
                 page(block("Stream /abc", row("Peak Listeners:", "40")) + block("Stream /abc", kRows)),
                 "abc", "17"},
        PageCase{"BlockWithoutRowsThenOneWithThem",
                 page("<div class=\"roundcont\"><div "
                      "class=\"newscontent\"><h3>abc</h3><div>none</div></div></div>" +
                      block("Stream /abc", kRows)),
                 "abc", "17"},
        PageCase{"LabelInCapitals", page(block("abc", row("CURRENT LISTENERS", "5"))), "abc", "5"},
        PageCase{"LabelWithoutCurrentDoesNotMatch", page(block("abc", row("Listeners", "5"))), "abc",
                 std::nullopt},
        PageCase{"ValueShownUnchanged", page(block("abc", row("Current Listeners:", "n/a"))), "abc", "n/a"},
        PageCase{"ValueWithMarkupGivesItsText", page(block("abc", row("Current Listeners:", "<b>1</b> 2"))),
                 "abc", "1 2"},
        PageCase{"OnlyTheFirstListenerRow",
                 page(block("abc", row("Current Listeners:", "1") + row("Current Listeners:", "2"))), "abc",
                 "1"},
        PageCase{"CyrillicKeyInOtherCase", page(block("Поток /ТАВЕНСКОЕ", kRows)), "тавенское", "17"},
        PageCase{"EmptyKeyNeverMatches", page(block("abc", kRows)), "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Parts reached by position end the whole search when missing, in a block whose heading matched.
INSTANTIATE_TEST_SUITE_P(
    MissingPositionsEndTheSearch, StatusPageTest,
    testing::Values(
        PageCase{"ContentWithOneChild",
                 page("<div class=\"roundcont\"><div class=\"newscontent\"><h3>abc</h3></div></div>" +
                      block("abc", kRows)),
                 "abc", std::nullopt},
        PageCase{"RowWithoutCellsBeforeTheListenerRow",
                 page(block("abc", "<tr></tr>" + kRows) + block("abc", kRows)), "abc", std::nullopt},
        PageCase{"ListenerRowWithoutValue",
                 page(block("abc", "<tr><td>Current Listeners:</td></tr>") + block("abc", kRows)), "abc",
                 std::nullopt},
        PageCase{"RowWithoutCellsAfterTheListenerRowIsNeverVisited", page(block("abc", kRows + "<tr></tr>")),
                 "abc", "17"},
        PageCase{"OtherKeysBlocksAreNeverReached",
                 page("<div class=\"roundcont\"><div class=\"newscontent\"><h3>xyz</h3></div></div>" +
                      block("abc", kRows)),
                 "abc", "17"}),
    [](const auto& info) { return std::string(info.param.name); });

std::string mount(const std::string& heading, const std::string& label, const std::string& value) {
  return "<div class=\"roundbox\"><div class=\"mounthead\"><h3 class=\"mount\">" + heading +
         "</h3></div><div class=\"mountcont\"><table class=\"yellowkeys\"><tbody>" + row("Bitrate:", "128") +
         row(label, value) + "</tbody></table></div></div>";
}

// The newer layout is searched only when no classic block has the key's heading.
INSTANTIATE_TEST_SUITE_P(
    NewerLayout, StatusPageTest,
    testing::Values(
        PageCase{"Found", page(mount("Mount Point /abc", "Listeners (current):", "3")), "abc", "3"},
        PageCase{"KeyInOtherCase", page(mount("Mount Point /ABC", "Listeners (current):", "3")), "abc", "3"},
        PageCase{"FirstMatchingMount",
                 page(mount("Mount Point /xyz", "Listeners (current):", "9") +
                      mount("Mount Point /abc64", "Listeners (current):", "64") +
                      mount("Mount Point /abc", "Listeners (current):", "3")),
                 "abc", "64"},
        PageCase{"PeakIsNotCurrent", page(mount("Mount Point /abc", "Listeners (peak):", "3")), "abc",
                 std::nullopt},
        PageCase{"ClassicCountWins",
                 page(mount("Mount Point /abc", "Listeners (current):", "3") + block("abc", kRows)), "abc",
                 "17"},
        PageCase{"NotAfterClassicSearchEndedAtAMissingPosition",
                 page("<div class=\"roundcont\"><div class=\"newscontent\"><h3>abc</h3></div></div>" +
                      mount("Mount Point /abc", "Listeners (current):", "3")),
                 "abc", std::nullopt},
        PageCase{"NotAfterAClassicBlockWithoutTheListenerRow",
                 page(block("abc", row("Peak Listeners:", "40")) +
                      mount("Mount Point /abc", "Listeners (current):", "3")),
                 "abc", std::nullopt},
        PageCase{"AfterClassicBlocksOfOtherKeysOnly",
                 page(block("xyz", kRows) + mount("Mount Point /abc", "Listeners (current):", "3")), "abc", "3"},
        PageCase{"MountWithoutStatisticsThenOneWithThem",
                 page("<div class=\"roundbox\"><div class=\"mounthead\"><h3>abc</h3></div></div>" +
                      mount("Mount Point /abc", "Listeners (current):", "3")),
                 "abc", "3"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
