/*
 * Checks the two steps that turn a response body into UTF-8: choosing a charset from the
 * Content-Type header, then decoding the bytes from that charset. Each step has its own table of
 * cases, and one parameterized test runs once per row.
 */
#include <gtest/gtest.h>

#include "net/TextDecoding.h"

namespace {

struct ContentTypeCase {
  const char* contentType;
  const char* charset;  // the one a text body is read in
};

class ContentTypeTest : public ::testing::TestWithParam<ContentTypeCase> {};

TEST_P(ContentTypeTest, ChoosesTheCharset) {
  EXPECT_EQ(net::textCharsetFor(GetParam().contentType), GetParam().charset) << GetParam().contentType;
}

// An explicit charset wins even over JSON, and comes back unquoted and in lower case. Without one,
// JSON types, including the +json suffix, give utf-8 and the rest iso-8859-1. The near misses
// xcharset and jsonp must not match.
INSTANTIATE_TEST_SUITE_P(
    Headers, ContentTypeTest,
    ::testing::Values(ContentTypeCase{"text/html; charset=UTF-8", "utf-8"},
                      ContentTypeCase{"text/html;charset=\"koi8-r\"", "koi8-r"},
                      ContentTypeCase{"text/html; format=flowed; charset=windows-1251; x=y", "windows-1251"},
                      ContentTypeCase{"text/html; xcharset=koi8-r", "iso-8859-1"},
                      ContentTypeCase{"text/html", "iso-8859-1"}, ContentTypeCase{"", "iso-8859-1"},
                      ContentTypeCase{"Application/JSON", "utf-8"},
                      ContentTypeCase{"application/ld+json; profile=x", "utf-8"},
                      ContentTypeCase{"application/jsonp", "iso-8859-1"},
                      ContentTypeCase{"application/json; charset=koi8-r", "koi8-r"}));

struct DecodeCase {
  const char* name;
  const char* charset;
  std::string bytes;
  std::string utf8;
};

class DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

// Whatever the body holds, what comes out is strict UTF-8: what cannot be read becomes U+FFFD.
TEST_P(DecodeTest, GivesStrictUtf8) {
  EXPECT_EQ(net::decodeToUtf8(GetParam().bytes, GetParam().charset), GetParam().utf8);
}

const std::string kFffd = "\xEF\xBF\xBD";

// Malformed input costs one U+FFFD per bad byte here: F4 B4 B4 B4 would be 0x134D34, above the
// limit 0x10FFFF, and gives four; ED A0 80 would be the surrogate D800 and gives three. The
// letters around them must survive.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeTest,
    ::testing::Values(DecodeCase{"Utf8PassesUnchanged", "utf-8", "\xD0\xA0\xD0\xB0 \xF0\x9F\x98\x80",
                                 "\xD0\xA0\xD0\xB0 \xF0\x9F\x98\x80"},
                      DecodeCase{"Cp1251", "windows-1251", "\xD0\xE0", "\xD0\xA0\xD0\xB0"},
                      DecodeCase{"Latin1", "iso-8859-1", "caf\xE9", "caf\xC3\xA9"},
                      DecodeCase{"CodePointBeyondUnicode", "utf-8", "a\xF4\xB4\xB4\xB4z",
                                 "a" + kFffd + kFffd + kFffd + kFffd + "z"},
                      DecodeCase{"EncodedSurrogate", "utf-8", "a\xED\xA0\x80z",
                                 "a" + kFffd + kFffd + kFffd + "z"},
                      DecodeCase{"CutOffSequence", "utf-8", "a\xD0", "a" + kFffd}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
