// What the window does when the audio library reports that no output device is left, and when one
// is back: over the real library for what its watcher reports, over the fake one for the moments
// that the real one cannot be stopped at (an attempt still pre-buffering).
#include <QTimer>
#include <thread>

#include "AppFixture.h"
#include "FakeDevices.h"
#include "TestServer.h"
#include "audio/Library.h"
#include "playback/Player.h"
#include "settings/IniFile.h"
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

// The window over the real library, whose output watcher sees a sound system of the test's own
// lose its devices and get them back: what the window shows is what the library really reports.
class OutputDeviceWindowOverTheLibrary : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    audiotest::StreamScript script;
    script.audio = audiotest::fixture("tone440.mp3");
    station_.route("/live",
                   [script](audiotest::TestServer::Connection& c) { audiotest::playScript(c, script); });
    library_ = std::make_shared<audio::Library>(audio::kLibraryVersion, devices_.list());
  }
  app::TMainForm& started(int storedDevice) {
    settings::openIniFile(executable())->WriteInteger("settings", "device", storedDevice);
    writeKey("k");
    // The window starts playing by itself with more than one station.
    std::string json = "{\"name\": \"\", \"stations\": [";
    for (const char* city : {"Город 1", "Город 2"}) {
      json += std::string(json.back() == '[' ? "" : ",") + "{\"url\": \"" + station_.url("/live") +
              "\", \"city\": \"" + city + "\", \"freq\": \"100.0 FM\", \"ad_logo\": \"" +
              pictureUrl("logo.png") + "\", \"ad_phone\": \"" + pictureUrl("phone.png") + "\"}";
    }
    writeDirectory("k", json + "]}");
    app::TMainForm& form = makeForm();
    EXPECT_EQ(form.FormCreate(), app::kExitOk);
    EXPECT_TRUE(
        waitUntil([&] { return form.player().stream() != 0 && !form.player().workerRunning(); }, kWaitMs));
    return form;
  }
  bool heardOnlyOn(const std::vector<std::string>& devices) {
    return waitUntil([&] { return devices_.heardOn() == devices; }, kWaitMs);
  }
  // The watcher looks four times a second; a stream from loopback starts well within a second.
  static constexpr int kWaitMs = 20000;
  audiotest::TestServer station_;
  audiotest::FakeDevices devices_{{"alpha", "beta"}};
};

TEST_F(OutputDeviceWindowOverTheLibrary, NoDeviceLeftStopsQuietlyAndRetriesUntilOneIsBack) {
  app::TMainForm& form = started(2);  // beta
  auto& ui = form.controls();
  const StreamHandle playing = form.player().stream();
  ASSERT_NE(playing, 0u);
  ASSERT_TRUE(heardOnlyOn({"beta"}));
  const QString song = ui.SongLabel->text();
  boxes_.boxes.clear();
  // Only the ticks the test makes: a retry then comes from the report of a device, or not at all.
  form.RestorePlaybackTimer->setInterval(3600000);

  // The chosen device goes: the library moves to the default one and the window plays on as it was.
  devices_.remove("beta");
  ASSERT_TRUE(heardOnlyOn({"alpha"}));
  // Two more looks of the watcher (one device-list ask each): its report has reached the window.
  const int looked = devices_.looks();
  ASSERT_TRUE(waitUntil([&] { return devices_.looks() >= looked + 3; }, kWaitMs));
  EXPECT_FALSE(form.RestorePlaybackTimer->isActive());
  EXPECT_EQ(form.player().stream(), playing);
  EXPECT_EQ(ui.SongLabel->text(), song);

  // The last one goes.
  devices_.remove("alpha");
  ASSERT_TRUE(waitUntil([&] { return form.RestorePlaybackTimer->isActive(); }, kWaitMs))
      << "no loss reported";
  EXPECT_EQ(ui.SongLabel->text(), kNoDevice);
  EXPECT_FALSE(ui.PlayButton->isHidden());
  EXPECT_EQ(form.player().stream(), 0u);
  EXPECT_EQ(library_->StreamGetFilePosition(playing, kFilePosConnected), kFilePosError)
      << "a stream kept would hold its connection while silent";
  EXPECT_EQ(library_->ErrorGetCode(), kErrorHandle);

  // Attempts while no device is there fail, as the library answers them, quietly, and leave the notice.
  form.RestorePlaybackTimerTimer();
  ASSERT_TRUE(waitUntil([&] { return !form.player().workerRunning(); }, kWaitMs));
  QCoreApplication::processEvents();
  EXPECT_EQ(form.player().stream(), 0u);
  EXPECT_TRUE(boxes_.boxes.empty());
  EXPECT_EQ(ui.SongLabel->text(), kNoDevice);
  EXPECT_TRUE(form.RestorePlaybackTimer->isActive());

  // A device is back: the attempt starts at once, without waiting for the next tick.
  devices_.add("beta");
  ASSERT_TRUE(waitUntil(
      [&] { return !form.RestorePlaybackTimer->isActive() && !form.player().workerRunning(); }, kWaitMs))
      << "no attempt when the device came back";
  EXPECT_NE(form.player().stream(), 0u);
  EXPECT_FALSE(ui.PauseButton->isHidden());
  EXPECT_NE(ui.SongLabel->text(), kNoDevice);
  EXPECT_TRUE(heardOnlyOn({"beta"}));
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
  ASSERT_TRUE(
      waitUntil([&] { return ui.DescriptionLabel->text().startsWith(QStringLiteral("буферизация")); }));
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
