// The window with the real audio library against the real Icecast server of the demo network: the
// sound that reaches the output (SDL's disk driver) carries each station's tone through a start, a
// station change, a stop, a dropped source and its return.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTimer>
#include <cmath>
#include <cstdlib>
#include <fstream>

#include "ChildProcess.h"
#include "TestSupport.h"
#include "ToneAnalysis.h"
#include "app/MainUnit.h"
#include "app/MessageBoxes.h"
#include "audio/Library.h"
#include "playback/Player.h"
#include "settings/IniFile.h"
#include "ui/Label.h"
#include "ui/PictureButton.h"

namespace {

constexpr double kRate = 44100.0;

// An empty variable counts as unset. The result is a copy, so later setenv calls cannot invalidate
// it.
std::string env(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

// Handles the window's events between checks, because timers and queued calls of the form run only
// in this thread's event loop; a plain sleep would stall what is being waited for. The condition
// is tested before the clock, so one that already holds succeeds even with no time left.
template <typename Predicate>
bool waitUntil(Predicate done, int timeoutMs) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeoutMs) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// Lets the full time pass whatever happens, for checks that something does not occur, where there
// is no condition to wait for.
void pump(int ms) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Stands in for the real boxes: nothing modal opens that would block the test, every question is
// answered with no, and the shown texts are kept for the checks.
class RecordingBoxes : public app::MessageBoxes {
 public:
  void show(QWidget*, const QString&, const QString& text, Icon) override { texts.push_back(text); }
  bool ask(QWidget*, const QString&) override { return false; }
  std::vector<QString> texts;
};

class PlaybackIcecast : public testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here skips the test body, but TearDown still runs, with form_ still null.
    ASSERT_FALSE(env("RADIO_TEST_ICECAST_SOURCE_PASSWORD", "").empty())
        << "the demo network must run (scripts/test.sh starts it)";
    for (const char* d : {"install", "directory", "pictures", "config"}) std::filesystem::create_directories(dir_ / d);
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    // Both variables have to be set before a library opens its output, which first happens in
    // waitForMount below.
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", (dir_ / "out.f32").c_str(), 1);
    QImage picture(60, 20, QImage::Format_ARGB32);
    picture.fill(Qt::white);
    picture.save(QString::fromStdString((dir_ / "pictures" / "p.png").string()));
    // The server comes before the station list because the list contains its picture address.
    server_ = std::make_unique<testsupport::DirectoryServer>((dir_ / "directory").string(), (dir_ / "pictures").string());
    const std::string pic = server_->pictureUrl("p.png");
    source_.start();
    auto station = [&](const std::string& url, const std::string& city) {
      return "{\"url\": \"" + url + "\", \"city\": \"" + city + "\", \"freq\": \"1 FM\", \"ad_logo\": \"" + pic +
             "\", \"ad_phone\": \"" + pic + "\"}";
    };
    // The order of the stations matters to the test: index 0 is the fixture's own source at 523
    // Hz, which can be stopped at will, and index 1 is a mount of the demo network.
    testsupport::writeFile(dir_ / "directory" / "e2e.json",
                           "{\"name\": \"\", \"stations\": [" + station(source_.url(), "Один") + "," +
                               station("http://" + testsupport::icecastHost() + "/tavenskoe-hi", "Два") +
                               "]}");
    // The key in this file is the base name of the e2e.json written above.
    testsupport::writeFile(dir_ / "install" / "url.dat", "e2e\n");
    ASSERT_TRUE(waitForMount()) << "the test's own source did not come up";
  }

  void TearDown() override {
    // The form goes first, while the source, the directory server and the boxes it was given still
    // exist.
    form_.reset();
    source_.stop();
  }

  bool waitForMount() {
    // The mount answers once the source is connected; the library's own open is the probe.
    auto probe = audio::createLibrary();
    probe->Init(0, 44100, 0);
    // Up to 100 attempts with 100 ms between them, so a source that never comes up costs at least
    // ten seconds before SetUp fails.
    for (int i = 0; i < 100; ++i) {
      if (auto s = probe->StreamCreateURL(source_.url(), 0, 0, {}); s != 0) {
        probe->StreamFree(s);
        // The probe gives up the output on both ways out, before the form creates a library of its
        // own.
        probe->Free();
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    probe->Free();
    return false;
  }

  app::TMainForm& start() {
    app::TMainForm::Deps deps;
    deps.audio = audio::createLibrary();
    deps.boxes = &boxes_;
    deps.executablePath = dir_ / "install" / "lumoFM.radio";
    deps.servers = {server_->host(), testsupport::icecastHost(), "127.0.0.1:1"};
    // Captures a copy of the path, since deps is local to this function and the callback can be
    // called after it returns.
    deps.openSettings = [exe = deps.executablePath] { return settings::openIniFile(exe); };
    form_ = std::make_unique<app::TMainForm>(deps);
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_EQ(form_->FormCreate(), app::kExitOk);
    return *form_;
  }

  // Polls until the last second that reached the output satisfies `ok` (generous limit, for a loaded
  // machine); the last reading stays in lastTone_ for the failure message.
  template <typename Check>
  bool soundBecomes(Check ok) {
    return waitUntil(
        [&] {
          lastTone_ = lastSecond();
          return ok(lastTone_);
        },
        30000);
  }
  std::string lastReading() const {
    return "last second of the output: " + std::to_string(lastTone_.frequency) + " Hz, RMS " +
           std::to_string(lastTone_.rms);
  }

  bool playing(app::TMainForm& form) {
    // Both halves are needed: a worker that has ended may have failed and left no stream, and a
    // stream may exist while the worker is still busy.
    return waitUntil([&] { return !form.player().workerRunning() && form.player().stream() != 0; }, 15000);
  }

  // The tone of the last second that reached the output.
  audiotest::ToneFigures lastSecond() {
    const auto samples = audiotest::readStereoFloat(dir_ / "out.f32");
    // The samples are interleaved, two to a frame. With three seconds written there are 132300
    // frames, and the measurement starts at frame 88200 and covers 44100. Under one second of
    // output there is nothing to measure yet.
    const size_t frames = samples.size() / 2;
    const size_t count = static_cast<size_t>(kRate);
    if (frames < count) return {};
    return audiotest::measureTone(samples, frames - count, count, kRate);
  }

  // Members are destroyed in reverse order, so the folder outlives the server and the form that
  // use its files.
  testsupport::TempDir dir_;
  std::unique_ptr<testsupport::DirectoryServer> server_;
  // The process id in the mount name keeps simultaneous runs apart on the shared server.
  testsupport::IcecastToneSource source_{"e2e-" + std::to_string(::getpid()), 523};
  RecordingBoxes boxes_;
  std::unique_ptr<app::TMainForm> form_;
  audiotest::ToneFigures lastTone_;
};

// One long scenario in which each step starts from the state the previous one left, so steps
// cannot be reordered or removed singly.
TEST_F(PlaybackIcecast, PlaysSwitchesStopsAndComesBackAfterTheSourceReturns) {
  app::TMainForm& form = start();
  auto& ui = form.controls();
  ASSERT_TRUE(playing(form)) << "the first station starts by itself";
  // No network name and an empty title: the station name moves to the song line.
  EXPECT_EQ(ui.SongLabel->text(), QStringLiteral("E2E 523"));
  // At the default volume of 80 %, clearly audible.
  EXPECT_TRUE(soundBecomes([](auto t) { return std::abs(t.frequency - 523) <= 8 && t.rms > 0.02; })) << lastReading();

  form.StationsListBoxItemSelected(1);
  ASSERT_TRUE(playing(form)) << ui.DescriptionLabel->text().toStdString() << " / worker " << form.player().workerRunning() << " stream " << form.player().stream()
                             << " pause " << ui.PauseButton->isVisible() << " / boxes: " << boxes_.texts.size()
                             << (boxes_.texts.empty() ? "" : boxes_.texts[0].toStdString());
  // The accepted ranges, 515 to 531 Hz and 870 to 890 Hz, do not overlap, so the old station
  // cannot pass for the new one.
  EXPECT_TRUE(soundBecomes([](auto t) { return std::abs(t.frequency - 880) <= 10 && t.rms > 0.02; }))
      << "the station change switched the tone; " << lastReading();

  form.PlayButtonClick();  // stop
  // Checked without waiting: the stream has to be gone when the click handler returns.
  EXPECT_EQ(form.player().stream(), 0u);
  // The reading covers a whole second, so it drops this low only after the output has gone on
  // writing silence for about that long.
  EXPECT_TRUE(soundBecomes([](auto t) { return t.rms < 0.001; })) << "silence after stop; " << lastReading();

  form.StationsListBoxItemSelected(0);  // back to the test's own mount, which then drops
  ASSERT_TRUE(playing(form));
  ASSERT_TRUE(soundBecomes([](auto t) { return std::abs(t.frequency - 523) <= 8; })) << lastReading();
  // Only the source is cut off; the Icecast server itself keeps running, as it does when a real
  // station drops out.
  source_.stop();
  ASSERT_TRUE(waitUntil([&] { return form.RestorePlaybackTimer->isActive(); }, 15000)) << "the drop is noticed";
  EXPECT_EQ(ui.SongLabel->text(), QStringLiteral("[нет связи с сервером]"));
  EXPECT_EQ(ui.DescriptionLabel->text(), QStringLiteral("ожидание подключения..."));
  pump(6000);  // at least one failed attempt, silently
  EXPECT_TRUE(boxes_.texts.empty());
  // Still active after the failed attempt, so the form goes on trying.
  EXPECT_TRUE(form.RestorePlaybackTimer->isActive());

  source_.start();
  // The test only handles events here and calls nothing on the form, so the reconnection has to
  // come from the form's own timer.
  ASSERT_TRUE(waitUntil([&] { return !form.RestorePlaybackTimer->isActive() && form.player().stream() != 0; }, 20000))
      << "playback comes back without a click";
  ASSERT_TRUE(playing(form));
  EXPECT_TRUE(soundBecomes([](auto t) { return std::abs(t.frequency - 523) <= 8 && t.rms > 0.02; })) << lastReading();
  // Covers the whole scenario, since the recorded texts are never cleared: neither the outage nor
  // the return may open a box.
  EXPECT_TRUE(boxes_.texts.empty());
}

}  // namespace
