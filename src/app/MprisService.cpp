#include "app/MprisService.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QStringList>
#include <QtGlobal>
#include <exception>

#include "app/MainUnit.h"
#include "app/MediaControls.h"

namespace app {

namespace {

const QString kPlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");

// org.mpris.MediaPlayer2: who the player is and what the desktop may do with its window.
class RootAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
  Q_PROPERTY(bool CanQuit READ canQuit)
  Q_PROPERTY(bool CanRaise READ canRaise)
  Q_PROPERTY(bool HasTrackList READ hasTrackList)
  Q_PROPERTY(QString Identity READ identity)
  Q_PROPERTY(QString DesktopEntry READ desktopEntry)
  Q_PROPERTY(QStringList SupportedUriSchemes READ supportedUriSchemes)
  Q_PROPERTY(QStringList SupportedMimeTypes READ supportedMimeTypes)

 public:
  explicit RootAdaptor(MprisService* service) : QDBusAbstractAdaptor(service), service_(service) {}

  bool canQuit() const { return true; }
  bool canRaise() const { return true; }
  bool hasTrackList() const { return false; }
  QString identity() const { return QStringLiteral("lumoFM.radio"); }
  QString desktopEntry() const { return QStringLiteral("lumofm"); }
  // The player plays its own network's stations only; it opens nothing it is given.
  QStringList supportedUriSchemes() const { return {}; }
  QStringList supportedMimeTypes() const { return {}; }

 public slots:
  void Raise() { service_->raise(); }
  void Quit() { service_->quit(); }

 private:
  MprisService* service_;
};

// org.mpris.MediaPlayer2.Player: play and stop a live stream; no seeking, no track list.
class PlayerAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
  Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
  Q_PROPERTY(double Rate READ rate)
  Q_PROPERTY(double MinimumRate READ rate)
  Q_PROPERTY(double MaximumRate READ rate)
  Q_PROPERTY(QVariantMap Metadata READ metadata)
  Q_PROPERTY(qlonglong Position READ position)
  Q_PROPERTY(bool CanGoNext READ no)
  Q_PROPERTY(bool CanGoPrevious READ no)
  Q_PROPERTY(bool CanPlay READ yes)
  Q_PROPERTY(bool CanPause READ yes)
  Q_PROPERTY(bool CanSeek READ no)
  Q_PROPERTY(bool CanControl READ yes)

 public:
  explicit PlayerAdaptor(MprisService* service) : QDBusAbstractAdaptor(service), service_(service) {}

  QString playbackStatus() const { return service_->playbackStatus(); }
  double rate() const { return 1.0; }
  QVariantMap metadata() const { return service_->metadata(); }
  qlonglong position() const { return 0; }  // a live stream has no position to show
  bool yes() const { return true; }
  bool no() const { return false; }

 public slots:
  void Play() { service_->play(); }
  void Pause() { service_->pause(); }
  void PlayPause() { service_->playPause(); }
  void Stop() { service_->stop(); }
  // Without a track list and on a live stream these have no effect, as the protocol asks.
  void Next() {}
  void Previous() {}
  void Seek(qlonglong) {}
  void SetPosition(const QDBusObjectPath&, qlonglong) {}
  void OpenUri(const QString&) {}

 signals:
  void Seeked(qlonglong position);

 private:
  MprisService* service_;
};

}  // namespace

MprisService::MprisService(TMainForm* form, QDBusConnection bus)
    : QObject(form), form_(form), bus_(std::move(bus)) {
  if (!bus_.isConnected()) return;
  new RootAdaptor(this);
  new PlayerAdaptor(this);
  if (!bus_.registerObject(QString::fromLatin1(kObjectPath), this, QDBusConnection::ExportAdaptors)) return;
  // Another player of ours may hold the plain name; the protocol's way out is a per-instance suffix.
  QString name = QString::fromLatin1(kServiceName);
  if (!bus_.registerService(name)) {
    name += QStringLiteral(".instance%1").arg(QCoreApplication::applicationPid());
    if (!bus_.registerService(name)) {
      bus_.unregisterObject(QString::fromLatin1(kObjectPath));
      return;
    }
  }
  serviceName_ = name;
  publishedStatus_ = playbackStatus();
  publishedMetadata_ = metadata();
  connect(form_, &TMainForm::nowPlayingChanged, this, &MprisService::publishChanges);
}

MprisService::~MprisService() {
  if (serviceName_.isEmpty()) return;
  bus_.unregisterService(serviceName_);
  bus_.unregisterObject(QString::fromLatin1(kObjectPath));
}

void MprisService::guarded(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& error) {
    form_->ShowStandardError(QString::fromUtf8(error.what()));
  }
}

void MprisService::raise() {
  // Like a click on the tray icon, which would hide a window already shown.
  guarded([this] {
    if (!form_->isVisible()) form_->TrayIconClick();
  });
}

void MprisService::quit() {
  guarded([this] { form_->CloseButtonClick(); });
}

void MprisService::play() {
  guarded([this] {
    if (!form_->isPlaying()) form_->PlayButtonClick();
  });
}

void MprisService::pause() { stop(); }

void MprisService::stop() {
  guarded([this] {
    if (form_->isPlaying()) form_->PlayButtonClick();
  });
}

void MprisService::playPause() {
  guarded([this] { form_->PlayButtonClick(); });
}

QString MprisService::playbackStatus() const {
  // Connecting counts as playing: the window shows its pause picture then too.
  return form_->isPlaying() ? QStringLiteral("Playing") : QStringLiteral("Stopped");
}

QVariantMap MprisService::metadata() {
  const QString station = form_->stationText();
  const QString song = form_->songText();
  const QString key = station + QLatin1Char('\n') + song;
  if (key != trackKey_) {
    trackKey_ = key;
    ++trackNumber_;
  }
  QVariantMap map;
  map.insert(QStringLiteral("mpris:trackid"),
             QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/lumofm/track/%1").arg(trackNumber_))));
  // The song line is empty while stopped or connecting; the station then stands in for the title.
  map.insert(QStringLiteral("xesam:title"), song.isEmpty() ? station : song);
  map.insert(QStringLiteral("xesam:artist"), QStringList{station});
  return map;
}

void MprisService::publishChanges() {
  QVariantMap changed;
  const QString status = playbackStatus();
  if (status != publishedStatus_) {
    publishedStatus_ = status;
    changed.insert(QStringLiteral("PlaybackStatus"), status);
  }
  QVariantMap current = metadata();
  if (current != publishedMetadata_) {
    publishedMetadata_ = current;
    changed.insert(QStringLiteral("Metadata"), current);
  }
  if (changed.isEmpty()) return;
  QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(kObjectPath),
                                                   QStringLiteral("org.freedesktop.DBus.Properties"),
                                                   QStringLiteral("PropertiesChanged"));
  signal << kPlayerInterface << changed << QStringList();
  bus_.send(signal);
}

void publishMediaControls(TMainForm* form) { new MprisService(form); }  // owned by the form

}  // namespace app

#include "MprisService.moc"
