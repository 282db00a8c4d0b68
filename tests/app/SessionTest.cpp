// The session's decisions without a window: a view that records what it is told to draw.
#include <QCoreApplication>
#include <QTimer>
#include <thread>

#include "AppFixture.h"
#include "app/Session.h"
#include "app/SessionView.h"
#include "playback/Player.h"
#include "playback/PlayerStatus.h"

using apptest::AppFixture;
using apptest::waitUntil;
using namespace playback;

namespace {

// Most calls overwrite one field, so a test sees the last thing drawn; addStation, showPicture and
// beep count instead, and the boxes collect in order. askSettings and ask answer false, as a user
// who declines would.
class RecordingView : public app::SessionView {
 public:
  void showPlayState(bool shown) override { playing = shown; }
  void showTexts(const QString& d, const QString& s, const QString& sp) override {
    description = d;
    song = s;
    speed = sp;
  }
  void showNetworkName(const QString& name) override { network = name; }
  void showStation(int index, const QString& c, const QString&) override {
    selected = index;
    city = c;
  }
  void addStation(const QString&, const QString&) override { ++stations; }
  void closeStationMenu() override {}
  void showPicture(Picture, const QImage&) override { ++pictures; }
  void showListenerCount(const QString& c) override { count = c; }
  void createHandle() override {}
  void placeWindow() override {}
  double volumePosition() const override { return volume; }
  // The position is kept and handed back by volumePosition(), so the session later reads the value
  // it set itself, the way a real slider would answer.
  bool presetVolume(int position) override {
    volume = position;
    return true;
  }
  bool askSettings(SettingsChoice&) override { return false; }
  void showFatalBox(const QString& text) override { boxes << text; }
  // The code is folded into the text by app::audioErrorText, so a row must expect the whole
  // result: code 40 ends the box with "(код ошибки: 40)".
  void showAudioError(const QString& text, int code) override { boxes << app::audioErrorText(text, code); }
  void showStandardError(const QString& message) override { boxes << message; }
  bool ask(const QString&) override { return false; }
  void beep() override { ++beeps; }
  void closeWindow() override {}
  void mediaStateChanged() override {}

  bool playing = false;
  QString description, song, speed, network, city, count;
  int selected = -1, stations = 0, pictures = 0, beeps = 0;
  double volume = 0;
  QStringList boxes;
};

class SessionTest : public AppFixture {
 protected:
  // A session started on two stations, its first attempt ended and playing.
  app::Session& startedSession() {
    // The key and the directory have to be in place before start(), which needs both to find its
    // two stations.
    writeKey("k");
    writeDirectory("k", stationsJson(2));
    app::Session::Deps deps{
        audio_, executable(), {server_->host(), server_->host(), "127.0.0.1:1"}, [exe = executable()] {
          return settings::openIniFile(exe);
        }};
    session = std::make_unique<app::Session>(std::move(deps), view);
    EXPECT_EQ(session->start(), app::kExitOk);
    // start() can return while the worker is still connecting. A worker that has ended does not
    // prove success, so a stream handle is required too. EXPECT is used because ASSERT cannot
    // stand in a function that returns a value.
    EXPECT_TRUE(
        waitUntil([&] { return !session->player().workerRunning() && session->player().stream() != 0; }));
    return *session;
  }
  void TearDown() override {
    // The session goes first, because it works with the audio library and server that belong to
    // the fixture.
    session.reset();
    AppFixture::TearDown();
  }

  // Declared before the session so that it is destroyed after it; the session draws on this very
  // object.
  RecordingView view;
  std::unique_ptr<app::Session> session;
};

TEST_F(SessionTest, StartsTheFirstStationWithoutAWindow) {
  app::Session& s = startedSession();
  EXPECT_EQ(view.stations, 2);
  EXPECT_EQ(view.selected, 0);
  EXPECT_EQ(view.city, QStringLiteral("Город 0"));
  EXPECT_EQ(view.network, QStringLiteral("Тавенское радио"));
  // Two pictures for the selected station alone; the second station is only listed, otherwise the
  // count would be higher.
  EXPECT_EQ(view.pictures, 2);
  EXPECT_EQ(view.volume, 80);
  EXPECT_TRUE(view.playing);
  EXPECT_EQ(s.playState(), app::Session::PlayState::kPlaying);
  EXPECT_TRUE(view.boxes.isEmpty()) << view.boxes.join(" | ").toStdString();
}

// What follows a playing station: each row acts on the session and says what the view then shows.
struct FlowCase {
  const char* name;
  std::function<void(app::Session&, testsupport::FakeAudioLibrary&)> act;
  // Checked against both the view and the session's own state, so a row fails if either one lags
  // behind the other.
  bool playing;
  const char* song;
  bool retrying;  // the reconnection timer runs
  // All boxes joined with " | ", so an empty text means that none was shown.
  const char* box;
};
// GoogleTest finds this by argument type and prints the row's name; without it a failure would
// show the struct's raw bytes.
void PrintTo(const FlowCase& c, std::ostream* os) { *os << c.name; }

class SessionFlow : public SessionTest, public testing::WithParamInterface<FlowCase> {};

TEST_P(SessionFlow, ViewShowsTheOutcome) {
  const FlowCase& c = GetParam();
  app::Session& s = startedSession();
  c.act(s, *audio_);
  // Delivers calls still queued for this thread, so that the checks see the final picture.
  QCoreApplication::processEvents();
  EXPECT_EQ(view.playing, c.playing);
  EXPECT_EQ(s.playState() == app::Session::PlayState::kPlaying, c.playing)
      << "the state and the picture agree";
  EXPECT_EQ(view.song, QString::fromUtf8(c.song));
  EXPECT_EQ(s.restoreTimer()->isActive(), c.retrying);
  EXPECT_EQ(view.boxes.join(" | "), QString::fromUtf8(c.box));
}

// The last lambda names each test after its row, so row names must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Events, SessionFlow,
    testing::Values(FlowCase{"stop", [](app::Session& s, auto&) { s.togglePlay(); }, false, "", false, ""},
                    FlowCase{"connection_lost",
                             [](app::Session& s, auto& audio) {
                               // The event is fired from a thread other than the session's.
                               // Joining at once keeps the captured references valid, and the wait
                               // that follows gives the session time to react.
                               std::thread([&] {
                                 audio.fireSync(s.player().stream(), kSyncDownload);
                               }).join();
                               // The result is not looked at here: if the timer never starts, the
                               // row's check on retrying fails instead.
                               waitUntil([&] { return s.restoreTimer()->isActive(); });
                             },
                             false, "[нет связи с сервером]", true, ""},
                    FlowCase{"output_lost",
                             [](app::Session& s, auto& audio) {
                               std::thread([&] { audio.fireOutputEvent(kOutputLost); }).join();
                               waitUntil([&] { return s.restoreTimer()->isActive(); });
                             },
                             false, "[нет устройства воспроизведения]", true, ""},
                    FlowCase{"connect_failed",
                             [](app::Session& s, auto&) {
                               // A failed connection differs from a lost one: it ends in a box and
                               // starts no reconnection timer.
                               s.playerStatus({PLAYER_CONNECT_FAILED, 40});
                             },
                             false, "", false, "Невозможно воспроизвести поток.\r\n(код ошибки: 40)"},
                    FlowCase{"title_of_the_stopped_stream",
                             [](app::Session& s, auto&) {
                               // The generation is taken before the stop, so both reports belong
                               // to the stream that was just ended. They must change nothing: no
                               // "late" as the song, no connection text and no timer.
                               const std::uint64_t before = s.player().generation();
                               s.togglePlay();
                               s.playerStatus({PLAYER_TITLE, 0, "late", before});
                               s.playerStatus({PLAYER_CONNECTION_LOST, 0, {}, before});
                             },
                             false, "", false, ""},
                    FlowCase{"title_of_the_playing_stream",
                             [](app::Session& s, auto&) {
                               // This report carries the current generation, so it is not stale.
                               // Playback goes on, and the song line is expected to read
                               // "Тавенское радио", not the title sent.
                               s.playerStatus({PLAYER_TITLE, 0, "Artist - Song", s.player().generation()});
                             },
                             true, "Тавенское радио", false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
