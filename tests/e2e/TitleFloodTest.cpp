// The window with the real audio library against a station that sends a new title after every byte
// of audio (icy-metaint: 1): the window keeps answering, memory stays flat, and the title it ends
// on is the last one the station sent.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "AppFixture.h"
#include "ChildProcess.h"
#include "SessionBus.h"
#include "TestServer.h"
#include "TestSupport.h"
#include "app/MainUnit.h"
#include "app/MessageBoxes.h"
#include "app/MprisService.h"
#include "audio/Library.h"
#include "playback/Player.h"
#include "settings/IniFile.h"
#include "ui/Label.h"

namespace {

using apptest::waitUntil;

std::size_t residentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtoul(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

// How late the window's event loop runs what is queued to it, sampled every `everyMs` while it runs
// for `forMs`.
struct Lateness {
  qint64 worstMs = 0;
  int samples = 0;
};

Lateness watchLateness(int forMs, int everyMs) {
  Lateness result;
  QElapsedTimer clock;
  clock.start();
  QTimer probe;
  probe.setInterval(everyMs);
  QObject::connect(&probe, &QTimer::timeout, [&] {
    const qint64 queuedAt = clock.elapsed();
    QMetaObject::invokeMethod(
        &probe,
        [&, queuedAt] {
          result.worstMs = std::max(result.worstMs, clock.elapsed() - queuedAt);
          ++result.samples;
        },
        Qt::QueuedConnection);
  });
  probe.start();
  while (clock.elapsed() < forMs) QApplication::processEvents(QEventLoop::AllEvents, 20);
  probe.stop();
  return result;
}

using TitleFlood = apptest::AppFixture;

TEST_F(TitleFlood, WindowKeepsAnsweringMemoryStaysFlatAndTheLastTitleIsShown) {
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", (dir_ / "out.f32").c_str(), 1);
  library_ = audio::createLibrary();
  writeKey("flood");

  // A new title in every block, as fast as the player takes the stream, then the last one stays.
  constexpr int kTitles = 250000;
  audiotest::StreamScript script;
  script.audio = audiotest::fixture("tone440.mp3");
  script.metaint = 1;
  script.titleEveryBlocks = 1;
  script.bytesPerSecond = 0;
  script.titles.clear();
  script.titles.reserve(kTitles);
  for (int i = 0; i < kTitles; ++i)
    script.titles.push_back("StreamTitle='Artist - Song " + std::to_string(i) + "';");
  const QString lastTitle = QStringLiteral("Artist - Song %1").arg(kTitles - 1);
  audiotest::TestServer station;
  station.route("/flood",
                [&script](audiotest::TestServer::Connection& conn) { audiotest::playScript(conn, script); });
  const std::string logo = pictureUrl("logo.png"), phone = pictureUrl("phone.png");
  writeDirectory("flood", "{\"name\": \"\", \"stations\": [" + std::string("{\"url\": \"") +
                              station.url("/flood") +
                              "\", \"city\": \"Поток\", \"freq\": \"1 FM\", \"ad_logo\": \"" + logo +
                              "\", \"ad_phone\": \"" + phone + "\"}, {\"url\": \"" + station.url("/flood") +
                              "\", \"city\": \"Другой\", \"freq\": \"2 FM\", \"ad_logo\": \"" + logo +
                              "\", \"ad_phone\": \"" + phone + "\"}]}");

  const std::string nowhere = "127.0.0.1:" + std::to_string(testsupport::freePort());
  app::TMainForm& window = makeForm({}, nowhere);
  auto* form = &window;
  ASSERT_EQ(form->FormCreate(), app::kExitOk);
  form->show();  // a shown window lays out and paints what it is given
  // Every title the window shows also goes out to the desktop's media controls.
  desktoptest::SessionBus bus;
  new app::MprisService(form, bus.connect(QStringLiteral("player")));  // owned by the form
  testsupport::ChildProcess listener({"/bin/sh", "-c",
                                      "exec dbus-monitor --address '" + bus.address().toStdString() +
                                          "' \"type='signal',interface='org.freedesktop.DBus.Properties'\" "
                                          ">/dev/null 2>&1"});
  ASSERT_TRUE(
      waitUntil([&] { return !form->player().workerRunning() && form->player().stream() != 0; }, 30000))
      << form->controls().DescriptionLabel->text().toStdString();

  // The first seconds fill the download buffer at network speed, the heaviest part of the flood.
  const std::size_t before = residentKiB();
  const Lateness early = watchLateness(3000, 100);
  const Lateness later = watchLateness(9000, 100);
  const std::size_t after = residentKiB();
  std::printf("title flood: worst lateness %lld ms, then %lld ms; resident %zu KiB -> %zu KiB\n",
              static_cast<long long>(early.worstMs), static_cast<long long>(later.worstMs), before, after);
  // Queued work is run within a fraction of a second on a quiet machine; a flooded queue took
  // seconds and grew by megabytes a second.
  EXPECT_LT(std::max(early.worstMs, later.worstMs), 1500);
  EXPECT_GT(later.samples, 20);
  EXPECT_LT(after, before + 16 * 1024) << "resident memory grew while titles came";

  EXPECT_TRUE(waitUntil([&] { return form->controls().SongLabel->text() == lastTitle; }, 60000))
      << "shown: " << form->controls().SongLabel->text().toStdString();
  EXPECT_TRUE(boxes_.boxes.empty());
  form_.reset();  // its media service goes before the bus does
}

}  // namespace
