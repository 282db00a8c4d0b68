#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <string>
#include <thread>
#include <vector>

#include "app/StatusBridge.h"

using namespace playback;

namespace {

// A library thread that sends a new title as fast as it can, then says the connection is lost: the
// window hears a few titles a second, the last title before the loss, and the loss after it.
TEST(StatusBridge, TitlesAreCoalescedAndTheLastArrivesBeforeWhatFollows) {
  struct Heard {
    int code;
    std::string text;
  };
  std::vector<Heard> heard;
  app::StatusBridge bridge([&](const StatusMessage& m, bool posted) {
    EXPECT_TRUE(posted);
    heard.push_back({m.code, m.text});
  });
  constexpr int kTitles = 200000;
  QElapsedTimer clock;
  clock.start();
  std::thread library([&] {
    for (int i = 0; i < kTitles; ++i) bridge.post({PLAYER_TITLE, 0, "title " + std::to_string(i), 7});
    bridge.post({PLAYER_CONNECTION_LOST, 0, {}, 7});
  });
  auto lostHeard = [&] { return !heard.empty() && heard.back().code == PLAYER_CONNECTION_LOST; };
  while (!lostHeard() && clock.elapsed() < 60000) QApplication::processEvents(QEventLoop::AllEvents, 10);
  library.join();
  const qint64 elapsed = clock.elapsed();
  // Anything still on its way would come now.
  for (QElapsedTimer settle; !settle.isValid() || settle.elapsed() < 600;) {
    if (!settle.isValid()) settle.start();
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }

  ASSERT_GE(heard.size(), 2u);
  EXPECT_EQ(heard.back().code, PLAYER_CONNECTION_LOST) << "nothing may follow the loss";
  const Heard& lastTitle = heard[heard.size() - 2];
  EXPECT_EQ(lastTitle.code, PLAYER_TITLE);
  EXPECT_EQ(lastTitle.text, "title " + std::to_string(kTitles - 1));
  const auto titles = heard.size() - 1;
  const auto allowed = static_cast<std::size_t>(elapsed / app::StatusBridge::kTitleInterval.count()) + 2;
  EXPECT_LE(titles, allowed) << titles << " titles in " << elapsed << " ms";
}

}  // namespace
