// What the window does when the audio library reports that no output device is left, and when one
// is back.
#include <QTimer>
#include <thread>

#include "AppFixture.h"
#include "playback/Player.h"
#include "ui/Label.h"
#include "ui/PictureButton.h"

using apptest::AppFixture;
using apptest::waitUntil;
using namespace playback;

namespace {

const QString kNoDevice = QStringLiteral("[нет устройства воспроизведения]");

class OutputDeviceWindow : public AppFixture {
 protected:
  app::TMainForm& started() {
    writeKey("k");
    writeDirectory("k", stationsJson(2));
    app::TMainForm& form = makeForm();
    EXPECT_EQ(form.FormCreate(), app::kExitOk);
    EXPECT_TRUE(waitUntil([&] { return !form.player().workerRunning(); }));
    return form;
  }
  // The library's watcher calls from a thread of its own; the window handles it on its next turn.
  void fire(std::uint32_t event) {
    std::thread([this, event] { audio_->fireOutputEvent(event); }).join();
  }
};

TEST_F(OutputDeviceWindow, NoDeviceLeftStopsQuietlyAndRetriesUntilOneIsBack) {
  app::TMainForm& form = started();
  auto& ui = form.controls();
  const StreamHandle playing = form.player().stream();
  ASSERT_NE(playing, 0u);
  boxes_.boxes.clear();

  fire(kOutputLost);
  ASSERT_TRUE(waitUntil([&] { return form.RestorePlaybackTimer->isActive(); }));
  EXPECT_EQ(ui.SongLabel->text(), kNoDevice);
  EXPECT_FALSE(ui.PlayButton->isHidden());
  EXPECT_EQ(form.player().stream(), 0u);
  EXPECT_TRUE(audio_->stream(playing)->freed) << "a stream kept would hold its connection while silent";

  // Attempts while no device is there fail quietly and leave the notice.
  audio_->createSucceeds = false;
  audio_->createError = kErrorDevice;
  form.RestorePlaybackTimerTimer();
  ASSERT_TRUE(waitUntil([&] { return !form.player().workerRunning(); }));
  EXPECT_TRUE(boxes_.boxes.empty());
  EXPECT_EQ(ui.SongLabel->text(), kNoDevice);
  EXPECT_TRUE(form.RestorePlaybackTimer->isActive());

  // A device is back: the attempt starts at once, without waiting for the next tick.
  audio_->createSucceeds = true;
  audio_->clearCalls();
  fire(kOutputBack);
  ASSERT_TRUE(waitUntil([&] { return !form.RestorePlaybackTimer->isActive() && !form.player().workerRunning(); }));
  EXPECT_NE(form.player().stream(), 0u);
  EXPECT_FALSE(ui.PauseButton->isHidden());
  EXPECT_NE(ui.SongLabel->text(), kNoDevice);
  EXPECT_TRUE(boxes_.boxes.empty());
}

TEST_F(OutputDeviceWindow, LostConnectionWhileNoDeviceIsLeftSaysWhatIsMissing) {
  app::TMainForm& form = started();
  fire(kOutputLost);
  ASSERT_TRUE(waitUntil([&] { return form.RestorePlaybackTimer->isActive(); }));
  // A later drop of the network keeps naming the device, the cause that needs the user.
  form.PlayerStatus({PLAYER_CONNECTION_LOST, 0, {}, 0}, false);
  EXPECT_EQ(form.controls().SongLabel->text(), kNoDevice);
}

TEST_F(OutputDeviceWindow, AttemptRunningWhenTheDeviceGoesEndsInTheNotice) {
  app::TMainForm& form = started();
  auto& ui = form.controls();
  form.PlayButtonClick();  // stop
  audio_->nextStream.buffered = 0;
  form.PlayButtonClick();  // an attempt that stays in pre-buffering
  ASSERT_TRUE(waitUntil([&] { return ui.DescriptionLabel->text().startsWith(QStringLiteral("буферизация")); }));
  const StreamHandle attempt = audio_->lastStream();

  fire(kOutputLost);
  ASSERT_TRUE(waitUntil([&] { return form.RestorePlaybackTimer->isActive(); }));
  EXPECT_TRUE(form.player().workerRunning());
  EXPECT_FALSE(audio_->stream(attempt)->freed) << "the stream of a running attempt is the worker's";
  EXPECT_EQ(ui.SongLabel->text(), kNoDevice);

  // The attempt gets its stream playing into no device: it is let go and retried like the rest.
  audio_->setBuffered(attempt, 100000);
  ASSERT_TRUE(waitUntil([&] { return !form.player().workerRunning(); }));
  QCoreApplication::processEvents();
  EXPECT_TRUE(audio_->stream(attempt)->freed);
  EXPECT_EQ(form.player().stream(), 0u);
  EXPECT_TRUE(form.RestorePlaybackTimer->isActive());
  EXPECT_EQ(ui.SongLabel->text(), kNoDevice);
  EXPECT_FALSE(ui.PlayButton->isHidden());
  EXPECT_TRUE(boxes_.boxes.empty());
}

struct QuietCase {
  const char* name;
  std::uint32_t event;
  bool stoppedFirst;
};

class QuietOutputEvents : public OutputDeviceWindow, public testing::WithParamInterface<QuietCase> {};

// Nothing to bring back or nothing lost: the window and the stream stay as they are.
TEST_P(QuietOutputEvents, LeaveTheWindowAsItIs) {
  const QuietCase& c = GetParam();
  app::TMainForm& form = started();
  if (c.stoppedFirst) form.PlayButtonClick();
  const StreamHandle stream = form.player().stream();
  const QString song = form.controls().SongLabel->text();
  fire(c.event);
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_FALSE(form.RestorePlaybackTimer->isActive());
  EXPECT_EQ(form.player().stream(), stream);
  EXPECT_EQ(form.controls().SongLabel->text(), song);
  EXPECT_TRUE(boxes_.boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(Events, QuietOutputEvents,
                         testing::Values(QuietCase{"moved_while_playing", kOutputMoved, false},
                                         QuietCase{"back_while_playing", kOutputBack, false},
                                         QuietCase{"lost_while_stopped", kOutputLost, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
