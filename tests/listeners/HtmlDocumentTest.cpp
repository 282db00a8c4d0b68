/*
 * Checks the document model that the listener search walks: how a page is parsed, how elements are
 * listed and matched by tag, how attributes read, and what text an element shows. Lists hold
 * elements, never text or comments, and a missing part gives a null element or an empty list
 * instead of an error, so calls can be chained without a check at each step. The rendering table
 * compares the text of the body's first element with what a browser would show.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "listeners/HtmlDocument.h"

namespace {

using listeners::HtmlDocument;
using listeners::HtmlElement;

// Lets a test use the document without checking for an error itself. ASSERT macros cannot be used
// in a function that returns a value, so a parse error is recorded with ADD_FAILURE and the
// document of an empty page is returned for the test to go on with.
HtmlDocument parseOk(const std::string& page) {
  auto result = HtmlDocument::parse(page);
  if (auto* error = std::get_if<listeners::HtmlError>(&result)) {
    ADD_FAILURE() << error->message;
    return std::get<HtmlDocument>(HtmlDocument::parse(""));
  }
  return std::move(std::get<HtmlDocument>(result));
}

// Text and comments between the elements take no place in the list, so the span is item 1 although
// a comment and text come before it. An index past the end gives a null element. Attribute names
// match in either case.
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

// An empty class attribute gives an empty string and a missing one gives nullopt, so the two can
// be told apart. The value is not split into names, but entities in it are decoded.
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

// In HTML a frameset takes the place of the body, so body() is null here, and asking a null
// element for its children gives an empty list.
TEST(HtmlDocumentTest, FramesetPageHasNoBody) {
  const HtmlDocument doc = parseOk("<html><frameset><frame src=a></frameset></html>");
  EXPECT_TRUE(doc.body().isNull());
  EXPECT_EQ(doc.body().children().length(), 0u);
}

TEST(HtmlDocumentTest, HandlesOutlastTheMoveOfTheirDocument) {
  auto result = HtmlDocument::parse("<h3>Mount Point /a</h3>");
  ASSERT_TRUE(std::holds_alternative<HtmlDocument>(result));
  // Taken before the move and used after it, so a handle must not depend on the address of the
  // HtmlDocument object it came from.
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

// A div breaks the line once however many start or end together, while a paragraph leaves an empty
// line on both sides. An empty cell keeps its tab, so x, nothing, z gives two tabs in a row. A
// no-break space is not collapsed. In EmptyElement the parser drops a td that stands outside a
// table, so the text asked for is that of a null element, which is empty.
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

// The spans are never closed, so the text sits 250 elements below the body.
TEST(RenderedTextTest, DeepNestingRendersWithoutRecursion) {
  std::string page;
  for (int i = 0; i < 250; ++i) page += "<span>";
  page += "deep";
  EXPECT_EQ(parseOk(page).body().text(), "deep");
}

}  // namespace
