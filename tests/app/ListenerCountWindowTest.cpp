// The window's listener count against the demo network's real Icecast status page.
#include <QThread>
#include <QTimer>

#include "update/Updater.h"
#include "version.h"

#include "AppFixture.h"
#include "playback/Player.h"
#include "ui/Label.h"
#include "ui/PictureButton.h"

using apptest::AppFixture;
using apptest::waitUntil;

namespace {

int updateChecksLogged(const std::filesystem::path& log) {
  const std::string text = testsupport::readFile(log);
  int count = 0;
  for (size_t at = text.find("Update check:"); at != std::string::npos; at = text.find("Update check:", at + 1)) ++count;
  return count;
}

TEST_F(AppFixture, ListenerCountShownAfterStartAndClearedOnFailureOrStop) {
  writeKey("tavenskoe");
  writeDirectory("tavenskoe", stationsJson(2));
  app::TMainForm& form = makeForm({}, testsupport::icecastHost());
  ASSERT_EQ(form.FormCreate(), app::kExitOk);
  ASSERT_TRUE(waitUntil([&] { return !form.player().workerRunning(); }));
  auto& ui = form.controls();
  // The test command's Icecast (RADIO_TEST_ICECAST) carries /tavenskoe: its count is a number.
  bool number = false;
  ui.UsersCountLabel->text().toInt(&number);
  EXPECT_TRUE(number) << ui.UsersCountLabel->text().toStdString();
  EXPECT_FALSE(ui.UsersCountImage->isHidden());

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
    EXPECT_TRUE(waitUntil([&] { return updateChecksLogged(log) == 1; }, 10000)) << "the start-up check is logged";
    EXPECT_TRUE(waitUntil([&] { return !form.WebUpdate->busy(); }, 15000));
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
  EXPECT_TRUE(waitUntil([&] { return updateChecksLogged(log) == 2; }, 10000)) << "with the key file back it runs";
}

TEST_F(HourlyTick, WhileStoppedChecksForUpdatesAndLeavesTheCountAlone) {
  app::TMainForm& form = startWithTheStartupCheckDone();

  form.PlayButtonClick();  // stop
  auto& ui = form.controls();
  ASSERT_FALSE(ui.PlayButton->isHidden());
  ui.UsersCountLabel->setText(QStringLiteral("7"));
  tick();
  EXPECT_TRUE(waitUntil([&] { return updateChecksLogged(log) == 2; }, 10000)) << "the update check runs while stopped";
  EXPECT_EQ(ui.UsersCountLabel->text(), QStringLiteral("7")) << "no count is read while nothing plays";
  EXPECT_TRUE(boxes_.boxes.empty());
  EXPECT_EQ(form.player().stream(), 0u) << "the tick does not start playback";
}

}  // namespace
