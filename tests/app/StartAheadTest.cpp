// The start-up's requests begun while the program loads: the window takes their answers instead of
// asking again, through the same HTTP client, and nothing is asked that the start-up would not ask.
#include <QBuffer>
#include <QImage>

#include <atomic>
#include <chrono>
#include <thread>

#include "AppFixture.h"
#include "TestServer.h"
#include "directory/DirectoryClient.h"
#include "playback/AudioOutput.h"
#include "playback/Player.h"
#include "ui/PictureArea.h"
#include "ui/PictureButton.h"

using apptest::AppFixture;
using apptest::waitUntil;
using audiotest::TestServer;

namespace {

// A real image, so that decoding succeeds and the form's picture areas are not empty.
std::string pngBytes() {
  QImage image(QSize(40, 20), QImage::Format_ARGB32);
  image.fill(QColor(200, 30, 30, 255));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

// Each line in extra must bring its own line break, because the blank line that ends the headers
// follows directly. Content-Length counts bytes, which matters for the Cyrillic text in UTF-8.
std::string answer(const std::string& type, const std::string& body, const std::string& extra = {}) {
  return "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n" + extra + "\r\n" + body;
}

class StartAheadTest : public AppFixture {
 protected:
  // A directory of `stations` stations on the test's server: streams /streamN, pictures /phoneN.png
  // and /logoN.png. The directory's answer sets a cookie; every request's headers are kept.
  void serve(int stations) {
    std::string json = "{\"name\": \"Сеть\", \"stations\": [";
    // Station 1, for example, gets "Город 1", frequency "11", /stream1, /logo1.png and
    // /phone1.png.
    for (int i = 0; i < stations; ++i) {
      const std::string n = std::to_string(i);
      if (i) json += ",";
      json += "{\"url\": \"" + server.url("/stream" + n) + "\", \"city\": \"Город " + n + "\", \"freq\": \"1" + n +
              "\", \"ad_logo\": \"" + server.url("/logo" + n + ".png") + "\", \"ad_phone\": \"" +
              server.url("/phone" + n + ".png") + "\"}";
      for (const std::string& picture : {"/logo" + n + ".png", "/phone" + n + ".png"}) {
        // The path is captured by value because the loop variable is gone when the request
        // arrives.
        server.route(picture, [this, picture](TestServer::Connection& c) {
          record(picture, c.request());
          c.send(answer("image/png", png));
        });
      }
      server.route("/stream" + n, [this](TestServer::Connection& c) {
        audiotest::StreamScript script;
        script.audio = audiotest::fixture("tone440.mp3");
        audiotest::playScript(c, script);
        // Counted only once the script has finished with its connection, so a test can tell a
        // closed stream from one still being sent.
        ++streamsEnded;
      });
    }
    json += "]}";
    server.route("/radio/?radio=k", [this, json](TestServer::Connection& c) {
      c.send(answer("application/json; charset=utf-8", json, "Set-Cookie: session=s3cr; Path=/\r\n"));
    });
  }

  void startAhead() {
    // The key file and the server's routes have to be ready by now, since requests may go out from
    // here on.
    ahead = std::make_unique<app::StartAhead>(dir_ / "install" / "url.dat",
                                              directory::directoryBaseUrl(host()),
                                              playback::AudioOutput::kFollowPlaylists);
    // The fixture only borrows the object and ahead keeps owning it. The tests call this before
    // makeForm(), so that the form can be given it.
    ahead_ = ahead.get();
  }

  std::string host() const { return "127.0.0.1:" + std::to_string(server.port()); }
  int hits(const std::string& path) { return server.hits(path); }
  std::string requestOf(const std::string& path) {
    // The server's handlers write this map while the test reads it, hence the lock. A path never
    // asked for gives an empty text, in which no cookie is found.
    std::lock_guard lock(mutex);
    return requests[path];
  }

  void record(const std::string& path, const std::string& request) {
    std::lock_guard lock(mutex);
    requests[path] = request;
  }

  TestServer server;
  const std::string png = pngBytes();
  std::unique_ptr<app::StartAhead> ahead;
  // Atomic because the server's handlers raise it while the test polls it.
  std::atomic<int> streamsEnded{0};
  std::mutex mutex;
  std::map<std::string, std::string> requests;
};

TEST_F(StartAheadTest, StartUpTakesTheAnswersAndTheirClient) {
  writeKey("k");
  serve(2);
  startAhead();
  app::TMainForm& form = makeForm(host());
  ASSERT_EQ(form.FormCreate(), app::kExitOk);
  ASSERT_TRUE(waitUntil([&] { return !form.player().workerRunning(); }));

  EXPECT_EQ(hits("/radio/?radio=k"), 1) << "the directory is asked once";
  EXPECT_EQ(hits("/phone0.png"), 1);
  EXPECT_EQ(hits("/logo0.png"), 1);
  EXPECT_EQ(hits("/stream0"), 1) << "one connection: the stream begun ahead";
  // The first station's stream reaches the library as a takeover, not as a new address to open;
  // together with the single hit on /stream0 this shows that it was not connected twice.
  EXPECT_THAT(audio_->calls(), testing::Contains("StreamTakeOver " + server.url("/stream0") + " 9699328"));
  EXPECT_NE(audio_->stream(form.player().stream())->taken, nullptr);
  EXPECT_FALSE(form.controls().AdPhoneImage->picture().isNull());
  EXPECT_FALSE(form.controls().AdLogoImage->picture().isNull());
  EXPECT_NE(requestOf("/phone0.png").find("Cookie: session=s3cr"), std::string::npos)
      << "the pictures go out with the directory's cookie";

  // Later requests of the window go through the same client, cookie and all.
  form.StationsListBoxItemSelected(1);
  EXPECT_EQ(hits("/phone1.png"), 1);
  EXPECT_NE(requestOf("/phone1.png").find("Cookie: session=s3cr"), std::string::npos);
  ASSERT_TRUE(waitUntil([&] { return !form.player().workerRunning(); }));
  EXPECT_THAT(audio_->calls(), testing::Contains("StreamCreateURL " + server.url("/stream1") + " 9699328"));
}

// A start-up that plays nothing: whether there is a key file, how many stations are served, and
// the directory requests and exit code expected.
struct NothingCase {
  const char* name;
  bool keyFile;
  int stations;
  int directoryHits;
  int exitCode;
};
void PrintTo(const NothingCase& c, std::ostream* os) { *os << c.name; }

class StartAheadAsks : public StartAheadTest, public testing::WithParamInterface<NothingCase> {};

// What the start-up would not ask for is not asked ahead either.
TEST_P(StartAheadAsks, OnlyWhatTheStartUpAsks) {
  const NothingCase& c = GetParam();
  if (c.keyFile) writeKey("k");
  serve(c.stations);
  startAhead();
  app::TMainForm& form = makeForm(host());
  EXPECT_EQ(form.FormCreate(), c.exitCode);
  // The object is destroyed before the hits are counted, so the counts are not taken while it is
  // still in use.
  ahead.reset();
  EXPECT_EQ(hits("/radio/?radio=k"), c.directoryHits);
  EXPECT_EQ(hits("/stream0"), 0);
  EXPECT_EQ(hits("/phone0.png") + hits("/logo0.png"), 0);
}

// Without a key file the directory is not asked at all. With a single station it is asked once,
// yet neither the stream nor a picture is fetched.
INSTANTIATE_TEST_SUITE_P(Cases, StartAheadAsks,
                         testing::Values(NothingCase{"no_key_file", false, 2, 0, app::kExitNoKeyFile},
                                         NothingCase{"one_station", true, 1, 1, app::kExitOk}),
                         [](const auto& info) { return std::string(info.param.name); });

// A start-up that ends in a box drops the stream begun ahead: no connection stays open behind it.
TEST_F(StartAheadTest, FailedStartUpDropsTheBegunStream) {
  writeKey("k");
  serve(2);
  // Set before start-up, so the form finds no output while the stream begun ahead is already on
  // its way.
  audio_->initSucceeds = false;
  startAhead();
  // Without this wait the start-up could fail before the stream was requested, and there would be
  // nothing to drop.
  ASSERT_TRUE(waitUntil([&] { return hits("/stream0") == 1; }));
  app::TMainForm& form = makeForm(host());
  EXPECT_EQ(form.FormCreate(), app::kExitNoAudioOutput);
  ASSERT_EQ(boxes_.boxes.size(), 1u);
  // Waits for the handler to finish, since the server notices a closed connection only some time
  // later.
  EXPECT_TRUE(waitUntil([&] { return streamsEnded.load() == 1; })) << "the stream's connection is closed";
  EXPECT_THAT(audio_->calls(), testing::Not(testing::Contains(testing::StartsWith("StreamTakeOver"))));
}

}  // namespace
