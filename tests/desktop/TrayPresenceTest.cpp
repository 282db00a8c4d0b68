// Whether a notification area is there, as the program follows it on the session bus, and what the
// window does when the tray it was hidden into goes away. Offscreen, where Qt reports no X11 tray, and
// a private bus on which the test plays the StatusNotifierWatcher.
#include <QDBusConnectionInterface>

#include "AppFixture.h"
#include "SessionBus.h"
#include "app/TrayPresence.h"

using apptest::AppFixture;
using apptest::waitUntil;

namespace {

const QString kWatcher = QString::fromLatin1(app::TrayPresence::kWatcherService);

class TrayPresence : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    bus_ = std::make_unique<desktoptest::SessionBus>();
    host_ = bus_->connect(QStringLiteral("host"));
  }
  void TearDown() override {
    presence_.reset();
    bus_.reset();
    AppFixture::TearDown();
  }
  void makePresence() {
    presence_ = std::make_unique<app::TrayPresence>(nullptr, bus_->connect(QStringLiteral("player")));
    QObject::connect(presence_.get(), &app::TrayPresence::availabilityChanged,
                     [this](bool available) { changes_.push_back(available); });
  }

  std::unique_ptr<desktoptest::SessionBus> bus_;
  QDBusConnection host_{QString()};
  std::unique_ptr<app::TrayPresence> presence_;
  std::vector<bool> changes_;
};

TEST_F(TrayPresence, FollowsAStatusNotifierWatcherThatGoesAndComesBack) {
  ASSERT_TRUE(host_.registerService(kWatcher));
  makePresence();
  EXPECT_TRUE(presence_->available());

  // The panel ends (a crash, the extension switched off): the tray is gone.
  ASSERT_TRUE(host_.unregisterService(kWatcher));
  ASSERT_TRUE(waitUntil([&] { return !changes_.empty(); }));
  EXPECT_FALSE(presence_->available());

  // The panel is back: Qt registers the icon with the new watcher by itself.
  ASSERT_TRUE(host_.registerService(kWatcher));
  ASSERT_TRUE(waitUntil([&] { return changes_.size() == 2; }));
  EXPECT_TRUE(presence_->available());
  EXPECT_EQ(changes_, (std::vector<bool>{false, true}));
}

TEST_F(TrayPresence, WithoutWatcherAtStartQtsOwnAnswerStandsAndALaterWatcherIsNotCounted) {
  makePresence();
  EXPECT_FALSE(presence_->available()) << "offscreen has no X11 tray, and no watcher is on the bus";
  // Qt made an X11 tray icon at start and keeps it: a watcher that comes later does not hold it.
  ASSERT_TRUE(host_.registerService(kWatcher));
  QDBusConnection probe = bus_->connect(QStringLiteral("probe"));
  ASSERT_TRUE(waitUntil([&] { return probe.interface()->isServiceRegistered(kWatcher).value(); }));
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_FALSE(presence_->available());
  EXPECT_TRUE(changes_.empty());
}

struct TrayChangeCase {
  const char* name;
  bool hiddenBefore;
  bool trayAvailable;
  bool visibleAfter;
};

class TrayChangeOnTheWindow : public AppFixture, public testing::WithParamInterface<TrayChangeCase> {};

TEST_P(TrayChangeOnTheWindow, AWindowHiddenIntoAVanishedTrayComesBackInItsPlace) {
  const TrayChangeCase& c = GetParam();
  writeKey("k");
  writeDirectory("k", stationsJson(0));
  app::TMainForm& form = makeForm();
  ASSERT_EQ(form.FormCreate(), app::kExitOk);
  form.show();
  const QPoint place = form.pos();
  if (c.hiddenBefore) form.HideButtonClick();
  form.TrayAvailabilityChanged(c.trayAvailable);
  EXPECT_EQ(form.isVisible(), c.visibleAfter);
  EXPECT_EQ(form.pos(), place);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TrayChangeOnTheWindow,
    testing::Values(TrayChangeCase{"hidden_tray_gone_shows_it", true, false, true},
                    TrayChangeCase{"hidden_tray_comes_keeps_it_hidden", true, true, false},
                    TrayChangeCase{"shown_tray_gone_leaves_it_shown", false, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
