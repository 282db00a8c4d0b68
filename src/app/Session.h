#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/ServerAddresses.h"
#include "app/SessionView.h"
#include "app/StatusTexts.h"

class QTimer;

namespace playback {
class AudioLibrary;
class AudioOutput;
class Player;
}  // namespace playback
namespace settings {
class IniFile;
}
namespace net {
class HttpClient;
}
namespace directory {
struct StationDirectory;
}
namespace update {
class Updater;
class UpdateReady;
}  // namespace update

namespace app {

class StartSequence;
class StatusBridge;

// Exit codes of the start-up failures that end the program before the window is shown.
enum ExitCode : int {
  kExitOk = 0,
  kExitWrongAudioVersion = 2,
  kExitNoAudioOutput = 3,
  kExitNoKeyFile = 4,
  kExitNoDirectory = 5,
  kExitNoAnswer = 6,  // a copy of this installation runs but did not take the request
  kExitUsage = 64,    // --settings and --quit given together
  kExitNoAudioLibrary =
      127,  // the audio library's module cannot be loaded; the system's loader uses 127 alike
};

// The player's session: what the window's handlers decide, without a widget. It owns the player, the
// output, the settings store, the update check and the station table; it runs the start-up, the
// station selection, the player's messages, the reconnection, the output's device events and the
// listener count, and tells its view what to draw. UI thread only.
class Session : public QObject {
  Q_OBJECT

 public:
  enum class PlayState { kStopped, kPlaying };  // kPlaying: connecting or playing

  struct Deps {
    std::shared_ptr<playback::AudioLibrary> audio;
    std::filesystem::path executablePath;  // its folder holds url.dat; the store is named after it
    ServerAddresses servers;
    std::function<std::unique_ptr<settings::IniFile>()> openSettings;
    // Starts the connection worker's thread; empty: the platform's own. Tests make it fail.
    std::function<void(std::function<void()>)> startThread;
    // The start-up's steps begun early; none: the start-up makes its own.
    StartSequence* start = nullptr;
  };

  struct Station {
    QString url, city, freq, adLogo, adPhone;
  };

  Session(Deps deps, SessionView& view);
  ~Session() override;

  // The start-up, before the window is shown. Returns kExitOk, or the exit code of a failure that
  // ends the program (its box has been shown and closed by then).
  int start();
  // Releases the audio output and cancels an update check still running. Runs once.
  void end();
  // The window has been closed: the program is ending, a listener count being read is given up.
  void closing() { closing_ = true; }

  void togglePlay();
  void selectStation(int index);
  void volumeChanging(double position);
  void volumeChanged(double position);
  void settingsDialog();
  void updateTick();
  void restoreTick();
  void showUsersCount();
  void reinitialiseOutput(int storedDevice);
  // A player message: one of an earlier generation than the player's is dropped.
  void playerStatus(const playback::StatusMessage& message);

  PlayState playState() const { return playState_; }
  QString stationText() const;
  QString songText() const { return texts_.song; }
  // The output's devices as the settings dialog lists them, and the program's version.
  QStringList outputDevices() const;
  QString version() const;

  playback::Player& player() { return *player_; }
  QTimer* updateTimer() const { return updateTimer_; }
  QTimer* restoreTimer() const { return restoreTimer_; }
  settings::IniFile* settingsStore() const { return settings_.get(); }
  update::Updater* updater() const { return updater_.get(); }
  // The update checks from now on run with this one (tests give it a configuration of their own).
  void useUpdater(std::unique_ptr<update::Updater> updater);
  const std::string& stationUrl() const { return stationUrl_; }

 private:
  // Runs a handler; an error that leaves it goes to the standard error box.
  void guarded(const std::function<void()>& handler);
  int failStart(int code, const QString& text, int audioError);
  void startupVolume();
  void fillStations(const directory::StationDirectory& loaded);
  // The advertising pictures of a station, each address asked for once.
  void showPictures(const Station& station);
  // The advertising picture at `url`; throws when it cannot be had.
  QImage picture(const std::string& url);
  void setPlayState(PlayState state);
  void setTexts(const PlayerTexts& texts);
  void stoppedTexts() { setTexts({}); }
  void clearCount();
  void startAttempt();
  void handleStatus(const playback::StatusMessage& message);
  void startUpdateCheck();
  void updateReady(const update::UpdateReady& ready);
  void connectionLost();
  void outputEvent(std::uint32_t event);
  void outputLost(bool workerDone);
  net::HttpClient& http();

  Deps deps_;
  SessionView& view_;
  std::unique_ptr<playback::AudioOutput> output_;
  std::unique_ptr<net::HttpClient> http_;
  std::unique_ptr<net::HttpClient> countHttp_;  // the listener count's requests only
  std::shared_ptr<StatusBridge> bridge_;
  std::unique_ptr<playback::Player> player_;
  std::unique_ptr<settings::IniFile> settings_;
  std::unique_ptr<update::Updater> updater_;
  QTimer* updateTimer_ = nullptr;
  QTimer* restoreTimer_ = nullptr;

  QVector<Station> stations_;
  QString networkName_;
  std::string stationUrl_;  // the selected station's address as 8-bit text
  QString city_, freq_;
  PlayerTexts texts_;
  PlayState playState_ = PlayState::kStopped;
  bool ended_ = false;
  bool countRefreshing_ = false;
  bool closing_ = false;
  bool outputMissing_ = false;  // the library has no device to play on
};

}  // namespace app
