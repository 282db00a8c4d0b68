/*
 * Runs the whole fetch over loopback: a test serves a page with a chosen status and content type,
 * hands the resulting address to fetchListenerCount with a key, and checks the count, the kind of
 * failure and the detail text. A found count comes with kNone and an empty detail, a failure with
 * no count and its own kind. Two tests do without the page server, to see what happens when
 * nothing listens on the port and when a server accepts but stays silent.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "TestHttpServer.h"
#include "TestSupport.h"
#include "listeners/ListenerCount.h"
#include "net/HttpClient.h"

namespace {

using listeners::fetchListenerCount;
using listeners::ListenerCountFailure;

class FetchListenerCountTest : public testing::Test {
 protected:
  // The silent-server test lasts until one of these limits runs out, so they are kept short; the
  // idle limit of 700 ms is due well before the total of 5 s.
  FetchListenerCountTest() : server_(testsupport::sourceDir() / "tests/listeners") {
    client_.setConnectTimeout(std::chrono::seconds(2));
    client_.setIdleTimeout(std::chrono::milliseconds(700));
    client_.setTotalTimeout(std::chrono::seconds(5));
  }

  nettest::TestHttpServer server_;
  net::HttpClient client_;
};

TEST_F(FetchListenerCountTest, CountFromEitherLayout) {
  for (const char* file : {"classic.html", "stock-2.4.html"}) {
    SCOPED_TRACE(file);
    const std::string page =
        testsupport::readFile(testsupport::sourceDir() / "tests/listeners/fixtures" / file);
    const auto result =
        fetchListenerCount(client_, server_.serve(200, "text/html; charset=UTF-8", page), "tavenskoe-hi");
    // The count is text as shown on the page, not a number, hence the comparison with a string.
    EXPECT_EQ(result.count, "2");
    EXPECT_EQ(result.failure, ListenerCountFailure::kNone);
    EXPECT_EQ(result.detail, "");
  }
}

// The heading arrives as windows-1251 capitals and the key is UTF-8 in small letters, so a match
// needs the charset from the content type first and case folding after it.
TEST_F(FetchListenerCountTest, PageInAnotherCharsetIsDecodedFirst) {
  // "Поток /ТАВЕНСКОЕ" in windows-1251.
  const std::string body =
      "<body><div class=\"roundcont\"><div class=\"newscontent\"><h3>\xcf\xee\xf2\xee\xea /"
      "\xd2\xc0\xc2\xc5\xcd\xd1\xca\xce\xc5</h3><table><tr><td>Current Listeners:</td>"
      "<td>4</td></tr></table></div></div></body>";
  const auto result =
      fetchListenerCount(client_, server_.serve(200, "text/html; charset=windows-1251", body), "тавенское");
  EXPECT_EQ(result.count, "4");
}

struct FailureCase {
  const char* name;
  int status;
  std::string body;
  std::string key;
  ListenerCountFailure failure;
};

// TestWithParam would bring in a second testing::Test base beside the fixture's, so the parameter
// comes through WithParamInterface instead.
class FetchFailureTest : public FetchListenerCountTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(FetchFailureTest, GivesNoCount) {
  const FailureCase& c = GetParam();
  const auto result = fetchListenerCount(client_, server_.serve(c.status, "text/html", c.body), c.key);
  EXPECT_FALSE(result.found());
  EXPECT_EQ(result.failure, c.failure) << result.detail;
  EXPECT_NE(result.detail, "");
}

const std::string kGoodPage =
    "<body><div class=\"roundcont\"><div class=\"newscontent\"><h3>abc</h3><table><tr><td>Current "
    "Listeners:</td>"
    "<td>4</td></tr></table></div></div></body>";

// The loop includes its upper limit, so the tag gets maxAttributes + 1 attributes, one over the
// cap. Their names a0, a1 and so on all differ, so none can be dropped as a duplicate.
std::string tagOverTheAttributeCap() {
  std::string tag = "<div";
  for (std::size_t i = 0; i <= listeners::PageCaps{}.maxAttributes; ++i) tag += " a" + std::to_string(i);
  return tag + ">";
}

// The two error-status rows serve a page that does hold the key's count, so the status alone must
// cause the failure. The body of NotHtml starts with a zero byte and needs its explicit length, or
// it would be empty. It still counts as a page that was read, so the failure is kNotFound and not
// kPage.
INSTANTIATE_TEST_SUITE_P(
    Cases, FetchFailureTest,
    testing::Values(
        FailureCase{"ErrorStatus", 404, kGoodPage, "abc", ListenerCountFailure::kFetch},
        FailureCase{"ServerError", 503, kGoodPage, "abc", ListenerCountFailure::kFetch},
        FailureCase{"NetworkNotOnPage", 200, kGoodPage, "xyz", ListenerCountFailure::kNotFound},
        FailureCase{"EmptyKey", 200, kGoodPage, "", ListenerCountFailure::kNotFound},
        FailureCase{"NotHtml", 200, std::string("\0\x01\x02\xff", 4), "abc", ListenerCountFailure::kNotFound},
        FailureCase{"PageOverACap", 200, tagOverTheAttributeCap(), "abc", ListenerCountFailure::kPage}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FetchListenerCountTest, ServerDownGivesNoCount) {
  const auto result = fetchListenerCount(
      client_, "http://127.0.0.1:" + std::to_string(testsupport::freePort()) + "/", "tavenskoe");
  EXPECT_FALSE(result.found());
  EXPECT_EQ(result.failure, ListenerCountFailure::kFetch);
}

// A server that accepts the connection and never answers must not hold the caller past the client's
// time-out (ctest's time-out catches a hang).
TEST_F(FetchListenerCountTest, SilentServerEndsWithinTheClientsTimeOut) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in address is still 0, so the kernel picks a free one, and getsockname below reads
  // back which.
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);  // the kernel completes the connection; nobody ever reads it
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);

  const auto result = fetchListenerCount(
      client_, "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/", "tavenskoe");
  ::close(listener);
  EXPECT_FALSE(result.found());
  EXPECT_EQ(result.failure, ListenerCountFailure::kFetch);
}

}  // namespace
