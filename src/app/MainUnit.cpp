#include "app/MainUnit.h"

#include <QApplication>
#include <QCloseEvent>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QImageReader>
#include <QGuiApplication>
#include <QScreen>
#include <QSignalBlocker>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>
#include <exception>
#include <optional>
#include <utility>

#include "app/MessageBoxes.h"
#include "app/StartAhead.h"
#include "app/StatusBridge.h"
#include "directory/DirectoryClient.h"
#include "directory/KeyFile.h"
#include "listeners/ListenerCount.h"
#include "platform/FileVersion.h"
#include "platform/StartTrace.h"
#include "platform/Text8Bit.h"
#include "settings/Autostart.h"
#include "net/HttpClient.h"
#include "platform/DesktopWindow.h"
#include "playback/AudioLibrary.h"
#include "playback/AudioOutput.h"
#include "playback/Player.h"
#include "settings/IniFile.h"
#include "ui/Label.h"
#include "ui/PictureArea.h"
#include "ui/PictureButton.h"
#include "ui/SettingsForm.h"
#include "ui/Skin.h"
#include "ui/StationListBox.h"
#include "ui/StationMenu.h"
#include "ui/TrackBar.h"
#include "update/Updater.h"
#include "version.h"

namespace app {

namespace {
const std::string kSection = "settings";
// The area shows a picture clipped, whatever its shape; only the decoded size is capped, so that a
// small file claiming an enormous picture cannot take the memory: 16 megapixels, 64 MiB at 32 bits.
constexpr qint64 kMaxPicturePixels = qint64{16} << 20;

// Texts from streams and the audio library are 8-bit system text.
QString fromStreamText(const std::string& bytes) { return QString::fromStdString(platform::system8BitToUtf8(bytes)); }

// The station address as 8-bit text: UTF-8 here, the locale's encoding.
std::string toStationUrl(const QString& url) { return url.toStdString(); }
}  // namespace

TMainForm::TMainForm(Deps deps)
    : QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool), deps_(std::move(deps)) {
  ui_.setupUi(this);
  // Without a compositor the skin's transparent corners would be black: cut the window to its shape.
  const QPixmap shape = ui::pngPixmap(QStringLiteral(":/skin/background.png"));
  if (!shape.isNull()) setMask(shape.mask());
  output_ = std::make_unique<playback::AudioOutput>(*deps_.audio);
  bridge_ = std::make_shared<StatusBridge>(
      [this](const playback::StatusMessage& message, bool posted) { guarded([&] { PlayerStatus(message, posted); }); });
  player_ = std::make_unique<playback::Player>(deps_.audio, bridge_, deps_.startThread);
  // From the library's watcher, which closing the output waits for: queued, never blocks.
  output_->watch([this](std::uint32_t event) {
    QMetaObject::invokeMethod(this, [this, event] { guarded([&] { outputEvent(event); }); }, Qt::QueuedConnection);
  });

  UpdateTimer = new QTimer(this);
  UpdateTimer->setInterval(3600000);
  RestorePlaybackTimer = new QTimer(this);
  RestorePlaybackTimer->setInterval(5000);

  auto wire = [this](auto* sender, auto signal, void (TMainForm::*handler)()) {
    connect(sender, signal, this, [this, handler] { guarded([this, handler] { (this->*handler)(); }); });
  };
  wire(ui_.PlayButton, &ui::PictureButton::clicked, &TMainForm::PlayButtonClick);
  wire(ui_.PauseButton, &ui::PictureButton::clicked, &TMainForm::PlayButtonClick);
  wire(ui_.CloseButton, &ui::PictureButton::clicked, &TMainForm::CloseButtonClick);
  wire(ui_.HideButton, &ui::PictureButton::clicked, &TMainForm::HideButtonClick);
  wire(ui_.SelectStationButton, &ui::PictureButton::clicked, &TMainForm::SelectStationButtonClick);
  wire(ui_.SettingsMenuItem, &QAction::triggered, &TMainForm::SettingsMenuItemClick);
  wire(ui_.CloseMenuItem, &QAction::triggered, &TMainForm::CloseButtonClick);
  wire(UpdateTimer, &QTimer::timeout, &TMainForm::UpdateTimerTimer);
  wire(RestorePlaybackTimer, &QTimer::timeout, &TMainForm::RestorePlaybackTimerTimer);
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

  UpdateTimer->start();
  ui_.TrayIcon->show();
}

TMainForm::~TMainForm() { FormDestroy(); }

void TMainForm::guarded(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& error) {
    ShowStandardError(QString::fromUtf8(error.what()));
  }
}

void TMainForm::ShowStandardError(const QString& message) {
  const QString exe = QString::fromStdString(deps_.executablePath.filename().string());
  QWidget* owner = QApplication::activeWindow() ? QApplication::activeWindow() : this;
  deps_.boxes->show(owner, applicationTitle(exe), errorBoxText(message), MessageBoxes::Icon::kError);
}

void TMainForm::ShowAudioError(const QString& text) {
  deps_.boxes->show(this, QString(), audioErrorText(text, deps_.audio->ErrorGetCode()), MessageBoxes::Icon::kNone);
}

QPoint TMainForm::placement(const QRect& screenGeometry, const QRect& workArea, const QSize& size) {
  return {screenGeometry.x() + workArea.width() - size.width(), screenGeometry.y() + workArea.height() - size.height()};
}

int TMainForm::FormCreate() {
  // However the start-up ends, nothing begun ahead outlives it; a box that ends it or skips the
  // rest drops it first, so that no stream stays connected behind the box.
  const std::unique_ptr<TMainForm, void (*)(TMainForm*)> finishing(this, [](TMainForm* form) { form->finishAhead(); });
  int device = 0;
  try {
    IniFile = deps_.openSettings();
    device = IniFile->ReadInteger(kSection, "device", 0);
  } catch (const std::exception& error) {
    finishAhead();
    ShowStandardError(QString::fromUtf8(error.what()));
    return kExitOk;
  }
  winId();  // the window's handle exists from here on; the window stays hidden

  switch (output_->start(device)) {
    case playback::AudioOutput::StartResult::kWrongVersion:
      finishAhead();
      deps_.boxes->show(nullptr, QString(), QStringLiteral("Загружена неверная версия bass.dll."),
                        MessageBoxes::Icon::kError);
      return kExitWrongAudioVersion;
    case playback::AudioOutput::StartResult::kNoOutput:
      finishAhead();
      ShowAudioError(QStringLiteral("Невозможно инициализировать устройство."));
      return kExitNoAudioOutput;
    case playback::AudioOutput::StartResult::kStarted:
      break;
  }
  platform::tracePoint("output-open");

  // A folder called url.dat is not a key file.
  std::error_code ignored;
  if (!std::filesystem::is_regular_file(deps_.executablePath.parent_path() / "url.dat", ignored)) {
    finishAhead();
    ShowAudioError(QStringLiteral("Файл настроек отсутствует."));
    return kExitNoKeyFile;
  }

  try {
    loadDirectory();
    platform::tracePoint("directory");
  } catch (...) {
    finishAhead();
    ShowAudioError(QStringLiteral("Ошибка соединения с сервером."));
    return kExitNoDirectory;
  }

  QScreen* screen = QGuiApplication::primaryScreen();
  move(placement(screen->geometry(), screen->availableGeometry(), size()));

  ui_.DescriptionLabel->setText(QString());
  ui_.SongLabel->setText(QString());
  ui_.SpeedLabel->setText(QString());
  ui_.CityLabel->setText(QString());

  try {
    startupVolume();
    startUpdateCheck();
    if (ui_.StationsListBox->count() > 1) {
      ui_.StationsListBox->setSelectedIndex(0);
      StationsListBoxItemSelected(0);
    }
  } catch (const std::exception& error) {
    finishAhead();
    ShowStandardError(QString::fromUtf8(error.what()));
  }
  return kExitOk;
}

void TMainForm::startupVolume() {
  const int stored = IniFile->ReadInteger(kSection, "volume", 80);
  // The slider takes only a new position in range. Its change is handled here rather than through
  // its event, whose errors end in a box of their own: a failed write leaves FormCreate.
  bool taken = false;
  {
    const QSignalBlocker quiet(ui_.VolumeTrackBar);
    taken = ui_.VolumeTrackBar->setPosition(stored);
  }
  try {
    if (taken) VolumeTrackBarPositionChanged(ui_.VolumeTrackBar->position());
  } catch (...) {
    output_->setVolume(ui_.VolumeTrackBar->position());  // what is heard still matches the slider
    throw;
  }
  output_->setVolume(ui_.VolumeTrackBar->position());
}

void TMainForm::FormDestroy() {
  if (destroyed_) return;
  destroyed_ = true;
  // A worker still running is not waited for here; it finds the channel closed and its stream
  // aborted, and the program's end waits for it a little.
  bridge_->close();
  WebUpdate.reset();  // cancels a check still in the network
  output_->watch({});
  deps_.audio->Free();
}

void TMainForm::showEvent(QShowEvent* event) {
  platform::keepOutOfTaskbar(windowHandle());
  QWidget::showEvent(event);
}

void TMainForm::closeEvent(QCloseEvent* event) {
  event->accept();
  closing_ = true;  // a listener count still being read is given up
  // A tool window closing does not end the application by itself.
  QCoreApplication::quit();
}

void TMainForm::CloseButtonClick() { close(); }

void TMainForm::HideButtonClick() { hide(); }

void TMainForm::TrayIconClick() {
  if (isVisible()) {
    hide();
    return;
  }
  show();
  raise();
  activateWindow();
}

void TMainForm::AnotherStart(StartRequest request) {
  guarded([this, request] {
    switch (request) {
      case StartRequest::kShow:
        if (!isVisible()) {
          TrayIconClick();
        } else {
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

void TMainForm::VolumeTrackBarPositionChanging(double position) { output_->setVolume(position); }

void TMainForm::VolumeTrackBarPositionChanged(double position) {
  IniFile->WriteInteger(kSection, "volume", static_cast<int>(position));  // truncated toward zero
  output_->setVolume(position);
}


net::HttpClient& TMainForm::http() {
  if (deps_.ahead) {
    if (std::unique_ptr<net::HttpClient> client = deps_.ahead->finishRequests()) http_ = std::move(client);
  }
  if (!http_) http_ = std::make_unique<net::HttpClient>();  // none came from ahead: made when first needed
  return *http_;
}

void TMainForm::finishAhead() {
  if (!deps_.ahead) return;
  if (std::unique_ptr<net::HttpClient> client = deps_.ahead->finish()) http_ = std::move(client);
  deps_.ahead = nullptr;
}

void TMainForm::loadDirectory() {
  const std::string key = directory::readNetworkKey(deps_.executablePath.parent_path() / "url.dat");
  const std::string baseUrl = directory::directoryBaseUrl(deps_.servers.directoryHost);
  std::optional<directory::StationDirectory> ahead;
  if (deps_.ahead) ahead = deps_.ahead->directory(baseUrl, key);
  const directory::StationDirectory loaded = ahead ? std::move(*ahead) : directory::loadStationDirectory(http(), baseUrl, key);
  // Only a complete answer gets here; fill the table and the list in one go.
  NetworkName = QString::fromStdString(loaded.networkName);
  for (const directory::RadioDescription& station : loaded.stations) {
    RadioList.push_back({QString::fromStdString(station.url), QString::fromStdString(station.city),
                         QString::fromStdString(station.freq), QString::fromStdString(station.adLogo),
                         QString::fromStdString(station.adPhone)});
    ui_.StationsListBox->addItem(RadioList.back().city, RadioList.back().freq);
  }
}

void TMainForm::SelectStationButtonClick() {
  ui_.StationMenu->popupAbove(ui_.SelectStationSpeedButton->mapToGlobal(QPoint(0, 0)));
}

void TMainForm::StationsListBoxItemSelected(int itemIndex) {
  if (itemIndex < 0 || itemIndex >= RadioList.size()) return;
  ui_.StationMenu->hide();
  const Station& station = RadioList[itemIndex];
  StationUrl = toStationUrl(station.url);
  ui_.CurrentCityLabel->setText(station.city);
  ui_.CurrentFreqLabel->setText(station.freq);
  ui_.CityLabel->setText(NetworkName);
  // A picture that cannot be had keeps the old one and is reported, but an advertising server's
  // outage must not decide which station plays: the other picture and playback still follow.
  std::exception_ptr pictureError;
  for (const auto& [area, url] :
       {std::pair{ui_.AdPhoneImage, &station.adPhone}, std::pair{ui_.AdLogoImage, &station.adLogo}}) {
    try {
      SetImageFromURL(area, *url);
    } catch (const std::exception&) {
      if (!pictureError) pictureError = std::current_exception();
    }
  }
  platform::tracePoint("pictures");
  if (player_->workerRunning()) {
    // The selection wins over an attempt still connecting: that one is called off and the chosen
    // station follows as soon as the worker has wound down. The window must not name a station that
    // is not the one heard.
    startAttempt();
  } else {
    // The button's own state: the window itself may be hidden in the tray.
    if (!ui_.PauseButton->isHidden()) PlayButtonClick();
    PlayButtonClick();
  }
  emit nowPlayingChanged();
  if (pictureError) std::rethrow_exception(pictureError);  // the first failure, to the standard error box
}

void TMainForm::SetImageFromURL(ui::PictureArea* image, const QString& url) {
  std::optional<net::HttpResult<std::string>> ahead;
  if (deps_.ahead) ahead = deps_.ahead->picture(url.toStdString());
  const net::HttpResult<std::string> body = ahead ? std::move(*ahead) : http().getBytes(url.toStdString());
  if (!body) throw std::runtime_error(body.error().message);
  const std::string& bytes = body.value();
  static constexpr char kPngSignature[] = "\x89PNG\r\n\x1a\n";
  if (bytes.size() < 8 || bytes.compare(0, 8, kPngSignature, 8) != 0) {
    throw std::runtime_error("The picture at " + url.toStdString() + " is not a PNG image");
  }
  QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
  QBuffer buffer(&data);
  QImageReader reader(&buffer, "png");
  reader.setAutoDetectImageFormat(false);  // the signature says PNG; no plug-in need be asked
  // A picture that claims to be enormous is refused before it is decoded.
  const QSize declared = reader.size();
  if (!declared.isValid() || qint64{declared.width()} * declared.height() > kMaxPicturePixels) {
    throw std::runtime_error("The PNG image at " + url.toStdString() + " has unusable dimensions");
  }
  const QImage picture = reader.read();
  if (picture.isNull()) {
    throw std::runtime_error("The PNG image at " + url.toStdString() + " cannot be decoded");
  }
  image->setPicture(picture);
}

void TMainForm::PlayButtonClick() {
  if (player_->workerRunning()) {
    deps_.boxes->beep();
    return;
  }
  if (player_->stream() != 0) {
    ui_.PlayButton->show();
    ui_.PauseButton->hide();
    ui_.UsersCountImage->hide();
    ui_.UsersCountLabel->setText(QString());
    player_->freeStream();
    PlayerStatus({playback::PLAYER_STOPPED, 0, {}, 0}, false);
    return;
  }
  startAttempt();
}

void TMainForm::startAttempt() {
  ui_.PlayButton->hide();
  ui_.PauseButton->show();
  try {
    player_->startWorker(StationUrl, deps_.ahead ? deps_.ahead->stream(StationUrl) : nullptr);
  } catch (const std::exception&) {
    ui_.PlayButton->show();
    ui_.PauseButton->hide();
    // A pending reconnection tries again on its next tick, silently like any failed attempt.
    if (RestorePlaybackTimer->isActive()) return;
    throw;
  }
  emit nowPlayingChanged();
}

void TMainForm::stoppedTexts() {
  ui_.DescriptionLabel->setText(QString());
  ui_.SongLabel->setText(QString());
  ui_.SpeedLabel->setText(QString());
}

void TMainForm::connectionLost() {
  ui_.PlayButton->show();
  ui_.PauseButton->hide();
  ui_.UsersCountImage->hide();
  ui_.UsersCountLabel->setText(QString());
  player_->forgetStream();  // it plays out what it holds and frees itself
  stoppedTexts();
  ui_.SongLabel->setText(outputMissing_ ? QStringLiteral("[нет устройства воспроизведения]")
                                        : QStringLiteral("[нет связи с сервером]"));
  ui_.DescriptionLabel->setText(QStringLiteral("ожидание подключения..."));
  RestorePlaybackTimer->start();
}

void TMainForm::outputEvent(std::uint32_t event) {
  switch (event) {
    case playback::kOutputLost:
      outputMissing_ = true;
      outputLost(false);
      return;
    case playback::kOutputBack:
      outputMissing_ = false;
      // The retry need not wait for the next tick.
      if (RestorePlaybackTimer->isActive()) RestorePlaybackTimerTimer();
      return;
    default:
      return;  // moved to another device: the library plays on at the same level
  }
}

void TMainForm::outputLost(bool workerDone) {
  if (!isPlaying()) return;  // stopped by the user: nothing to bring back
  if (player_->workerRunning() && !workerDone) {
    // A failure of the attempt is then quiet and retried.
    ui_.SongLabel->setText(QStringLiteral("[нет устройства воспроизведения]"));
    RestorePlaybackTimer->start();
    return;
  }
  player_->freeStream();  // it would play out into nothing and hold its connection meanwhile
  connectionLost();
}

bool TMainForm::isPlaying() const { return !ui_.PauseButton->isHidden(); }

QString TMainForm::stationText() const {
  const QString city = ui_.CurrentCityLabel->text() + QLatin1Char(' ') + ui_.CurrentFreqLabel->text();
  return NetworkName.isEmpty() ? city : NetworkName + QStringLiteral(" — ") + city;
}

QString TMainForm::songText() const { return ui_.SongLabel->text(); }

void TMainForm::PlayerStatus(const playback::StatusMessage& message, bool posted) {
  handleStatus(message, posted);
  emit nowPlayingChanged();
}

void TMainForm::handleStatus(const playback::StatusMessage& message, bool posted) {
  using namespace playback;
  // A message about a stream that was stopped, replaced or lost meanwhile must not touch the window,
  // nor one from a connection attempt that was abandoned.
  if (posted && (message.stream == 0 || message.stream != player_->stream())) return;
  if (!posted && message.attempt != 0 && message.attempt != player_->attempt()) return;
  const bool pending = RestorePlaybackTimer->isActive();
  switch (message.code) {
    case PLAYER_CONNECTING:
      if (pending) return;
      ui_.DescriptionLabel->setText(QStringLiteral("подключение..."));
      ui_.SongLabel->setText(QString());
      ui_.SpeedLabel->setText(QString());
      return;
    case PLAYER_CONNECT_FAILED:
      ui_.PlayButton->show();
      ui_.PauseButton->hide();
      if (pending) return;
      ui_.DescriptionLabel->setText(QString());
      deps_.boxes->show(this, QString(), audioErrorText(QStringLiteral("Невозможно воспроизвести поток."), message.value),
                        MessageBoxes::Icon::kNone);
      return;
    case PLAYER_BUFFERING:
      ui_.SongLabel->setText(QString());
      ui_.DescriptionLabel->setText(QString::asprintf("буферизация... %d%%", message.value));
      return;
    case PLAYER_STATION_NAME:
      ui_.DescriptionLabel->setText(fromStreamText(message.text));
      return;
    case PLAYER_BITRATE:
      ui_.SpeedLabel->setText(fromStreamText(message.text));
      return;
    case PLAYER_TITLE:
      if (pending) return;
      if (!NetworkName.isEmpty()) {
        ui_.SongLabel->setText(NetworkName);
      } else if (message.text.empty()) {
        ui_.SongLabel->setText(ui_.DescriptionLabel->text());
        ui_.DescriptionLabel->setText(QString());
      } else {
        ui_.SongLabel->setText(fromStreamText(message.text));
      }
      return;
    case PLAYER_STOPPED:
      stoppedTexts();
      return;
    case PLAYER_BUFFERED:
      RestorePlaybackTimer->stop();
      return;
    case PLAYER_STARTED:
      if (outputMissing_) {
        outputLost(true);
        return;
      }
      ShowUsersCount();
      return;
    case PLAYER_CONNECTION_LOST:
      connectionLost();
      return;
    default:
      return;
  }
}

void TMainForm::ReinitialiseOutput(int storedDevice) {
  const bool wasPlaying = !ui_.PauseButton->isHidden();
  // An attempt still connecting is called off rather than left to run against the closed output; it
  // is made again on the new one.
  const bool wasConnecting = player_->abandonAttempt();
  if (wasPlaying && !wasConnecting) PlayButtonClick();
  if (!output_->reopen(storedDevice)) {
    if (wasConnecting) {
      ui_.PlayButton->show();
      ui_.PauseButton->hide();
      stoppedTexts();
    }
    ShowAudioError(QStringLiteral("Невозможно инициализировать устройство."));
    return;
  }
  outputMissing_ = false;
  // The new output starts at full level; the slider must keep telling the truth.
  output_->setVolume(ui_.VolumeTrackBar->position());
  if (wasPlaying) startAttempt();
}

void TMainForm::RestorePlaybackTimerTimer() {
  if (player_->workerRunning()) return;
  PlayButtonClick();
}

void TMainForm::CreateSettingsForm() {
  QStringList devices;
  playback::DeviceInfo info;
  for (std::uint32_t device = 1; deps_.audio->GetDeviceInfo(device, &info); ++device) {
    devices << fromStreamText(info.name);
  }
  QString version;
  try {
    version = QString::fromStdString(platform::readFileVersion(deps_.executablePath));
  } catch (...) {
    // No version is shown rather than no dialog.
  }
  SettingsForm = new ui::TSettingsForm(devices, version, this);
}

void TMainForm::SettingsMenuItemClick() {
  if (!SettingsForm) return;
  // The autostart place stays open for the whole handler and closes when it ends.
  const std::unique_ptr<settings::Autostart> run = settings::openAutostart();
  const bool autostart = run->readText() == settings::Autostart::quoted(deps_.executablePath);
  const int device = IniFile->ReadInteger(kSection, "device", 0);

  SettingsForm->AutostartCheckBox->setChecked(autostart);
  const int items = SettingsForm->SoundCardComboBox->count();
  SettingsForm->SoundCardComboBox->setCurrentIndex(device >= 0 && device < items ? device : -1);
  if (SettingsForm->exec() != QDialog::Accepted) return;

  const bool checked = SettingsForm->AutostartCheckBox->isChecked();
  if (checked != autostart) {
    if (checked) run->write(deps_.executablePath);
    else run->remove();
  }
  const int selected = SettingsForm->SoundCardComboBox->currentIndex();
  if (selected != device) {
    IniFile->WriteInteger(kSection, "device", selected);
    ReinitialiseOutput(selected);
  }
}

void TMainForm::startUpdateCheck() {
  if constexpr (!build::kSelfUpdate) return;  // a distribution package: its package manager updates it
  if (!WebUpdate) {
    update::Config config = update::Config::forThisProgram(deps_.servers.updateControlUrl());
    config.program = deps_.executablePath;
    config.installFolder = deps_.executablePath.parent_path();
    config.logFile = config.installFolder / "update.log";
    config.helper = config.installFolder / update::kHelperName;
    WebUpdate = std::make_unique<update::Updater>(std::move(config));
  }
  // The run calls back on its own thread; the question is asked on this one. A window gone by then
  // drops the queued call, and the staged files with it.
  WebUpdate->start([this](update::UpdateReady ready) {
    QMetaObject::invokeMethod(this, [this, ready] { guarded([&] { updateReady(ready); }); }, Qt::QueuedConnection);
  });
}

void TMainForm::updateReady(const update::UpdateReady& ready) {
  const QString question =
      QStringLiteral("Доступна новая версия радио (%1). Закрыть программу сейчас, чтобы установить её? "
                     "После обновления радио запустится снова.")
          .arg(QString::fromStdString(ready.version()));
  if (!deps_.boxes->ask(this, question)) return;
  if (WebUpdate->startHelper(ready)) CloseButtonClick();
}

namespace {
// The count as the page writes it, cut to what the label has room for: a page is free to put a
// megabyte in the cell, and the label would lay all of it out. A pair of UTF-16 units stays whole.
constexpr qsizetype kMaxCountShown = 16;

QString shownCount(const std::string& count) {
  QString text = QString::fromStdString(count);
  if (text.size() <= kMaxCountShown) return text;
  text.truncate(text.at(kMaxCountShown - 1).isHighSurrogate() ? kMaxCountShown - 1 : kMaxCountShown);
  return text;
}
}  // namespace

void TMainForm::ShowUsersCount() {
  if (!ui_.PlayButton->isHidden()) return;
  if (countRefreshing_) return;
  const std::string key = directory::readNetworkKey(deps_.executablePath.parent_path() / "url.dat");
  // A client of the count's own: its request runs on another thread while this one turns its
  // events, and a picture asked for meanwhile uses the window's client.
  if (!countHttp_) countHttp_ = std::make_unique<net::HttpClient>();
  listeners::PageReading reading;
  reading.whileWaiting = [] { QApplication::processEvents(QEventLoop::AllEvents, 10); };
  reading.givenUp = [this] { return closing_ || destroyed_; };
  // Cleared however the read ends: a refresh stuck "running" would end every later count.
  countRefreshing_ = true;
  const std::unique_ptr<bool, void (*)(bool*)> refreshing(&countRefreshing_, [](bool* b) { *b = false; });
  const listeners::ListenerCountResult result =
      listeners::fetchListenerCount(*countHttp_, deps_.servers.statusPageUrl(), key, reading);
  if (closing_ || destroyed_) {
    countHttp_.reset();  // cancelled for good if the count was given up
    return;
  }
  // Stopped or lost while the page was read: that cleared the count, and it stays cleared.
  if (!ui_.PlayButton->isHidden()) return;
  if (result.count) {
    // The label and the icon repaint themselves.
    ui_.UsersCountLabel->setText(shownCount(*result.count));
    ui_.UsersCountImage->show();
    return;
  }
  ui_.UsersCountLabel->setText(QString());
  ui_.UsersCountImage->hide();
  repaint();  // at once: a count that is no longer true must not linger on the skin
}

void TMainForm::UpdateTimerTimer() {
  ShowUsersCount();  // a key file that cannot be read skips the update check too
  startUpdateCheck();
}

}  // namespace app
