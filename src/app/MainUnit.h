#pragma once

#include <QVector>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>

#include "app/RunningCopy.h"
#include "app/ServerAddresses.h"
#include "ui/MainWindowUi.h"

class QTimer;

namespace playback {
class AudioLibrary;
class AudioOutput;
class Player;
struct StatusMessage;
}  // namespace playback
namespace settings {
class IniFile;
}
namespace net {
class HttpClient;
}
namespace update {
class Updater;
class UpdateReady;
}

namespace app {

class MessageBoxes;
class StartAhead;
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
  kExitNoAudioLibrary = 127,  // the audio library's module cannot be loaded; the system's loader uses 127 alike
};

// The main window. Its handlers are the program's reactions to the user, the timers and the player;
// the work itself is delegated to the subsystems. UI thread only.
class TMainForm : public QWidget {
  Q_OBJECT

 public:
  struct Deps {
    std::shared_ptr<playback::AudioLibrary> audio;
    MessageBoxes* boxes = nullptr;
    std::filesystem::path executablePath;  // its folder holds url.dat; the store is named after it
    ServerAddresses servers;
    std::function<std::unique_ptr<settings::IniFile>()> openSettings;
    // Starts the connection worker's thread; empty: the platform's own. Tests make it fail.
    std::function<void(std::function<void()>)> startThread;
    // The start-up's requests begun ahead, whose answers FormCreate takes; none: it asks itself.
    StartAhead* ahead = nullptr;
  };

  explicit TMainForm(Deps deps);
  ~TMainForm() override;

  // The start-up sequence, before the window is shown. Returns kExitOk, or the exit code of a failure
  // that ends the program (its box has been shown and closed by then).
  int FormCreate();
  // The settings dialog, filled once with the output devices and the version; after FormCreate, so
  // that the output lists its devices.
  void CreateSettingsForm();
  // Releases the audio output and cancels an update check still running. Runs once: at the program's
  // end, or when the window is destroyed.
  void FormDestroy();

  void CloseButtonClick();
  void HideButtonClick();
  void TrayIconClick();
  void PlayButtonClick();
  void SelectStationButtonClick();
  void StationsListBoxItemSelected(int itemIndex);
  void VolumeTrackBarPositionChanging(double position);
  void VolumeTrackBarPositionChanged(double position);
  void SettingsMenuItemClick();
  void UpdateTimerTimer();
  void RestorePlaybackTimerTimer();

  // A later start of the program from this installation asked for something: its window back where
  // it was and on top, the settings dialog, or the end.
  void AnotherStart(StartRequest request);
  // The desktop's notification area came or went. A window hidden into a tray that goes away comes
  // back: nothing else would show that the player still runs.
  void TrayAvailabilityChanged(bool available);

  // The listener count of the network from the streaming server's status page; while playing only.
  // A key file that cannot be read throws; every other failure clears the count silently. The page is
  // fetched and parsed while this thread keeps handling its events (the parse in a bounded copy of the
  // process); a request that comes meanwhile is left to the refresh already running, and a close
  // gives the count up at once. The count shown is cut to 16 characters.
  void ShowUsersCount();

  // Moves playback to another output device (a number as stored: 0 is the default output): stops
  // what plays, reopens the output, applies the slider's level and restarts the station.
  void ReinitialiseOutput(int storedDevice);

  // Text + CR LF + "(код ошибки: N)" with the audio library's last code on this thread.
  void ShowAudioError(const QString& text);
  // The standard error box for an error that left a handler.
  void ShowStandardError(const QString& message);

  // The window's handling of a player status message. `posted` messages come from the library's
  // threads and are about message.stream; they are dropped when that is no longer the current stream.
  void PlayerStatus(const playback::StatusMessage& message, bool posted);
  // Picture area := the PNG at `url`; throws, keeping the old picture, when it cannot be had.
  void SetImageFromURL(ui::PictureArea* image, const QString& url);

  // What the desktop's media controls show: playing or connecting, the station, the song line.
  bool isPlaying() const;
  QString stationText() const;
  QString songText() const;

  ui::MainWindowUi& controls() { return ui_; }
  playback::Player& player() { return *player_; }
  QTimer* UpdateTimer = nullptr;
  QTimer* RestorePlaybackTimer = nullptr;
  std::unique_ptr<settings::IniFile> IniFile;
  std::unique_ptr<update::Updater> WebUpdate;
  ui::TSettingsForm* SettingsForm = nullptr;

  // The station table, filled once at start-up.
  struct Station {
    QString url, city, freq, adLogo, adPhone;
  };
  QVector<Station> RadioList;
  QString NetworkName;
  std::string StationUrl;  // the selected station's address as 8-bit text

  // Top-left corner for a window of `size` by the work-area rule: the primary screen's work-area
  // width and height, counted from that screen's own origin.
  static QPoint placement(const QRect& screenGeometry, const QRect& workArea, const QSize& size);

 signals:
  // The player's state or the texts the media controls show may have changed.
  void nowPlayingChanged();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  // Runs a handler; an error that leaves it goes to the standard error box and the program carries on.
  void guarded(const std::function<void()>& handler);
  void startupVolume();
  void loadDirectory();
  // The HTTP client for a request of the window's own: once the requests begun ahead have ended, so
  // that one client makes them all in turn. Throws std::runtime_error when none can be made.
  net::HttpClient& http();
  // Drops what the start-up did not take from the requests begun ahead and keeps their client.
  void finishAhead();
  void stoppedTexts();
  // The start branch of the play toggle: the pause picture and a worker for StationUrl (which takes
  // over from an attempt still winding down).
  void startAttempt();
  void handleStatus(const playback::StatusMessage& message, bool posted);
  void startUpdateCheck();
  // On the UI thread when a checked update is downloaded: asks whether the program may close for it.
  void updateReady(const update::UpdateReady& ready);
  void connectionLost();
  // An event of the output's device, on the UI thread.
  void outputEvent(std::uint32_t event);
  // No device is left to play on: what plays is stopped and retried like a lost connection. A running
  // attempt is left to end; its PLAYER_STARTED comes back here with workerDone.
  void outputLost(bool workerDone);

  Deps deps_;
  ui::MainWindowUi ui_;
  std::unique_ptr<playback::AudioOutput> output_;
  std::unique_ptr<net::HttpClient> http_;
  std::unique_ptr<net::HttpClient> countHttp_;  // the listener count's requests only
  std::shared_ptr<StatusBridge> bridge_;
  std::unique_ptr<playback::Player> player_;
  bool destroyed_ = false;
  bool countRefreshing_ = false;
  bool closing_ = false;        // the window has been closed: the program is ending
  bool outputMissing_ = false;  // the library has no device to play on
};

}  // namespace app
