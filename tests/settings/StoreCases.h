/*
 * Supplies the rows that the value-parameterised tests run through: registry data or integers,
 * each with the result a test should see. Small helpers turn text into UTF-16 registry bytes, and
 * the row functions build a fresh vector on each call, so tests share no state through them.
 * Stored data is given as a type number plus raw bytes, which lets a row hold contents that the
 * integer writer does not produce. Where a row has a name, it ends up in the gtest test name.
 */
#pragma once

// The tables the settings tests run on every platform: through the file backend on Linux and through
// the Windows registry under Wine. A row that holds on one platform only says so.
#include <climits>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "settings/Registry.h"
#include "settings/Utf16.h"

namespace storecases {

using settings::ValueData;

// Dereferences the conversion result unchecked, so the text has to be one that toRegistryString
// accepts. The bytes include the closing NUL: "80" becomes 38 00 30 00 00 00.
inline std::vector<std::uint8_t> sz(std::string_view text) { return *settings::toRegistryString(text); }
// Takes ints so that rows can mix character literals, 0 and 0xD8 without casts; each is narrowed
// to one byte, so values belong in 0 to 255.
inline std::vector<std::uint8_t> bytes(std::initializer_list<int> list) { return {list.begin(), list.end()}; }
inline ValueData text(std::string_view s) { return {settings::kRegSz, sz(s)}; }

inline std::vector<std::uint8_t> allBytes() {
  std::vector<std::uint8_t> out;
  // The counter is an int because a std::uint8_t would wrap from 255 to 0 and never reach 256.
  for (int i = 0; i < 256; ++i) out.push_back(static_cast<std::uint8_t>(i));
  return out;
}

// ReadInteger's conversion of stored data.
struct ReadCase {
  // Used as a gtest parameter name, so it has to be unique in its table and hold only ASCII
  // letters, digits or underscores.
  const char* name;
  ValueData data;
  std::int32_t expected;  // with default 80
};

// An expected 80 means the text was refused, so no row stores the number 80 itself. The range
// check applies to the signed result: $80000000 is 2147483648 and too large, while -$80000000 is
// exactly INT_MIN. In TextEndsAtFirstNul the units are '5', '5', NUL, '9', NUL, which gives 55.
inline std::vector<ReadCase> readIntegerCases() {
  return {ReadCase{"Plain", text("55"), 55},
          ReadCase{"LeadingBlank", text(" 55"), 55},
          ReadCase{"BlanksAndSign", text("   -7"), -7},
          ReadCase{"TrailingBlank", text("55 "), 80},
          ReadCase{"Letters", text("abc"), 80},
          ReadCase{"DigitsThenLetter", text("55a"), 80},
          ReadCase{"DollarHex", text("$37"), 55},
          ReadCase{"DollarHexLowerCase", text("$ff"), 255},
          ReadCase{"ZeroXHex", text("0x37"), 55},
          ReadCase{"ZeroXUpperCase", text("0X1f"), 31},
          ReadCase{"NegativeHex", text("-$10"), -16},
          ReadCase{"MinusOne", text("-1"), -1},
          ReadCase{"PlusSign", text("+5"), 5},
          ReadCase{"LeadingZeros", text("007"), 7},
          ReadCase{"Int32Max", text("2147483647"), INT_MAX},
          ReadCase{"Int32Min", text("-2147483648"), INT_MIN},
          ReadCase{"AboveInt32", text("2147483648"), 80},
          ReadCase{"BelowInt32", text("-2147483649"), 80},
          ReadCase{"HugeNumber", text("99999999999999999999999"), 80},
          ReadCase{"HexInt32Max", text("$7FFFFFFF"), INT_MAX},
          ReadCase{"HexAboveInt32", text("$80000000"), 80},
          ReadCase{"NegativeHexInt32Min", text("-$80000000"), INT_MIN},
          ReadCase{"HexAllOnes", text("0xFFFFFFFF"), 80},
          ReadCase{"EmptyText", text(""), 80},
          ReadCase{"DollarOnly", text("$"), 80},
          ReadCase{"ZeroXOnly", text("0x"), 80},
          ReadCase{"SignOnly", text("-"), 80},
          ReadCase{"TwoSigns", text("+-1"), 80},
          ReadCase{"BlankAfterSign", text("- 5"), 80},
          ReadCase{"TabIsNotABlank", text("\t5"), 80},
          ReadCase{"TwoNumbers", text("1 2"), 80},
          ReadCase{"DecimalPoint", text("5.0"), 80},
          ReadCase{"XWithoutZero", text("x37"), 80},
          ReadCase{"HexDigitsWithoutPrefix", text("1f"), 80},
          ReadCase{"NonAsciiDigit", text("\u0663"), 80},
          ReadCase{"TextEndsAtFirstNul", {settings::kRegSz, bytes({'5', 0, '5', 0, 0, 0, '9', 0, 0, 0})}, 55},
          ReadCase{"OddSizeDropsLastByte", {settings::kRegSz, bytes({'4', 0, '2'})}, 4},
          ReadCase{"ExpandSzUsedUnexpanded", {settings::kRegExpandSz, sz("12")}, 12},
          ReadCase{"ZeroSizeString", {settings::kRegSz, {}}, 80},
          ReadCase{"ZeroSizeOfAnotherTypeIsEmptyText", {settings::kRegDword, {}}, 80}};
}

// Values of a type that is not text: reading them is an error, not the default.
struct ReadErrorCase {
  const char* name;
  ValueData data;
};

// Several rows hold bytes that would read as the text "7", so the type alone must cause the error.
// All have data, because a value of size zero counts as empty text whatever its type.
inline std::vector<ReadErrorCase> nonStringCases() {
  return {ReadErrorCase{"Dword", {settings::kRegDword, bytes({7, 0, 0, 0})}},
          ReadErrorCase{"Binary", {settings::kRegBinary, bytes({'7', 0, 0, 0})}},
          ReadErrorCase{"MultiSz", {settings::kRegMultiSz, bytes({'7', 0, 0, 0, 0, 0})}},
          ReadErrorCase{"Qword", {settings::kRegQword, bytes({7, 0, 0, 0, 0, 0, 0, 0})}},
          ReadErrorCase{"UnknownType", {12345, bytes({'7', 0, 0, 0})}}};
}

struct WriteCase {
  std::int32_t value;
  const char* text;
};

// INT_MIN is the delicate row: its magnitude does not fit in 32 bits, so a conversion that negates
// first would overflow.
inline std::vector<WriteCase> writeIntegerCases() {
  return {WriteCase{7, "7"},
          WriteCase{0, "0"},
          WriteCase{-1, "-1"},
          WriteCase{80, "80"},
          WriteCase{INT_MAX, "2147483647"},
          WriteCase{INT_MIN, "-2147483648"}};
}

// Data of every kind keeps its type and bytes. Rows marked kFileOnly hold for the file backend only:
// the Windows registry (Wine's at least) completes string data of odd size with a NUL on the way in.
enum class Backends { kAll, kFileOnly };

struct DataCase {
  const char* name;
  ValueData data;
  Backends backends = Backends::kAll;
};

// Includes data that a backend might be tempted to tidy up: text without a NUL or with one inside,
// a DWORD of three bytes, and the lone surrogate 0xD800, stored low byte first as 00 D8.
inline std::vector<DataCase> dataCases() {
  return {DataCase{"Sz", {settings::kRegSz, *settings::toRegistryString("80")}},
          DataCase{"SzCyrillic", {settings::kRegSz, *settings::toRegistryString("Звуковая карта")}},
          DataCase{"SzDelimiters", {settings::kRegSz, *settings::toRegistryString("a\"b%c\\d\ne=f]g")}},
          DataCase{"SzOutsideBmp", {settings::kRegSz, *settings::toRegistryString("\U0001F4FB")}},
          DataCase{"SzEmpty", {settings::kRegSz, bytes({0, 0})}},
          DataCase{"SzWithoutNul", {settings::kRegSz, bytes({'a', 0})}},
          DataCase{"SzWithInnerNul", {settings::kRegSz, bytes({'a', 0, 0, 0, 'b', 0, 0, 0})}},
          DataCase{"SzOddSize", {settings::kRegSz, bytes({'a', 0, 0})}, Backends::kFileOnly},
          DataCase{"SzLoneSurrogate", {settings::kRegSz, bytes({0x00, 0xD8, 0, 0})}},
          DataCase{"ExpandSz", {settings::kRegExpandSz, *settings::toRegistryString("%HOME%\\x")}},
          DataCase{"Dword", {settings::kRegDword, bytes({0x78, 0x56, 0x34, 0x12})}},
          DataCase{"DwordOfThreeBytes", {settings::kRegDword, bytes({1, 2, 3})}},
          DataCase{"Qword", {settings::kRegQword, bytes({1, 2, 3, 4, 5, 6, 7, 8})}},
          DataCase{"EmptyBinary", {settings::kRegBinary, {}}},
          DataCase{"EveryByte", {settings::kRegBinary, allBytes()}},
          DataCase{"TypeNone", {settings::kRegNone, bytes({9})}},
          DataCase{"LargestTypeNumber", {0xFFFFFFFFu, bytes({1})}}};
}

// Key and value names that differ in letter case only.
struct SameNameCase {
  const char* written;
  const char* asked;
};

// Folding ASCII alone would pass only the first row. A fixed offset is not enough either: Р and р
// are 0x20 apart, Ё (U+0401) and ё (U+0451) 0x50.
inline std::vector<SameNameCase> sameNameCases() {
  return {SameNameCase{"Settings", "SETTINGS"}, SameNameCase{"Радио", "рАДИО"},
          SameNameCase{"Müsik", "MÜSIK"}, SameNameCase{"Ёлка", "ёЛКА"}};
}

}  // namespace storecases
