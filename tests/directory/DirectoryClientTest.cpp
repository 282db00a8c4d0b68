/*
 * Loads station directories over real HTTP from a local test server and checks either the parsed
 * result or the DirectoryError. The first call of server() writes the sample documents to a
 * temporary folder and starts one server on it, which the tests then share. A test passes a base
 * URL and a key to loadStationDirectory, and the key ends up as the last query value of the
 * request. The cases cover text encoding, escaping of the key, failures of the connection, the
 * status or the body, and a redirect to HTTPS.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "TestHttpServer.h"
#include "TestSupport.h"
#include "directory/DirectoryClient.h"

namespace {

using directory::DirectoryError;
using directory::loadStationDirectory;
using nettest::TestHttpServer;

// Served with and without a charset, and written again for the HTTPS redirect test. A change here
// has to be repeated in kDirectoryCp1251 and in the values that CyrillicTest expects.
const std::string kDirectoryUtf8 =
    R"({"name": "Радио Лето", "stations": [{"url": "http://127.0.0.1:8000/uln", "city": "Ульяновск",)"
    R"( "freq": "103.5 FM", "ad_logo": "http://127.0.0.1/l.png", "ad_phone": "http://127.0.0.1/p.png"}]})";

// The same document in Windows-1251.
const std::string kDirectoryCp1251 =
    "{\"name\": \"\xD0\xE0\xE4\xE8\xEE \xCB\xE5\xF2\xEE\", \"stations\": [{\"url\": "
    "\"http://127.0.0.1:8000/uln\","
    " \"city\": \"\xD3\xEB\xFC\xFF\xED\xEE\xE2\xF1\xEA\", \"freq\": \"103.5 FM\", \"ad_logo\": "
    "\"http://127.0.0.1/l.png\", \"ad_phone\": \"http://127.0.0.1/p.png\"}]}";

// Documents in a folder served under /radio/?radio=KEY, one server for the program.
class DirectoryServer {
 public:
  // The documents are written first and the server is started last, so all of them are on disk
  // before it can be asked for one.
  DirectoryServer() {
    add("utf8", kDirectoryUtf8, "application/json; charset=utf-8");
    add("json", kDirectoryUtf8, "application/json");
    add("cp1251", kDirectoryCp1251, "text/plain; charset=windows-1251");
    add("empty", "", "application/json");
    add("html", "<html><body>Maintenance</body></html>", "text/html");
    // Each object is valid by itself; it is the second one that makes the body unacceptable.
    add("two", R"({"name": "a", "stations": []}{"name": "b", "stations": []})", "application/json");
    add("array", R"([{"name": "a", "stations": []}])", "application/json");
    add("noname", R"({"stations": []})", "application/json");
    // Member names are compared with case, so "Name" does not stand in for "name".
    add("othercase", R"({"Name": "a", "stations": []})", "application/json");
    add("stations_object", R"({"name": "a", "stations": {}})", "application/json");
    // The station lacks "freq", "ad_logo" and "ad_phone"; one incomplete station must fail the
    // whole directory.
    add("bad_station", R"({"name": "a", "stations": [{"url": "u", "city": "c"}]})", "application/json");
    http_ = std::make_unique<TestHttpServer>(dir_.path());
  }
  // The port is known only once the server runs, so the URL is put together on request.
  std::string base() const {
    return directory::directoryBaseUrl("127.0.0.1:" + std::to_string(http_->port()));
  }
  const TestHttpServer& http() const { return *http_; }

 private:
  // Stores the body and its content type side by side under the same key: "cp1251" gives
  // cp1251.json and cp1251.ctype.
  void add(const std::string& key, const std::string& body, const std::string& contentType) {
    testsupport::writeFile(dir_ / (key + ".json"), body);
    testsupport::writeFile(dir_ / (key + ".ctype"), contentType);
  }
  // Declared before http_ so that it is destroyed after it: the server object goes first, then the
  // folder it serves.
  testsupport::TempDir dir_;
  std::unique_ptr<TestHttpServer> http_;
};

// Built on the first call, which comes from a running test, so the document strings above are
// already initialised by then.
DirectoryServer& server() {
  static DirectoryServer instance;
  return instance;
}

class CyrillicTest : public ::testing::TestWithParam<const char*> {};

// All three keys must give the same UTF-8 text, although "json" names no charset and "cp1251"
// arrives in single-byte letters that have to be converted.
TEST_P(CyrillicTest, NamesArriveIntact) {
  net::HttpClient http;
  const auto d = loadStationDirectory(http, server().base(), GetParam());
  EXPECT_EQ(d.networkName, "Радио Лето");
  // ASSERT ends the test here if the list is empty, since the lines below index its first element.
  ASSERT_EQ(d.stations.size(), 1u);
  EXPECT_EQ(d.stations[0].city, "Ульяновск");
  EXPECT_EQ(d.stations[0].url, "http://127.0.0.1:8000/uln");
  EXPECT_EQ(d.stations[0].adPhone, "http://127.0.0.1/p.png");
}

INSTANTIATE_TEST_SUITE_P(Charsets, CyrillicTest, ::testing::Values("utf8", "json", "cp1251"));

// requestPath is the path with its query as the server should receive it, key already
// percent-encoded.
struct KeyCase {
  const char* name;
  std::string key;
  std::string requestPath;
};

class KeyEncodingTest : public ::testing::TestWithParam<KeyCase> {};

// The "echo" network of the test server names itself after the path it was asked for.
TEST_P(KeyEncodingTest, KeyReachesTheServerAsOneValue) {
  net::HttpClient http;
  const auto d = loadStationDirectory(http, server().base(), GetParam().key);
  EXPECT_EQ(d.networkName, GetParam().requestPath);
}

// In "echo&radio=x#frag" the separators become %26, %3D and %23; left bare, & would start a second
// parameter and # would cut off the rest. Ё is the two bytes D0 81 in UTF-8, hence %D0%81. The
// byte order mark literal is split because \xBF would otherwise take the "ec" of "echo" as further
// hex digits.
INSTANTIATE_TEST_SUITE_P(
    Keys, KeyEncodingTest,
    ::testing::Values(KeyCase{"Plain", "echo", "/radio/?radio=echo"},
                      KeyCase{"Unreserved", "echo-._~AZaz09", "/radio/?radio=echo-._~AZaz09"},
                      KeyCase{"TrailingSpaces", "echo  ", "/radio/?radio=echo%20%20"},
                      KeyCase{"Separators", "echo&radio=x#frag", "/radio/?radio=echo%26radio%3Dx%23frag"},
                      KeyCase{"SlashPlusPercent", "echo/+%?", "/radio/?radio=echo%2F%2B%25%3F"},
                      KeyCase{"Cyrillic", "echoЁ", "/radio/?radio=echo%D0%81"},
                      KeyCase{"ByteOrderMark",
                              "\xEF\xBB\xBF"
                              "echo",
                              "/radio/?radio=%EF%BB%BFecho"},
                      KeyCase{"Empty", "", "/radio/?radio="}),
    [](const auto& info) { return std::string(info.param.name); });

// base is a function, not a string, so that the server is started and its port read when the test
// runs, not when the rows are registered.
struct FailureCase {
  const char* name;
  std::string (*base)();
  const char* key;
};

class LoadFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(LoadFailureTest, LoadFailsAsAWhole) {
  net::HttpClient http;
  EXPECT_THROW(loadStationDirectory(http, GetParam().base(), GetParam().key), DirectoryError);
}

std::string directoryBase() { return server().base(); }

// Rows with directoryBase differ only in the document asked for. The loop, endless and huge rows
// bring their own base ending in "radio=", which the key completes.
INSTANTIATE_TEST_SUITE_P(
    Failures, LoadFailureTest,
    ::testing::Values(FailureCase{"NoServer",
                                  [] {
                                    // No server is started on this port, so the connection itself
                                    // should fail.
                                    return directory::directoryBaseUrl(
                                        "127.0.0.1:" + std::to_string(testsupport::freePort()));
                                  },
                                  "utf8"},
                      FailureCase{"NotFound", directoryBase, "unknown"},
                      FailureCase{"RedirectLoop", [] { return server().http().url("/loop?radio="); }, "utf8"},
                      FailureCase{"EmptyBody", directoryBase, "empty"},
                      FailureCase{"NotJson", directoryBase, "html"},
                      FailureCase{"TwoValues", directoryBase, "two"},
                      FailureCase{"RootNotObject", directoryBase, "array"},
                      FailureCase{"NameMissing", directoryBase, "noname"},
                      FailureCase{"NameOtherCase", directoryBase, "othercase"},
                      FailureCase{"StationsNotArray", directoryBase, "stations_object"},
                      FailureCase{"BadStation", directoryBase, "bad_station"},
                      FailureCase{"EndlessBody", [] { return server().http().url("/endless?radio="); }, "x"},
                      FailureCase{"HugeBody", [] { return server().http().url("/huge?radio="); }, "x"}),
    [](const auto& info) { return std::string(info.param.name); });

// Key "unknown" has no document; the status code must reach the message of the exception.
TEST(LoadStationDirectoryTest, ErrorNamesTheCause) {
  net::HttpClient http;
  try {
    loadStationDirectory(http, server().base(), "unknown");
    FAIL() << "accepted";
  } catch (const DirectoryError& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr("404"));
  }
}

// A second server with its own folder and a self-signed certificate is the target. The client
// accepts that certificate only because setCaInfo names it as the authority.
TEST(LoadStationDirectoryTest, RedirectToHttpsIsFollowed) {
  testsupport::TempDir dir;
  testsupport::writeFile(dir / "utf8.json", kDirectoryUtf8);
  const auto cert = nettest::makeSelfSignedCertificate(dir.path());
  TestHttpServer tls(dir.path(), cert.cert, cert.key);
  net::HttpClient http;
  http.setCaInfo(cert.cert);
  // The target travels as a query value of another URL, so its own ? and = have to be escaped.
  const std::string target = nettest::escape(tls.url("/radio/?radio=utf8"));
  // The key is empty and is appended after "&x=", which keeps it out of the location value.
  const auto d =
      loadStationDirectory(http, server().http().url("/serve?status=302&location=" + target + "&x="), "");
  EXPECT_EQ(d.networkName, "Радио Лето");
}

}  // namespace
