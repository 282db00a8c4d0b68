// Against the test command's Icecast server (RADIO_TEST_ICECAST): the count read from its status page
// is the server's own count and follows a listener that joins and leaves. The mount is a tone source
// of this test's own, so no other test's listener can change the count under it.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <rapidjson/document.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "ChildProcess.h"
#include "TestSupport.h"
#include "listeners/ListenerCount.h"
#include "net/HttpClient.h"

namespace {

using namespace std::chrono_literals;

const std::string kMount = "listeners-" + std::to_string(::getpid());

using testsupport::icecastHost;

int icecastPort() {
  const std::string host = icecastHost();
  return std::stoi(host.substr(host.rfind(':') + 1));
}

// The server's own listener count of /tavenskoe, from its JSON statistics.
std::optional<int> serverCount(net::HttpClient& client) {
  const auto json = client.getText("http://" + icecastHost() + "/status-json.xsl");
  if (!json.ok()) return std::nullopt;
  rapidjson::Document doc;
  doc.Parse(json.value().c_str());
  if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("icestats")) return std::nullopt;
  const auto& stats = doc["icestats"];
  if (!stats.IsObject() || !stats.HasMember("source")) return std::nullopt;
  const auto check = [](const rapidjson::Value& source) -> std::optional<int> {
    if (!source.IsObject() || !source.HasMember("listenurl") || !source["listenurl"].IsString())
      return std::nullopt;
    const std::string url = source["listenurl"].GetString();
    if (url.size() < kMount.size() + 1 || url.substr(url.size() - kMount.size() - 1) != "/" + kMount) {
      return std::nullopt;
    }
    if (!source.HasMember("listeners") || !source["listeners"].IsInt()) return std::nullopt;
    return source["listeners"].GetInt();
  };
  const auto& sources = stats["source"];
  if (sources.IsObject()) return check(sources);
  if (!sources.IsArray()) return std::nullopt;
  for (const auto& source : sources.GetArray()) {
    if (auto n = check(source)) return n;
  }
  return std::nullopt;
}

// A listener of /tavenskoe on a raw socket that keeps reading until destroyed, so the server keeps it.
class RawListener {
 public:
  RawListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(icecastPort()));
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ADD_FAILURE() << "cannot connect a listener to " << icecastHost();
      return;
    }
    const std::string request = "GET /" + kMount + " HTTP/1.0\r\nHost: " + icecastHost() + "\r\n\r\n";
    if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
      ADD_FAILURE() << "cannot send the listener's request";
      return;
    }
    reader_ = std::thread([this] {
      char buffer[16384];
      while (::recv(fd_, buffer, sizeof buffer, 0) > 0) received_ += 1;
    });
  }

  ~RawListener() {
    ::shutdown(fd_, SHUT_RDWR);  // ends the reader's recv
    if (reader_.joinable()) reader_.join();
    ::close(fd_);
  }

  bool receiving() const { return received_ > 0; }

 private:
  int fd_ = -1;
  std::thread reader_;
  std::atomic<int> received_{0};
};

class IcecastListenerCountTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    source_ = new testsupport::IcecastToneSource(kMount, 440);
    source_->start();
  }
  static void TearDownTestSuite() {
    delete source_;
    source_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(testsupport::waitForPort(icecastPort(), 3s))
        << "No Icecast server at " << icecastHost()
        << " (RADIO_TEST_ICECAST); run through scripts/test.sh, which starts one";
    testsupport::waitFor([&] { return serverCount(client_).has_value(); }, 30s, 100ms);
    ASSERT_TRUE(serverCount(client_).has_value())
        << "Icecast at " << icecastHost() << " has no live /" << kMount << " (the test's own source)";
  }

  static testsupport::IcecastToneSource* source_;

  // Waits until the status page and the JSON statistics agree on `expected` listeners, read JSON,
  // page, JSON so that a change in between is not taken for agreement. Returns the last page count.
  std::optional<std::string> awaitCount(int expected) {
    std::optional<std::string> page;
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto before = serverCount(client_);
      page = listeners::fetchListenerCount(client_, statusPage(), kMount).count;
      const auto after = serverCount(client_);
      if (before == expected && after == expected && page == std::to_string(expected)) return page;
      std::this_thread::sleep_for(200ms);
    }
    return page;
  }

  static std::string statusPage() { return "http://" + icecastHost() + "/"; }

  net::HttpClient client_;
};

testsupport::IcecastToneSource* IcecastListenerCountTest::source_ = nullptr;

TEST_F(IcecastListenerCountTest, CountIsTheServersOwnAndFollowsAListener) {
  // Nobody else listens to the test's own mount: the counts are exact.
  EXPECT_EQ(awaitCount(0), "0");
  {
    RawListener listener;
    EXPECT_EQ(awaitCount(1), "1");
    {
      RawListener second;
      EXPECT_EQ(awaitCount(2), "2");
    }
    EXPECT_EQ(awaitCount(1), "1");
    EXPECT_TRUE(listener.receiving());
  }
  EXPECT_EQ(awaitCount(0), "0");
}

TEST_F(IcecastListenerCountTest, StockLayoutOfTheSameServerGivesTheSameCount) {
  RawListener listener;
  ASSERT_EQ(awaitCount(1), "1");
  const auto stock = listeners::fetchListenerCount(client_, "http://" + icecastHost() + "/status-new.xsl", kMount);
  ASSERT_TRUE(stock.found()) << stock.detail;
  EXPECT_EQ(stock.count, "1");
}

}  // namespace
