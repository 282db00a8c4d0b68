// The window with the real audio library against the real Icecast server of the demo network, for
// what the program run from outside cannot time: a click while a connection is still being made. The
// sound that reaches the output (SDL's disk driver) names the station heard.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "AppFixture.h"
#include "ChildProcess.h"
#include "QtWait.h"
#include "TestServer.h"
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

using testsupport::waitUntil;

// The app fixture's window with the real library, its sound going to a file.
class PlaybackIcecast : public apptest::AppFixture {
 protected:
  void SetUp() override {
    const char* password = std::getenv("RADIO_TEST_ICECAST_SOURCE_PASSWORD");
    ASSERT_TRUE(password && *password) << "the demo network must run (scripts/test.sh starts it)";
    AppFixture::SetUp();
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", (dir_ / "out.f32").c_str(), 1);
    library_ = audio::createLibrary();
    source_.start();
    writeKey("e2e");
    ASSERT_TRUE(waitForMount()) << "the test's own source did not come up";
  }

  void TearDown() override {
    AppFixture::TearDown();
    source_.stop();
  }

  // A directory entry with the fixture's pictures.
  std::string station(const std::string& url, const std::string& city) const {
    return "{\"url\": \"" + url + "\", \"city\": \"" + city + "\", \"freq\": \"1 FM\", \"ad_logo\": \"" +
           pictureUrl("logo.png") + "\", \"ad_phone\": \"" + pictureUrl("phone.png") + "\"}";
  }

  bool waitForMount() {
    // The mount answers once the source is connected; the library's own open is the probe.
    auto probe = audio::createLibrary();
    probe->Init(0, 44100, 0);
    for (int i = 0; i < 100; ++i) {
      if (auto s = probe->StreamCreateURL(source_.url(), 0, 0, {}); s != 0) {
        probe->StreamFree(s);
        probe->Free();
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    probe->Free();
    return false;
  }

  app::TMainForm& start() {
    app::TMainForm& form = makeForm({}, testsupport::icecastHost());
    EXPECT_EQ(form.FormCreate(), app::kExitOk);
    return form;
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
    return waitUntil([&] { return !form.player().workerRunning() && form.player().stream() != 0; }, 15000);
  }

  // The tone of the last second that reached the output.
  audiotest::ToneFigures lastSecond() {
    const auto samples = audiotest::readStereoFloat(dir_ / "out.f32");
    const size_t frames = samples.size() / 2;
    const size_t count = static_cast<size_t>(kRate);
    if (frames < count) return {};
    return audiotest::measureTone(samples, frames - count, count, kRate);
  }

  testsupport::IcecastToneSource source_{"e2e-" + std::to_string(::getpid()), 523};
  audiotest::ToneFigures lastTone_;
};

// A station still connecting to a server that takes its time, and the user picks another station or
// changes the output device meanwhile: the attempt is called off at once and the station the window
// names plays (on the new output), with no box. The slow server hangs on its first request (opening)
// or trickles a stream far too slowly to fill the buffer (pre-buffering); later requests are sent on
// to the test's own Icecast mount.
struct InterruptCase {
  const char* name;
  bool prebuffering;
  bool deviceChange;
};

class InterruptedConnection : public PlaybackIcecast, public testing::WithParamInterface<InterruptCase> {};

TEST_P(InterruptedConnection, ThePlayingStationIsTheOneTheWindowNames) {
  const InterruptCase& c = GetParam();
  audiotest::TestServer slow;
  std::atomic<int> requests{0};
  slow.route("/slow", [&](audiotest::TestServer::Connection& conn) {
    if (requests++ == 0) {
      if (!c.prebuffering) {
        conn.pause(std::chrono::seconds(120));
        return;
      }
      audiotest::StreamScript script;
      script.audio = audiotest::fixture("tone440.mp3");
      script.burstBytes = 6000;
      script.bytesPerSecond = 1000;
      audiotest::playScript(conn, script);
      return;
    }
    conn.send("HTTP/1.1 302 Found\r\nLocation: " + source_.url() + "\r\nContent-Length: 0\r\n\r\n");
  });
  writeDirectory("e2e", "{\"name\": \"\", \"stations\": [" + station(slow.url("/slow"), "Медленный") + "," +
                            station(source_.url(), "Один") + "]}");
  app::TMainForm& form = start();
  auto& ui = form.controls();
  ASSERT_TRUE(waitUntil(
      [&] {
        return c.prebuffering ? ui.DescriptionLabel->text().startsWith(QStringLiteral("буферизация"))
                              : requests.load() == 1 && form.player().workerRunning();
      },
      15000))
      << ui.DescriptionLabel->text().toStdString();
  ASSERT_TRUE(form.player().workerRunning()) << "still connecting to the slow station";

  const auto interrupted = std::chrono::steady_clock::now();
  if (c.deviceChange) {
    form.ReinitialiseOutput(0);
  } else {
    form.StationsListBoxItemSelected(1);
  }
  ASSERT_TRUE(playing(form)) << ui.DescriptionLabel->text().toStdString();
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - interrupted)
          .count();
  std::printf("%s: playing %lld ms after the interruption\n", c.name, static_cast<long long>(ms));

  EXPECT_TRUE(soundBecomes([](auto t) { return std::abs(t.frequency - 523) <= 8 && t.rms > 0.02; }))
      << lastReading();
  EXPECT_EQ(ui.CurrentCityLabel->text(),
            c.deviceChange ? QStringLiteral("Медленный") : QStringLiteral("Один"));
  EXPECT_TRUE(ui.PlayButton->isHidden());
  EXPECT_FALSE(ui.PauseButton->isHidden());
  EXPECT_TRUE(boxes_.boxes.empty()) << boxes_.boxes.front().text.toStdString();
  EXPECT_EQ(requests.load(), c.deviceChange ? 2 : 1);
  form_.reset();
}

INSTANTIATE_TEST_SUITE_P(Phases, InterruptedConnection,
                         testing::Values(InterruptCase{"selection_while_opening", false, false},
                                         InterruptCase{"selection_while_prebuffering", true, false},
                                         InterruptCase{"device_change_while_opening", false, true},
                                         InterruptCase{"device_change_while_prebuffering", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
