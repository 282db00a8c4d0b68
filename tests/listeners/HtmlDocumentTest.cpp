#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "TestSupport.h"
#include "listeners/HtmlDocument.h"
#include "listeners/PageShape.h"

namespace {

using listeners::HtmlDocument;
using listeners::HtmlElement;

HtmlDocument parseOk(const std::string& page) {
  auto result = HtmlDocument::parse(page);
  if (auto* error = std::get_if<listeners::HtmlError>(&result)) {
    ADD_FAILURE() << error->message;
    return std::get<HtmlDocument>(HtmlDocument::parse(""));
  }
  return std::move(std::get<HtmlDocument>(result));
}

TEST(HtmlElementTest, ChildrenAreElementsOnlyInDocumentOrder) {
  const HtmlDocument doc =
      parseOk("<body>text<div id=a><!-- c --><p>1</p> text <span>2</span></div><DIV id=b></DIV></body>");
  const auto children = doc.body().children();
  ASSERT_EQ(children.length(), 2u);
  EXPECT_EQ(children.item(0).attribute("id"), "a");
  EXPECT_EQ(children.item(1).attribute("ID"), "b");
  EXPECT_TRUE(children.item(2).isNull());
  const auto inner = children.item(0).children();
  ASSERT_EQ(inner.length(), 2u);
  EXPECT_EQ(inner.item(0).tagName(), "P");
  EXPECT_EQ(inner.item(1).tagName(), "SPAN");
}

TEST(HtmlElementTest, AllListsDescendantsDepthFirst) {
  const HtmlDocument doc = parseOk("<div><a><b></b></a><i><u></u></i></div><s></s>");
  std::string order;
  for (const HtmlElement& e : doc.body().all()) order += e.tagName() + " ";
  EXPECT_EQ(order, "DIV A B I U S ");
}

TEST(HtmlElementTest, TagsMatchWithoutRegardToCase) {
  const HtmlDocument doc =
      parseOk("<table><TR><td>1</td></TR><tr><td>2</td></tr></table><h3>x</h3><H3>y</H3>");
  const auto all = doc.body().all();
  EXPECT_EQ(all.tags("TR").length(), 2u);  // inside the implied tbody
  EXPECT_EQ(all.tags("tr").length(), 2u);
  EXPECT_EQ(all.tags("h3").length(), 2u);
  for (const HtmlElement& h : all.tags("h3")) EXPECT_EQ(h.tagName(), "H3");
  EXPECT_EQ(parseOk("<my-Widget>x</my-Widget>").body().children().item(0).tagName(), "MY-WIDGET");
}

TEST(HtmlElementTest, ClassAttributeIsRawOrAbsent) {
  const HtmlDocument doc = parseOk(
      "<div class=\"roundcont wide\"></div><div class=\"\"></div><div></div><div class='a&amp;b'></div>");
  const auto divs = doc.body().children();
  EXPECT_EQ(divs.item(0).className(), "roundcont wide");
  EXPECT_EQ(divs.item(1).className(), "");
  EXPECT_EQ(divs.item(2).className(), std::nullopt);
  EXPECT_EQ(divs.item(3).className(), "a&b");
  EXPECT_EQ(HtmlElement().className(), std::nullopt);
}

TEST(HtmlDocumentTest, FramesetPageHasNoBody) {
  const HtmlDocument doc = parseOk("<html><frameset><frame src=a></frameset></html>");
  EXPECT_TRUE(doc.body().isNull());
  EXPECT_EQ(doc.body().children().length(), 0u);
}

TEST(HtmlDocumentTest, HandlesOutlastTheMoveOfTheirDocument) {
  auto result = HtmlDocument::parse("<h3>Mount Point /a</h3>");
  ASSERT_TRUE(std::holds_alternative<HtmlDocument>(result));
  const HtmlElement heading = std::get<HtmlDocument>(result).body().children().item(0);
  const HtmlDocument moved = std::move(std::get<HtmlDocument>(result));
  EXPECT_EQ(heading.text(), "Mount Point /a");
  EXPECT_EQ(moved.body().children().item(0), heading);
}

struct RenderCase {
  const char* name;
  std::string html;  // the body's first element is rendered
  std::string text;
};

class RenderedTextTest : public testing::TestWithParam<RenderCase> {};

TEST_P(RenderedTextTest, MatchesWhatABrowserShows) {
  const HtmlDocument doc = parseOk("<body>" + GetParam().html + "</body>");
  EXPECT_EQ(doc.body().children().item(0).text(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RenderedTextTest,
    testing::Values(
        RenderCase{"WhiteSpaceCollapsed", "<div>  Current \n\t Listeners: </div>", "Current Listeners:"},
        RenderCase{"SpaceAcrossInlineElements", "<div><b>a </b> <i> b</i>c</div>", "a bc"},
        RenderCase{"BlocksOnLinesOfTheirOwn", "<div>a <div> b </div> c</div>", "a\nb\nc"},
        RenderCase{"Paragraphsapart", "<div>a<p>b</p>c</div>", "a\n\nb\n\nc"},
        RenderCase{"NestedBlocksGiveOneBreak", "<div><div><div>a</div></div><div>b</div></div>", "a\nb"},
        RenderCase{
            "RowsOnLinesCellsByTab",
            "<table><tr><td> Bitrate: </td><td>128</td></tr><tr><th>x</th><td></td><td>z</td></tr></table>",
            "Bitrate:\t128\nx\t\tz"},
        RenderCase{"ScriptAndStyleLeftOut", "<div>a<script>var x = '<b>';</script><style>b{}</style>b</div>",
                   "ab"},
        RenderCase{"HiddenLeftOut", "<div>a<span hidden>secret</span><template>t</template>b</div>", "ab"},
        RenderCase{"LineBreakElement", "<div>a <br> b<br><br>c</div>", "a\nb\n\nc"},
        RenderCase{"PreKeptAsWritten", "<div>x<pre>  a\n   b </pre>y</div>", "x\n  a\n   b \ny"},
        RenderCase{"EntitiesDecodedNbspKept", "<div>Tom &amp; Jerry&nbsp;&lt;3</div>", "Tom & Jerry\u00a0<3"},
        RenderCase{"CommentsLeftOut", "<div>1<!-- 2 -->3</div>", "13"},
        RenderCase{"EmptyElement", "<td></td>", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RenderedTextTest, DeepNestingWithinLimitsRendersWithoutRecursion) {
  std::string page;
  for (int i = 0; i < 250; ++i) page += "<span>";
  page += "deep";
  EXPECT_EQ(parseOk(page).body().text(), "deep");
}

// The parser's time grows with the square of the nesting depth and of a tag's attribute count, so
// such pages are refused up front; ordinary pages, however long, pass.
struct ShapeCase {
  const char* name;
  std::string page;
  bool accepted;
  bool parserNestsDeep = false;  // refused, and the parser's tree shows why
};

constexpr std::size_t kUnwrittenDepth = 3;

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

std::string manyAttributes(int n) {
  std::string tag = "<div";
  for (int i = 0; i < n; ++i) tag += " a" + std::to_string(i) + "=\"x y\"";
  return tag + "></div>";
}

class PageShapeTest : public testing::TestWithParam<ShapeCase> {};

// The parser's own tree, built without the check, shows which pages really nest too deep: a page is
// refused exactly when its tree is deeper than the limit allows (the root, head and body elements and
// a table's implied body are not written in the page).
TEST_P(PageShapeTest, RefusesOnlyPagesThatWouldStallTheParser) {
  const listeners::PageLimits limits;
  const auto refusal = listeners::checkPageShape(GetParam().page);
  EXPECT_EQ(!refusal.has_value(), GetParam().accepted) << refusal.value_or("");
  EXPECT_EQ(std::holds_alternative<HtmlDocument>(HtmlDocument::parse(GetParam().page)), GetParam().accepted);

  listeners::PageLimits unchecked;
  unchecked.maxBytes = std::size_t{8} << 20;
  unchecked.maxDepth = unchecked.maxAttributes = std::size_t{1} << 30;
  auto parsed = HtmlDocument::parse(GetParam().page, unchecked);
  ASSERT_TRUE(std::holds_alternative<HtmlDocument>(parsed));
  const std::size_t depth = std::get<HtmlDocument>(parsed).nestingDepth();
  if (GetParam().accepted) {
    EXPECT_LE(depth, limits.maxDepth + kUnwrittenDepth);
  } else if (GetParam().parserNestsDeep) {
    EXPECT_GT(depth, limits.maxDepth + kUnwrittenDepth) << "refused a page the parser nests shallowly";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PageShapeTest,
    testing::Values(
        ShapeCase{"ClassicStatusPage",
                  testsupport::readFile(testsupport::sourceDir() / "tests/listeners/fixtures/classic.html"),
                  true},
        ShapeCase{"StockStatusPage",
                  testsupport::readFile(testsupport::sourceDir() / "tests/listeners/fixtures/stock-2.4.html"),
                  true},
        ShapeCase{"ManySiblings", repeat("<div class=roundcont><b>x</b><br></div>", 20000), true},
        ShapeCase{"UnclosedParagraphsAndCells",
                  "<table>" + repeat("<tr><td>a<td>b", 5000) + "</table>" + repeat("<p>x<li>y", 5000), true},
        ShapeCase{"SelfClosingInSvg", "<svg>" + repeat("<path d='M0 0'/>", 5000) + "</svg>", true},
        ShapeCase{"MarkupInCommentsAndScripts",
                  "<!--" + repeat("<div>", 5000) + "--><script>" + repeat("<div>", 5000) + "</script>", true},
        ShapeCase{"AttributesUpToTheLimit", manyAttributes(256), true},
        ShapeCase{"NestedDivs", repeat("<div>", 300), false, true},
        ShapeCase{"SelfClosingDivsStayOpen", repeat("<div/>", 300), false},
        ShapeCase{"MisnestedFormatting", repeat("<b><div></b>", 300), false},
        ShapeCase{"EndTagsBlockedByTables", repeat("<div><table></div>", 300), false},
        ShapeCase{"ReopenedFormatting", repeat("<div><b id=x></div>", 300), false},
        ShapeCase{"TooManyAttributes", manyAttributes(257), false},
        // Markup the parser reads as elements where a looser scan sees comments, raw text or closed
        // elements.
        ShapeCase{"EmptyCommentEndedAtOnce", "<!-->" + repeat("<div>", 300), false, true},
        ShapeCase{"EmptyCommentEndedByDash", "<!--->" + repeat("<div>", 300), false, true},
        ShapeCase{"CommentEndedByBang", "<!-- x --!>" + repeat("<div>", 300) + "-->", false, true},
        ShapeCase{"TitleInSvg", "<svg><title>" + repeat("<g>", 300) + "</svg>", false, true},
        ShapeCase{"StyleInMath", "<math><style>" + repeat("<mrow>", 300), false, true},
        ShapeCase{"TextareaInSvg", "<svg><textarea>" + repeat("<g>", 300), false, true},
        ShapeCase{"XmpInMath", "<math><xmp>" + repeat("<mrow>", 300), false, true},
        ShapeCase{"IframeInSvg", "<svg><iframe>" + repeat("<g>", 300), false, true},
        ShapeCase{"NoembedInSvg", "<svg><noembed>" + repeat("<g>", 300), false, true},
        ShapeCase{"NoframesInSvg", "<svg><noframes>" + repeat("<g>", 300), false, true},
        ShapeCase{"PlaintextInSvg", "<svg><plaintext>" + repeat("<g>", 300), false, true},
        ShapeCase{"RubyBasesOutsideRuby", repeat("<rb>", 300), false, true},
        ShapeCase{"RubyTextsOutsideRuby", repeat("<rt>", 300), false, true},
        ShapeCase{"RubyParenthesesOutsideRuby", repeat("<rp>", 300), false, true},
        ShapeCase{"RubyTextContainersOutsideRuby", repeat("<rtc>", 300), false, true},
        ShapeCase{"OptionGroups", repeat("<optgroup>", 300), false, true},
        ShapeCase{"ListItemsInDefinitions", repeat("<li><dd>", 150), false, true},
        ShapeCase{"ListItemEndTagStopsAtList", repeat("<li><ul></li>", 150), false, true},
        ShapeCase{"EndTagStopsAtBlock", repeat("<span><div></span>", 300), false, true},
        ShapeCase{"FormEndTagLeavesContentOpen", repeat("<form><div></form>", 300), false, true},
        ShapeCase{"HeadingEndTagClosesNearestHeading", repeat("<h1><b><h2></h1>", 200), false, true},
        ShapeCase{"BogusCommentHidesEndTag", repeat("<div></ </div>", 300), false, true},
        ShapeCase{"AttributeNameStartingWithEquals", repeat("<br =\"><div>\">", 300), false, true},
        ShapeCase{"SelfClosingHtmlInForeignObject", "<svg><foreignObject>" + repeat("<div/>", 300), false,
                  true},
        ShapeCase{"EndTagWithAttributesLeavesSvgOpen", repeat("<svg><g></svg x>", 150), false, true},
        ShapeCase{"EndTagWithSpaceLeavesSvgOpen", repeat("<svg><g></svg\f>", 150), false, true},
        ShapeCase{"EndTagWithVerticalTabLeavesSvgOpen", repeat("<svg><g\vx></g\vx>", 150), false, true},
        // End tags that foreign content hands to the rules for HTML content, which walk past SVG
        // elements: what they close is no longer open when a later tag breaks out of SVG.
        ShapeCase{"UnknownEndTagInSvgClosesUnknownElement", repeat("<ew><svg></x><g><g><i>", 100), false, true},
        ShapeCase{"EndTagInSvgClosesBlockAroundIt", repeat("<div><svg><g></div x><g><g><i>", 100), false, true},
        ShapeCase{"FormattingEndTagClosesSvgInside", repeat("<a><svg></a><g><g><i>", 100), false, true},
        ShapeCase{"NulMakesTagNameUnknown", repeat(std::string("<r><tr\0></t><d>", 15), 150), false, true},
        ShapeCase{"TableEndTagClosesOpenCell", "<table><td></table><svg><a></td>" + repeat("<td><e>", 150), false,
                  true},
        ShapeCase{"AnchorEndTagAfterAnchorClosedByAnother", repeat("<a><a></a><d><d></a><g>", 100), false, true},
        ShapeCase{"MisnestedAnchorEndTagThenSvg", "<a><div></a></div><svg></a>" + repeat("<g><tr>", 150), false,
                  true},
        ShapeCase{"AnchorClosesOpenAnchorWithItsContent", "<e><a><e><a></v><svg></d>" + repeat("<tr>", 300), false,
                  true},
        ShapeCase{"NulEndsTheParsersComparisonOfForeignNames",
                  "<r><svg>" + repeat(std::string("<g\0xyzw></g\0 abc><tr>", 22), 300), false, true},
        ShapeCase{"ReopenedAnchorClosedByItsEndTag", "<w><a></W><d></a><svg></t>" + repeat("<tr>", 300), false, true},
        ShapeCase{"MisnestedEndTagTakesOffWhatItMoves", "<a><sr><div></a></div><svg></W>" + repeat("<tr>", 300), false,
                  true},
        ShapeCase{"CellInTemplateOfBodyContent", "<template><t></d><td><svg><a></td>" + repeat("<tr>", 300), false,
                  true},
        ShapeCase{"CdataHidesEndTagInSvg", "<svg>" + repeat("<g><![CDATA[></g>]]>", 300), false, true},
        ShapeCase{"DoublyEscapedScript", repeat("<div><script><!--<script></script></div>--></script>", 300),
                  false, true},
        ShapeCase{"ScriptEscapeEndedAtOnce", repeat("<script><!--><script></script><div>", 300), false, true},
        ShapeCase{"SelectDropsStyle", "<select><style><select>" + repeat("<div>", 300) + "</style>", false,
                  true},
        ShapeCase{"RubyBasesInRuby", "<ruby>" + repeat("<rb>a<rt>b", 3000) + "</ruby>", true},
        ShapeCase{"ListsOfListItems", repeat("<ul><li>a<li>b</ul><dl><dt>a<dd>b</dl>", 3000), true},
        ShapeCase{"OptionsInSelect", repeat("<select><optgroup><option>a<option>b</select>", 3000), true},
        ShapeCase{"TooLarge", std::string((std::size_t{2} << 20) + 1, 'x'), false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
