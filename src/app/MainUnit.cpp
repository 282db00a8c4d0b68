/*
 * Joins the skin's widgets, the tray icon and the settings dialog to the session. User events come
 * in through the connections made in the constructor, run under guarded(), and mostly end in a
 * single call on session_. The session answers through the SessionView overrides further down,
 * which touch widgets and message boxes but decide nothing about playback. FormCreate starts the
 * session and FormDestroy ends it, the latter also from the destructor.
 */
#include "app/MainUnit.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGuiApplication>
#include <QScreen>
#include <QSignalBlocker>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>
#include <cmath>
#include <exception>
#include <utility>

#include "app/MessageBoxes.h"
#include "platform/DesktopWindow.h"
#include "ui/Label.h"
#include "ui/PictureArea.h"
#include "ui/PictureButton.h"
#include "ui/SettingsForm.h"
#include "ui/Skin.h"
#include "ui/StationListBox.h"
#include "ui/StationMenu.h"
#include "ui/TrackBar.h"

namespace app {

namespace {
// The values are given by position, so their order must follow the fields of Session::Deps. The
// message boxes are left out: the session reaches them through view calls such as showFatalBox and
// ask.
Session::Deps sessionDeps(const TMainForm::Deps& deps) {
  return {deps.audio, deps.executablePath, deps.servers, deps.openSettings, deps.startThread, deps.start};
}
}  // namespace

// session_ receives the window as its view before setupUi has run, so the session must not draw
// from its constructor. ui_ is declared before session_ and therefore outlives it on destruction.
TMainForm::TMainForm(Deps deps)
    : QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool),
      boxes_(deps.boxes),
      executablePath_(deps.executablePath),
      session_(sessionDeps(deps), *this) {
  ui_.setupUi(this);
  // Without a compositor the skin's transparent corners would be black: cut the window to its shape.
  // Where a compositor blends, the skin's own alpha gives the corners as well: a Wayland window has no
  // shape (the mask only passes clicks on the corners to the windows below), and sway shows XWayland
  // windows unshaped.
  if (platform::maskMayNotCut()) setAttribute(Qt::WA_TranslucentBackground);
  const QPixmap shape = ui::pngPixmap(QStringLiteral(":/skin/background.png"));
  if (!shape.isNull()) setMask(shape.mask());
  UpdateTimer = session_.updateTimer();
  RestorePlaybackTimer = session_.restoreTimer();

  // Connects signals whose arguments do not matter: the inner lambda takes none, so Qt drops
  // values such as the checked flag of triggered. Handlers that need a value are connected one by
  // one below.
  auto wire = [this](auto* sender, auto signal, void (TMainForm::*handler)()) {
    connect(sender, signal, this, [this, handler] { guarded([this, handler] { (this->*handler)(); }); });
  };
  // Both pictures share one handler because showPlayState leaves just one of them visible, and the
  // session's own state decides which way to toggle.
  wire(ui_.PlayButton, &ui::PictureButton::clicked, &TMainForm::PlayButtonClick);
  wire(ui_.PauseButton, &ui::PictureButton::clicked, &TMainForm::PlayButtonClick);
  wire(ui_.CloseButton, &ui::PictureButton::clicked, &TMainForm::CloseButtonClick);
  wire(ui_.HideButton, &ui::PictureButton::clicked, &TMainForm::HideButtonClick);
  wire(ui_.SelectStationButton, &ui::PictureButton::clicked, &TMainForm::SelectStationButtonClick);
  wire(ui_.SettingsMenuItem, &QAction::triggered, &TMainForm::SettingsMenuItemClick);
  wire(ui_.CloseMenuItem, &QAction::triggered, &TMainForm::CloseButtonClick);
  connect(ui_.StationsListBox, &ui::StationListBox::itemSelected, this,
          [this](int index) { guarded([this, index] { StationsListBoxItemSelected(index); }); });
  connect(ui_.VolumeTrackBar, &ui::TrackBar::positionChanging, this,
          [this](double p) { guarded([this, p] { VolumeTrackBarPositionChanging(p); }); });
  connect(ui_.VolumeTrackBar, &ui::TrackBar::positionChanged, this,
          [this](double p) { guarded([this, p] { VolumeTrackBarPositionChanged(p); }); });
  connect(ui_.TrayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    // A double click arrives as a click followed by a double click: it toggles once.
    if (reason == QSystemTrayIcon::Trigger) guarded([this] { TrayIconClick(); });
  });
  ui_.TrayIcon->show();
}

// The destructor's body runs before the members are destroyed, so the session still finds its view
// and the widgets when it ends.
TMainForm::~TMainForm() { FormDestroy(); }

// Qt's event loop does not support exceptions that travel out of a slot, so they stop here. What
// the handler did before it threw is not undone.
void TMainForm::guarded(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& error) {
    ShowStandardError(QString::fromUtf8(error.what()));
  }
}

void TMainForm::ShowStandardError(const QString& message) {
  const QString exe = QString::fromStdString(executablePath_.filename().string());
  // The box belongs to the window the user is working in, such as the open settings dialog; with
  // no active window the main window owns it.
  QWidget* owner = QApplication::activeWindow() ? QApplication::activeWindow() : this;
  boxes_->show(owner, applicationTitle(exe), errorBoxText(message), MessageBoxes::Icon::kError);
}

QPoint TMainForm::placement(const QRect& screenGeometry, const QRect& workArea, const QSize& size,
                            qreal devicePixelRatio) {
  // Worked out in the screen's own pixels: at a ratio such as 1.5 the logical sizes are rounded, and
  // the corner computed from them can put the window's last row of pixels past the screen's edge.
  // The window's place in device pixels is its logical place times the ratio, rounded as Qt rounds.
  const auto offset = [devicePixelRatio](int extent, int window) {
    // The small addition keeps a product that should be whole, but comes out a hair below it, from
    // losing a pixel in floor.
    const long device = std::lround(std::floor(extent * devicePixelRatio + 1e-9));
    const long windowDevice = std::lround(window * devicePixelRatio);
    // Tells whether a window at this logical place still ends inside the area, with place and size
    // rounded separately. At ratio 1.5, an extent of 1280 (1920 device pixels) and a window of 275
    // (413), place 1005 becomes 1508 and ends at 1921, one too far; 1004 becomes 1506 and ends at
    // 1919.
    const auto fits = [&](int place) {
      return std::lround(place * devicePixelRatio) + windowDevice <= device;
    };
    // A first guess that rounding can leave one short: with 6 device pixels free at ratio 1.25 it
    // is 4, yet place 5 rounds to 6 and fits, so the loop moves on. A window larger than the area
    // gets a negative offset.
    int place = static_cast<int>(std::floor((device - windowDevice) / devicePixelRatio));
    while (fits(place + 1)) ++place;
    return place;
  };
  return {screenGeometry.x() + offset(workArea.width(), size.width()),
          screenGeometry.y() + offset(workArea.height(), size.height())};
}

int TMainForm::FormCreate() { return session_.start(); }
void TMainForm::FormDestroy() { session_.end(); }

void TMainForm::showEvent(QShowEvent* event) {
  // The native window exists by the time a show event arrives, so there is a handle to pass. This
  // is repeated at every show, also when the window returns from the tray.
  platform::keepOutOfTaskbar(windowHandle());
  QWidget::showEvent(event);
}

void TMainForm::closeEvent(QCloseEvent* event) {
  event->accept();
  session_.closing();  // a listener count still being read is given up
  // A tool window closing does not end the application by itself.
  QCoreApplication::quit();
}

// The tray menu's close item, a quit request and the session's closeWindow also come through here.
// Using close() instead of quitting directly lets closeEvent tell the session first.
void TMainForm::CloseButtonClick() { close(); }
void TMainForm::HideButtonClick() { hide(); }

// A toggle: callers that only want the window back must check that it is hidden first, as
// AnotherStart and TrayAvailabilityChanged do.
void TMainForm::TrayIconClick() {
  if (isVisible()) {
    hide();
    return;
  }
  show();
  raise();
  activateWindow();
}

// Requests can arrive while the settings dialog's exec() runs its own event loop. Without the
// visibility test below, the same dialog would be started again from inside itself.
void TMainForm::AnotherStart(StartRequest request) {
  guarded([this, request] {
    switch (request) {
      case StartRequest::kShow:
        if (!isVisible()) {
          TrayIconClick();
        } else {
          // TrayIconClick would hide a window that is already shown, so here it is only brought
          // forward.
          raise();
          activateWindow();
        }
        return;
      case StartRequest::kSettings:
        // A second request while the dialog is open brings that dialog forward instead.
        if (SettingsForm && SettingsForm->isVisible()) {
          SettingsForm->raise();
          SettingsForm->activateWindow();
          return;
        }
        SettingsMenuItemClick();
        return;
      case StartRequest::kQuit:
        CloseButtonClick();
        return;
    }
  });
}

void TMainForm::TrayAvailabilityChanged(bool available) {
  if (available || isVisible()) return;
  guarded([this] { TrayIconClick(); });
}

void TMainForm::PlayButtonClick() { session_.togglePlay(); }
void TMainForm::SelectStationButtonClick() {
  ui_.StationMenu->popupAbove(ui_.SelectStationSpeedButton->mapToGlobal(QPoint(0, 0)));
}
void TMainForm::StationsListBoxItemSelected(int itemIndex) { session_.selectStation(itemIndex); }
void TMainForm::VolumeTrackBarPositionChanging(double position) { session_.volumeChanging(position); }
void TMainForm::VolumeTrackBarPositionChanged(double position) { session_.volumeChanged(position); }
void TMainForm::UpdateTimerTimer() { session_.updateTick(); }
void TMainForm::RestorePlaybackTimerTimer() { session_.restoreTick(); }
void TMainForm::ShowUsersCount() { session_.showUsersCount(); }
void TMainForm::ReinitialiseOutput(int storedDevice) { session_.reinitialiseOutput(storedDevice); }
void TMainForm::PlayerStatus(const playback::StatusMessage& message, bool) { session_.playerStatus(message); }
// This and the two texts below read the session, not the widgets. MprisService compares them with
// what it last published when nowPlayingChanged arrives.
bool TMainForm::isPlaying() const { return session_.playState() == Session::PlayState::kPlaying; }
QString TMainForm::stationText() const { return session_.stationText(); }
QString TMainForm::songText() const { return session_.songText(); }

void TMainForm::CreateSettingsForm() {
  SettingsForm = new ui::TSettingsForm(session_.outputDevices(), session_.version(), this);
}

// SettingsForm is null until CreateSettingsForm has run, and askSettings uses it without a test of
// its own, so an early request ends here.
void TMainForm::SettingsMenuItemClick() {
  if (!SettingsForm) return;
  session_.settingsDialog();
}

// `choice` carries the current settings in and the new ones out; it is written only after the user
// accepts. The dialog object is reused, so its controls are set on every call, or edits from a
// cancelled round would still be there.
bool TMainForm::askSettings(SettingsChoice& choice) {
  SettingsForm->AutostartCheckBox->setChecked(choice.autostart);
  const int items = SettingsForm->SoundCardComboBox->count();
  // A stored device that is no longer in the list selects nothing: with 3 entries, 5 becomes -1.
  // If the user then accepts without picking one, -1 also goes back in choice.device.
  SettingsForm->SoundCardComboBox->setCurrentIndex(choice.device >= 0 && choice.device < items ? choice.device
                                                                                               : -1);
  if (SettingsForm->exec() != QDialog::Accepted) return false;
  choice.autostart = SettingsForm->AutostartCheckBox->isChecked();
  choice.device = SettingsForm->SoundCardComboBox->currentIndex();
  return true;
}

void TMainForm::showPlayState(bool playing) {
  ui_.PlayButton->setHidden(playing);
  ui_.PauseButton->setHidden(!playing);
}

void TMainForm::showTexts(const QString& description, const QString& song, const QString& speed) {
  ui_.DescriptionLabel->setText(description);
  ui_.SongLabel->setText(song);
  ui_.SpeedLabel->setText(speed);
}

void TMainForm::showNetworkName(const QString& name) { ui_.CityLabel->setText(name); }

void TMainForm::showStation(int index, const QString& city, const QString& freq) {
  if (ui_.StationsListBox->selectedIndex() != index) ui_.StationsListBox->setSelectedIndex(index);
  ui_.CurrentCityLabel->setText(city);
  ui_.CurrentFreqLabel->setText(freq);
}

void TMainForm::addStation(const QString& city, const QString& freq) {
  ui_.StationsListBox->addItem(city, freq);
}

void TMainForm::closeStationMenu() { ui_.StationMenu->hide(); }

// Whatever is not kPhone lands in the logo area, so a further kind of picture would need a branch
// of its own.
void TMainForm::showPicture(Picture which, const QImage& picture) {
  (which == Picture::kPhone ? ui_.AdPhoneImage : ui_.AdLogoImage)->setPicture(picture);
}

void TMainForm::showListenerCount(const QString& count) {
  // The label and the icon repaint themselves.
  ui_.UsersCountLabel->setText(count);
  ui_.UsersCountImage->setVisible(!count.isEmpty());
  if (count.isEmpty()) repaint();  // at once: a count that is no longer true must not linger on the skin
}

// Called for its side effect: asking for the id makes Qt create the native window before the first
// show.
void TMainForm::createHandle() { winId(); }

void TMainForm::placeWindow() {
  QScreen* screen = QGuiApplication::primaryScreen();
  move(placement(screen->geometry(), screen->availableGeometry(), size(), screen->devicePixelRatio()));
}

double TMainForm::volumePosition() const { return ui_.VolumeTrackBar->position(); }

bool TMainForm::presetVolume(int position) {
  // Until it goes out of scope the bar emits nothing, so a volume set by the program does not come
  // back to the session as a move by the user.
  const QSignalBlocker quiet(ui_.VolumeTrackBar);
  return ui_.VolumeTrackBar->setPosition(position);
}

// Has no owner, since a start-up failure can be reported before the main window is shown.
void TMainForm::showFatalBox(const QString& text) {
  boxes_->show(nullptr, QString(), text, MessageBoxes::Icon::kError);
}

void TMainForm::showAudioError(const QString& text, int errorCode) {
  boxes_->show(this, QString(), audioErrorText(text, errorCode), MessageBoxes::Icon::kNone);
}

bool TMainForm::ask(const QString& question) { return boxes_->ask(this, question); }
void TMainForm::beep() { boxes_->beep(); }

}  // namespace app
