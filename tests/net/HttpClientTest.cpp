/*
 * Drives HttpClient against local test servers and checks what a caller gets back: decoded text or
 * raw bytes on success, an error kind with a message otherwise. Most tests make a client of their
 * own, ask the shared plain server for an address that provokes one behaviour, and inspect the
 * result. The parameterized suites cover charsets, statuses, failures, idle limits, cancelling and
 * body sizes, while the TLS tests start a server with a fresh certificate. Limits and the CA file
 * are set on a client before its request, and a result's value is read only after the test has
 * established success.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <thread>

#include "TestHttpServer.h"
#include "TestSupport.h"
#include "net/HttpClient.h"

namespace {

using net::HttpClient;
using net::HttpErrorKind;
using nettest::TestHttpServer;
using ::testing::HasSubstr;

// One plain server for the whole program; the TLS tests start their own.
TestHttpServer& server() {
  // Both statics are built on the first call and destroyed in reverse order, so the directory
  // outlives the server that was given its path.
  static testsupport::TempDir root;
  static TestHttpServer instance(root.path());
  return instance;
}

const std::string kCity = "Ульяновск";                                   // UTF-8
const std::string kCityCp1251 = "\xD3\xEB\xFC\xFF\xED\xEE\xE2\xF1\xEA";  // the same in Windows-1251
// The UTF-8 bytes of kCity read one byte, one character as ISO-8859-1.
const std::string kCityAsLatin1 =
    "\xC3\x90\xC2\xA3\xC3\x90\xC2\xBB\xC3\x91\xC2\x8C\xC3\x91\xC2\x8F\xC3\x90\xC2\xBD\xC3\x90\xC2\xBE\xC3\x90"
    "\xC2\xB2\xC3\x91\xC2\x81\xC3\x90\xC2\xBA";

// The body holds the bytes as sent, and expected holds the UTF-8 that getText must make of them.
struct DecodeCase {
  const char* name;
  const char* contentType;
  std::string body;
  std::string expected;
};

class TextDecodingTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(TextDecodingTest, BodyArrivesAsUtf8) {
  HttpClient client;
  const auto& c = GetParam();
  // The served address answers with exactly this content type and body, so the decoding depends on
  // nothing else.
  auto text = client.getText(server().serve(200, c.contentType, c.body));
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(text.value(), c.expected);
}

// A named charset decides, even for JSON; without one, JSON types count as UTF-8 and the others
// here as ISO-8859-1. The first letter of kCity shows the difference: its UTF-8 bytes D0 A3, read
// as Latin-1, become C3 90 C2 A3. In the bad-byte row the literal is split after \xFF because "b"
// is a hex digit and would be read as part of the escape. A broken or cut-off sequence turns into
// U+FFFD, the bytes EF BF BD, and is no error.
INSTANTIATE_TEST_SUITE_P(
    Charsets, TextDecodingTest,
    ::testing::Values(
        DecodeCase{"Utf8Charset", "text/plain; charset=utf-8", kCity, kCity},
        DecodeCase{"Cp1251Charset", "text/html; charset=windows-1251", kCityCp1251, kCity},
        DecodeCase{"QuotedUpperCaseCharset", "text/html;Charset=\"WINDOWS-1251\"", kCityCp1251, kCity},
        DecodeCase{"NoCharsetIsLatin1", "text/plain", kCity, kCityAsLatin1},
        DecodeCase{"NoContentTypeIsLatin1", "", kCity, kCityAsLatin1},
        DecodeCase{"JsonWithoutCharsetIsUtf8", "application/json", kCity, kCity},
        DecodeCase{"JsonSuffixWithoutCharsetIsUtf8", "application/vnd.radio+json", kCity, kCity},
        DecodeCase{"JsonWithCharsetFollowsIt", "application/json; charset=windows-1251", kCityCp1251, kCity},
        DecodeCase{"BadBytesBecomeReplacement", "text/plain; charset=utf-8",
                   "a\xFF"
                   "b",
                   "a\xEF\xBF\xBD"
                   "b"},
        DecodeCase{"CutOffSequenceAtEnd", "text/plain; charset=utf-8", "a\xD0", "a\xEF\xBF\xBD"},
        DecodeCase{"EmptyBody", "text/plain; charset=utf-8", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The transfer itself succeeds with status 200, so the failure has to come from the decoding step
// and carry its kind.
TEST(HttpClientTest, UnknownCharsetIsAnError) {
  HttpClient client;
  auto text = client.getText(server().serve(200, "text/plain; charset=x-no-such-set", "abc"));
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().kind, HttpErrorKind::kDecode);
  EXPECT_THAT(text.error().message, HasSubstr("x-no-such-set"));
}

TEST(HttpClientTest, BytesArriveUntouchedWhateverTheCharset) {
  std::string all;
  // All 256 values include the zero byte, which would cut the body short if it were handled as a C
  // string, and the bytes from 0x80 up, which decoding from windows-1251 would change.
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  HttpClient client;
  auto bytes = client.getBytes(server().serve(200, "text/plain; charset=windows-1251", all));
  ASSERT_TRUE(bytes) << bytes.error().message;
  EXPECT_EQ(bytes.value(), all);
}

struct StatusCase {
  int status;
  bool ok;
};

// No PrintTo or name function is given here, so gtest numbers these cases instead of naming them.
class StatusTest : public ::testing::TestWithParam<StatusCase> {};

TEST_P(StatusTest, OnlyTwoHundredsSucceed) {
  HttpClient client;
  auto text = client.getText(server().serve(GetParam().status, "text/plain", "body"));
  if (GetParam().ok) {
    ASSERT_TRUE(text) << text.error().message;
    // A successful result has no error to look at. The text is not compared, since a 204 answer
    // carries no body.
    return;
  }
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().kind, HttpErrorKind::kHttpStatus);
  EXPECT_EQ(text.error().httpStatus, GetParam().status);
  // The message must quote the status line, for example "HTTP/1.1 404", and not just the number.
  EXPECT_THAT(text.error().message, HasSubstr("HTTP/1.1 " + std::to_string(GetParam().status)));
}

// 302 without a Location cannot be followed and is the final answer.
INSTANTIATE_TEST_SUITE_P(Statuses, StatusTest,
                         ::testing::Values(StatusCase{200, true}, StatusCase{204, true},
                                           StatusCase{299, true}, StatusCase{302, false},
                                           StatusCase{404, false}, StatusCase{500, false}));

TEST(HttpClientTest, NotFoundMessageNamesTheAnswer) {
  HttpClient client;
  auto text = client.getText(server().url("/nothing-here"));
  ASSERT_FALSE(text);
  EXPECT_THAT(text.error().message, HasSubstr("HTTP/1.1 404 Not Found"));
}

struct FailureCase {
  const char* name;
  // A function rather than a string, so that the shared server starts and a free port is picked
  // when the test runs, not when the cases are registered. Lambdas without captures convert to
  // this pointer type.
  std::string (*url)();
  HttpErrorKind kind;
};

class FailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FailureTest, RequestFailsWithItsKind) {
  HttpClient client;
  // Called once and kept, so that a failure message names the very address that was requested.
  const std::string url = GetParam().url();
  auto text = client.getText(url);
  ASSERT_FALSE(text) << url;
  EXPECT_EQ(text.error().kind, GetParam().kind) << text.error().message;
  EXPECT_FALSE(text.error().message.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FailureTest,
    ::testing::Values(
        FailureCase{"EmptyAddress", [] { return std::string(); }, HttpErrorKind::kInvalidUrl},
        FailureCase{"SchemeOnly", [] { return std::string("http://"); }, HttpErrorKind::kInvalidUrl},
        FailureCase{"Ftp", [] { return std::string("ftp://127.0.0.1/file"); },
                    HttpErrorKind::kProtocolRefused},
        FailureCase{"File", [] { return std::string("file:///etc/passwd"); },
                    HttpErrorKind::kProtocolRefused},
        FailureCase{"RedirectToFtp",
                    [] { return server().serve(302, "", "", "location=ftp%3A%2F%2F127.0.0.1%2Ffile"); },
                    HttpErrorKind::kProtocolRefused},
        FailureCase{"RedirectToFile",
                    [] { return server().serve(302, "", "", "location=file%3A%2F%2F%2Fetc%2Fpasswd"); },
                    HttpErrorKind::kProtocolRefused},
        FailureCase{"RedirectLoop", [] { return server().url("/loop"); }, HttpErrorKind::kTooManyRedirects},
        FailureCase{"SixteenRedirects", [] { return server().url("/chain/16"); },
                    HttpErrorKind::kTooManyRedirects},
        FailureCase{"NoServer",
                    [] { return "http://127.0.0.1:" + std::to_string(testsupport::freePort()) + "/"; },
                    HttpErrorKind::kConnect}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HttpClientTest, FollowsRedirectsUpToFifteen) {
  HttpClient client;
  auto chain = client.getText(server().url("/chain/15"));
  ASSERT_TRUE(chain) << chain.error().message;
  EXPECT_EQ(chain.value(), "end");

  // The same client follows one more redirect after the fifteen above, so the limit has to count
  // per request: a count kept over the client's life would reach sixteen here.
  auto moved = client.getText(server().serve(301, "", "", "location=%2Fchain%2F0"));
  ASSERT_TRUE(moved) << moved.error().message;
  EXPECT_EQ(moved.value(), "end");
}

TEST(HttpClientTest, SendsTheFixedRequestHeaders) {
  HttpClient client;
  auto text = client.getText(server().url("/headers"));
  ASSERT_TRUE(text) << text.error().message;
  // The server answers with the request it received, one header to a line. The newlines in the
  // expected strings tie each match to whole lines, so a longer value would not pass.
  EXPECT_THAT(text.value(), HasSubstr("GET /headers HTTP/1.1\n"));
  EXPECT_THAT(text.value(),
              HasSubstr("\nAccept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\n"));
  EXPECT_THAT(text.value(), HasSubstr("\nUser-Agent: Mozilla/3.0 (compatible; Indy Library)\n"));
}

TEST(HttpClientTest, CookiesSetOnARedirectAreSentBackForTheRun) {
  HttpClient client;
  // The cookie decodes to "session=abc123; Path=/". The path makes it valid for "/headers",
  // whatever the path of the address that set it. The first check shows it sent within the same
  // redirect, the second in a later request.
  auto first = client.getText(
      server().serve(302, "", "", "location=%2Fheaders&cookie=session%3Dabc123%3B%20Path%3D%2F"));
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_THAT(first.value(), HasSubstr("\nCookie: session=abc123\n"));

  auto later = client.getText(server().url("/headers"));
  ASSERT_TRUE(later) << later.error().message;
  EXPECT_THAT(later.value(), HasSubstr("\nCookie: session=abc123\n"));

  // A second client starts without the cookie, so cookies belong to a client and are not shared in
  // the process.
  HttpClient other;
  auto fresh = other.getText(server().url("/headers"));
  ASSERT_TRUE(fresh) << fresh.error().message;
  EXPECT_THAT(fresh.value(), ::testing::Not(HasSubstr("Cookie:")));
}

TEST(HttpClientTest, SilentServerEndsInATimeoutAndTheClientGoesOn) {
  HttpClient client;  // default bounds, as the window uses them
  // The steady clock is not moved by changes of the system time, which could otherwise spoil the
  // bounds below.
  const auto start = std::chrono::steady_clock::now();
  auto text = client.getText(server().url("/hang"));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  std::cout << "silent server given up after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() << " ms\n";
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().kind, HttpErrorKind::kTimeout);
  // The idle limit ends it, not the total one: the bound lies half way between the two.
  EXPECT_GE(elapsed, HttpClient::kDefaultIdleTimeout);
  EXPECT_LT(elapsed, (HttpClient::kDefaultIdleTimeout + HttpClient::kDefaultTotalTimeout) / 2);

  // The same client is used again on purpose: a timed-out transfer must leave nothing behind that
  // breaks the next one.
  auto next = client.getText(server().url("/chain/0"));
  ASSERT_TRUE(next) << next.error().message;
  EXPECT_EQ(next.value(), "end");
}

// The idle limit counts from the last byte. The connect and total limits lie far beyond `below`, so
// a request that only they (or nothing) would end fails it; one given up while bytes still come fails
// `atLeast`.
struct IdleCase {
  const char* name;
  // Joined to the shared server's address inside the test, so a plain string is enough here.
  const char* path;
  std::chrono::milliseconds idle;
  std::chrono::milliseconds total;
  std::chrono::milliseconds atLeast;
  std::chrono::milliseconds below;  // generous: several times what it takes
};

void PrintTo(const IdleCase& c, std::ostream* os) { *os << c.name; }

class IdleLimitTest : public ::testing::TestWithParam<IdleCase> {};

// Both bounds on the time matter, because the error kind is kTimeout whichever limit ended the
// request. For the silent server, 500 ms up to 5 s fits the idle limit, while an end by the total
// limit at 20 s would fail.
TEST_P(IdleLimitTest, ARequestEndsInATimeoutOnlyAfterTheIdleLimit) {
  const IdleCase& c = GetParam();
  HttpClient client;
  client.setConnectTimeout(std::chrono::seconds(60));
  client.setIdleTimeout(c.idle);
  client.setTotalTimeout(c.total);
  const auto start = std::chrono::steady_clock::now();
  auto text = client.getText(server().url(c.path));
  // The cast rounds down, so an end after 499.9 ms counts as 499 and fails a lower bound of 500.
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().kind, HttpErrorKind::kTimeout) << text.error().message;
  EXPECT_GE(elapsed, c.atLeast);
  EXPECT_LT(elapsed, c.below);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, IdleLimitTest,
    ::testing::Values(
        // Nothing after the request: the idle limit, while the total one would wait 20 s.
        IdleCase{"SilentServer", "/hang", std::chrono::milliseconds(500), std::chrono::seconds(20),
                 std::chrono::milliseconds(500), std::chrono::seconds(5)},
        // A byte every 200 ms never lets an idle limit of a second pass: the total limit of 4 s ends
        // it (curl's own clock may end it a millisecond before ours has counted 4 s).
        IdleCase{"TrickleWithinTheIdleLimit", "/trickle?every=200", std::chrono::seconds(1),
                 std::chrono::seconds(4), std::chrono::seconds(3), std::chrono::seconds(12)}),
    [](const ::testing::TestParamInfo<IdleCase>& info) { return info.param.name; });

// A request that would wait a minute for a silent server ends once the client is cancelled, whether
// that came before the request or from another thread while it waited.
struct CancelCase {
  const char* name;
  // Also chooses the thread: -1 cancels on the test's own thread, 300 starts another that cancels
  // 300 ms later.
  std::chrono::milliseconds cancelAfter;  // negative: cancelled before the request starts
};

class CancelTest : public ::testing::TestWithParam<CancelCase> {};

TEST_P(CancelTest, ARequestEndsAsCancelled) {
  HttpClient client;
  // Long enough that the limits do not end the request before the cancel does; if one did, the
  // kind would be kTimeout and the test would fail.
  client.setIdleTimeout(std::chrono::seconds(60));
  client.setTotalTimeout(std::chrono::seconds(120));
  // Stays without a thread in the early case, which is why joinable is asked before join.
  std::thread canceller;
  if (GetParam().cancelAfter.count() < 0) {
    // The cancel has to stick: no request is running yet, and the next one must still end as
    // cancelled.
    client.cancel();
  } else {
    canceller = std::thread([&client] {
      std::this_thread::sleep_for(GetParam().cancelAfter);
      client.cancel();
    });
  }
  auto text = client.getText(server().url("/hang"));
  // Joined before the first ASSERT, which returns from the test on failure: destroying a thread
  // that is still joinable ends the whole program. The join also keeps the client alive until the
  // other thread has finished with it.
  if (canceller.joinable()) canceller.join();
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().kind, HttpErrorKind::kCancelled);
  EXPECT_THAT(text.error().message, HasSubstr("was cancelled"));
}

INSTANTIATE_TEST_SUITE_P(Cancel, CancelTest,
                         ::testing::Values(CancelCase{"BeforeTheRequest", std::chrono::milliseconds(-1)},
                                           CancelCase{"WhileTheServerIsSilent",
                                                      std::chrono::milliseconds(300)}),
                         [](const ::testing::TestParamInfo<CancelCase>& info) { return info.param.name; });

struct SizeCase {
  const char* name;
  std::string (*url)();
  // In bytes, and inclusive: a body of exactly this size is still accepted.
  std::size_t cap;
  bool ok;
};

class BodySizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(BodySizeTest, BodiesBeyondTheCapAreRefused) {
  HttpClient client;
  // Must come before the request it is to limit.
  client.setMaxBodySize(GetParam().cap);
  auto bytes = client.getBytes(GetParam().url());
  if (GetParam().ok) {
    ASSERT_TRUE(bytes) << bytes.error().message;
    return;
  }
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().kind, HttpErrorKind::kTooLarge) << bytes.error().message;
}

// The first two rows fix the edge: with a cap of 1000, a body of 1000 bytes passes and one of 1001
// is refused. An endless body never completes, so its size has to be checked while it arrives; a
// check after the transfer would not be reached. The 1 << 20 cap is 1,048,576 bytes.
INSTANTIATE_TEST_SUITE_P(
    Sizes, BodySizeTest,
    ::testing::Values(
        SizeCase{"AtTheCap", [] { return server().serve(200, "", std::string(1000, 'a')); }, 1000, true},
        SizeCase{"OneByteOver", [] { return server().serve(200, "", std::string(1001, 'a')); }, 1000, false},
        SizeCase{"Endless", [] { return server().url("/endless"); }, 1 << 20, false},
        SizeCase{"EndlessAtDefaultCap", [] { return server().url("/endless"); },
                 HttpClient::kDefaultMaxBodySize, false},
        SizeCase{"DeclaredHuge", [] { return server().url("/huge"); }, HttpClient::kDefaultMaxBodySize,
                 false}),
    [](const auto& info) { return std::string(info.param.name); });

// gtest builds a new fixture for each test, so each has its own certificate, directory and server.
class TlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The certificate comes first because the server is constructed with its files.
    cert_ = nettest::makeSelfSignedCertificate(dir_.path());
    tls_ = std::make_unique<TestHttpServer>(dir_.path(), cert_.cert, cert_.key);
  }
  // Declared before the server so that it is destroyed after it; the certificate is written under
  // this directory.
  testsupport::TempDir dir_;
  nettest::Certificate cert_;
  std::unique_ptr<TestHttpServer> tls_;
};

TEST_F(TlsTest, TrustedCertificateIsAccepted) {
  HttpClient client;
  // A self-signed certificate is its own issuer, so naming it as the CA file is enough for
  // verification to succeed.
  client.setCaInfo(cert_.cert);
  auto text = client.getText(tls_->url("/chain/0"));
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(text.value(), "end");
}

TEST_F(TlsTest, RedirectFromHttpToHttpsIsFollowed) {
  HttpClient client;
  // Needed for the second hop only: the first goes to the shared server over plain HTTP.
  client.setCaInfo(cert_.cert);
  auto text =
      client.getText(server().serve(302, "", "", "location=" + nettest::escape(tls_->url("/chain/0"))));
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(text.value(), "end");
}

TEST_F(TlsTest, UntrustedCertificateIsRefused) {
  HttpClient client;  // the system's store does not know the test certificate
  // The same kind of server and address as in the accepted case; the one difference is that
  // setCaInfo is not called, so the refusal comes from verification.
  auto text = client.getText(tls_->url("/chain/0"));
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().kind, HttpErrorKind::kTls) << text.error().message;
}

}  // namespace
