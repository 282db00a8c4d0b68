#include "app/Session.h"

#include <QCoreApplication>
#include <QTimer>
#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

#include "app/AdPicture.h"
#include "app/StartSequence.h"
#include "app/StatusBridge.h"
#include "directory/DirectoryClient.h"
#include "directory/KeyFile.h"
#include "listeners/ListenerCount.h"
#include "net/HttpClient.h"
#include "platform/ExecutablePath.h"
#include "platform/FileVersion.h"
#include "platform/StartTrace.h"
#include "playback/AudioLibrary.h"
#include "playback/AudioOutput.h"
#include "playback/Player.h"
#include "settings/Autostart.h"
#include "settings/IniFile.h"
#include "update/Updater.h"
#include "version.h"

namespace app {

namespace {
const std::string kSection = "settings";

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

Session::Session(Deps deps, SessionView& view) : deps_(std::move(deps)), view_(view) {
  output_ = std::make_unique<playback::AudioOutput>(*deps_.audio);
  bridge_ = std::make_shared<StatusBridge>(
      [this](const playback::StatusMessage& message, bool) { guarded([&] { playerStatus(message); }); });
  player_ = std::make_unique<playback::Player>(deps_.audio, bridge_, deps_.startThread);
  // From the library's watcher, which closing the output waits for: queued, never blocks.
  output_->watch([this](std::uint32_t event) {
    QMetaObject::invokeMethod(
        this, [this, event] { guarded([&] { outputEvent(event); }); }, Qt::QueuedConnection);
  });
  updateTimer_ = new QTimer(this);
  updateTimer_->setInterval(3600000);
  restoreTimer_ = new QTimer(this);
  restoreTimer_->setInterval(5000);
  connect(updateTimer_, &QTimer::timeout, this, [this] { guarded([this] { updateTick(); }); });
  connect(restoreTimer_, &QTimer::timeout, this, [this] { guarded([this] { restoreTick(); }); });
  updateTimer_->start();
}

Session::~Session() { end(); }

void Session::guarded(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& error) {
    view_.showStandardError(QString::fromUtf8(error.what()));
  }
}

int Session::failStart(int code, const QString& text, int audioError) {
  if (code == kExitWrongAudioVersion) {
    view_.showFatalBox(text);
  } else {
    view_.showAudioError(text, audioError);
  }
  return code;
}

int Session::start() {
  std::unique_ptr<StartSequence> own;
  StartSequence* steps = deps_.start;
  if (!steps) {
    own = std::make_unique<StartSequence>(
        StartSequence::Inputs{deps_.audio, deps_.openSettings, deps_.executablePath.parent_path() / "url.dat",
                              directory::directoryBaseUrl(deps_.servers.directoryHost)});
    steps = own.get();
  }
  deps_.start = nullptr;
  StartSequence::Outcome outcome = steps->outcome();
  http_ = std::move(outcome.http);
  settings_ = std::move(outcome.settings);
  using Step = StartSequence::Step;
  if (outcome.failed == Step::kSettings) {
    try {
      std::rethrow_exception(outcome.settingsError);
    } catch (const std::exception& error) {
      view_.showStandardError(QString::fromUtf8(error.what()));
    }
    return kExitOk;
  }
  view_.createHandle();
  switch (outcome.failed) {
    case Step::kVersion:
      return failStart(kExitWrongAudioVersion, QStringLiteral("Загружена неверная версия bass.dll."), 0);
    case Step::kOutput:
      return failStart(kExitNoAudioOutput, QStringLiteral("Невозможно инициализировать устройство."),
                       outcome.audioError);
    case Step::kKeyFile:
      return failStart(kExitNoKeyFile, QStringLiteral("Файл настроек отсутствует."), outcome.audioError);
    case Step::kDirectory:
    case Step::kCancelled:
      return failStart(kExitNoDirectory, QStringLiteral("Ошибка соединения с сервером."), outcome.audioError);
    case Step::kSettings:
    case Step::kDone:
      break;
  }
  fillStations(*outcome.directory);

  view_.placeWindow();
  setTexts({});
  view_.showNetworkName(QString());
  try {
    startupVolume();
    startUpdateCheck();
    if (stations_.size() > 1) selectStation(0);
  } catch (const std::exception& error) {
    view_.showStandardError(QString::fromUtf8(error.what()));
  }
  return kExitOk;
}

void Session::fillStations(const directory::StationDirectory& loaded) {
  networkName_ = QString::fromStdString(loaded.networkName);
  for (const directory::RadioDescription& station : loaded.stations) {
    stations_.push_back({QString::fromStdString(station.url), QString::fromStdString(station.city),
                         QString::fromStdString(station.freq), QString::fromStdString(station.adLogo),
                         QString::fromStdString(station.adPhone)});
    view_.addStation(stations_.back().city, stations_.back().freq);
  }
}

void Session::startupVolume() {
  const int stored = settings_->ReadInteger(kSection, "volume", 80);
  // Its change is handled here rather than through the slider's event, whose errors end in a box of
  // their own: a failed write leaves the start-up.
  const bool taken = view_.presetVolume(stored);
  try {
    if (taken) volumeChanged(view_.volumePosition());
  } catch (...) {
    output_->setVolume(view_.volumePosition());  // what is heard still matches the slider
    throw;
  }
  output_->setVolume(view_.volumePosition());
}

void Session::end() {
  if (ended_) return;
  ended_ = true;
  // A worker still running is not waited for here; it finds the channel closed and its stream
  // aborted, and the program's end waits for it a little.
  bridge_->close();
  updater_.reset();  // cancels a check still in the network
  output_->watch({});
  deps_.audio->Free();
}

void Session::volumeChanging(double position) { output_->setVolume(position); }

void Session::volumeChanged(double position) {
  settings_->WriteInteger(kSection, "volume", static_cast<int>(position));  // truncated toward zero
  output_->setVolume(position);
}

net::HttpClient& Session::http() {
  if (!http_) http_ = std::make_unique<net::HttpClient>();
  return *http_;
}

void Session::selectStation(int index) {
  if (index < 0 || index >= stations_.size()) return;
  view_.closeStationMenu();
  const Station& station = stations_[index];
  stationUrl_ = station.url.toStdString();  // 8-bit text: UTF-8 here, the locale's encoding
  city_ = station.city;
  freq_ = station.freq;
  view_.showStation(index, city_, freq_);
  view_.showNetworkName(networkName_);
  // A picture that cannot be had keeps the old one and is reported, but an advertising server's
  // outage must not decide which station plays: the other picture and playback still follow.
  std::exception_ptr pictureError;
  try {
    showPictures(station);
  } catch (const std::exception&) {
    pictureError = std::current_exception();
  }
  platform::tracePoint("pictures");
  if (player_->workerRunning()) {
    // The selection wins over an attempt still connecting: that one is called off and the chosen
    // station follows as soon as the worker has wound down. The window must not name a station that
    // is not the one heard.
    startAttempt();
  } else {
    if (playState_ == PlayState::kPlaying) togglePlay();
    togglePlay();
  }
  view_.mediaStateChanged();
  if (pictureError) std::rethrow_exception(pictureError);  // the first failure, to the standard error box
}

QImage Session::picture(const std::string& url) {
  const net::HttpResult<std::string> body = http().getBytes(url);
  if (!body) throw std::runtime_error(body.error().message);
  return decodeAdPicture(body.value(), url);
}

void Session::showPictures(const Station& station) {
  const std::string phoneUrl = station.adPhone.toStdString();
  const std::string logoUrl = station.adLogo.toStdString();
  std::exception_ptr firstError;
  std::optional<QImage> phone;
  try {
    phone = picture(phoneUrl);
    view_.showPicture(SessionView::Picture::kPhone, *phone);
  } catch (const std::exception&) {
    firstError = std::current_exception();
  }
  // Both areas at one address: it is asked for once, and a failure is reported once.
  if (logoUrl == phoneUrl) {
    if (phone) view_.showPicture(SessionView::Picture::kLogo, *phone);
  } else {
    try {
      view_.showPicture(SessionView::Picture::kLogo, picture(logoUrl));
    } catch (const std::exception&) {
      if (!firstError) firstError = std::current_exception();
    }
  }
  if (firstError) std::rethrow_exception(firstError);
}

void Session::setPlayState(PlayState state) {
  playState_ = state;
  view_.showPlayState(state == PlayState::kPlaying);
}

void Session::setTexts(const PlayerTexts& texts) {
  texts_ = texts;
  view_.showTexts(texts_.description, texts_.song, texts_.speed);
}

void Session::clearCount() { view_.showListenerCount(QString()); }

void Session::togglePlay() {
  if (player_->workerRunning()) {
    view_.beep();
    return;
  }
  if (playState_ == PlayState::kPlaying) {
    setPlayState(PlayState::kStopped);
    clearCount();
    player_->freeStream();
    playerStatus({playback::PLAYER_STOPPED});
    return;
  }
  startAttempt();
}

void Session::startAttempt() {
  setPlayState(PlayState::kPlaying);
  try {
    player_->startWorker(stationUrl_);
  } catch (const std::exception&) {
    setPlayState(PlayState::kStopped);
    // A pending reconnection tries again on its next tick, silently like any failed attempt.
    if (restoreTimer_->isActive()) return;
    throw;
  }
  view_.mediaStateChanged();
}

void Session::connectionLost() {
  setPlayState(PlayState::kStopped);
  clearCount();
  player_->forgetStream();  // it plays out what it holds and frees itself
  setTexts({QStringLiteral("ожидание подключения..."),
            outputMissing_ ? QStringLiteral("[нет устройства воспроизведения]")
                           : QStringLiteral("[нет связи с сервером]"),
            QString()});
  restoreTimer_->start();
}

void Session::outputEvent(std::uint32_t event) {
  switch (event) {
    case playback::kOutputLost:
      outputMissing_ = true;
      outputLost(false);
      return;
    case playback::kOutputBack:
      outputMissing_ = false;
      // The retry need not wait for the next tick.
      if (restoreTimer_->isActive()) restoreTick();
      return;
    default:
      return;  // moved to another device: the library plays on at the same level
  }
}

void Session::outputLost(bool workerDone) {
  if (playState_ != PlayState::kPlaying) return;  // stopped by the user: nothing to bring back
  if (player_->workerRunning() && !workerDone) {
    // A failure of the attempt is then quiet and retried.
    setTexts({texts_.description, QStringLiteral("[нет устройства воспроизведения]"), texts_.speed});
    restoreTimer_->start();
    return;
  }
  player_->freeStream();  // it would play out into nothing and hold its connection meanwhile
  connectionLost();
}

QString Session::stationText() const {
  const QString city = city_ + QLatin1Char(' ') + freq_;
  return networkName_.isEmpty() ? city : networkName_ + QStringLiteral(" — ") + city;
}

void Session::playerStatus(const playback::StatusMessage& message) {
  handleStatus(message);
  view_.mediaStateChanged();
}

void Session::handleStatus(const playback::StatusMessage& message) {
  using namespace playback;
  // A message of a stream that was stopped, replaced or lost meanwhile, or of an attempt that was
  // abandoned, must not touch the window.
  if (message.generation != 0 && message.generation != player_->generation()) return;
  const bool pending = restoreTimer_->isActive();
  if (const std::optional<PlayerTexts> texts = textsAfter(message, texts_, pending, networkName_))
    setTexts(*texts);
  switch (message.code) {
    case PLAYER_CONNECT_FAILED:
      setPlayState(PlayState::kStopped);
      if (pending) return;
      view_.showAudioError(QStringLiteral("Невозможно воспроизвести поток."), message.value);
      return;
    case PLAYER_BUFFERED:
      restoreTimer_->stop();
      return;
    case PLAYER_STARTED:
      if (outputMissing_) {
        outputLost(true);
        return;
      }
      showUsersCount();
      return;
    case PLAYER_CONNECTION_LOST:
      connectionLost();
      return;
    default:
      return;
  }
}

void Session::reinitialiseOutput(int storedDevice) {
  const bool wasPlaying = playState_ == PlayState::kPlaying;
  // An attempt still connecting is called off rather than left to run against the closed output; it
  // is made again on the new one.
  const bool wasConnecting = player_->abandonAttempt();
  if (wasPlaying && !wasConnecting) togglePlay();
  if (!output_->reopen(storedDevice)) {
    if (wasConnecting) {
      setPlayState(PlayState::kStopped);
      stoppedTexts();
    }
    view_.showAudioError(QStringLiteral("Невозможно инициализировать устройство."),
                         deps_.audio->ErrorGetCode());
    return;
  }
  outputMissing_ = false;
  // The new output starts at full level; the slider must keep telling the truth.
  output_->setVolume(view_.volumePosition());
  if (wasPlaying) startAttempt();
}

void Session::restoreTick() {
  if (player_->workerRunning()) return;
  togglePlay();
}

QStringList Session::outputDevices() const {
  QStringList devices;
  playback::DeviceInfo info;
  for (std::uint32_t device = 1; deps_.audio->GetDeviceInfo(device, &info); ++device) {
    devices << fromStreamText(info.name);
  }
  return devices;
}

QString Session::version() const {
  try {
    return QString::fromStdString(platform::readFileVersion(deps_.executablePath));
  } catch (...) {
    return QString();  // no version is shown rather than no dialog
  }
}

void Session::settingsDialog() {
  // The autostart place stays open for the whole handler and closes when it ends.
  const std::unique_ptr<settings::Autostart> run = settings::openAutostart();
  const bool autostart = run->readText() == settings::Autostart::quoted(deps_.executablePath);
  const int device = settings_->ReadInteger(kSection, "device", 0);
  SessionView::SettingsChoice choice{autostart, device};
  if (!view_.askSettings(choice)) return;
  if (choice.autostart != autostart) {
    if (choice.autostart)
      run->write(deps_.executablePath);
    else
      run->remove();
  }
  if (choice.device != device) {
    settings_->WriteInteger(kSection, "device", choice.device);
    reinitialiseOutput(choice.device);
  }
}

void Session::startUpdateCheck() {
  if constexpr (!build::kSelfUpdate) return;  // a distribution package: its package manager updates it
  if (!updater_) {
    update::Config config = update::Config::forThisProgram(deps_.servers.updateControlUrl());
    config.program = deps_.executablePath;
    config.installFolder = deps_.executablePath.parent_path();
    config.logFile = config.installFolder / "update.log";
    config.helper = config.installFolder / (std::string(update::kHelperName) + platform::kExecutableSuffix);
    updater_ = std::make_unique<update::Updater>(std::move(config));
  }
  // The run calls back on its own thread; the question is asked on this one. A session gone by then
  // drops the queued call, and the staged files with it.
  updater_->start([this](update::UpdateReady ready) {
    QMetaObject::invokeMethod(
        this, [this, ready] { guarded([&] { updateReady(ready); }); }, Qt::QueuedConnection);
  });
}

void Session::useUpdater(std::unique_ptr<update::Updater> updater) { updater_ = std::move(updater); }

void Session::updateReady(const update::UpdateReady& ready) {
  const QString question =
      QStringLiteral(
          "Доступна новая версия радио (%1). Закрыть программу сейчас, чтобы установить её? "
          "После обновления радио запустится снова.")
          .arg(QString::fromStdString(ready.version()));
  if (!view_.ask(question)) return;
  if (updater_->startHelper(ready)) view_.closeWindow();
}

void Session::showUsersCount() {
  if (playState_ != PlayState::kPlaying) return;
  if (countRefreshing_) return;
  const std::string key = directory::readNetworkKey(deps_.executablePath.parent_path() / "url.dat");
  // A client of the count's own: its request runs on another thread while this one turns its
  // events, and a picture asked for meanwhile uses the window's client.
  if (!countHttp_) countHttp_ = std::make_unique<net::HttpClient>();
  listeners::PageReading reading;
  reading.whileWaiting = [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 10); };
  reading.givenUp = [this] { return closing_ || ended_; };
  // Cleared however the read ends: a refresh stuck "running" would end every later count.
  countRefreshing_ = true;
  const std::unique_ptr<bool, void (*)(bool*)> refreshing(&countRefreshing_, [](bool* b) { *b = false; });
  const listeners::ListenerCountResult result =
      listeners::fetchListenerCount(*countHttp_, deps_.servers.statusPageUrl(), key, reading);
  if (closing_ || ended_) {
    countHttp_.reset();  // cancelled for good if the count was given up
    return;
  }
  // Stopped or lost while the page was read: that cleared the count, and it stays cleared.
  if (playState_ != PlayState::kPlaying) return;
  view_.showListenerCount(result.count ? shownCount(*result.count) : QString());
}

void Session::updateTick() {
  showUsersCount();  // a key file that cannot be read skips the update check too
  startUpdateCheck();
}

}  // namespace app
