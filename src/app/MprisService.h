#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>

namespace app {

class TMainForm;

// The player as an MPRIS2 media player on the session bus
// (org.mpris.MediaPlayer2.lumofm, object /org/mpris/MediaPlayer2), so that media keys and the
// desktop's media controls can start and stop it and show the station and the song.
//
// Thread ownership: UI thread. The bus delivers method calls and property reads on the thread this
// object lives in, so every handler runs where the window's own handlers run and may call the window
// directly. An error that leaves a handler goes to the window's standard error box, as for a click.
class MprisService : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kServiceName = "org.mpris.MediaPlayer2.lumofm";
  static constexpr const char* kObjectPath = "/org/mpris/MediaPlayer2";

  // Registers on `bus` at once. Without a bus, or when the bus refuses, the service stays silent and
  // the program goes on without it. When the name is held by another instance the service takes
  // kServiceName + ".instance<pid>". `form` must outlive the service.
  explicit MprisService(TMainForm* form, QDBusConnection bus = QDBusConnection::sessionBus());
  ~MprisService() override;

  // The bus name this service holds; empty when it is not on a bus.
  const QString& serviceName() const { return serviceName_; }

  // org.mpris.MediaPlayer2
  void raise();
  void quit();

  // org.mpris.MediaPlayer2.Player. A live stream cannot pause: pause stops, and the next play connects
  // again, as the window's own button does.
  void play();
  void pause();
  void playPause();
  void stop();
  QString playbackStatus() const;
  QVariantMap metadata();

 private:
  // Runs a handler called from the bus the way the window runs a click.
  void guarded(const std::function<void()>& handler);
  // Tells listeners which of the Player's properties changed since the last call.
  void publishChanges();

  TMainForm* form_;
  QDBusConnection bus_;
  QString serviceName_;
  QString publishedStatus_;
  QVariantMap publishedMetadata_;
  // A new track id whenever the station or the song changes, so that clients see a new track.
  QString trackKey_;
  quint64 trackNumber_ = 0;
};

}  // namespace app
