// Time limits and cancellation while the name server hangs. The stalling resolver holds every
// lookup of a "stall.test" name until the test releases it, so each call below must return while
// its lookup is still held: a call that waited for getaddrinfo would only come back after the
// release. What each call took is printed as a figure, not asserted.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <thread>

#include "StallResolverControl.h"
#include "TestServer.h"
#include "TestSupport.h"
#include "audio/HttpSource.h"
#include "audio/Library.h"
#include "net/HttpClient.h"

namespace {

using namespace std::chrono_literals;
using namespace playback;
using Clock = std::chrono::steady_clock;
namespace lookups = testsupport::stalled_lookups;

constexpr const char* kStalledStream = "http://radio.stall.test/live";
constexpr const char* kStalledPage = "http://directory.stall.test/radio/?radio=key";

using testsupport::waitFor;

// Times the call under test and notes whether its lookup was still held when it came back.
struct Probe {
  std::chrono::milliseconds took{0};
  int heldAfter = 0;

  template <typename F>
  auto measure(F&& call) {
    const auto begin = Clock::now();
    auto result = call();
    took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin);
    heldAfter = lookups::held();
    return result;
  }
};

// Waits until a lookup of this case is held, so the call under test really meets a hung resolver.
void waitForHeldLookup(int before) {
  ASSERT_TRUE(waitFor([&] { return lookups::started() > before && lookups::held() > 0; }, 20s))
      << "no lookup reached the resolver";
}

struct LimitCase {
  const char* name;
  const char* limit;  // what must hold, for the figure
  std::function<void(Probe&)> run;
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class StalledLookup : public ::testing::TestWithParam<LimitCase> {
 protected:
  void TearDown() override {
    lookups::release();
    // Lookups a call left behind end on their own once released; the next case starts clean.
    EXPECT_TRUE(waitFor([] { return lookups::held() == 0; }, 20s));
  }
};

TEST_P(StalledLookup, CallReturnsWithoutWaitingForTheResolver) {
  const LimitCase& c = GetParam();
  Probe probe;
  c.run(probe);
  if (HasFatalFailure()) return;
  std::cout << "figure: " << c.name << ": " << c.limit << " -> returned after " << probe.took.count()
            << " ms\n";
  EXPECT_GT(probe.heldAfter, 0) << "the call waited for the hung lookup to end (" << probe.took.count()
                                << " ms)";
}

std::unique_ptr<AudioLibrary> openLibrary(std::uint32_t netTimeoutMs, std::uint32_t openTimeoutMs) {
  auto lib = audio::createLibrary();
  EXPECT_TRUE(lib->Init(0, 44100, 0));
  EXPECT_TRUE(lib->SetConfig(kConfigNetTimeout, netTimeoutMs));
  EXPECT_TRUE(lib->SetConfig(kConfigNetOpenTimeout, openTimeoutMs));
  lib->SetConfig(kConfigNetPrebuf, 0);
  return lib;
}

void streamConnectLimit(Probe& probe) {
  auto lib = openLibrary(1000, 30000);
  const StreamHandle h = probe.measure([&] { return lib->StreamCreateURL(kStalledStream, 0, 0, nullptr); });
  EXPECT_EQ(h, 0u);
  EXPECT_EQ(lib->ErrorGetCode(), kErrorTimeout);
}

void streamOpenLimit(Probe& probe) {
  auto lib = openLibrary(30000, 1000);
  const StreamHandle h = probe.measure([&] { return lib->StreamCreateURL(kStalledStream, 0, 0, nullptr); });
  EXPECT_EQ(h, 0u);
  EXPECT_EQ(lib->ErrorGetCode(), kErrorTimeout);
}

// What freeing a stream does to its download.
void downloadCancelled(Probe& probe) {
  struct Listener : audio::HttpSource::Listener {
    std::promise<ErrorCode> end;
    bool onStreamStart(const audio::HeaderBlock&) override { return true; }
    bool onAudio(const std::uint8_t*, std::size_t) override { return true; }
    void onMetadata(const std::string&) override {}
    void onEnd(ErrorCode code) override { end.set_value(code); }
  } listener;
  auto ended = listener.end.get_future();
  audio::HttpSource::TimeLimits limits;
  limits.connectMs = limits.firstByteMs = limits.openMs = 30000;
  audio::HttpSource source(kStalledStream, true, limits);
  const int before = lookups::started();
  source.start(listener);
  waitForHeldLookup(before);
  probe.measure([&] {
    source.cancel();
    source.join();
    return 0;
  });
  ASSERT_EQ(ended.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(ended.get(), kErrorInit);
}

// The program's close releases the output while the worker still waits in StreamCreateURL: both
// the close and the worker's call come back while the lookup hangs.
void libraryClosed(Probe& probe) {
  auto lib = openLibrary(30000, 30000);
  const int before = lookups::started();
  auto opening = std::async(std::launch::async, [&] {
    const StreamHandle h = lib->StreamCreateURL(kStalledStream, 0, 0, nullptr);
    return std::make_pair(h, lib->ErrorGetCode());
  });
  waitForHeldLookup(before);
  const bool openerDone = probe.measure([&] {
    EXPECT_TRUE(lib->Free());
    return waitFor([&] { return opening.wait_for(0s) == std::future_status::ready; }, 20s);
  });
  ASSERT_TRUE(openerDone) << "the opener is still waiting";
  const auto [handle, code] = opening.get();
  EXPECT_EQ(handle, 0u);
  EXPECT_EQ(code, kErrorInit);
}

void clientTimesOut(Probe& probe, std::chrono::milliseconds connect, std::chrono::milliseconds total) {
  net::HttpClient client;
  client.setConnectTimeout(connect);
  client.setTotalTimeout(total);
  const auto result = probe.measure([&] { return client.getBytes(kStalledPage); });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, net::HttpErrorKind::kTimeout) << result.error().message;
}

// The close of the program cancels a request running on another thread.
void clientCancelled(Probe& probe) {
  net::HttpClient client;
  client.setConnectTimeout(30000ms);
  const int before = lookups::started();
  auto request = std::async(std::launch::async, [&] { return client.getBytes(kStalledPage); });
  waitForHeldLookup(before);
  const bool returned = probe.measure([&] {
    client.cancel();
    return waitFor([&] { return request.wait_for(0s) == std::future_status::ready; }, 20s);
  });
  ASSERT_TRUE(returned) << "the request is still waiting";
  const auto result = request.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, net::HttpErrorKind::kCancelled) << result.error().message;
  // Later requests of a cancelled client do not start.
  const auto later = client.getBytes(kStalledPage);
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().kind, net::HttpErrorKind::kCancelled);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, StalledLookup,
    ::testing::Values(LimitCase{"StreamConnectLimit", "connect limit 1000 ms", streamConnectLimit},
                      LimitCase{"StreamOpenLimit", "open limit 1000 ms", streamOpenLimit},
                      LimitCase{"StreamDownloadCancelled", "cancel and join", downloadCancelled},
                      LimitCase{"LibraryClosedWhileOpening", "Free until the opener has returned",
                                libraryClosed},
                      LimitCase{"ClientConnectLimit", "connect limit 1000 ms",
                                [](Probe& p) { clientTimesOut(p, 1000ms, 30000ms); }},
                      LimitCase{"ClientTotalLimit", "total limit 1000 ms",
                                [](Probe& p) { clientTimesOut(p, 30000ms, 1000ms); }},
                      LimitCase{"ClientCancelled", "cancel until the request has returned", clientCancelled}),
    [](const auto& info) { return std::string(info.param.name); });

// A lookup that hangs a while but ends within the limit still reaches the server.
class SlowLookup : public ::testing::Test {
 protected:
  void TearDown() override { lookups::release(); }
  // The server's address under a name that the resolver holds until released.
  std::string slowUrl(const std::string& path) {
    return "http://loopback.radio.stall.test:" + std::to_string(server.port()) + path;
  }
  // Runs `call` on another thread, lets its lookup go once it is held, and returns its result.
  template <typename F>
  auto afterReleasedLookup(F call) {
    const int before = lookups::started();
    auto result = std::async(std::launch::async, call);
    waitForHeldLookup(before);
    lookups::release();
    return result.get();
  }
  audiotest::TestServer server;
};

TEST_F(SlowLookup, StreamOpensOnceTheLookupEnds) {
  audiotest::StreamScript script;
  script.audio = audiotest::fixture("tone440.mp3");
  server.route("/live", [script](audiotest::TestServer::Connection& c) { audiotest::playScript(c, script); });
  auto lib = openLibrary(30000, 30000);
  const StreamHandle h =
      afterReleasedLookup([&] { return lib->StreamCreateURL(slowUrl("/live"), 0, 0, nullptr); });
  EXPECT_NE(h, 0u) << lib->ErrorGetCode();
  EXPECT_TRUE(lib->Free());
}

TEST_F(SlowLookup, ClientGetsTheAnswerOnceTheLookupEnds) {
  server.route("/radio/", [](audiotest::TestServer::Connection& c) {
    c.send("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
  });
  net::HttpClient client;
  const auto result = afterReleasedLookup([&] { return client.getText(slowUrl("/radio/")); });
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result.value(), "ok");
}

}  // namespace

int main(int argc, char** argv) {
  lookups::preload(argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
