// What the start-up asks of the servers: nothing before every check that can end it has passed, each
// picture address once, and every later request with the directory's cookies.
#include <QBuffer>
#include <QImage>
#include <map>
#include <mutex>

#include "AppFixture.h"
#include "TestServer.h"
#include "ui/PictureArea.h"

using apptest::AppFixture;
using apptest::waitUntil;
using audiotest::TestServer;

namespace {

std::string pngBytes() {
  QImage image(QSize(40, 20), QImage::Format_ARGB32);
  image.fill(QColor(200, 30, 30, 255));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

std::string answer(const std::string& type, const std::string& body, const std::string& extra = {}) {
  return "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n" + extra + "\r\n" + body;
}

class StartRequests : public AppFixture {
 protected:
  // A directory of two stations on the test's server: streams /streamN, pictures /phoneN.png and
  // /logoN.png, or `shared` for both pictures of the first. The directory's answer sets a cookie;
  // every request's headers are kept.
  void serve(const std::string& shared = {}) {
    std::string json = "{\"name\": \"Сеть\", \"stations\": [";
    for (int i = 0; i < 2; ++i) {
      const std::string n = std::to_string(i);
      const std::string phone = i == 0 && !shared.empty() ? shared : "/phone" + n + ".png";
      const std::string logo = i == 0 && !shared.empty() ? shared : "/logo" + n + ".png";
      if (i) json += ",";
      json += "{\"url\": \"" + server.url("/stream" + n) + "\", \"city\": \"Город " + n +
              "\", \"freq\": \"1" + n + "\", \"ad_logo\": \"" + server.url(logo) + "\", \"ad_phone\": \"" +
              server.url(phone) + "\"}";
      for (const std::string& picture : {phone, logo}) {
        server.route(picture, [this, picture](TestServer::Connection& c) {
          record(picture, c.request());
          if (picture == failing) return;  // closed without an answer
          c.send(answer("image/png", png));
        });
      }
      server.route("/stream" + n,
                   [this, n](TestServer::Connection& c) { record("/stream" + n, c.request()); });
    }
    json += "]}";
    server.route("/radio/?radio=k", [this, json](TestServer::Connection& c) {
      record("/radio/?radio=k", c.request());
      c.send(answer("application/json; charset=utf-8", json, "Set-Cookie: session=s3cr; Path=/\r\n"));
    });
  }

  std::string host() const { return "127.0.0.1:" + std::to_string(server.port()); }
  int hits(const std::string& path) { return server.hits(path); }
  std::string requestOf(const std::string& path) {
    std::lock_guard lock(mutex);
    return requests[path];
  }
  int requestCount() {
    std::lock_guard lock(mutex);
    return static_cast<int>(requests.size());
  }
  void record(const std::string& path, const std::string& request) {
    std::lock_guard lock(mutex);
    requests[path] = request;
  }

  TestServer server;
  const std::string png = pngBytes();
  std::string failing;  // a picture whose request is dropped
  std::mutex mutex;
  std::map<std::string, std::string> requests;
};

struct FailedStartCase {
  const char* name;
  int exitCode;
  std::function<void(StartRequests&)> arrange;
};
void PrintTo(const FailedStartCase& c, std::ostream* os) { *os << c.name; }

class FailedStart : public StartRequests, public testing::WithParamInterface<FailedStartCase> {
 public:
  void writeKeyFile() { writeKey("k"); }
  testsupport::FakeAudioLibrary& audio() { return *audio_; }
  std::filesystem::path configFolder() const { return dir_ / "config"; }
};

// A start that ends in a box, or with the settings' box, asks nothing of any server: neither the
// directory nor a picture, and the audio library is not told of a stream to connect.
TEST_P(FailedStart, NoRequestReachesAnyServer) {
  const FailedStartCase& c = GetParam();
  serve();
  c.arrange(*this);
  app::TMainForm& form = makeForm(host());
  EXPECT_EQ(form.FormCreate(), c.exitCode);
  ASSERT_EQ(boxes_.boxes.size(), 1u) << "the failure's box";
  QApplication::processEvents();
  EXPECT_EQ(requestCount(), 0) << "a request reached the server";
  EXPECT_THAT(audio_->calls(), testing::Not(testing::Contains(testing::StartsWith("SetConfigPtr 65538"))));
  EXPECT_THAT(audio_->calls(), testing::Not(testing::Contains(testing::StartsWith("StreamCreateURL"))));
}

INSTANTIATE_TEST_SUITE_P(
    Steps, FailedStart,
    testing::Values(FailedStartCase{"settings_cannot_be_read", app::kExitOk,
                                    [](StartRequests& t) {
                                      auto& self = static_cast<FailedStart&>(t);
                                      self.writeKeyFile();
                                      // The store's file is a folder: it cannot be read.
                                      std::filesystem::create_directories(self.configFolder() / "lumofm" /
                                                                          "registry.ini" / "x");
                                    }},
                    FailedStartCase{"wrong_library_version", app::kExitWrongAudioVersion,
                                    [](StartRequests& t) {
                                      auto& self = static_cast<FailedStart&>(t);
                                      self.writeKeyFile();
                                      self.audio().version = 0x02030000;
                                    }},
                    FailedStartCase{"no_output", app::kExitNoAudioOutput,
                                    [](StartRequests& t) {
                                      auto& self = static_cast<FailedStart&>(t);
                                      self.writeKeyFile();
                                      self.audio().initSucceeds = false;
                                    }},
                    FailedStartCase{"no_key_file", app::kExitNoKeyFile, [](StartRequests&) {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Both pictures of a station at one address: it is asked for once and shown in both places.
TEST_F(StartRequests, OnePictureAddressIsAskedForOnce) {
  writeKey("k");
  serve("/both.png");
  app::TMainForm& form = makeForm(host());
  ASSERT_EQ(form.FormCreate(), app::kExitOk);
  EXPECT_TRUE(boxes_.boxes.empty());
  EXPECT_EQ(hits("/both.png"), 1);
  EXPECT_FALSE(form.controls().AdPhoneImage->picture().isNull());
  EXPECT_EQ(form.controls().AdPhoneImage->picture(), form.controls().AdLogoImage->picture());
  EXPECT_THAT(audio_->calls(), testing::Contains("SetConfigPtr 65538 " + server.url("/stream0")))
      << "the first station connects ahead";
}

// The directory's cookie goes out with every later request of the window, also after a request in
// between failed.
TEST_F(StartRequests, LaterRequestsCarryTheDirectorysCookie) {
  for (const char* failingPicture : {"", "/phone0.png"}) {
    SCOPED_TRACE(failingPicture);
    {
      std::lock_guard lock(mutex);
      requests.clear();
    }
    failing = failingPicture;
    writeKey("k");
    serve();
    boxes_.boxes.clear();
    app::TMainForm& form = makeForm(host());
    ASSERT_EQ(form.FormCreate(), app::kExitOk);
    EXPECT_EQ(boxes_.boxes.size(), failing.empty() ? 0u : 1u);
    EXPECT_NE(requestOf("/logo0.png").find("Cookie: session=s3cr"), std::string::npos);
    ASSERT_TRUE(waitUntil([&] { return !form.player().workerRunning(); }));
    form.StationsListBoxItemSelected(1);
    EXPECT_NE(requestOf("/phone1.png").find("Cookie: session=s3cr"), std::string::npos)
        << "the window's later request lost the cookie";
  }
}

}  // namespace
