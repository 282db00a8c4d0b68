/*
 * Feeds JSON text straight to parseStationDirectory and checks the network name, the stations or
 * the error, with no network involved. The central rule is that a number used as the name is
 * reformatted with the regional decimal separator, while a number in a station member keeps its
 * literal. station() builds station objects from raw JSON pieces, so the tests can put a value of
 * another type in a member. Failures must arrive as DirectoryError and are told apart by a part of
 * the message. The regional tests change the numeric locale of the whole process and rely on
 * NumericLocale to restore it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "directory/DirectoryParser.h"

namespace {

using directory::DirectoryError;
using directory::parseStationDirectory;
using directory::RadioDescription;

// The arguments are JSON source, not plain text, so a string brings its own quotes: R"("u")" gives
// "url":"u", while 3 or {} goes in bare as a number or an object.
std::string station(const std::string& url, const std::string& city, const std::string& freq,
                    const std::string& logo, const std::string& phone) {
  return R"({"url":)" + url + R"(,"city":)" + city + R"(,"freq":)" + freq + R"(,"ad_logo":)" + logo +
         R"(,"ad_phone":)" + phone + "}";
}

// White space around the document, "stations" ahead of "name" and the unknown member "extra" must
// make no difference.
TEST(DirectoryParserTest, ReadsNameAndStationsInOrder) {
  const std::string body = "\t\r\n {\"stations\": [" +
                           station(R"("http://s/a")", R"("Ульяновск")", R"("103.5 FM")",
                                   R"("http://p/l1.png")", R"("http://p/p1.png")") +
                           "," + station(R"("http://s/b")", R"("Самара")", R"("99.1 FM")", R"("")", R"("")") +
                           R"(], "extra": {"x": [1, 2]}, "name": "Тест ФМ"})" + "\n";
  const auto d = parseStationDirectory(body);
  EXPECT_EQ(d.networkName, "Тест ФМ");
  ASSERT_EQ(d.stations.size(), 2u);
  EXPECT_EQ(d.stations[0],
            (RadioDescription{"http://s/a", "Ульяновск", "103.5 FM", "http://p/l1.png", "http://p/p1.png"}));
  EXPECT_EQ(d.stations[1], (RadioDescription{"http://s/b", "Самара", "99.1 FM", "", ""}));
}

// The two members have to be present, but an empty name and an empty list are valid values.
TEST(DirectoryParserTest, EmptyStationListIsValid) {
  const auto d = parseStationDirectory(R"({"name": "", "stations": []})");
  EXPECT_EQ(d.networkName, "");
  EXPECT_TRUE(d.stations.empty());
}

// Later duplicates are not even checked for type: the second "url" is an object and the second
// "stations" is a number, and either would be an error if it counted.
TEST(DirectoryParserTest, FirstOccurrenceOfAMemberCounts) {
  const auto d = parseStationDirectory(
      R"({"name": "first", "stations": [{"url": "u1", "url": {}, "city": "c", "freq": "f", "ad_logo": "l",
          "ad_phone": "p", "city": "later"}], "name": "second", "stations": 5})");
  EXPECT_EQ(d.networkName, "first");
  ASSERT_EQ(d.stations.size(), 1u);
  EXPECT_EQ(d.stations[0], (RadioDescription{"u1", "c", "f", "l", "p"}));
}

// A compile-time constant in place of the preprocessor, so the code for both platforms is compiled
// everywhere.
constexpr bool kWindows = std::filesystem::path::preferred_separator == '\\';

// One JSON value with the text it gives in each place: 1e3 becomes "1000" as the name but stays
// "1e3" in a station member.
struct ValueCase {
  const char* json;
  const char* asName;
  const char* asMember;  // nullptr: the directory fails
};

// This is 10 to the power 400, beyond the largest double of about 1.8e308. The rows below keep its
// c_str() pointer, so the string has to outlive them.
const std::string kLongNumber = "1" + std::string(400, '0');

class ValueConversionTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ValueConversionTest, NameTakesItsText) {
  const auto d =
      parseStationDirectory(std::string(R"({"name": )") + GetParam().json + R"(, "stations": []})");
  std::string expected = GetParam().asName;
  // The rows are written for the C locale of the Linux tests; the Windows run has a Russian user.
  // Numbers beyond double range keep their literal everywhere.
  const bool regional = std::isfinite(std::strtod(GetParam().json, nullptr));
  if (kWindows && regional && expected.find_first_of("0123456789") != std::string::npos) {
    std::replace(expected.begin(), expected.end(), '.', ',');
  }
  EXPECT_EQ(d.networkName, expected);
}

// The value is placed in "freq", between four ordinary strings, so that it alone decides whether
// the station is accepted.
TEST_P(ValueConversionTest, StationMemberTakesItsText) {
  const std::string body = std::string(R"({"name": "n", "stations": [)") +
                           station(R"("u")", R"("c")", GetParam().json, R"("l")", R"("p")") + "]}";
  // Objects and arrays give an empty text as the name but are an error in a station member.
  if (GetParam().asMember == nullptr) {
    EXPECT_THROW(parseStationDirectory(body), DirectoryError);
    return;
  }
  const auto d = parseStationDirectory(body);
  ASSERT_EQ(d.stations.size(), 1u);
  EXPECT_EQ(d.stations[0].freq, GetParam().asMember);
}

INSTANTIATE_TEST_SUITE_P(
    Values, ValueConversionTest,
    ::testing::Values(ValueCase{R"("Радио")", "Радио", "Радио"},
                      ValueCase{R"("a\"b\\c\u0416\ud83d\ude00")", "a\"b\\cЖ😀", "a\"b\\cЖ😀"},
                      ValueCase{R"("")", "", ""}, ValueCase{"103.5", "103.5", "103.5"},
                      ValueCase{"1e3", "1000", "1e3"}, ValueCase{"103.50", "103.5", "103.50"},
                      ValueCase{"-0.25", "-0.25", "-0.25"}, ValueCase{"0.0001", "0.0001", "0.0001"},
                      ValueCase{"1E-7", "1E-7", "1E-7"}, ValueCase{"100000", "100000", "100000"},
                      ValueCase{"123456789012345678", "1.23456789012346E17", "123456789012345678"},
                      ValueCase{"0.30000000000000004", "0.3", "0.30000000000000004"},
                      ValueCase{"999999999999999.9", "1E15", "999999999999999.9"},
                      ValueCase{"-1.5e20", "-1.5E20", "-1.5e20"}, ValueCase{"0.1", "0.1", "0.1"},
                      ValueCase{"-0", "0", "-0"}, ValueCase{"-1e-400", "0", "-1e-400"},
                      ValueCase{"1e400", "1e400", "1e400"}, ValueCase{"-2.5E+400", "-2.5E+400", "-2.5E+400"},
                      ValueCase{kLongNumber.c_str(), kLongNumber.c_str(), kLongNumber.c_str()},
                      ValueCase{R"("\ud800")", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
                      ValueCase{R"("a\udc00b")",
                                "a\xEF\xBF\xBD"
                                "b",
                                "a\xEF\xBF\xBD"
                                "b"},
                      ValueCase{R"("\ud800\u0041")",
                                "\xEF\xBF\xBD"
                                "A",
                                "\xEF\xBF\xBD"
                                "A"},
                      ValueCase{R"("\ud800\ud83d\ude00\udbff")", "\xEF\xBF\xBD😀\xEF\xBF\xBD",
                                "\xEF\xBF\xBD😀\xEF\xBF\xBD"},
                      ValueCase{R"("\\ud800")", "\\ud800", "\\ud800"}, ValueCase{"true", "true", "true"},
                      ValueCase{"false", "false", "false"}, ValueCase{"null", "null", ""},
                      ValueCase{"{}", "", nullptr}, ValueCase{R"({"a": [1, {"b": "c"}]})", "", nullptr},
                      ValueCase{"[]", "", nullptr}, ValueCase{"[[1], {}]", "", nullptr}));

// Sets the process's numeric locale for one case, as the application object does from the
// environment, and puts the previous one back.
class NumericLocale {
 public:
  // With a null name setlocale only reports the current locale. The result is copied into a string
  // because a later setlocale call may overwrite the buffer it points to.
  explicit NumericLocale(const char* name) : previous_(std::setlocale(LC_NUMERIC, nullptr)) {
    // setlocale returns null for a locale that is not installed and then changes nothing, so the
    // destructor's restore does no harm in that case.
    ok_ = std::setlocale(LC_NUMERIC, name) != nullptr;
  }
  // Without this the other tests of the process would run with the comma and fail on values such
  // as "103.5".
  ~NumericLocale() { std::setlocale(LC_NUMERIC, previous_.c_str()); }
  bool ok() const { return ok_; }

 private:
  std::string previous_;
  bool ok_ = false;
};

// asName is the expected name only; the station member is compared with json itself.
struct RegionalCase {
  const char* locale;
  const char* json;
  const char* asName;
};

class RegionalNumberTest : public ::testing::TestWithParam<RegionalCase> {};

// The same literal goes in as the name and as "freq" of one document, so a single parse shows that
// the locale touches the first and not the second.
TEST_P(RegionalNumberTest, NameIsWrittenInTheRegionalGeneralFormat) {
  const RegionalCase& c = GetParam();
  // Windows keeps the separator in the user's locale, which a test cannot switch row by row; the
  // Windows run has a Russian user and checks it below.
  if (kWindows) GTEST_SKIP() << "Linux only: the separator comes from LC_NUMERIC";
  // Stays in force to the end of the test, over the parse and the checks, and is undone even when
  // the ASSERT below returns early.
  const NumericLocale locale(c.locale);
  ASSERT_TRUE(locale.ok()) << c.locale << " is not installed (scripts/install-deps.sh generates it)";
  const auto d = parseStationDirectory(std::string(R"({"name": )") + c.json + R"(, "stations": [)" +
                                       station(R"("u")", R"("c")", c.json, R"("l")", R"("p")") + "]}");
  EXPECT_EQ(d.networkName, c.asName);
  EXPECT_EQ(d.stations[0].freq, c.json) << "a station member keeps its literal in every locale";
}

// Only the decimal separator follows the locale: -2.5e-7 becomes -2,5E-7 in Russian. There is no
// digit grouping, so 1e3 is "1000" there, and the rounding to 15 digits is the same in both
// languages.
INSTANTIATE_TEST_SUITE_P(
    Locales, RegionalNumberTest,
    ::testing::Values(RegionalCase{"ru_RU.UTF-8", "0.5", "0,5"},
                      RegionalCase{"ru_RU.UTF-8", "103.5", "103,5"},
                      RegionalCase{"ru_RU.UTF-8", "0.30000000000000004", "0,3"},
                      RegionalCase{"ru_RU.UTF-8", "-2.5e-7", "-2,5E-7"},
                      RegionalCase{"ru_RU.UTF-8", "123456789012345678", "1,23456789012346E17"},
                      RegionalCase{"ru_RU.UTF-8", "1e3", "1000"}, RegionalCase{"en_US.UTF-8", "0.5", "0.5"},
                      RegionalCase{"en_US.UTF-8", "0.30000000000000004", "0.3"},
                      RegionalCase{"en_US.UTF-8", "123456789012345678", "1.23456789012346E17"}));

// The counterpart for Windows of the test above, with one value and no switching of the locale.
TEST(RegionalNumberOnWindowsTest, NameTakesTheUsersSeparator) {
  if (!kWindows) GTEST_SKIP() << "Windows only: the user's locale, Russian in the Windows test run";
  const auto d = parseStationDirectory(R"({"name": 0.5, "stations": []})");
  EXPECT_EQ(d.networkName, "0,5");
}

// Numbers stand before, between and after the ones that are read, so a literal taken from the
// wrong place would show. The name 2E+999 is too large for a double and 1e-999 too small, yet both
// must come out as written, as must the trailing zero of 4.50.
TEST(DirectoryParserTest, NumbersKeepTheirOwnLiteralsAroundSkippedOnes) {
  const auto d =
      parseStationDirectory(R"({"skip": [1e400, -0.5, {"x": 7}], "name": 2E+999, "stations": [)" +
                            station(R"("u")", "3", "1e-999", "4.50", R"("p")") + R"(], "after": [8, 9]})");
  EXPECT_EQ(d.networkName, "2E+999");
  ASSERT_EQ(d.stations.size(), 1u);
  EXPECT_EQ(d.stations[0], (RadioDescription{"u", "3", "1e-999", "4.50", "p"}));
}

TEST(DirectoryParserTest, StringsMayHoldNul) {
  const auto d = parseStationDirectory(R"({"name": "a\u0000b", "stations": []})");
  // The length is given because a string built from the bare literal would end at the NUL and hold
  // only "a".
  EXPECT_EQ(d.networkName, std::string("a\0b", 3));
}

// body is a std::string rather than a pointer because one row has a NUL byte in it, which a C
// string would drop.
struct FailureCase {
  const char* name;
  std::string body;
  const char* why;  // a part of the message
};

class DirectoryFailureTest : public ::testing::TestWithParam<FailureCase> {};

// Reaching FAIL means that nothing was thrown. An exception of another type is not caught here and
// fails the test as well.
TEST_P(DirectoryFailureTest, WholeDirectoryFails) {
  try {
    parseStationDirectory(GetParam().body);
    FAIL() << "accepted";
  } catch (const DirectoryError& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr(GetParam().why));
  }
}

// A complete station, used where the fault has to lie in the element after it.
const std::string kGood = station(R"("u")", R"("c")", R"("f")", R"("l")", R"("p")");

// Stations are counted from 1 in messages: kGood is the first, so the "x" after it is reported as
// station 2. Anything but white space after the first value is "more than one", be it a second
// document or a stray x, but a trailing NUL has a message of its own. The TooLarge body is one
// byte over the limit and all spaces; it must be reported as too large and not as empty, so the
// size has to be checked first. DeepNesting opens 100000 arrays and must end in an ordinary error,
// not a stack overflow.
INSTANTIATE_TEST_SUITE_P(
    Failures, DirectoryFailureTest,
    ::testing::Values(
        FailureCase{"Empty", "", "empty"}, FailureCase{"OnlyWhiteSpace", " \r\n\t", "empty"},
        FailureCase{"NotJson", "<html>Sorry</html>", "not JSON"},
        FailureCase{"Truncated", R"({"name": "n", "stations": [)", "not JSON"},
        FailureCase{"TwoValues", R"({"name": "n", "stations": []} {"name": "n", "stations": []})",
                    "more than one"},
        FailureCase{"TrailingGarbage", R"({"name": "n", "stations": []} x)", "more than one"},
        FailureCase{"RootArray", R"([{"name": "n", "stations": []}])", "not a JSON object"},
        FailureCase{"RootString", R"("name")", "not a JSON object"},
        FailureCase{"NameMissing", R"({"stations": []})", "\"name\" is missing"},
        FailureCase{"NameOtherCase", R"({"Name": "n", "stations": []})", "\"name\" is missing"},
        FailureCase{"StationsMissing", R"({"name": "n"})", "\"stations\" is missing"},
        FailureCase{"StationsObject", R"({"name": "n", "stations": {}})", "not an array"},
        FailureCase{"StationsNull", R"({"name": "n", "stations": null})", "not an array"},
        FailureCase{"StationsString", R"({"name": "n", "stations": "[]"})", "not an array"},
        FailureCase{"StationNotObject", R"({"name": "n", "stations": [)" + kGood + R"(, "x"]})",
                    "station 2 is not an object"},
        FailureCase{"StationArray", R"({"name": "n", "stations": [[]]})", "station 1 is not an object"},
        FailureCase{"StationLacksAdPhone",
                    R"({"name": "n", "stations": [{"url": "u", "city": "c", "freq": "f", "ad_logo": "l"}]})",
                    "lacks \"ad_phone\""},
        FailureCase{"StationMemberOtherCase",
                    R"({"name": "n", "stations": [{"URL": "u", "city": "c", "freq": "f", "ad_logo": "l",
                        "ad_phone": "p"}]})",
                    "lacks \"url\""},
        FailureCase{
            "CityObject",
            R"({"name": "n", "stations": [)" + station(R"("u")", "{}", R"("f")", R"("l")", R"("p")") + "]}",
            "\"city\""},
        FailureCase{"InvalidUtf8", "{\"name\": \"\xFF\", \"stations\": []}", "not JSON"},
        FailureCase{"NulByte", std::string(R"({"name": "n", "stations": []})") + '\0', "NUL"},
        FailureCase{"ByteOrderMark", "\xEF\xBB\xBF{\"name\": \"n\", \"stations\": []}", "not JSON"},
        FailureCase{"DeepNesting", R"({"name": )" + std::string(100000, '['), "not JSON"},
        FailureCase{"NumberWithLeadingZero", R"({"name": 01, "stations": []})", "not JSON"},
        FailureCase{"NumberWithoutFraction", R"({"name": 1., "stations": []})", "not JSON"},
        FailureCase{"NumberWithoutExponent", R"({"name": 1e, "stations": []})", "not JSON"},
        FailureCase{"NumberWithPlus", R"({"name": +1, "stations": []})", "not JSON"},
        FailureCase{"NumberSplitByMinus", R"({"name": 1-2, "stations": []})", "not JSON"},
        FailureCase{"BadEscape", R"({"name": "\ud80", "stations": []})", "not JSON"},
        FailureCase{"TooLarge", std::string(directory::kMaxDirectorySize + 1, ' '), "larger than"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
