// One player per installation, its logic: the command line, and how a start decides between playing
// and handing its request over, against channels whose other end the test plays (the real bus and
// socket are tried end to end in tests/e2e/single_copy_test.sh).
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <memory>

#include "app/RunningCopy.h"
#include "platform/CopyChannel.h"

namespace {

using app::RunningCopy;
using app::StartRequest;
using platform::CopyChannel;

// One command line and what must be read from it. When error is true the remaining expectations
// are not compared.
struct CommandLineCase {
  const char* name;
  QStringList arguments;
  StartRequest request;
  bool help;
  bool error;
  // What standard error says about the arguments that are not options; empty when nothing.
  QString ignoredLine = {};
};

class CommandLine : public testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLine, ReadsTheRequest) {
  const CommandLineCase& c = GetParam();
  const app::CommandLine line = app::parseCommandLine(c.arguments);
  // Only the presence of an error text is checked, not its wording.
  EXPECT_EQ(!line.error.isEmpty(), c.error) << line.error.toStdString();
  // A refused command line has no request worth comparing, so the kShow in the "settings_and_quit"
  // row has no effect.
  if (c.error) return;
  EXPECT_EQ(line.request, c.request);
  EXPECT_EQ(line.help, c.help);
  EXPECT_EQ(app::ignoredLine(line).toStdString(), c.ignoredLine.toStdString());
}

// Ignored arguments are joined by single spaces without quotes, so "-x" and "два слова" read as
// three words. Each line break character becomes a question mark: "a\nb\r" is shown as "a?b?".
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLine,
    testing::Values(CommandLineCase{"none_shows", {}, StartRequest::kShow, false, false},
                    CommandLineCase{"settings", {"--settings"}, StartRequest::kSettings, false, false},
                    CommandLineCase{"quit", {"--quit"}, StartRequest::kQuit, false, false},
                    CommandLineCase{"quit_twice", {"--quit", "--quit"}, StartRequest::kQuit, false, false},
                    CommandLineCase{"help", {"--help"}, StartRequest::kShow, true, false},
                    CommandLineCase{
                        "settings_and_quit", {"--settings", "--quit"}, StartRequest::kShow, false, true},
                    // The player reads nothing else from its command line: the rest is named and left.
                    CommandLineCase{"unknown_option_starts_the_player",
                                    {"--play"},
                                    StartRequest::kShow,
                                    false,
                                    false,
                                    "lumofm: ignored on the command line: --play"},
                    CommandLineCase{"a_file_name_starts_the_player",
                                    {"station.m3u"},
                                    StartRequest::kShow,
                                    false,
                                    false,
                                    "lumofm: ignored on the command line: station.m3u"},
                    CommandLineCase{"unknown_beside_quit_still_quits",
                                    {"-x", "--quit", "два слова"},
                                    StartRequest::kQuit,
                                    false,
                                    false,
                                    "lumofm: ignored on the command line: -x два слова"},
                    CommandLineCase{"a_line_break_stays_on_one_line",
                                    {"a\nb\r"},
                                    StartRequest::kShow,
                                    false,
                                    false,
                                    "lumofm: ignored on the command line: a?b?"}),
    [](const auto& info) { return std::string(info.param.name); });

// One place copies meet at (a bus name, a socket), as the system keeps it.
struct Place {
  // A live copy accepts requests. A dead one blocks the place until a send to it fails, and a deaf
  // one blocks it for good without accepting anything.
  enum class Holder { kNobody, kUs, kLiveCopy, kDeadCopy, kDeafCopy };
  Holder holder = Holder::kNobody;
  // Filled only while a live copy holds the place.
  QStringList received;
  // What the code under test registered when it took the place; calling it plays a later start
  // that sends a request.
  CopyChannel::Handler ourHandler;
};

// Stands in for a bus name or a socket by reading and changing the shared Place. A start therefore
// sees whatever holder the test put there, and the test can look at the Place afterwards.
class FakeChannel : public CopyChannel {
 public:
  explicit FakeChannel(Place& place) : place_(place) {}
  ~FakeChannel() override {
    // Only the channel that took the place frees it, so destroying one that was refused leaves the
    // other copy's hold intact.
    if (held_) place_.holder = Place::Holder::kNobody;
  }
  Claim claim(Handler handler) override {
    // A dead copy is reported as running too; the claim alone cannot tell the difference, and only
    // a send brings it out.
    if (place_.holder != Place::Holder::kNobody) return Claim::kOtherRunning;
    place_.holder = Place::Holder::kUs;
    place_.ourHandler = std::move(handler);
    held_ = true;
    return Claim::kHeld;
  }
  // The time limit is ignored: the answer comes at once, so no test waits here for a silent copy.
  bool send(const QString& request, int) override {
    switch (place_.holder) {
      case Place::Holder::kLiveCopy:
        place_.received << request;
        return true;
      case Place::Holder::kDeadCopy:
        place_.holder = Place::Holder::kNobody;  // the system notices the holder is gone
        return false;
      // A deaf copy ends up here and remains the holder, so a further claim is refused again.
      default:
        return false;
    }
  }

 private:
  Place& place_;
  bool held_ = false;
};

// Every call of the factory makes new channels over the same two places, the bus first. The places
// are captured by reference, so tests declare them before the RunningCopy and they outlive its
// channels.
RunningCopy::ChannelFactory over(Place& bus, Place& socket) {
  return [&bus, &socket] {
    std::vector<std::unique_ptr<CopyChannel>> channels;
    channels.push_back(std::make_unique<FakeChannel>(bus));
    channels.push_back(std::make_unique<FakeChannel>(socket));
    return channels;
  };
}

TEST(RunningCopy, NobodyRunsThisStartPlaysAndHoldsBothPlacesUntilItEnds) {
  Place bus, socket;
  {
    // The inner block ends the copy's life before the last two checks, which look for the release
    // of both places.
    RunningCopy copy(over(bus, socket));
    EXPECT_EQ(copy.start(StartRequest::kShow), RunningCopy::Outcome::kFirst);
    EXPECT_EQ(bus.holder, Place::Holder::kUs);
    EXPECT_EQ(socket.holder, Place::Holder::kUs);
  }
  EXPECT_EQ(bus.holder, Place::Holder::kNobody);
  EXPECT_EQ(socket.holder, Place::Holder::kNobody);
}

TEST(RunningCopy, ARunningCopyGetsTheRequestAndThisStartTakesNothing) {
  Place bus, socket;
  bus.holder = Place::Holder::kLiveCopy;
  RunningCopy copy(over(bus, socket));
  EXPECT_EQ(copy.start(StartRequest::kSettings), RunningCopy::Outcome::kForwarded);
  EXPECT_EQ(bus.received, QStringList{"settings"});
  // The copy object still exists here, so a socket it had kept would show as kUs.
  EXPECT_EQ(socket.holder, Place::Holder::kNobody);
}

TEST(RunningCopy, ACopyOnlyOnTheSocketIsFoundAndTheBusNameTakenMeanwhileIsLetGo) {
  // The running copy started without a bus; this one has one.
  Place bus, socket;
  // The bus is free and comes first in the channel list, so it can be claimed before the socket
  // shows that another copy is running.
  socket.holder = Place::Holder::kLiveCopy;
  RunningCopy copy(over(bus, socket));
  EXPECT_EQ(copy.start(StartRequest::kQuit), RunningCopy::Outcome::kForwarded);
  EXPECT_EQ(socket.received, QStringList{"quit"});
  // Checked while the copy object is alive: the name has to be given up within start(), not just
  // by the destructor.
  EXPECT_EQ(bus.holder, Place::Holder::kNobody) << "a second start must not keep the bus name";
}

// For each place the first claim is refused and the send fails, which frees it. The start must
// then claim again to reach kUs, since a single attempt would end without the place.
TEST(RunningCopy, APlaceLeftByAKilledCopyDoesNotBlockTheStart) {
  Place bus, socket;
  bus.holder = Place::Holder::kDeadCopy;
  socket.holder = Place::Holder::kDeadCopy;
  RunningCopy copy(over(bus, socket));
  EXPECT_EQ(copy.start(StartRequest::kShow), RunningCopy::Outcome::kFirst);
  EXPECT_EQ(bus.holder, Place::Holder::kUs);
  EXPECT_EQ(socket.holder, Place::Holder::kUs);
}

TEST(RunningCopy, ACopyThatNeverAnswersEndsTheStartWithoutASecondPlayer) {
  Place bus, socket;
  bus.holder = Place::Holder::kDeafCopy;
  RunningCopy copy(over(bus, socket));
  // The holder neither accepts the request nor goes away, so the start can become neither kFirst
  // nor kForwarded and must report an outcome of its own.
  EXPECT_EQ(copy.start(StartRequest::kShow, 300), RunningCopy::Outcome::kNoAnswer);
  EXPECT_EQ(socket.holder, Place::Holder::kNobody);
}

TEST(RunningCopy, RequestsBeforeTheWindowIsReadyWaitAndForeignOnesAreDropped) {
  Place bus, socket;
  RunningCopy copy(over(bus, socket));
  ASSERT_EQ(copy.start(StartRequest::kShow), RunningCopy::Outcome::kFirst);
  // No handler is set yet, so these requests have to be kept. They come in through both channels
  // and must share one order of arrival.
  bus.ourHandler(QStringLiteral("settings"));
  socket.ourHandler(QStringLiteral("format c:"));
  socket.ourHandler(QStringLiteral("show"));
  std::vector<StartRequest> got;
  copy.setHandler([&](StartRequest r) { got.push_back(r); });
  // Compared right after setHandler(), so the kept requests are delivered during that call:
  // settings, then show, with the unknown text between them left out.
  EXPECT_EQ(got, (std::vector<StartRequest>{StartRequest::kSettings, StartRequest::kShow}));
  // With the handler in place a request is passed on during the call itself.
  bus.ourHandler(QStringLiteral("quit"));
  EXPECT_EQ(got.back(), StartRequest::kQuit);
}

TEST(RunningCopy, InstallationsAreToldApartByFolderAndSettingsPlace) {
  const QString key = RunningCopy::keyFor("/opt/a/lumoFM.radio", "/home/u/.config/lumofm/registry.ini");
  // The same two paths must give the same key each time, or a second start would look for the
  // first one in a different place.
  EXPECT_EQ(key, RunningCopy::keyFor("/opt/a/lumoFM.radio", "/home/u/.config/lumofm/registry.ini"));
  // Only the program folder differs here, and only the settings path in the next check, so each is
  // shown to affect the key by itself.
  EXPECT_NE(key, RunningCopy::keyFor("/opt/b/lumoFM.radio", "/home/u/.config/lumofm/registry.ini"));
  EXPECT_NE(key, RunningCopy::keyFor("/opt/a/lumoFM.radio", "/home/v/.config/lumofm/registry.ini"));
  // A bus name element and a socket file name: letters and digits only.
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{16}$")).match(key).hasMatch())
      << key.toStdString();
}

}  // namespace
