/*
 * Tests how the window and its player react to stream events, clicks, station selections and
 * device changes. The fixture's audio_ plays the part of the audio library and records its calls
 * in order, while boxes_ records message boxes and beeps. A connection attempt runs on a worker
 * thread that reports to the window through messages, so a test starts an attempt, turns the event
 * loop with waitUntil() until workerRunning() is false, and only then checks the outcome. Settings
 * such as nextStream and createSucceeds affect attempts made afterwards, so they are set before
 * the call that starts one.
 */
#include <QTimer>
#include <atomic>
#include <system_error>
#include <thread>

#include "../settings/ForwardingRegistry.h"
#include "AppFixture.h"
#include "playback/Player.h"
#include "playback/PlayerStatus.h"
#include "settings/XdgPaths.h"
#include "ui/Label.h"
#include "ui/PictureButton.h"
#include "ui/StationListBox.h"
#include "ui/TrackBar.h"

using apptest::AppFixture;
using apptest::waitUntil;
using namespace playback;

namespace {

// Adds nothing to AppFixture. It names this group of tests and is the base of the parameterised
// fixtures below.
class PlayerWindow : public AppFixture {};

TEST_F(PlayerWindow, ConnectFailedBoxCarriesTheCodeAndSwitchesButtons) {
  app::TMainForm& form = started(0);
  // Sets up the pictures as they are during playback, so that the switch back to the play picture
  // can be seen.
  form.controls().PlayButton->hide();
  form.controls().PauseButton->show();
  form.PlayerStatus({PLAYER_CONNECT_FAILED, -1}, false);
  ASSERT_EQ(boxes_.boxes.size(), 1u);
  EXPECT_EQ(boxes_.boxes[0].text, QStringLiteral("Невозможно воспроизвести поток.\r\n(код ошибки: -1)"));
  EXPECT_TRUE(boxes_.boxes[0].caption.isEmpty());
  EXPECT_EQ(boxes_.boxes[0].icon, app::MessageBoxes::Icon::kNone);
  EXPECT_FALSE(form.controls().PlayButton->isHidden());
  EXPECT_TRUE(form.controls().PauseButton->isHidden());
}

// Stopping frees the stream and starting opens another, so the handle must differ and no paused
// stream may be left behind.
TEST_F(PlayerWindow, PlayToggleStopsAndRestarts) {
  app::TMainForm& form = started(2);
  auto& ui = form.controls();
  const StreamHandle first = form.player().stream();
  ASSERT_NE(first, 0u);
  ASSERT_FALSE(ui.PauseButton->isHidden());

  form.PlayButtonClick();  // stop
  // Checked without waiting: the stream is freed inside the click itself.
  EXPECT_TRUE(audio_->stream(first)->freed);
  EXPECT_EQ(form.player().stream(), 0u);
  EXPECT_FALSE(ui.PlayButton->isHidden());
  EXPECT_TRUE(ui.DescriptionLabel->text().isEmpty());

  form.PlayButtonClick();  // start again: a new stream, not a resume
  EXPECT_TRUE(ui.PlayButton->isHidden());
  ASSERT_TRUE(waitUntil([&] { return !form.player().workerRunning(); }));
  EXPECT_NE(form.player().stream(), first);
}

TEST_F(PlayerWindow, ClickWhileConnectingOnlyBeeps) {
  app::TMainForm& form = started(2);
  form.PlayButtonClick();  // stop
  audio_->clearCalls();
  form.PlayButtonClick();  // start: the worker waits for the window to take its first message
  ASSERT_TRUE(form.player().workerRunning());
  EXPECT_EQ(boxes_.beeps, 0);
  // The event loop has not turned since the start, so the worker is still held at its first
  // message and this click is sure to meet a running attempt.
  form.PlayButtonClick();
  EXPECT_EQ(boxes_.beeps, 1);
  EXPECT_TRUE(boxes_.boxes.empty()) << "a beep, not a box";
  EXPECT_TRUE(form.player().workerRunning());
  EXPECT_TRUE(form.controls().PlayButton->isHidden());
  ASSERT_TRUE(waitUntil([&] { return !form.player().workerRunning(); }));
  // StreamFree 0 comes first because the stop had already left the player without a stream. A
  // second attempt would show up as another StreamCreateURL.
  EXPECT_EQ(audio_->calls(),
            (std::vector<std::string>{"StreamFree 0", "StreamCreateURL http://127.0.0.1:1/station0 9699328",
                                      "ChannelSetSync 4", "ChannelSetSync 7", "ChannelPlay no-restart"}))
      << "one attempt only";
}

TEST_F(PlayerWindow, StoppedStreamsLateCallbacksAreIgnored) {
  app::TMainForm& form = started(2);
  // Read before the stop, so that both messages below carry the number of the stream that is about
  // to go.
  const std::uint64_t playing = form.player().generation();
  form.PlayButtonClick();  // the user stops it
  form.PlayerStatus({PLAYER_CONNECTION_LOST, 0, {}, playing}, true);
  form.PlayerStatus({PLAYER_TITLE, 0, "late", playing}, true);
  // A late loss must not start reconnecting after the user has stopped, and the late title must
  // not fill the cleared label.
  EXPECT_FALSE(form.RestorePlaybackTimer->isActive());
  EXPECT_TRUE(form.controls().SongLabel->text().isEmpty());
}

// Follows one reconnection from loss to recovery: a loss, a failed retry, a selection made while
// waiting, and a retry that succeeds. The timer must stay active until the last of them.
TEST_F(PlayerWindow, LostConnectionIsRetriedUntilItPlaysAgain) {
  app::TMainForm& form = started(2);
  auto& ui = form.controls();
  const StreamHandle lost = form.player().stream();
  // The end of the download is how the library reports that the server has gone.
  audio_->fireSync(lost, kSyncDownload);
  ASSERT_TRUE(waitUntil([&] { return form.RestorePlaybackTimer->isActive(); }));
  EXPECT_EQ(ui.SongLabel->text(), QStringLiteral("[нет связи с сервером]"));
  EXPECT_EQ(ui.DescriptionLabel->text(), QStringLiteral("ожидание подключения..."));
  EXPECT_FALSE(ui.PlayButton->isHidden());
  // The player gives up the handle at once, although the stream itself is not freed yet.
  EXPECT_EQ(form.player().stream(), 0u);
  EXPECT_FALSE(audio_->stream(lost)->freed) << "it plays out what it holds";

  // A failed attempt is silent and leaves the notice.
  audio_->createSucceeds = false;
  // Calls the timer's handler directly, so the test does not have to wait five seconds for a tick.
  form.RestorePlaybackTimerTimer();
  ASSERT_TRUE(waitUntil([&] { return !form.player().workerRunning(); }));
  EXPECT_TRUE(boxes_.boxes.empty());
  EXPECT_EQ(ui.SongLabel->text(), QStringLiteral("[нет связи с сервером]"));
  EXPECT_EQ(ui.DescriptionLabel->text(), QStringLiteral("ожидание подключения..."));
  EXPECT_FALSE(ui.PlayButton->isHidden());
  EXPECT_TRUE(form.RestorePlaybackTimer->isActive());

  // The user picks another station while waiting: the next attempt opens it.
  form.StationsListBoxItemSelected(1);
  // The selection starts an attempt of its own without waiting for a tick. That one fails too,
  // since opening is still refused.
  ASSERT_TRUE(waitUntil([&] { return !form.player().workerRunning(); }));
  EXPECT_TRUE(form.RestorePlaybackTimer->isActive()) << "still failing";

  audio_->createSucceeds = true;
  form.RestorePlaybackTimerTimer();
  ASSERT_TRUE(waitUntil([&] { return !form.player().workerRunning(); }));
  EXPECT_FALSE(form.RestorePlaybackTimer->isActive());
  EXPECT_NE(form.player().stream(), 0u);
  EXPECT_FALSE(ui.PauseButton->isHidden());
  const auto calls = audio_->calls();
  // The address of station1 proves that the selection made while waiting was used, and not the
  // station that was lost.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "StreamCreateURL http://127.0.0.1:1/station1 9699328"),
            calls.end());
}

// A station chosen, or the output device changed, while a connection attempt runs: the attempt is
// called off whatever its phase and the station the window names is connected right after, without
// a beep or a box; the device change plays it on the new device.
struct InterruptCase {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores.
  const char* name;
  bool holdOpen;      // interrupted while opening; otherwise while pre-buffering
  bool deviceChange;  // the settings dialog's device change instead of a selection
};

class InterruptedAttempt : public PlayerWindow, public testing::WithParamInterface<InterruptCase> {};

// Brings an attempt on station 0 to the wanted phase and holds it there, interrupts it, and checks
// that exactly the station named in the window ends up playing.
TEST_P(InterruptedAttempt, EndsPlayingTheStationTheWindowNames) {
  const InterruptCase& c = GetParam();
  app::TMainForm& form = started(2);
  auto& ui = form.controls();
  form.PlayButtonClick();  // stop station 0
  audio_->holdOpens = c.holdOpen;
  audio_->nextStream.buffered = 10;  // 0 % of the buffer: pre-buffering goes on until interrupted
  // A held open returns only when the player asks for it to be aborted. An interruption that did
  // not abort would therefore leave the worker running, and the wait further down would fail.
  audio_->onCall = [this](const std::string& call) {
    if (call == "StreamAbortOpen") audio_->releaseOpens();
  };
  form.PlayButtonClick();  // station 0 again
  // Each phase has its own sign: an open that is waiting in the library, or the progress text
  // shown while pre-buffering. Interrupting before it appears would test some other phase.
  ASSERT_TRUE(waitUntil([&] {
    return c.holdOpen ? audio_->opensWaiting() == 1
                      : ui.DescriptionLabel->text() == QStringLiteral("буферизация... 0%");
  }));
  // While the open is held there is no handle yet, so 0 is kept and the check that the old stream
  // was freed is skipped.
  const StreamHandle interrupted = c.holdOpen ? 0 : form.player().stream();
  // The attempt that follows gets a full buffer and can start playing. This has to be set before
  // the interruption, which may begin that attempt at once.
  audio_->nextStream.buffered = audio_->nextStream.end;
  // From here on only the calls, boxes and beeps caused by the interruption are recorded.
  audio_->clearCalls();
  boxes_.boxes.clear();
  boxes_.beeps = 0;

  if (c.deviceChange) {
    form.ReinitialiseOutput(2);
  } else {
    form.StationsListBoxItemSelected(1);
  }
  ASSERT_TRUE(waitUntil([&] { return !form.player().workerRunning(); }));
  audio_->onCall = nullptr;

  EXPECT_EQ(boxes_.beeps, 0);
  EXPECT_TRUE(boxes_.boxes.empty()) << boxes_.boxes.front().text.toStdString();
  const auto calls = audio_->calls();
  const std::string station = c.deviceChange ? "station0" : "station1";
  const auto opened =
      std::find(calls.begin(), calls.end(), "StreamCreateURL http://127.0.0.1:1/" + station + " 9699328");
  // Fatal, because the order check below has no meaning if the station was never opened.
  ASSERT_NE(opened, calls.end()) << testing::PrintToString(calls);
  if (c.deviceChange) {
    // If Init is missing, find() returns the end, which is not before opened, so the check fails
    // in that case as well.
    const auto init = std::find(calls.begin(), calls.end(), "Init 2 44100 0");
    EXPECT_LT(init, opened) << "opened again on the new output";
  }
  const StreamHandle playing = form.player().stream();
  ASSERT_NE(playing, 0u);
  EXPECT_TRUE(audio_->stream(playing)->playing);
  if (interrupted != 0) {
    // The interrupted stream must not be left open beside the new one.
    EXPECT_TRUE(audio_->stream(interrupted)->freed);
  }
  EXPECT_TRUE(ui.PlayButton->isHidden());
  EXPECT_FALSE(ui.PauseButton->isHidden());
  // A device change keeps station 0, while a selection moves the window to station 1.
  EXPECT_EQ(ui.CurrentCityLabel->text(),
            c.deviceChange ? QStringLiteral("Город 0") : QStringLiteral("Город 1"));
  EXPECT_NE(ui.DescriptionLabel->text(), QStringLiteral("буферизация... 0%")) << "the new attempt's texts";
}

INSTANTIATE_TEST_SUITE_P(Phases, InterruptedAttempt,
                         testing::Values(InterruptCase{"selection_while_opening", true, false},
                                         InterruptCase{"selection_while_prebuffering", false, false},
                                         InterruptCase{"device_change_while_opening", true, true},
                                         InterruptCase{"device_change_while_prebuffering", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Holds an attempt in pre-buffering and takes its stream away. The worker must report a loss, with
// the notice, the timer and no box, and neither a start nor a failed connection.
TEST_F(PlayerWindow, StreamGoneUnderPrebufferingIsALostConnectionNotAStart) {
  app::TMainForm& form = started(2);
  auto& ui = form.controls();
  form.PlayButtonClick();  // stop
  audio_->nextStream.buffered = 10;
  form.PlayButtonClick();
  ASSERT_TRUE(waitUntil([&] { return ui.DescriptionLabel->text() == QStringLiteral("буферизация... 0%"); }));
  // The library loses the output and every stream with it, and has an output again at once.
  audio_->Free();
  // With the output open again, the missing stream is the only sign left for the worker to notice.
  audio_->Init(-1, 44100, 0);
  ASSERT_TRUE(waitUntil([&] { return !form.player().workerRunning(); }));
  EXPECT_FALSE(ui.PlayButton->isHidden()) << "the play picture, not the pause picture over silence";
  EXPECT_TRUE(ui.PauseButton->isHidden());
  EXPECT_EQ(ui.SongLabel->text(), QStringLiteral("[нет связи с сервером]"));
  EXPECT_EQ(ui.DescriptionLabel->text(), QStringLiteral("ожидание подключения..."));
  EXPECT_TRUE(form.RestorePlaybackTimer->isActive());
  EXPECT_EQ(form.player().stream(), 0u);
  EXPECT_TRUE(boxes_.boxes.empty());

  // A full buffer lets the retry below get past pre-buffering.
  audio_->nextStream.buffered = audio_->nextStream.end;
  form.RestorePlaybackTimerTimer();
  ASSERT_TRUE(waitUntil([&] { return !form.player().workerRunning(); }));
  ASSERT_NE(form.player().stream(), 0u);
  EXPECT_TRUE(audio_->stream(form.player().stream())->playing);
  EXPECT_FALSE(form.RestorePlaybackTimer->isActive());
  EXPECT_FALSE(ui.PauseButton->isHidden());
}

// The worker's thread cannot be started: the window goes back to the play picture and nothing stays
// marked as running, so the next click or reconnection tick starts it. A click is told in the
// standard box; a pending reconnection stays silent.
class WorkerThreadRefused : public PlayerWindow, public testing::WithParamInterface<bool> {};

// Tries the same start twice, first with the thread refused and then allowed. The second try would
// fail if the first had left the player marked as running.
TEST_P(WorkerThreadRefused, LeavesNothingStuck) {
  const bool reconnecting = GetParam();
  // Shared with the function stored in the fixture, which holds its own reference and so does not
  // depend on this local variable.
  std::shared_ptr<std::atomic<bool>> refuse = std::make_shared<std::atomic<bool>>(false);
  // Has to be in place before started() builds the form.
  startThread_ = [refuse](std::function<void()> work) {
    if (*refuse) {
      // The same exception type that the std::thread constructor throws when the system has no
      // thread to give.
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "thread");
    }
    // Nobody joins this thread. The test learns of its end through workerRunning().
    std::thread(std::move(work)).detach();
  };
  app::TMainForm& form = started(2);
  auto& ui = form.controls();
  // Both ways lead to a window without a stream, but only a lost connection leaves the
  // reconnection timer active.
  if (reconnecting) {
    audio_->fireSync(form.player().stream(), kSyncDownload);
    ASSERT_TRUE(waitUntil([&] { return form.RestorePlaybackTimer->isActive(); }));
  } else {
    emit ui.PauseButton->clicked();  // stop
  }
  boxes_.boxes.clear();
  auto start = [&] {
    if (reconnecting) {
      form.RestorePlaybackTimerTimer();
    } else {
      emit ui.PlayButton->clicked();
    }
  };

  *refuse = true;
  start();
  // No wait is needed: the refusal is handled within the call that tried to start the thread.
  EXPECT_FALSE(form.player().workerRunning());
  EXPECT_FALSE(ui.PlayButton->isHidden());
  EXPECT_TRUE(ui.PauseButton->isHidden());
  EXPECT_EQ(boxes_.boxes.size(), reconnecting ? 0u : 1u);
  // A pending reconnection must keep its timer after the refusal, or no later tick would try
  // again. A refused click must not start one.
  EXPECT_EQ(form.RestorePlaybackTimer->isActive(), reconnecting);

  *refuse = false;
  start();
  ASSERT_TRUE(waitUntil([&] { return !form.player().workerRunning(); }));
  ASSERT_NE(form.player().stream(), 0u);
  EXPECT_TRUE(audio_->stream(form.player().stream())->playing);
  EXPECT_FALSE(ui.PauseButton->isHidden());
  EXPECT_FALSE(form.RestorePlaybackTimer->isActive());
}

// False is the click on the play picture, true the reconnection tick.
INSTANTIATE_TEST_SUITE_P(Starts, WorkerThreadRefused, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "reconnection_tick" : "click"; });

// A stored volume and what start-up makes of it: the slider's position, the levels sent to the
// output in order, and the value in the settings afterwards.
struct VolumeCase {
  int stored;
  double slider;
  std::vector<float> levels;
  int storedAfter;
  // The settings can be read but refuse to be written.
  bool writeFails = false;
};

// Stores nothing: what a settings file that cannot be replaced looks like to the store.
class UnwritableRegistry : public ForwardingRegistry {
 public:
  using ForwardingRegistry::ForwardingRegistry;
  // Only writing is replaced, so the stored volume can still be read and start-up gets as far as
  // storing it.
  settings::RegStatus setString(settings::KeyHandle, std::string_view, std::string_view) override {
    return settings::RegStatus::failure(settings::RegCode::kFailed, "refused");
  }
};

// Each case writes its volume before the form exists, since start-up reads it once.
class StartupVolume : public PlayerWindow, public testing::WithParamInterface<VolumeCase> {};

TEST_P(StartupVolume, SliderTakesOnlyNewPositionsInRange) {
  const VolumeCase& c = GetParam();
  settings::openIniFile(executable())->WriteInteger("settings", "volume", c.stored);
  writeKey("k");
  writeDirectory("k", stationsJson(2));
  app::TMainForm::Deps d = deps({}, "127.0.0.1");
  // The path and the flag are captured by value, because the form calls this function on its own
  // later.
  d.openSettings = [exe = executable(), fails = c.writeFails]() -> std::unique_ptr<settings::IniFile> {
    if (!fails) return settings::openIniFile(exe);
    return std::make_unique<settings::IniFile>(
        std::make_unique<UnwritableRegistry>(settings::registryFilePath()), exe);
  };
  app::TMainForm& form = makeForm(d);
  // Start-up reports success even when the volume could not be written. The failure shows only in
  // the box and in the skipped steps.
  EXPECT_EQ(form.FormCreate(), app::kExitOk);
  ASSERT_TRUE(waitUntil([&] { return !form.player().workerRunning(); }));

  EXPECT_DOUBLE_EQ(form.controls().VolumeTrackBar->position(), c.slider);
  EXPECT_EQ(audio_->volumes(), c.levels);
  // The default of -999 occurs in no case, so a missing value cannot pass for a stored one.
  EXPECT_EQ(form.session().settingsStore()->ReadInteger("settings", "volume", -999), c.storedAfter);
  if (c.writeFails) {
    ASSERT_EQ(boxes_.boxes.size(), 1u);
    EXPECT_EQ(boxes_.boxes[0].text, QStringLiteral("Failed to set data for 'volume'"));
  } else {
    EXPECT_TRUE(boxes_.boxes.empty());
  }
  // A failed write skips the rest of start-up: no update check, no automatic selection.
  EXPECT_EQ(form.session().updater() != nullptr, !c.writeFails);
  // Start-up selects the first station by itself. After a failed write nothing is selected, which
  // reads as -1.
  EXPECT_EQ(form.controls().StationsListBox->selectedIndex(), c.writeFails ? -1 : 0);
  EXPECT_EQ(form.controls().PlayButton->isHidden(), !c.writeFails);
}

// 150 and -5 are out of range, so the slider stays at its designed 80 and the stored number is
// left alone. 80 equals the design and changes nothing. 35 moves the slider, and the level 0.35 is
// sent twice. If the write is refused, start-up ends after the first.
INSTANTIATE_TEST_SUITE_P(Stored, StartupVolume,
                         testing::Values(VolumeCase{150, 80, {0.8f}, 150}, VolumeCase{-5, 80, {0.8f}, -5},
                                         VolumeCase{80, 80, {0.8f}, 80},
                                         VolumeCase{35, 35, {0.35f, 0.35f}, 35},
                                         VolumeCase{35, 35, {0.35f}, 35, true}));

// At 57.9 the output gets 0.579 at once, but nothing is stored until the drag ends, and then 57 is
// stored: the fraction is dropped, not rounded up to 58.
TEST_F(PlayerWindow, DragPlaysTheLiveLevelAndStoresTheIntegerPart) {
  app::TMainForm& form = started(0);
  audio_->clearCalls();
  ui::TrackBar* slider = form.controls().VolumeTrackBar;
  emit slider->positionChanging(57.9);
  EXPECT_EQ(audio_->volumes(), std::vector<float>{0.579f});
  // Reading back the default -1 shows that there is no stored volume yet.
  EXPECT_EQ(form.session().settingsStore()->ReadInteger("settings", "volume", -1), -1)
      << "nothing stored while dragging";
  emit slider->positionChanged(57.9);
  EXPECT_EQ(form.session().settingsStore()->ReadInteger("settings", "volume", -1), 57);
  EXPECT_EQ(audio_->volumes().back(), 0.579f);
}

}  // namespace

namespace {

// Groups the tests of a change of output device, which closes the output and opens it again.
class Reinitialise : public PlayerWindow {};

// The whole order matters: the stream is freed before its output is closed, the level is set once
// the new output is open, and only then is the station opened again.
TEST_F(Reinitialise, WhilePlayingMovesThePlayingStationToTheNewDevice) {
  app::TMainForm& form = started(2);
  const StreamHandle before = form.player().stream();
  form.controls().VolumeTrackBar->setPosition(35);
  audio_->clearCalls();
  form.ReinitialiseOutput(2);
  // Already freed when the call returns. The wait below is only for the new attempt.
  EXPECT_TRUE(audio_->stream(before)->freed);
  ASSERT_TRUE(waitUntil([&] { return !form.player().workerRunning(); }));
  EXPECT_THAT(
      audio_->calls(),
      testing::ElementsAre("StreamFree " + std::to_string(before), "Free", "Init 2 44100 0", "SetVolume",
                           "StreamFree 0", "StreamCreateURL http://127.0.0.1:1/station0 9699328",
                           "ChannelSetSync 4", "ChannelSetSync 7", "ChannelPlay no-restart"));
  EXPECT_EQ(audio_->volumes().front(), 0.35f) << "the slider's level reaches the new output";
  EXPECT_NE(form.player().stream(), 0u);
  EXPECT_FALSE(form.controls().PauseButton->isHidden());
}

TEST_F(Reinitialise, WhileStoppedReopensWithoutPlaying) {
  app::TMainForm& form = started(0);
  audio_->clearCalls();
  form.ReinitialiseOutput(0);
  // Device 0 of the settings reaches the library as -1, while 2 in the test above is passed
  // unchanged. No stream calls follow, because nothing was playing.
  EXPECT_EQ(audio_->calls(), (std::vector<std::string>{"Free", "Init -1 44100 0", "SetVolume"}));
  EXPECT_FALSE(form.player().workerRunning());
}

// The output closes for the change and the new device does not open. The window must show one box,
// return to the play picture and still accept the slider and the play button.
TEST_F(Reinitialise, FailingDeviceShowsTheAudioErrorAndStaysSilent) {
  app::TMainForm& form = started(2);
  audio_->initSucceeds = false;
  audio_->initError = 23;
  boxes_.boxes.clear();
  audio_->clearCalls();
  form.ReinitialiseOutput(5);
  ASSERT_EQ(boxes_.boxes.size(), 1u);
  EXPECT_EQ(boxes_.boxes[0].text,
            QStringLiteral("Невозможно инициализировать устройство.\r\n(код ошибки: 23)"));
  EXPECT_FALSE(form.player().workerRunning()) << "no restart on a closed output";
  EXPECT_FALSE(form.controls().PlayButton->isHidden());
  // The slider still stores, with no output to play at.
  emit form.controls().VolumeTrackBar->positionChanged(44);
  // The stored level does not depend on the output, so it is kept for a later device that works.
  EXPECT_EQ(form.session().settingsStore()->ReadInteger("settings", "volume", 0), 44);

  // The play button on the closed output: the open fails as the library says, the button comes back.
  boxes_.boxes.clear();
  form.PlayButtonClick();
  ASSERT_TRUE(waitUntil([&] { return !form.player().workerRunning(); }));
  // Waited for separately, because the worker may have ended before the window has handled its
  // failure message and shown the box.
  ASSERT_TRUE(waitUntil([&] { return !boxes_.boxes.empty(); }));
  EXPECT_EQ(boxes_.boxes[0].text, QStringLiteral("Невозможно воспроизвести поток.\r\n(код ошибки: 8)"));
  EXPECT_EQ(form.player().stream(), 0u);
  EXPECT_FALSE(form.controls().PlayButton->isHidden());
  EXPECT_TRUE(form.controls().PauseButton->isHidden());
}

}  // namespace
