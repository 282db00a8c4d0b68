/*
 * Tests the main window as it is built, shown, hidden and closed, along with a few text helpers
 * that need no window. Tests of the design look at the form straight from makeForm(), so they see
 * its state before start-up. Tests of behaviour first write a key and a station directory, then
 * call FormCreate(), because start-up works from both. Where stations are listed, playing starts
 * on a worker thread, and the test waits for it to end before going on. Signals are mostly emitted
 * on the controls directly, so the checks depend on the window's handlers and not on mouse
 * positions.
 */
#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include "AppFixture.h"
#include "playback/Player.h"
#include "ui/Label.h"
#include "ui/PictureArea.h"
#include "ui/PictureButton.h"
#include "ui/StationListBox.h"
#include "ui/StationMenu.h"
#include "ui/TrackBar.h"

using apptest::AppFixture;

namespace {

// One expected control: its rectangle inside the form, and whether it is shown before start-up.
struct ControlCase {
  const char* name;
  QRect geometry;
  bool visible;
};

// FormCreate() is not called here, so all values are those set while the form is built. PlayButton
// and PauseButton share one rectangle, and just one of them is shown at a time.
TEST_F(AppFixture, ControlsStandAtTheirDesignPlaces) {
  app::TMainForm& form = makeForm();
  auto& ui = form.controls();
  const ControlCase cases[] = {
      {"BackgroundImage", {0, 0, 300, 391}, true},    {"SongLabel", {8, 229, 284, 33}, true},
      {"DescriptionLabel", {8, 276, 284, 18}, true},  {"SpeedLabel", {176, 108, 113, 21}, false},
      {"PlayButton", {32, 304, 32, 32}, true},        {"PauseButton", {32, 304, 32, 32}, false},
      {"CloseButton", {268, 8, 21, 21}, true},        {"HideButton", {241, 8, 21, 21}, true},
      {"UsersCountImage", {8, 48, 11, 11}, false},    {"AdPhoneImage", {8, 346, 132, 35}, true},
      {"AdLogoImage", {160, 346, 132, 35}, true},     {"CurrentCityLabel", {169, 46, 120, 16}, true},
      {"CurrentFreqLabel", {169, 61, 120, 16}, true}, {"SelectStationButton", {141, 52, 13, 7}, true},
      {"VolumeTrackBar", {70, 304, 219, 32}, true},   {"SelectStationSpeedButton", {150, 60, 1, 1}, false},
  };
  // Joins the names in the table to the widgets. at() throws for an unknown name, so a new row
  // above needs an entry here as well.
  const std::map<std::string, QWidget*> controls = {
      {"BackgroundImage", ui.BackgroundImage},
      {"SongLabel", ui.SongLabel},
      {"DescriptionLabel", ui.DescriptionLabel},
      {"SpeedLabel", ui.SpeedLabel},
      {"PlayButton", ui.PlayButton},
      {"PauseButton", ui.PauseButton},
      {"CloseButton", ui.CloseButton},
      {"HideButton", ui.HideButton},
      {"UsersCountImage", ui.UsersCountImage},
      {"AdPhoneImage", ui.AdPhoneImage},
      {"AdLogoImage", ui.AdLogoImage},
      {"CurrentCityLabel", ui.CurrentCityLabel},
      {"CurrentFreqLabel", ui.CurrentFreqLabel},
      {"SelectStationButton", ui.SelectStationButton},
      {"VolumeTrackBar", ui.VolumeTrackBar},
      {"SelectStationSpeedButton", ui.SelectStationSpeedButton},
  };
  for (const ControlCase& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget* w = controls.at(c.name);
    EXPECT_EQ(w->geometry(), c.geometry);
    // isHidden() reads the control's own state. isVisible() would be false for every control here,
    // because the form itself has not been shown.
    EXPECT_EQ(!w->isHidden(), c.visible);
  }
  EXPECT_EQ(form.size(), QSize(300, 391));
  EXPECT_EQ(form.windowTitle(), QStringLiteral("lumo.FM player"));
  EXPECT_TRUE(form.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(form.windowFlags() & Qt::WindowStaysOnTopHint);
  // Window types share bits: Qt::Tool contains those of Qt::Popup and Qt::Dialog. The type
  // therefore has to be masked out and compared as a whole, unlike the single-bit hints above.
  EXPECT_EQ(form.windowFlags() & Qt::WindowType_Mask, Qt::Tool);
  EXPECT_EQ(form.contextMenuPolicy(), Qt::PreventContextMenu);

  // Design texts before start-up.
  EXPECT_EQ(ui.SongLabel->text(), QStringLiteral("Радио"));
  EXPECT_EQ(ui.DescriptionLabel->text(), QStringLiteral("Описание"));
  EXPECT_EQ(ui.SpeedLabel->text(), QStringLiteral("128 КБит/с"));
  EXPECT_EQ(ui.CityLabel->text(), QStringLiteral("Город"));
  EXPECT_EQ(ui.CityLabel->pos(), QPoint(8, 4));
  EXPECT_EQ(ui.CurrentCityLabel->font().pixelSize(), 13);
  EXPECT_TRUE(ui.CurrentCityLabel->font().bold());
  EXPECT_EQ(ui.SongLabel->font().pixelSize(), 16);
  EXPECT_TRUE(ui.DescriptionLabel->wordWrap());

  // The slider as designed, and the only control that takes the focus.
  EXPECT_DOUBLE_EQ(ui.VolumeTrackBar->position(), 80.0);
  EXPECT_DOUBLE_EQ(ui.VolumeTrackBar->step(), 20.0);
  for (QWidget* child : form.findChildren<QWidget*>()) {
    // findChildren() also returns nested widgets, such as the parts of a control. Only direct
    // children of the form count for this rule.
    if (child->parentWidget() != &form) continue;
    // Compares two truth values, so it fails both when another control takes the focus and when
    // the slider does not.
    EXPECT_EQ(child->focusPolicy() != Qt::NoFocus, child == ui.VolumeTrackBar)
        << child->metaObject()->className();
  }
  EXPECT_EQ(ui.StationsListBox->focusPolicy(), Qt::StrongFocus)
      << "the pop-up's list takes the navigation keys";

  // One hour in milliseconds. This timer already runs before start-up, while the five-second one
  // below waits for a lost connection.
  EXPECT_EQ(form.UpdateTimer->interval(), 3600000);
  EXPECT_TRUE(form.UpdateTimer->isActive());
  EXPECT_EQ(form.RestorePlaybackTimer->interval(), 5000);
  EXPECT_FALSE(form.RestorePlaybackTimer->isActive());
}

// Start-up selects station 0 of the three, so one Down key moves to index 1. The city label must
// follow and the pop-up must close by itself.
TEST_F(AppFixture, DownOnTheOpenPopupSelectsTheNextCity) {
  writeKey("k");
  writeDirectory("k", stationsJson(3));
  app::TMainForm& form = makeForm();
  ASSERT_EQ(form.FormCreate(), app::kExitOk);
  form.show();
  auto& ui = form.controls();
  emit ui.SelectStationButton->clicked();
  ASSERT_TRUE(apptest::waitUntil([&] { return ui.StationMenu->isVisible(); }));
  // The attempt begun at start-up has to be over, or the selection below would interrupt it.
  ASSERT_TRUE(apptest::waitUntil([&] { return !form.player().workerRunning(); }));

  QTest::keyClick(ui.StationMenu->windowHandle(), Qt::Key_Down);  // delivered as the system delivers it
  EXPECT_EQ(ui.StationsListBox->selectedIndex(), 1);
  EXPECT_EQ(ui.CurrentCityLabel->text(), QStringLiteral("Город 1"));
  EXPECT_FALSE(ui.StationMenu->isVisible()) << "a selection closes the pop-up";
}

// Counts the paint events that reach one window or its controls.
class PaintCounter : public QObject {
 public:
  // A filter on the application object sees the events of every widget, so one filter covers the
  // window and all its children.
  explicit PaintCounter(QWidget* window) : window_(window) { qApp->installEventFilter(this); }
  ~PaintCounter() override { qApp->removeEventFilter(this); }
  bool eventFilter(QObject* receiver, QEvent* event) override {
    auto* widget = qobject_cast<QWidget*>(receiver);
    // isAncestorOf() is true only within the same window, so paints of a separate pop-up are not
    // counted.
    if (event->type() == QEvent::Paint && widget && (widget == window_ || window_->isAncestorOf(widget)))
      ++paints;
    // False passes the event on, so the widgets still paint as they would without the counter.
    return false;
  }
  int paints = 0;

 private:
  QWidget* window_;
};

// Puts the window in the state left by a successful count, then lets the refresh fail and checks
// that the old number and its picture go away.
TEST_F(AppFixture, FailedListenerCountRepaintsTheWindowAtOnce) {
  writeKey("no-such-network-on-any-status-page");
  writeDirectory("no-such-network-on-any-status-page", stationsJson(2));
  app::TMainForm& form = makeForm();
  ASSERT_EQ(form.FormCreate(), app::kExitOk);
  ASSERT_TRUE(apptest::waitUntil([&] { return !form.player().workerRunning(); }));
  form.show();
  // Widgets get no paint events until the system has exposed the window, so counting earlier would
  // prove nothing.
  ASSERT_TRUE(apptest::waitUntil([&] { return form.windowHandle() && form.windowHandle()->isExposed(); }));
  auto& ui = form.controls();
  ui.UsersCountLabel->setText(QStringLiteral("17"));
  ui.UsersCountImage->show();
  // Delivers the paints caused by the two lines above, so that the counter starts with none
  // outstanding.
  QApplication::processEvents();

  PaintCounter counter(&form);
  // No turn of the event loop follows before the check, so a counted paint must have happened
  // inside this call.
  form.ShowUsersCount();  // the network is on no status page, whether a server answers or not
  EXPECT_GT(counter.paints, 0) << "painted before the refresh returns, not at some later turn of the loop";
  EXPECT_TRUE(ui.UsersCountLabel->text().isEmpty());
  EXPECT_TRUE(ui.UsersCountImage->isHidden());
}

TEST_F(AppFixture, TrayIconHasTooltipAndMenu) {
  app::TMainForm& form = makeForm();
  auto& ui = form.controls();
  EXPECT_EQ(ui.TrayIcon->toolTip(), QStringLiteral("Тавенское радио"));
  EXPECT_FALSE(ui.TrayIcon->icon().isNull());
  ASSERT_EQ(ui.TrayIcon->contextMenu(), ui.PopupMenu);
  const QList<QAction*> actions = ui.PopupMenu->actions();
  // Fatal, because the indexing below would run past the end of a shorter list.
  ASSERT_EQ(actions.size(), 3);
  EXPECT_EQ(actions[0]->text(), QStringLiteral("Настройки"));
  EXPECT_TRUE(actions[1]->isSeparator());
  EXPECT_EQ(actions[2]->text(), QStringLiteral("Выход"));
}

TEST_F(AppFixture, TrayClicksToggleTheWindowInPlaceAndDoubleClickTogglesOnce) {
  writeKey("k");
  // With no stations nothing starts to play, so there is no worker to wait for.
  writeDirectory("k", stationsJson(0));
  app::TMainForm& form = makeForm();
  ASSERT_EQ(form.FormCreate(), app::kExitOk);
  form.show();
  const QPoint place = form.pos();

  auto& tray = *form.controls().TrayIcon;
  emit tray.activated(QSystemTrayIcon::Trigger);
  EXPECT_FALSE(form.isVisible());
  emit tray.activated(QSystemTrayIcon::Trigger);
  EXPECT_TRUE(form.isVisible());
  EXPECT_EQ(form.pos(), place);

  // A double click arrives as a click and then a double click.
  emit tray.activated(QSystemTrayIcon::Trigger);
  emit tray.activated(QSystemTrayIcon::DoubleClick);
  // The click hides the window and the double click leaves it hidden. If both toggled, it would be
  // visible again here.
  EXPECT_FALSE(form.isVisible());
  emit tray.activated(QSystemTrayIcon::Context);
  EXPECT_FALSE(form.isVisible()) << "the menu click does not toggle";
}

TEST_F(AppFixture, HideKeepsRunningAndCloseEndsTheLoop) {
  writeKey("k");
  writeDirectory("k", stationsJson(0));
  app::TMainForm& form = makeForm();
  ASSERT_EQ(form.FormCreate(), app::kExitOk);
  form.show();

  emit form.controls().HideButton->clicked();
  EXPECT_FALSE(form.isVisible());
  EXPECT_TRUE(form.controls().TrayIcon->isVisible());
  EXPECT_TRUE(form.UpdateTimer->isActive());

  form.show();
  bool loopEnded = false;
  // Runs once the loop below has started. A request to quit made before exec() would have no
  // effect.
  QTimer::singleShot(0, [&] { emit form.controls().CloseButton->clicked(); });
  QTimer watchdog;  // stopped with the test, so it cannot end a later test's loop
  watchdog.setSingleShot(true);
  // If the close picture does not end the loop, this does so after five seconds with code 99, and
  // the comparison with 0 below fails instead of the test hanging.
  QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
  watchdog.start(5000);
  loopEnded = QCoreApplication::exec() == 0;
  EXPECT_TRUE(loopEnded) << "the close picture ends the message loop";
  EXPECT_FALSE(form.isVisible());

  // Destroys the window, so the reference form must not be used after this line. The audio object
  // belongs to the fixture and can still be asked for its calls.
  form_.reset();
  EXPECT_EQ(audio_->calls().back(), "Free") << "the output is released when the window goes";
}

// Width of the painted text in a label's rendering.
int inkWidth(QLabel* label) {
  const QImage image = label->grab().toImage();
  // Starting values that no pixel can produce: if nothing bright is found, right stays below left
  // and the width is 0.
  int left = image.width(), right = -1;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      // Only bright, not fully transparent pixels count as text, so this works for light text on a
      // dark or clear ground.
      if (qGray(image.pixel(x, y)) > 128 && qAlpha(image.pixel(x, y)) > 0) {
        left = std::min(left, x);
        right = std::max(right, x);
      }
    }
  }
  // Both edge columns count: ink from column 10 to column 49 gives 40.
  return right < left ? 0 : right - left + 1;
}

// The two texts differ only in the ampersand. If it were taken as an accelerator mark it would
// vanish, and both would paint equally wide.
TEST_F(AppFixture, LabelsShowAmpersandAndMarkupAsText) {
  app::TMainForm& form = makeForm();
  ui::Label* song = form.controls().SongLabel;
  song->setText(QStringLiteral("Tom & Jerry"));
  const int withAmpersand = inkWidth(song);
  song->setText(QStringLiteral("Tom  Jerry"));
  const int withoutAmpersand = inkWidth(song);
  EXPECT_GT(withAmpersand, withoutAmpersand + 3) << "a single & must be drawn, not taken as an accelerator";
  EXPECT_EQ(song->textFormat(), Qt::PlainText);
}

// Input and expected output. The error text test below reuses it with a message in fileName.
struct TitleCase {
  const char* fileName;
  const char* title;
};

// "LumoFM.Radio.exe" is cut to "LumoFM" and its tail lowered, which gives "Lumofm". The first
// character keeps its case, so "lumoFM" becomes "lumofm", and a leading dot leaves an empty title.
TEST(ApplicationTitle, IsFileNameCutAtFirstDotWithTailInLowerCase) {
  const TitleCase cases[] = {{"lumoFM.radio", "lumofm"},
                             {"LumoFM.Radio.exe", "Lumofm"},
                             {"noext", "noext"},
                             {"ПЛЕЕР.exe", "Плеер"},
                             {".hidden", ""}};
  for (const TitleCase& c : cases) {
    EXPECT_EQ(app::applicationTitle(QString::fromUtf8(c.fileName)), QString::fromUtf8(c.title)) << c.fileName;
  }
}

// The last character is compared by its code: "!" and ")" lie below the dot and get none, while
// "/" lies just above it and does. Empty text stays empty.
TEST(ErrorBoxText, AppendsDotAfterCharactersAboveDot) {
  const TitleCase cases[] = {{"Failed", "Failed."},
                             {"Failed.", "Failed."},
                             {"Failed!", "Failed!"},
                             {"Failed)", "Failed)"},
                             {"Ошибка", "Ошибка."},
                             {"code 5", "code 5."},
                             {"", ""},
                             {"path/", "path/."}};
  for (const TitleCase& c : cases) {
    EXPECT_EQ(app::errorBoxText(QString::fromUtf8(c.fileName)), QString::fromUtf8(c.title)) << c.fileName;
  }
}

// Printed as an unsigned 32-bit number, -1 would read 4294967295.
TEST(AudioErrorText, KeepsTheCodesSign) {
  EXPECT_EQ(app::audioErrorText(QStringLiteral("Текст."), -1), QStringLiteral("Текст.\r\n(код ошибки: -1)"));
}

}  // namespace
