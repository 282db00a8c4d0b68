// Against the test command's Icecast server (RADIO_TEST_ICECAST): the count read from its status page
// is the server's own count and follows a listener that joins and leaves. The mount is a tone source
// of this test's own, so no other test's listener can change the count under it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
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

std::optional<int> serverCount() { return testsupport::icecastListenerCount(kMount); }

// A listener of the test's own mount for as long as it lives.
class RawListener : public testsupport::IcecastListener {
 public:
  RawListener() : IcecastListener(kMount) {}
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
    testsupport::waitFor([&] { return serverCount().has_value(); }, 30s, 100ms);
    ASSERT_TRUE(serverCount().has_value())
        << "Icecast at " << icecastHost() << " has no live /" << kMount << " (the test's own source)";
  }

  static testsupport::IcecastToneSource* source_;

  // Waits until the status page and the JSON statistics agree on `expected` listeners, read JSON,
  // page, JSON so that a change in between is not taken for agreement. Returns the last page count.
  std::optional<std::string> awaitCount(int expected) {
    std::optional<std::string> page;
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto before = serverCount();
      page = listeners::fetchListenerCount(client_, statusPage(), kMount).count;
      const auto after = serverCount();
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
  const auto stock =
      listeners::fetchListenerCount(client_, "http://" + icecastHost() + "/status-new.xsl", kMount);
  ASSERT_TRUE(stock.found()) << stock.detail;
  EXPECT_EQ(stock.count, "1");
}

}  // namespace
