/*
 * Checks which value the search takes from a status page, and that reading badly nested markup
 * ends in time. The first part parses in the test's own process: countIn turns a page and a key
 * into an answer, which StatusPageTest compares with the expected one for saved server pages and
 * for pages put together by the small builders block, row, page and mount. The second part goes
 * through readListenerCount, with a hook that measures how long the caller is left without a turn.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <variant>

#include "TestSupport.h"
#include "listeners/ListenerCount.h"

namespace {

using listeners::findListenerCount;
using listeners::HtmlDocument;

// Keeps a parse error apart from a page without a count: both return nullopt, but the error also
// fails the test, so a row that expects nullopt cannot pass because its page did not parse.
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
  // Holds the text of the value cell, which need not be a number; nullopt means that the search
  // must find nothing.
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

// The key "tavenskoe" is part of the other two mounts' names as well, so it gives the count of the
// mount that comes first, 0, and a longer key is needed to reach the 1 or the 2. Both layouts must
// give the same answers. An empty key must find nothing, although any heading contains the empty
// string.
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
  // The content element gets two children: a header with the h3 in a table of its own, then the
  // statistics table. Their order matters, because the search looks for the rows by position, in
  // the second child, and not by tag or class. A different cls changes just the outer class, for
  // blocks that must not be recognised.
  return "<div class=\"" + cls + "\"><div class=\"roundtop\"></div><div class=\"newscontent\">" +
         "<div class=\"streamheader\"><table><tr><td><h3>" + heading + "</h3></td></tr></table></div>" +
         "<table border=\"0\">" + rows + "</table></div></div>\n";
}

// The first cell is matched as the label and the second gives the value. Neither is escaped, so a
// case can pass markup such as <b>1</b> 2 and expect its text, 1 2.
std::string row(const std::string& label, const std::string& value) {
  return "<tr><td>" + label + "</td><td class=\"streamdata\">" + value + "</td></tr>";
}

// The search looks for classic blocks among the direct children of the body, so a block passed
// here as it is can be found, while one wrapped in a further div cannot.
std::string page(const std::string& body) {
  return "<html><head><title>s</title></head><body>" + body + "</body></html>";
}

// Has the block's class and a heading equal to the key abc, but no newscontent child, so the
// search must pass over it and not end there.
const std::string kMenu = "<div class=\"roundcont\"><div class=\"menu\"><h3>abc</h3></div></div>\n";
// The three values differ, so a search that stopped at the wrong row would show it: 17 is right,
// and 40 would mean that the peak was taken.
const std::string kRows =
    row("Stream Title:", "x") + row("Current Listeners:", "17") + row("Peak Listeners:", "40");

// A matching heading does not settle the answer: if its block lacks the listener row, the search
// goes on, so a block with just the peak row followed by a full one gives 17. Among blocks that
// have the row the first wins, so key abc takes 64 from /abc64 before it gets to /abc. Class names
// are compared whole and with their case, unlike headings and labels. In
// BlockWithoutRowsThenOneWithThem the second child exists but holds no rows, so the search moves
// on; a missing second child would end it.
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

// One mount in the newer layout. Its class is roundbox, so the classic search does not take it for
// a block. The bitrate row comes first, so the right row has to be found by its label, and the
// label is a parameter so that a case can offer the peak row alone and expect nothing.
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
                 page(block("xyz", kRows) + mount("Mount Point /abc", "Listeners (current):", "3")), "abc",
                 "3"},
        PageCase{"MountWithoutStatisticsThenOneWithThem",
                 page("<div class=\"roundbox\"><div class=\"mounthead\"><h3>abc</h3></div></div>" +
                      mount("Mount Point /abc", "Listeners (current):", "3")),
                 "abc", "3"}),
    [](const auto& info) { return std::string(info.param.name); });

// Pages whose markup makes the parser nest deeper than it looks, read as the window reads a status
// page: each is within the caps, so it is parsed in the bounded copy, and the read ends without a
// count within the copy's bounds while the caller's hook keeps turning.
struct HostileCase {
  const char* name;
  std::string page;
};

// gtest finds this function through the namespace of HostileCase when it prints a parameter, so
// the two must stay together. It gives the short name in place of a page that can run to thousands
// of bytes.
void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.name; }

// Here n counts copies, so repeat("<div>", 300) gives 300 tags and 1500 bytes. Units with a zero
// byte inside must come as a std::string built with a length, or they would be cut off at that
// byte.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

class HostilePageTest : public testing::TestWithParam<HostileCase> {};

// Measures two things around one read: how long it took in total and the longest stretch in which
// the caller got no turn. The key x stands in no block of these pages, so a count can never be
// right.
TEST_P(HostilePageTest, EndsWithoutACountWhileTheCallerTurns) {
  using Clock = std::chrono::steady_clock;
  listeners::PageReading reading;
  const Clock::time_point start = Clock::now();
  // Starts at the beginning of the read, so the wait before the first turn counts as a gap too.
  Clock::time_point lastTurn = start;
  Clock::duration longestGap{};
  // The hook holds references to the locals above, which outlive the read that calls it.
  reading.whileWaiting = [&] {
    longestGap = std::max(longestGap, Clock::now() - lastTurn);
    lastTurn = Clock::now();
  };
  const auto result = listeners::readListenerCount(GetParam().page, "x", reading);
  const Clock::duration total = Clock::now() - start;
  // Adds the stretch from the last turn to the end of the read. If the hook was never called, this
  // is the whole read, so a long read without turns fails the check on the gap.
  longestGap = std::max(longestGap, Clock::now() - lastTurn);

  EXPECT_FALSE(result.count);
  // The kind of failure is left open; what matters is that there is one and that the next check
  // rules out a refusal.
  EXPECT_NE(result.failure, listeners::ListenerCountFailure::kNone);
  // With position 0, rfind looks at the start of the text alone, so npos means that the detail
  // does not begin with these words. A page refused by the caps would never be parsed, and the
  // case would then pass without testing the nesting at all.
  EXPECT_EQ(result.detail.rfind("Refused the page", 0), std::string::npos) << result.detail;
  // The read must end before the time limit it was given, not because of it.
  EXPECT_LT(total, reading.bounds.wall);
  // Turns come every few milliseconds, tens on a busy machine.
  EXPECT_LT(longestGap, std::chrono::milliseconds(500));
}

// Many rows leave elements open where a plain count of tags would see them closed or hidden. The
// slash in <div/> means nothing on an HTML element, so 300 of them nest 300 deep. <!--> is already
// a whole comment, so the divs after it are real. A title inside svg is an ordinary element and
// not plain text, so the g tags in it nest. In svg a CDATA section is text, so the </g> within it
// closes nothing. A new row must stay within the caps, or the check for a refusal fails.
INSTANTIATE_TEST_SUITE_P(
    Pages, HostilePageTest,
    testing::Values(
        HostileCase{"NestedDivs", repeat("<div>", 300)},
        HostileCase{"SelfClosingDivsStayOpen", repeat("<div/>", 300)},
        HostileCase{"MisnestedFormatting", repeat("<b><div></b>", 300)},
        HostileCase{"EndTagsBlockedByTables", repeat("<div><table></div>", 300)},
        HostileCase{"ReopenedFormatting", repeat("<div><b id=x></div>", 300)},
        HostileCase{"EmptyCommentEndedAtOnce", "<!-->" + repeat("<div>", 300)},
        HostileCase{"EmptyCommentEndedByDash", "<!--->" + repeat("<div>", 300)},
        HostileCase{"CommentEndedByBang", "<!-- x --!>" + repeat("<div>", 300) + "-->"},
        HostileCase{"TitleInSvg", "<svg><title>" + repeat("<g>", 300) + "</svg>"},
        HostileCase{"StyleInMath", "<math><style>" + repeat("<mrow>", 300)},
        HostileCase{"TextareaInSvg", "<svg><textarea>" + repeat("<g>", 300)},
        HostileCase{"XmpInMath", "<math><xmp>" + repeat("<mrow>", 300)},
        HostileCase{"IframeInSvg", "<svg><iframe>" + repeat("<g>", 300)},
        HostileCase{"NoembedInSvg", "<svg><noembed>" + repeat("<g>", 300)},
        HostileCase{"NoframesInSvg", "<svg><noframes>" + repeat("<g>", 300)},
        HostileCase{"PlaintextInSvg", "<svg><plaintext>" + repeat("<g>", 300)},
        HostileCase{"RubyBasesOutsideRuby", repeat("<rb>", 300)},
        HostileCase{"RubyTextsOutsideRuby", repeat("<rt>", 300)},
        HostileCase{"RubyParenthesesOutsideRuby", repeat("<rp>", 300)},
        HostileCase{"RubyTextContainersOutsideRuby", repeat("<rtc>", 300)},
        HostileCase{"OptionGroups", repeat("<optgroup>", 300)},
        HostileCase{"ListItemsInDefinitions", repeat("<li><dd>", 150)},
        HostileCase{"ListItemEndTagStopsAtList", repeat("<li><ul></li>", 150)},
        HostileCase{"EndTagStopsAtBlock", repeat("<span><div></span>", 300)},
        HostileCase{"FormEndTagLeavesContentOpen", repeat("<form><div></form>", 300)},
        HostileCase{"HeadingEndTagClosesNearestHeading", repeat("<h1><b><h2></h1>", 200)},
        HostileCase{"BogusCommentHidesEndTag", repeat("<div></ </div>", 300)},
        HostileCase{"AttributeNameStartingWithEquals", repeat("<br =\"><div>\">", 300)},
        HostileCase{"SelfClosingHtmlInForeignObject", "<svg><foreignObject>" + repeat("<div/>", 300)},
        HostileCase{"EndTagWithAttributesLeavesSvgOpen", repeat("<svg><g></svg x>", 150)},
        HostileCase{"EndTagWithSpaceLeavesSvgOpen", repeat("<svg><g></svg\f>", 150)},
        HostileCase{"EndTagWithVerticalTabLeavesSvgOpen", repeat("<svg><g\vx></g\vx>", 150)},
        // End tags that foreign content hands to the rules for HTML content, which walk past SVG
        // elements: what they close is no longer open when a later tag breaks out of SVG.
        HostileCase{"UnknownEndTagInSvgClosesUnknownElement", repeat("<ew><svg></x><g><g><i>", 100)},
        HostileCase{"EndTagInSvgClosesBlockAroundIt", repeat("<div><svg><g></div x><g><g><i>", 100)},
        HostileCase{"FormattingEndTagClosesSvgInside", repeat("<a><svg></a><g><g><i>", 100)},
        HostileCase{"NulMakesTagNameUnknown", repeat(std::string("<r><tr\0></t><d>", 15), 150)},
        HostileCase{"TableEndTagClosesOpenCell", "<table><td></table><svg><a></td>" + repeat("<td><e>", 150)},
        HostileCase{"AnchorEndTagAfterAnchorClosedByAnother", repeat("<a><a></a><d><d></a><g>", 100)},
        HostileCase{"MisnestedAnchorEndTagThenSvg", "<a><div></a></div><svg></a>" + repeat("<g><tr>", 150)},
        HostileCase{"AnchorClosesOpenAnchorWithItsContent",
                    "<e><a><e><a></v><svg></d>" + repeat("<tr>", 300)},
        HostileCase{"NulEndsTheParsersComparisonOfForeignNames",
                    "<r><svg>" + repeat(std::string("<g\0xyzw></g\0 abc><tr>", 22), 300)},
        HostileCase{"ReopenedAnchorClosedByItsEndTag", "<w><a></W><d></a><svg></t>" + repeat("<tr>", 300)},
        HostileCase{"MisnestedEndTagTakesOffWhatItMoves",
                    "<a><sr><div></a></div><svg></W>" + repeat("<tr>", 300)},
        HostileCase{"CellInTemplateOfBodyContent",
                    "<template><t></d><td><svg><a></td>" + repeat("<tr>", 300)},
        HostileCase{"CdataHidesEndTagInSvg", "<svg>" + repeat("<g><![CDATA[></g>]]>", 300)},
        HostileCase{"DoublyEscapedScript",
                    repeat("<div><script><!--<script></script></div>--></script>", 300)},
        HostileCase{"ScriptEscapeEndedAtOnce", repeat("<script><!--><script></script><div>", 300)},
        HostileCase{"SelectDropsStyle", "<select><style><select>" + repeat("<div>", 300) + "</style>"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
