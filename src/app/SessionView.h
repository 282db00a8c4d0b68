#pragma once

#include <QImage>
#include <QString>

namespace app {

// What the session asks of the window: it draws what it is told and reports nothing back but the
// answers asked for here. UI thread only.
class SessionView {
 public:
  enum class Picture { kPhone, kLogo };

  // The settings dialog's two choices.
  struct SettingsChoice {
    bool autostart = false;
    int device = 0;  // as stored: 0 is the default output
  };

  virtual ~SessionView() = default;

  // The play picture (stopped) or the pause picture (playing or connecting).
  virtual void showPlayState(bool playing) = 0;
  virtual void showTexts(const QString& description, const QString& song, const QString& speed) = 0;
  // The network's name above the station.
  virtual void showNetworkName(const QString& name) = 0;
  // The station chosen from the list, with its place there.
  virtual void showStation(int index, const QString& city, const QString& freq) = 0;
  virtual void addStation(const QString& city, const QString& freq) = 0;
  virtual void closeStationMenu() = 0;
  virtual void showPicture(Picture which, const QImage& picture) = 0;
  // The listener count with its icon; an empty count hides both at once.
  virtual void showListenerCount(const QString& count) = 0;

  // The window's native handle, made before the output is used; the window stays hidden.
  virtual void createHandle() = 0;
  // The window at its place on the screen, before it is first shown.
  virtual void placeWindow() = 0;
  // The volume slider: its position 0..100, and a start position set without reporting a change
  // (false when the slider does not take it).
  virtual double volumePosition() const = 0;
  virtual bool presetVolume(int position) = 0;
  // The settings dialog, filled with `choice`; false when it is cancelled, else `choice` is the
  // user's.
  virtual bool askSettings(SettingsChoice& choice) = 0;

  // A box that ends the start-up, owned by no window.
  virtual void showFatalBox(const QString& text) = 0;
  // "text" CR LF "(код ошибки: N)", owned by the window.
  virtual void showAudioError(const QString& text, int errorCode) = 0;
  // The standard error box for an error that left a handler.
  virtual void showStandardError(const QString& message) = 0;
  virtual bool ask(const QString& question) = 0;
  virtual void beep() = 0;
  // The program ends as through the close picture.
  virtual void closeWindow() = 0;
  // The state or the texts the desktop's media controls show may have changed.
  virtual void mediaStateChanged() = 0;
};

}  // namespace app
