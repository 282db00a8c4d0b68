// The player's MPRIS2 face as a desktop's media controls see it: over a private session bus, from a
// connection of their own, against the main window driven by the fake audio library.
#include <unistd.h>

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDBusVariant>

#include "AppFixture.h"
#include "SessionBus.h"
#include "app/MprisService.h"
#include "playback/Player.h"
#include "playback/PlayerStatus.h"

using apptest::AppFixture;
using apptest::waitUntil;

namespace {

// Calls in these tests are addressed to this plain name, so they reach the service that holds it
// even when a second one is on the same bus.
const QString kService = QStringLiteral("org.mpris.MediaPlayer2.lumofm");
const QString kPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kRoot = QStringLiteral("org.mpris.MediaPlayer2");
const QString kPlayer = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

// Qt D-Bus leaves a map nested in a variant as a QDBusArgument still to be unpacked, and toMap()
// on that would give an empty map. A value that is already a plain map takes the second path.
QVariantMap toMap(const QVariant& value) {
  if (value.canConvert<QDBusArgument>()) return qdbus_cast<QVariantMap>(value.value<QDBusArgument>());
  return value.toMap();
}

// The same two paths as toMap, for a list of strings.
QStringList toStringList(const QVariant& value) {
  if (value.canConvert<QDBusArgument>()) return qdbus_cast<QStringList>(value.value<QDBusArgument>());
  return value.toStringList();
}

// Collects the PropertiesChanged signals of the player's object.
class ChangeRecorder : public QObject {
  Q_OBJECT

 public:
  // The signal's third argument, the names of invalidated properties, is not kept.
  struct Change {
    QString interface;
    QVariantMap properties;
  };
  std::vector<Change> changes;

 public slots:
  // The parameter types must match the SLOT() text given to connect(), which is looked up by that
  // string at run time.
  void changed(const QString& interface, const QVariantMap& properties, const QStringList&) {
    changes.push_back({interface, properties});
  }
};

// Each test gets a bus daemon of its own, so names registered in one test cannot be taken in the
// next. Tests begin with started(), which sets service_ and client_; call() and property() need
// both in place.
class Mpris : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    bus_ = std::make_unique<desktoptest::SessionBus>();
  }
  void TearDown() override {
    // The window owns the player, so it is destroyed only after the player's worker has finished.
    // A test that failed before making the window has nothing to wait for.
    if (form_) waitUntil([&] { return !form_->player().workerRunning(); });
    form_.reset();  // the service goes with the window
    // The bus ends after the service, which still holds a connection to it while the window is
    // being destroyed.
    bus_.reset();
    AppFixture::TearDown();
  }

  // The window with two stations, the first one playing, and its service on the bus.
  app::TMainForm& started() {
    app::TMainForm& form = AppFixture::started(2, "");
    service_ = new app::MprisService(&form, bus_->connect(QStringLiteral("service")));
    // A separate connection sends the calls through the bus daemon, as those of another program
    // would go.
    client_ = bus_->connect(QStringLiteral("client"));
    return form;
  }

  // The service runs on this thread: every call waits in the event loop, never blocking it.
  QDBusMessage call(const QString& interface, const QString& method, const QVariantList& args = {}) {
    QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, interface, method);
    message.setArguments(args);
    QDBusPendingCall pending = client_.asyncCall(message);
    // EXPECT rather than ASSERT, because ASSERT needs a function that returns void.
    EXPECT_TRUE(waitUntil([&] { return pending.isFinished(); }, 10000)) << method.toStdString();
    return pending.reply();
  }
  // Get answers with a single D-Bus variant, so the value is unwrapped twice: out of the argument
  // list, then out of the QDBusVariant. A reply without arguments gives an invalid QVariant, which
  // fails the caller's comparison instead of reading the first element of an empty list.
  QVariant property(const QString& interface, const QString& name) {
    const QDBusMessage reply = call(kProperties, QStringLiteral("Get"), {interface, name});
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage)
        << name.toStdString() << ": " << reply.errorMessage().toStdString();
    if (reply.arguments().isEmpty()) return {};
    return reply.arguments().first().value<QDBusVariant>().variant();
  }
  QString status() { return property(kPlayer, QStringLiteral("PlaybackStatus")).toString(); }
  QVariantMap metadata() { return toMap(property(kPlayer, QStringLiteral("Metadata"))); }

  std::unique_ptr<desktoptest::SessionBus> bus_;
  // Not owned here: it is deleted with the window, so it must not be used once form_ is reset.
  app::MprisService* service_ = nullptr;
  // QDBusConnection has no default constructor; this unconnected one holds the place until
  // started() replaces it.
  QDBusConnection client_{QString()};
};

TEST_F(Mpris, AnswersWhoItIsAndWhatItCanDo) {
  started();
  // The property calls below go to kService, so without that name none of them could be answered.
  ASSERT_EQ(service_->serviceName(), kService);
  struct Expected {
    const QString& interface;
    const char* name;
    // A QVariant lets one table hold texts, flags and a number.
    QVariant value;
  };
  const Expected table[] = {
      {kRoot, "Identity", QStringLiteral("lumoFM.radio")},
      {kRoot, "DesktopEntry", QStringLiteral("lumofm")},
      {kRoot, "CanQuit", true},
      {kRoot, "CanRaise", true},
      {kRoot, "HasTrackList", false},
      {kPlayer, "CanPlay", true},
      {kPlayer, "CanPause", true},
      {kPlayer, "CanControl", true},
      {kPlayer, "CanSeek", false},
      {kPlayer, "CanGoNext", false},
      {kPlayer, "CanGoPrevious", false},
      {kPlayer, "Rate", 1.0},
  };
  for (const Expected& row : table) {
    EXPECT_EQ(property(row.interface, QString::fromLatin1(row.name)), row.value) << row.name;
  }
}

struct ControlCase {
  const char* name;
  bool playingBefore;
  const char* method;
  const char* statusAfter;
  bool sameStream;  // the stream playing before still plays (or nothing was started)
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second testing::Test
// base beside the one from AppFixture.
class MprisControl : public Mpris, public testing::WithParamInterface<ControlCase> {};

TEST_P(MprisControl, MapsMediaKeysOntoThePlayButton) {
  const ControlCase& c = GetParam();
  app::TMainForm& form = started();
  // started() leaves the first station playing, so one click on the button stops it for the cases
  // that begin stopped.
  if (!c.playingBefore) form.PlayButtonClick();
  ASSERT_EQ(status(), c.playingBefore ? QStringLiteral("Playing") : QStringLiteral("Stopped"));
  // The handle tells a stream that went on from one that was restarted, which the status alone
  // cannot: both read "Playing".
  const playback::StreamHandle before = form.player().stream();

  const QDBusMessage reply = call(kPlayer, QString::fromLatin1(c.method));
  EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
  // Status and handle are compared only after the worker is done, so a start still under way is
  // not judged half finished.
  ASSERT_TRUE(waitUntil([&] { return !form.player().workerRunning(); }));

  EXPECT_EQ(status(), QString::fromLatin1(c.statusAfter));
  EXPECT_EQ(form.isPlaying(), status() == QStringLiteral("Playing"));
  // Play while playing must keep the handle, while Play when stopped must produce another one.
  // Pause while stopped must leave the handle as it was, which shows that nothing was started.
  EXPECT_EQ(form.player().stream() == before, c.sameStream);
}

// Next also has to be answered with a normal reply, not an error, although CanGoNext is false. The
// case names become test names, so they are limited to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Methods, MprisControl,
    testing::Values(ControlCase{"play_when_stopped_starts", false, "Play", "Playing", false},
                    ControlCase{"play_when_playing_keeps_the_stream", true, "Play", "Playing", true},
                    ControlCase{"pause_when_playing_stops", true, "Pause", "Stopped", false},
                    ControlCase{"pause_when_stopped_starts_nothing", false, "Pause", "Stopped", true},
                    ControlCase{"stop_when_playing_stops", true, "Stop", "Stopped", false},
                    ControlCase{"stop_when_stopped_starts_nothing", false, "Stop", "Stopped", true},
                    ControlCase{"playpause_when_playing_stops", true, "PlayPause", "Stopped", false},
                    ControlCase{"playpause_when_stopped_starts", false, "PlayPause", "Playing", false},
                    ControlCase{"next_does_nothing", true, "Next", "Playing", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Mpris, MetadataCarriesTheSongAndTheStationAndChangesTrackWithTheSong) {
  app::TMainForm& form = started();
  // The title is handed straight to the window's status handler, so the test does not depend on a
  // stream sending one.
  form.PlayerStatus({playback::PLAYER_TITLE, 0, "Artist - Song"}, false);
  const QVariantMap first = metadata();
  EXPECT_EQ(first.value(QStringLiteral("xesam:title")).toString(), QStringLiteral("Artist - Song"));
  // The artist field carries the station's text; the song line stays whole in the title and is not
  // split at the dash.
  EXPECT_EQ(toStringList(first.value(QStringLiteral("xesam:artist"))), QStringList{form.stationText()});
  EXPECT_EQ(form.stationText(), QStringLiteral("Город 0 100.0 FM"));
  // The track id travels as a D-Bus object path, which by the protocol begins with a slash.
  const QString track = first.value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>().path();
  EXPECT_TRUE(track.startsWith(QLatin1Char('/'))) << track.toStdString();

  // Reading the metadata again must not make a new id, or media controls would take each read for
  // a track change.
  EXPECT_EQ(metadata().value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>().path(), track)
      << "the same song is the same track";
  form.PlayerStatus({playback::PLAYER_TITLE, 0, "Other - Song"}, false);
  EXPECT_NE(metadata().value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>().path(), track);

  // Stopped, the song line is empty: the station stands in for the title.
  form.PlayButtonClick();
  EXPECT_EQ(metadata().value(QStringLiteral("xesam:title")).toString(), form.stationText());
}

TEST_F(Mpris, TellsListenersWhatChangedAndOnlyThat) {
  app::TMainForm& form = started();
  ChangeRecorder recorder;
  ASSERT_TRUE(client_.connect(kService, kPath, kProperties, QStringLiteral("PropertiesChanged"), &recorder,
                              SLOT(changed(QString, QVariantMap, QStringList))));
  // Nothing the media controls show: no signal. A signal for it would come before the one below.
  form.PlayerStatus({playback::PLAYER_BITRATE, 0, "128"}, false);
  form.PlayerStatus({playback::PLAYER_TITLE, 0, "Artist - Song"}, false);
  ASSERT_TRUE(waitUntil([&] { return recorder.changes.size() >= 1; }));
  EXPECT_EQ(recorder.changes[0].interface, kPlayer);
  // The exact key list is compared, so a signal that repeated unchanged properties along with the
  // new title would fail here.
  EXPECT_EQ(recorder.changes[0].properties.keys(), QStringList{QStringLiteral("Metadata")});
  EXPECT_EQ(toMap(recorder.changes[0].properties.value(QStringLiteral("Metadata")))
                .value(QStringLiteral("xesam:title"))
                .toString(),
            QStringLiteral("Artist - Song"));

  call(kPlayer, QStringLiteral("Stop"));
  // The reply to Stop and the signal are separate messages, so the signal is waited for on its
  // own.
  ASSERT_TRUE(waitUntil([&] { return recorder.changes.size() >= 2; }));
  // Only the status is looked at, since stopping also empties the song line and so changes the
  // metadata.
  EXPECT_EQ(recorder.changes[1].properties.value(QStringLiteral("PlaybackStatus")).toString(),
            QStringLiteral("Stopped"));
}

TEST_F(Mpris, RaiseShowsAHiddenWindowAndNeverHidesIt) {
  app::TMainForm& form = started();
  ASSERT_FALSE(form.isVisible());
  call(kRoot, QStringLiteral("Raise"));
  EXPECT_TRUE(form.isVisible());
  // The second call meets a visible window; a Raise that merely toggled visibility would hide it
  // here.
  call(kRoot, QStringLiteral("Raise"));
  EXPECT_TRUE(form.isVisible());
  call(kRoot, QStringLiteral("Quit"));
  EXPECT_FALSE(form.isVisible());
}

TEST_F(Mpris, SecondInstanceTakesItsOwnName) {
  app::TMainForm& form = started();
  // It needs its own connection, because a bus name belongs to a connection, not to a process. As
  // a local object it is destroyed before the window that is its parent.
  app::MprisService second(&form, bus_->connect(QStringLiteral("second")));
  // The suffix is the process id: in process 4242 the name ends in ".instance4242".
  EXPECT_EQ(second.serviceName(), kService + QStringLiteral(".instance%1").arg(::getpid()));
  // This asks the bus daemon, so the name must really be registered and not merely reported by the
  // service.
  EXPECT_TRUE(client_.interface()->isServiceRegistered(second.serviceName()).value());
  EXPECT_EQ(service_->serviceName(), kService) << "the first keeps the plain name";
}

TEST_F(Mpris, WithoutABusThePlayerGoesOnSilently) {
  app::TMainForm& form = started();
  // No socket exists at this path, so the connection object is made but stays unconnected.
  const QDBusConnection none =
      QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("none"));
  ASSERT_FALSE(none.isConnected());
  {
    app::MprisService silent(&form, none);
    EXPECT_TRUE(silent.serviceName().isEmpty());
    silent.stop();  // still a working handler for whoever holds it
    EXPECT_FALSE(form.isPlaying());
  }
  // Qt keeps named connections in a process-wide list; the name is removed once the service using
  // it is gone.
  QDBusConnection::disconnectFromBus(QStringLiteral("none"));
}

}  // namespace

#include "MprisTest.moc"
