// The window's listener count against the demo network's real Icecast status page, on a mount the
// test feeds and listens to itself, and against status pages of the test's own that no real server
// would send.
#include <unistd.h>

#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "AppFixture.h"
#include "TestServer.h"
#include "playback/Player.h"
#include "ui/Label.h"
#include "ui/PictureButton.h"
#include "update/Updater.h"
#include "version.h"

using apptest::AppFixture;
using apptest::waitUntil;

namespace {

int updateChecksLogged(const std::filesystem::path& log) {
  const std::string text = testsupport::readFile(log);
  int count = 0;
  for (size_t at = text.find("Update check:"); at != std::string::npos;
       at = text.find("Update check:", at + 1))
    ++count;
  return count;
}

// The server's count of `mount` once it has settled at `expected`: Icecast counts a listener only once
// its source thread has taken it in. The bound is generous for a loaded machine.
bool serverCountSettlesAt(const std::string& mount, int expected) {
  return testsupport::waitFor([&] { return testsupport::icecastListenerCount(mount) == expected; },
                              std::chrono::seconds(30));
}

TEST_F(AppFixture, ListenerCountIsTheServersCountOfTheNetworksMountAndClearedOnStop) {
  // The network's mount is a source of the test's own with listeners of its own: nobody else joins
  // it, so the count is exact.
  const std::string key = "window-count-" + std::to_string(::getpid());
  testsupport::IcecastToneSource source(key, 440);
  source.start();
  ASSERT_TRUE(serverCountSettlesAt(key, 0)) << "the test's own mount /" << key << " did not come up";
  std::vector<std::unique_ptr<testsupport::IcecastListener>> listeners;
  for (int i = 0; i < 3; ++i) listeners.push_back(std::make_unique<testsupport::IcecastListener>(key));
  ASSERT_TRUE(serverCountSettlesAt(key, 3)) << testsupport::icecastListenerCount(key).value_or(-1);

  writeKey(key);
  writeDirectory(key, stationsJson(2));
  app::TMainForm& form = makeForm({}, testsupport::icecastHost());
  ASSERT_EQ(form.FormCreate(), app::kExitOk);
  auto& ui = form.controls();
  ASSERT_TRUE(waitUntil(
      [&] { return !form.player().workerRunning() && !ui.UsersCountLabel->text().isEmpty(); }, 20000));
  EXPECT_EQ(ui.UsersCountLabel->text().toStdString(), "3");
  EXPECT_FALSE(ui.UsersCountImage->isHidden());

  // One leaves; the next refresh, as the hourly tick makes it, shows the new count.
  listeners.pop_back();
  ASSERT_TRUE(serverCountSettlesAt(key, 2)) << testsupport::icecastListenerCount(key).value_or(-1);
  form.ShowUsersCount();
  EXPECT_EQ(ui.UsersCountLabel->text().toStdString(), "2");

  form.PlayButtonClick();  // stop clears it
  EXPECT_TRUE(ui.UsersCountLabel->text().isEmpty());
  EXPECT_TRUE(ui.UsersCountImage->isHidden());
  ui.UsersCountLabel->setText(QStringLiteral("7"));
  form.ShowUsersCount();  // playback off: nothing is read or changed
  EXPECT_EQ(ui.UsersCountLabel->text(), QStringLiteral("7"));
}

TEST_F(AppFixture, UnreachableStatusPageGivesTheSilentFailureOutcome) {
  writeKey("tavenskoe");
  writeDirectory("tavenskoe", stationsJson(2));
  app::TMainForm& form = makeForm();
  ASSERT_EQ(form.FormCreate(), app::kExitOk);
  ASSERT_TRUE(waitUntil([&] { return !form.player().workerRunning(); }));
  // Re-point the window at an address where nothing listens, then refresh as the hourly tick does.
  form_.reset();
  app::TMainForm::Deps deps;
  deps.audio = audio_;
  deps.boxes = &boxes_;
  deps.executablePath = executable();
  deps.servers = {server_->host(), "127.0.0.1:" + std::to_string(testsupport::freePort()), "127.0.0.1:1"};
  deps.openSettings = [exe = executable()] { return settings::openIniFile(exe); };
  form_ = std::make_unique<app::TMainForm>(deps);
  ASSERT_EQ(form_->FormCreate(), app::kExitOk);
  ASSERT_TRUE(waitUntil([&] { return !form_->player().workerRunning(); }));
  EXPECT_TRUE(form_->controls().UsersCountLabel->text().isEmpty());
  EXPECT_TRUE(form_->controls().UsersCountImage->isHidden());
  EXPECT_TRUE(boxes_.boxes.empty()) << "no message for a failed refresh";
}

const char* const kPageHeader = "HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n\r\n";

// A status page of the classic layout whose listener cell for /tavenskoe holds `cell`.
std::string classicPage(const std::string& cell) {
  return "<body><div class=\"roundcont\"><div class=\"newscontent\"><h3>Mount Point /tavenskoe</h3><table>"
         "<tr><td>Current Listeners:</td><td>" +
         cell + "</td></tr></table></div></div></body>";
}

TEST_F(AppFixture, TricklingStatusPageLeavesTheWindowAnsweringAndACloseEndsTheCount) {
  // The page's header comes at once, then a byte every 7 s: never idle long enough for the client's
  // idle limit, ended only by its total limit of 30 s.
  audiotest::TestServer page;
  std::atomic<bool> asked{false};
  page.route("/", [&](audiotest::TestServer::Connection& c) {
    asked = true;
    if (!c.send(std::string(kPageHeader) + "<html>")) return;
    while (c.pause(std::chrono::seconds(7)) && c.send("<")) {
    }
  });
  writeKey("tavenskoe");
  writeDirectory("tavenskoe", stationsJson(2));
  app::TMainForm& form = makeForm({}, "127.0.0.1:" + std::to_string(page.port()));

  // A timer stands for the user's clicks: its longest wait once the page is asked for shows how long
  // the window did not answer; a second after the request it clicks the close picture.
  QElapsedTimer clock;
  clock.start();
  qint64 lastTick = 0, longestGap = 0, askedAt = -1, closedAt = -1;
  QTimer ticker;
  ticker.setInterval(10);
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    const qint64 now = clock.elapsed();
    if (asked) {
      longestGap = std::max(longestGap, now - lastTick);
      if (askedAt < 0) askedAt = now;
    }
    lastTick = now;
    if (closedAt < 0 && askedAt >= 0 && now - askedAt > 1000) {
      closedAt = now;
      form.CloseButtonClick();
    }
  });
  ticker.start();
  ASSERT_EQ(form.FormCreate(), app::kExitOk);
  // The count runs inside the player's start message: this loop turns again once it has ended.
  ASSERT_TRUE(waitUntil([&] { return closedAt >= 0; }, 60000)) << "the count's request never came";
  const qint64 countEnded = clock.elapsed();
  ticker.stop();

  EXPECT_LT(longestGap, 1000) << "the window did not answer while the page trickled";
  EXPECT_LT(countEnded - closedAt, 3000) << "the close waited for the page";
  EXPECT_TRUE(form.controls().UsersCountLabel->text().isEmpty());
  EXPECT_TRUE(boxes_.boxes.empty()) << "no message for a count given up";
  std::printf(
      "[ figures  ] longest wait between timer ticks %lld ms; the count ended %lld ms after the close\n",
      static_cast<long long>(longestGap), static_cast<long long>(countEnded - closedAt));
}

TEST_F(AppFixture, ListenerCellOfAMegabyteIsCutForTheLabel) {
  const std::string cell = "1234567890" + std::string(std::size_t{1} << 20, '7');
  audiotest::TestServer page;
  page.route("/", [&](audiotest::TestServer::Connection& c) { c.send(kPageHeader + classicPage(cell)); });
  writeKey("tavenskoe");
  writeDirectory("tavenskoe", stationsJson(2));
  app::TMainForm& form = makeForm({}, "127.0.0.1:" + std::to_string(page.port()));
  ASSERT_EQ(form.FormCreate(), app::kExitOk);
  auto& ui = form.controls();
  ASSERT_TRUE(waitUntil([&] { return !ui.UsersCountLabel->text().isEmpty(); }, 20000));
  const std::string shown = ui.UsersCountLabel->text().toStdString();
  EXPECT_EQ(shown.substr(0, 40), cell.substr(0, 16)) << shown.size() << " characters shown";
  EXPECT_FALSE(ui.UsersCountImage->isHidden());
}

// The window started and its start-up update check done; tick() makes the hourly timer fire at once.
class HourlyTick : public AppFixture {
 protected:
  void SetUp() override {
    if (!build::kSelfUpdate) GTEST_SKIP() << "built without self-update";
    AppFixture::SetUp();
  }
  app::TMainForm& startWithTheStartupCheckDone() {
    writeKey("tavenskoe");
    writeDirectory("tavenskoe", stationsJson(2));
    app::TMainForm& form = makeForm({}, testsupport::icecastHost());
    EXPECT_EQ(form.FormCreate(), app::kExitOk);
    EXPECT_TRUE(waitUntil([&] { return !form.player().workerRunning(); }));
    EXPECT_TRUE(waitUntil([&] { return updateChecksLogged(log) == 1; }, 10000))
        << "the start-up check is logged";
    EXPECT_TRUE(waitUntil([&] { return !form.session().updater()->busy(); }, 15000));
    return form;
  }
  void tick() {
    form_->UpdateTimer->setSingleShot(true);
    form_->UpdateTimer->start(1);
    waitUntil([&] { return !form_->UpdateTimer->isActive(); });
  }
  const std::filesystem::path log = dir_ / "install" / "update.log";
};

TEST_F(HourlyTick, WithoutKeyFileShowsTheErrorAndSkipsTheUpdateCheck) {
  startWithTheStartupCheckDone();
  std::filesystem::remove(dir_ / "install" / "url.dat");
  tick();
  ASSERT_EQ(boxes_.boxes.size(), 1u);
  EXPECT_EQ(boxes_.boxes[0].caption, QStringLiteral("lumofm"));
  QThread::msleep(300);
  QApplication::processEvents();
  EXPECT_EQ(updateChecksLogged(log), 1) << "the tick's update check did not run";

  writeKey("tavenskoe");
  tick();
  EXPECT_TRUE(waitUntil([&] { return updateChecksLogged(log) == 2; }, 10000))
      << "with the key file back it runs";
}

TEST_F(HourlyTick, WhileStoppedChecksForUpdatesAndLeavesTheCountAlone) {
  app::TMainForm& form = startWithTheStartupCheckDone();

  form.PlayButtonClick();  // stop
  auto& ui = form.controls();
  ASSERT_FALSE(ui.PlayButton->isHidden());
  ui.UsersCountLabel->setText(QStringLiteral("7"));
  tick();
  EXPECT_TRUE(waitUntil([&] { return updateChecksLogged(log) == 2; }, 10000))
      << "the update check runs while stopped";
  EXPECT_EQ(ui.UsersCountLabel->text(), QStringLiteral("7")) << "no count is read while nothing plays";
  EXPECT_TRUE(boxes_.boxes.empty());
  EXPECT_EQ(form.player().stream(), 0u) << "the tick does not start playback";
}

}  // namespace
