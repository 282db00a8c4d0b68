#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "TestHttpServer.h"
#include "TestSupport.h"
#include "net/HttpClient.h"

namespace {

using net::HttpClient;
using net::HttpErrorKind;
using nettest::TestHttpServer;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// Far beyond what any request here takes on a loaded machine, far below the faults the rows look for
// (a wait for a minute-long idle limit, or for ever).
constexpr auto kBound = 20s;

std::string describe(const net::HttpResult<std::string>& r) {
  if (r) return "answer: " + r.value();
  return "error " + std::to_string(static_cast<int>(r.error().kind)) + " (" +
         std::to_string(r.error().httpStatus) + "): " + r.error().message;
}

// The request's result; a request still waiting after kBound is cancelled, so that a wait that would
// never end fails the row instead of holding the test.
template <typename Request>
auto bounded(HttpClient& client, Request request) {
  std::promise<void> finished;
  std::thread watchdog([&client, returned = finished.get_future()] {
    if (returned.wait_for(kBound) == std::future_status::timeout) client.cancel();
  });
  auto result = request();
  finished.set_value();
  watchdog.join();
  return result;
}

// Each test has a server of its own, so its request log holds that test's requests only.
class FetchAheadTest : public ::testing::Test {
 protected:
  // True once the server has seen `count` requests for `url`.
  bool seen(const std::string& url, int count = 1) {
    return testsupport::waitFor([&] { return server_.requestsFor(url) >= count; }, kBound);
  }
  // The request log without the queries: "/headers", "/delay" and so on.
  std::vector<std::string> pathsSeen() {
    std::vector<std::string> paths;
    for (const std::string& p : server_.requests()) paths.push_back(p.substr(0, p.find('?')));
    return paths;
  }

  testsupport::TempDir root_;
  TestHttpServer server_{root_.path()};
};

enum class Read { kText, kBytes };

struct AnswerCase {
  const char* name;
  int status;
  const char* contentType;
  std::string body;
  Read read;
};

void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class AnswerAheadTest : public FetchAheadTest, public ::testing::WithParamInterface<AnswerCase> {};

// Whatever getText/getBytes would have made of the answer, they make of the one fetched ahead, and
// the server is asked once.
TEST_P(AnswerAheadTest, AnAnswerFetchedAheadIsTheOneAskedForAndReachesTheServerOnce) {
  const AnswerCase& c = GetParam();
  const std::string url = server_.serve(c.status, c.contentType, c.body);
  const auto read = [&c, &url](HttpClient& client) {
    return c.read == Read::kText ? client.getText(url) : client.getBytes(url);
  };
  HttpClient plain;
  const std::string expected = describe(read(plain));

  HttpClient client;
  client.fetchAhead({url});
  ASSERT_TRUE(seen(url, 2)) << "the request ahead never reached the server";
  EXPECT_EQ(describe(read(client)), expected);
  EXPECT_EQ(server_.requestsFor(url), 2) << "the answer fetched ahead was asked for again";
}

const std::string kCity = "Ульяновск";
const std::string kCityCp1251 = "\xD3\xEB\xFC\xFF\xED\xEE\xE2\xF1\xEA";

std::string allBytes() {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  return all;
}

INSTANTIATE_TEST_SUITE_P(
    Answers, AnswerAheadTest,
    ::testing::Values(
        AnswerCase{"TextInTheCharsetOfItsContentType", 200, "text/html; charset=windows-1251", kCityCp1251,
                   Read::kText},
        AnswerCase{"TextWithoutACharsetIsLatin1", 200, "text/plain", kCity, Read::kText},
        AnswerCase{"BytesUntouched", 200, "text/plain; charset=windows-1251", allBytes(), Read::kBytes},
        AnswerCase{"ErrorStatus", 404, "text/plain", "gone", Read::kText},
        AnswerCase{"UnknownCharset", 200, "text/plain; charset=x-no-such-set", "abc", Read::kText}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FetchAheadTest, AnAddressIsAskedAheadOnceAndATakenAnswerIsGone) {
  const std::string url = server_.serve(200, "text/plain", "once");
  const std::string last = server_.url("/chain/0");
  HttpClient client;
  client.fetchAhead({url, url});
  client.fetchAhead({url, last});
  // The last one asked ahead has come, so everything before it has.
  ASSERT_TRUE(client.getText(last));
  EXPECT_EQ(server_.requestsFor(url), 1);

  auto taken = client.getText(url);
  ASSERT_TRUE(taken) << taken.error().message;
  EXPECT_EQ(taken.value(), "once");
  EXPECT_EQ(server_.requestsFor(url), 1);

  auto again = client.getText(url);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(server_.requestsFor(url), 2) << "a taken answer was given a second time";
}

// What comes ahead after the request that set the cookie must not lose it, nor keep the client from
// its next request.
struct CookieCase {
  const char* name;
  std::string (*after)(const TestHttpServer&);
};

void PrintTo(const CookieCase& c, std::ostream* os) { *os << c.name; }

class CookieAheadTest : public FetchAheadTest, public ::testing::WithParamInterface<CookieCase> {};

TEST_P(CookieAheadTest, ACookieSetAheadIsSentByTheNextRequest) {
  HttpClient client;
  client.setIdleTimeout(500ms);  // ends the silent server's request ahead
  const std::string setter = server_.serve(200, "text/plain", "", "cookie=session%3Dahead%3B%20Path%3D%2F");
  std::vector<std::string> ahead = {setter};
  if (GetParam().after) ahead.push_back(GetParam().after(server_));
  client.fetchAhead(ahead);

  auto text = bounded(client, [&] { return client.getText(server_.url("/headers")); });
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_THAT(text.value(), HasSubstr("\nCookie: session=ahead\n"));
}

INSTANTIATE_TEST_SUITE_P(
    After, CookieAheadTest,
    ::testing::Values(CookieCase{"Nothing", nullptr},
                      CookieCase{"ARequestThatFails",
                                 [](const TestHttpServer&) {
                                   return "http://127.0.0.1:" + std::to_string(testsupport::freePort()) + "/";
                                 }},
                      CookieCase{"ARequestCalledOffForSilence",
                                 [](const TestHttpServer& s) { return s.url("/hang"); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FetchAheadTest, AnOrdinaryRequestWaitsForTheRequestsAhead) {
  HttpClient client;
  client.fetchAhead({server_.url("/delay?ms=300"), server_.url("/chain/0")});
  auto text = bounded(client, [&] { return client.getText(server_.url("/headers")); });
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_THAT(pathsSeen(), ElementsAre("/delay", "/chain/0", "/headers"));
}

// The read of an answer still to come ends, the address behind it never goes out, and the client
// goes at once.
TEST_F(FetchAheadTest, CancelCallsOffTheRequestsAhead) {
  auto client = std::make_unique<HttpClient>();
  client->setIdleTimeout(60s);
  client->setTotalTimeout(120s);
  const std::string hang = server_.url("/hang");
  const std::string next = server_.url("/chain/0");
  client->fetchAhead({hang, next});
  ASSERT_TRUE(seen(hang));
  std::thread canceller([&client] {
    std::this_thread::sleep_for(200ms);  // the read below waits for its answer by now
    client->cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  auto text = client->getText(next);
  canceller.join();
  client.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, kBound);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().kind, HttpErrorKind::kCancelled) << text.error().message;
  EXPECT_EQ(server_.requestsFor(next), 0);
}

TEST_F(FetchAheadTest, DestroyingTheClientDuringAStalledRequestAheadReturnsPromptly) {
  auto client = std::make_unique<HttpClient>();
  client->setIdleTimeout(60s);
  client->setTotalTimeout(120s);
  const std::string hang = server_.url("/hang");
  client->fetchAhead({hang, server_.url("/chain/0")});
  ASSERT_TRUE(seen(hang));
  const auto start = std::chrono::steady_clock::now();
  client.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, kBound);
  EXPECT_EQ(server_.requestsFor(server_.url("/chain/0")), 0);
}

}  // namespace
