#pragma once

#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>

#include "app/RunningCopy.h"
#include "app/ServerAddresses.h"
#include "app/Session.h"
#include "app/SessionView.h"
#include "ui/MainWindowUi.h"

class QTimer;

namespace playback {
class AudioLibrary;
class Player;
struct StatusMessage;
}  // namespace playback

namespace app {

class MessageBoxes;

// The main window. Its handlers forward the user's clicks, the timers and the player to the session,
// which decides; the window draws what the session tells it. UI thread only.
class TMainForm : public QWidget, private SessionView {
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
    // The start-up's steps begun early; none: FormCreate makes its own.
    StartSequence* start = nullptr;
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
  // A key file that cannot be read throws; every other failure clears the count silently.
  void ShowUsersCount();
  // Moves playback to another output device (a number as stored: 0 is the default output).
  void ReinitialiseOutput(int storedDevice);
  // The standard error box for an error that left a handler.
  void ShowStandardError(const QString& message);
  // A player status message; `posted` says only how it came.
  void PlayerStatus(const playback::StatusMessage& message, bool posted);

  // What the desktop's media controls show: playing or connecting, the station, the song line.
  bool isPlaying() const;
  QString stationText() const;
  QString songText() const;

  ui::MainWindowUi& controls() { return ui_; }
  Session& session() { return session_; }
  playback::Player& player() { return session_.player(); }
  QTimer* UpdateTimer = nullptr;
  QTimer* RestorePlaybackTimer = nullptr;
  ui::TSettingsForm* SettingsForm = nullptr;

  // Top-left corner for a window of `size` by the work-area rule: the primary screen's work-area
  // width and height, counted from that screen's own origin.
  static QPoint placement(const QRect& screenGeometry, const QRect& workArea, const QSize& size,
                          qreal devicePixelRatio = 1.0);

 signals:
  // The player's state or the texts the media controls show may have changed.
  void nowPlayingChanged();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  // Runs a handler; an error that leaves it goes to the standard error box and the program carries on.
  void guarded(const std::function<void()>& handler);

  // SessionView
  void showPlayState(bool playing) override;
  void showTexts(const QString& description, const QString& song, const QString& speed) override;
  void showNetworkName(const QString& name) override;
  void showStation(int index, const QString& city, const QString& freq) override;
  void addStation(const QString& city, const QString& freq) override;
  void closeStationMenu() override;
  void showPicture(Picture which, const QImage& picture) override;
  void showListenerCount(const QString& count) override;
  void createHandle() override;
  void placeWindow() override;
  double volumePosition() const override;
  bool presetVolume(int position) override;
  bool askSettings(SettingsChoice& choice) override;
  void showFatalBox(const QString& text) override;
  void showAudioError(const QString& text, int errorCode) override;
  void showStandardError(const QString& message) override { ShowStandardError(message); }
  bool ask(const QString& question) override;
  void beep() override;
  void closeWindow() override { CloseButtonClick(); }
  void mediaStateChanged() override { emit nowPlayingChanged(); }

  MessageBoxes* boxes_;
  std::filesystem::path executablePath_;
  ui::MainWindowUi ui_;
  Session session_;
};

}  // namespace app
