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

}  // namespace
