/*
 * Checks two text functions: one turns UTF-8 text to capitals, the other looks for a part within a
 * text whatever the case of either. Each has a struct with inputs and expected answer, a fixture
 * that takes it as its parameter, and one test body that runs once for each row of its table. A
 * row's name becomes the end of the test's name, so it must be unique in its table and made of
 * letters and digits.
 */
#include <gtest/gtest.h>

#include <string>

#include "listeners/CaseFolding.h"

namespace {

struct UpperCase {
  const char* name;
  std::string text;
  std::string upper;
};

class ToUpperTest : public testing::TestWithParam<UpperCase> {};

TEST_P(ToUpperTest, MapsEveryLetterOfTheScript) {
  EXPECT_EQ(listeners::toUpperUtf8(GetParam().text), GetParam().upper);
}

// Some letters have no capital of their own length or none at all: ſ becomes S and ı becomes I, so
// two bytes shrink to one, σ and ς both give Σ, and ß and ÷ stay. In the last row the bytes that
// form no UTF-8 character are copied, while the a and b among them still change.
INSTANTIATE_TEST_SUITE_P(
    Scripts, ToUpperTest,
    testing::Values(
        UpperCase{"Ascii", "Mount Point /abc-64_x", "MOUNT POINT /ABC-64_X"},
        UpperCase{"Latin1", "àáâãäåæçèéêëìíîïðñòóôõöøùúûüýþÿ÷ß", "ÀÁÂÃÄÅÆÇÈÉÊËÌÍÎÏÐÑÒÓÔÕÖØÙÚÛÜÝÞŸ÷ß"},
        UpperCase{"LatinExtendedA", "āăąćčďđēęěğıįłńňőœřśşšťůűųźżžſ", "ĀĂĄĆČĎĐĒĘĚĞIĮŁŃŇŐŒŘŚŞŠŤŮŰŲŹŻŽS"},
        UpperCase{"LatinExtendedAdditional", "ḁẁạỹ", "ḀẀẠỸ"},
        UpperCase{"Cyrillic", "абвгдеёжзийклмнопрстуфхцчшщъыьэюя", "АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ"},
        UpperCase{"CyrillicOtherLanguages", "ђѓєѕіїјљњћќўџґқңүұһәөӂӏ", "ЂЃЄЅІЇЈЉЊЋЌЎЏҐҚҢҮҰҺӘӨӁӀ"},
        UpperCase{"Greek", "αβγδεζηθικλμνξοπρσςτυφχψω", "ΑΒΓΔΕΖΗΘΙΚΛΜΝΞΟΠΡΣΣΤΥΦΧΨΩ"},
        UpperCase{"GreekTonos", "άέήίόύώϊϋ", "ΆΈΉΊΌΎΏΪΫ"}, UpperCase{"MicroSignIsGreekMu", "µ", "Μ"},
        UpperCase{"CapitalsAndOtherScriptsUnchanged", "ÀЖΩ 日本 ١٢", "ÀЖΩ 日本 ١٢"},
        UpperCase{"InvalidBytesCopied", std::string("a\xff\xc3(b\xe2\x82", 7),
                  std::string("A\xff\xc3(B\xe2\x82", 7)}),
    [](const auto& info) { return std::string(info.param.name); });

struct Containment {
  const char* name;
  std::string text;
  std::string part;
  bool contains;
};

class ContainsIgnoringCaseTest : public testing::TestWithParam<Containment> {};

TEST_P(ContainsIgnoringCaseTest, Answers) {
  EXPECT_EQ(listeners::containsIgnoringCase(GetParam().text, GetParam().part), GetParam().contains);
}

// An empty part must answer false, although std::string::find would find it at position 0;
// otherwise an empty key would match any heading.
INSTANTIATE_TEST_SUITE_P(
    Cases, ContainsIgnoringCaseTest,
    testing::Values(Containment{"KeyInOtherCase", "Stream /ABC", "abc", true},
                    Containment{"KeyAsPrefixOfLongerName", "Stream /abc64", "abc", true},
                    Containment{"CyrillicKey", "Поток /ТАВЕНСКОЕ-радио", "тавенское", true},
                    Containment{"GreekKey", "ΡΑΔΙΟΦΩΝΟ Αθήνα", "ραδιοφωνο", true},
                    Containment{"LabelWithColon", "Current Listeners:", "Current Listeners", true},
                    Containment{"LabelInCapitals", "CURRENT LISTENERS", "Current Listeners", true},
                    Containment{"ShorterLabel", "Listeners", "Current Listeners", false},
                    Containment{"EmptyKeyNeverMatches", "Stream /abc", "", false},
                    Containment{"EmptyTextNeverMatches", "", "abc", false},
                    Containment{"DifferentLetters", "Stream /abd", "abc", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
