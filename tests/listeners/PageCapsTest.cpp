/*
 * Checks that listeners::checkPageCaps refuses a status page just when it goes beyond a cap on
 * bytes, tags or attributes. The helpers build pages whose counts are set from kCaps, so the cases
 * follow the caps when these change. Each page travels in a CapCase to the one parameterized test,
 * which compares the presence and the wording of the refusal. The first group of cases walks the
 * edges of the caps, and the second holds markup where a naive scan and an HTML tokenizer would
 * count differently.
 */
#include <gtest/gtest.h>

#include <string>

#include "TestSupport.h"
#include "listeners/PageCaps.h"

namespace {

const listeners::PageCaps kCaps;

std::string repeat(const std::string& unit, std::size_t n) {
  std::string out;
  out.reserve(unit.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

std::string fixture(const char* file) {
  return testsupport::readFile(testsupport::sourceDir() / "tests/listeners/fixtures" / file);
}

// The classic fixture with its mount blocks repeated up to the byte cap: a server with ~1500 mounts.
std::string classicAtTheByteCap() {
  const std::string page = fixture("classic.html");
  // The search starts behind the heading's end tag, so an earlier block of the same class is not
  // taken for a mount. Both markers must be in the fixture: if either is missing, find gives npos
  // and a later substr throws std::out_of_range.
  const std::size_t head = page.find("<div class=\"roundcont\">", page.find("</h2>"));
  const std::size_t tail = page.rfind("<div class=\"poster\">");
  // This must not come out empty, or the loop below would add nothing and never end.
  const std::string mounts = page.substr(head, tail - head);
  std::string out = page.substr(0, head);
  while (out.size() + mounts.size() + page.size() - tail <= kCaps.maxBytes) out += mounts;
  // The loop has already set aside page.size() - tail bytes for this closing part, so the whole
  // page stays at or below maxBytes, less than one run of mounts short of it.
  return out + page.substr(tail);
}

// A tag with `n` attributes, each written as `attribute` with its number in place of "#".
std::string tagWith(std::size_t n, const std::string& attribute, const std::string& name = "i") {
  // With n = 2 and " a#" the result is "<i a0 a1>"; a name of "/i" turns the same text into an end
  // tag.
  std::string tag = "<" + name;
  for (std::size_t i = 0; i < n; ++i) {
    std::string a = attribute;
    // Only the first "#" is replaced, and there must be one: without it find gives npos and
    // replace throws std::out_of_range.
    a.replace(a.find('#'), 1, std::to_string(i));
    tag += a;
  }
  return tag + ">";
}

struct CapCase {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores and must
  // be unique within its group.
  const char* name;
  std::string page;
  const char* refusedFor;  // a word of the refusal, or nullptr when the page is within the caps
};

// gtest finds this by overload when it prints a parameter; the short name keeps a page of maxBytes
// characters out of the output.
void PrintTo(const CapCase& c, std::ostream* out) { *out << c.name; }

class PageCapsTest : public testing::TestWithParam<CapCase> {};

TEST_P(PageCapsTest, RefusesExactlyThePagesBeyondACap) {
  const auto refusal = listeners::checkPageCaps(GetParam().page);
  if (!GetParam().refusedFor) {
    // The dereference is evaluated only when the expectation fails, which is when there is a
    // refusal to print.
    EXPECT_FALSE(refusal) << *refusal;
  } else {
    // An ASSERT, because the next line dereferences the refusal.
    ASSERT_TRUE(refusal) << "accepted a page beyond the caps";
    EXPECT_NE(refusal->find(GetParam().refusedFor), std::string::npos) << *refusal;
  }
}

// Where a unit holds two tags, as "<p></p>" does, kTags / 2 repeats reach the cap if it is even
// and stop one short if it is odd.
const std::size_t kTags = kCaps.maxTags;
const std::size_t kAttributes = kCaps.maxAttributes;

// Most rows differ by a single byte, tag or attribute from one on the other side of the cap. The
// expected word also tells which cap refused: a page of "<b>" must run into the tag cap before the
// byte cap, so the caps have to leave room for that.
INSTANTIATE_TEST_SUITE_P(
    Caps, PageCapsTest,
    testing::Values(CapCase{"ClassicStatusPage", fixture("classic.html"), nullptr},
                    CapCase{"StockStatusPage", fixture("stock-2.4.html"), nullptr},
                    CapCase{"StatusPageOfManyMountsMeetsTheByteCapFirst", classicAtTheByteCap(), nullptr},
                    CapCase{"BytesAtTheCap", std::string(kCaps.maxBytes, 'x'), nullptr},
                    CapCase{"OneByteOver", std::string(kCaps.maxBytes + 1, 'x'), "bytes"},
                    CapCase{"TinyTagsAtTheCap", repeat("<b>", kTags), nullptr},
                    CapCase{"OneTinyTagOver", repeat("<b>", kTags + 1), "tags"},
                    CapCase{"EndTagsCountToo", repeat("</b>", kTags + 1), "tags"},
                    CapCase{"StartAndEndTagsAtTheCap", repeat("<p></p>", kTags / 2), nullptr},
                    CapCase{"SelfClosingTagsOver", repeat("<br/>", kTags + 1), "tags"},
                    CapCase{"AttributesAtTheCap", tagWith(kAttributes, " a#"), nullptr},
                    CapCase{"OneAttributeOver", tagWith(kAttributes + 1, " a#"), "attributes"},
                    CapCase{"QuotedValuesAtTheCap", tagWith(kAttributes, " a#=\"x y=z\""), nullptr},
                    CapCase{"QuotedValuesOver", tagWith(kAttributes + 1, " a#='x y'"), "attributes"},
                    CapCase{"UnquotedValuesOver", tagWith(kAttributes + 1, " a#=x"), "attributes"},
                    CapCase{"SpacesAroundEqualsAtTheCap", tagWith(kAttributes, " a# = \"x\""), nullptr},
                    CapCase{"SlashesBetweenAttributesOver", tagWith(kAttributes + 1, "/a#"), "attributes"},
                    CapCase{"AttributesOfAnEndTagOver", tagWith(kAttributes + 1, " a#", "/i"), "attributes"}),
    [](const auto& info) { return std::string(info.param.name); });

// What a scan could take for tags or attributes and the tokenizer does not, and the other way round:
// the first rows must pass, the others must be refused.
INSTANTIATE_TEST_SUITE_P(
    ReadAsTheTokenizerDoes, PageCapsTest,
    testing::Values(
        CapCase{"TagsInAComment", "<p><!--" + repeat("<b>", kTags + 1) + "--></p>", nullptr},
        CapCase{"TagsInACommentLeftOpen", "<!-- " + repeat("<b>", kTags + 10), nullptr},
        CapCase{"TagsInADoubleQuotedValue", "<i title=\"" + repeat("<b>", kTags + 1) + "\">", nullptr},
        CapCase{"TagsInASingleQuotedValue", "<i title='" + repeat("<b>", kTags + 1) + "'>", nullptr},
        CapCase{"AttributesInAQuotedValue", "<i title=\"" + repeat(" a=1", kAttributes + 1) + "\">", nullptr},
        CapCase{"LessThanInText", "x < b <= y" + repeat("<1 ", kTags + 1), nullptr},
        CapCase{"DeclarationsAndProcessingInstructions",
                "<!DOCTYPE html>" + repeat("<!x><?y>", kTags / 2 + 1), nullptr},
        CapCase{"EndTagWithoutANameHidesATag", repeat("</ <b>", kTags + 1), nullptr},
        CapCase{"CommentEndedAtOnce", "<!-->" + repeat("<b>", kTags + 1) + "-->", "tags"},
        CapCase{"CommentEndedByItsOwnDash", "<!--->" + repeat("<b>", kTags + 1) + "-->", "tags"},
        CapCase{"CommentEndedByBang", "<!-- x --!>" + repeat("<b>", kTags + 1) + "-->", "tags"},
        CapCase{"QuoteInsideAnUnquotedValue", "<i a=x\"y>" + repeat("<b>", kTags), "tags"},
        CapCase{"QuoteStartingAnAttributeName", "<i \"a>" + repeat("<b>", kTags), "tags"},
        CapCase{"GreaterThanInAQuotedValue", "<i a='>'" + repeat(" b", kAttributes) + ">", "attributes"},
        CapCase{"LessThanInAnAttributeName", "<i <b" + repeat(" c", kAttributes) + ">", "attributes"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
