#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "ChildProcess.h"
#include "FakeAudioLibrary.h"
#include "QtWait.h"
#include "TestSupport.h"
#include "app/MainUnit.h"
#include "app/MessageBoxes.h"
#include "playback/Player.h"
#include "settings/IniFile.h"

namespace apptest {

struct Box {
  QWidget* owner;
  QString caption;
  QString text;
  app::MessageBoxes::Icon icon;
};

// Records the boxes instead of showing them.
class RecordingBoxes : public app::MessageBoxes {
 public:
  void show(QWidget* owner, const QString& caption, const QString& text, Icon icon) override {
    boxes.push_back({owner, caption, text, icon});
  }
  bool ask(QWidget*, const QString& text) override {
    questions.push_back(text);
    return answer;
  }
  void beep() override { ++beeps; }
  std::vector<Box> boxes;
  int beeps = 0;
  std::vector<QString> questions;
  bool answer = false;
};

using testsupport::waitUntil;

// An installation folder with the key file, a settings home, a directory server with pictures and the
// fake audio library (or a library the test sets): everything the main window needs to start.
class AppFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_ / "install");
    std::filesystem::create_directories(dir_ / "config");
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    // The test program's one directory server, its folders emptied for each case: nothing an earlier
    // case wrote is served, and no case waits for a server of its own to start.
    Served& served = sharedServer();
    for (const char* folder : {"directory", "pictures"}) {
      std::filesystem::remove_all(served.folder / folder);
      std::filesystem::create_directories(served.folder / folder);
      std::filesystem::create_directory_symlink(served.folder / folder, dir_ / folder);
    }
    server_ = served.server.get();
    writePicture("phone.png", QSize(120, 30));
    writePicture("logo.png", QSize(200, 50));
    audio_ = std::make_shared<testsupport::FakeAudioLibrary>();
  }

  void TearDown() override {
    form_.reset();
    unsetenv("XDG_CONFIG_HOME");
  }

  std::filesystem::path executable() const { return dir_ / "install" / "lumoFM.radio"; }
  void writeKey(const std::string& key) {
    testsupport::writeFile(dir_ / "install" / "url.dat", key + "\r\n");
  }
  void writeDirectory(const std::string& key, const std::string& json) {
    testsupport::writeFile(dir_ / "directory" / (key + ".json"), json);
  }
  void writePicture(const std::string& name, QSize size) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(QColor(10, 120, 200, 255));
    image.save(QString::fromStdString((dir_ / "pictures" / name).string()), "PNG");
  }
  std::string pictureUrl(const std::string& name) const { return server_->pictureUrl(name); }

  // A directory of `count` stations with working pictures; stream addresses are fake.
  std::string stationsJson(int count, const std::string& name = "Тавенское радио") const {
    std::string json = "{\"name\": \"" + name + "\", \"stations\": [";
    for (int i = 0; i < count; ++i) {
      if (i) json += ",";
      json += "{\"url\": \"http://127.0.0.1:1/station" + std::to_string(i) + "\", \"city\": \"Город " +
              std::to_string(i) + "\", \"freq\": \"10" + std::to_string(i) + ".0 FM\", \"ad_logo\": \"" +
              pictureUrl("logo.png") + "\", \"ad_phone\": \"" + pictureUrl("phone.png") + "\"}";
    }
    return json + "]}";
  }

  // The status page is the fixture's own server unless a test names one: it has none, so the
  // count stays empty at once, and no test reads a server it did not start.
  app::TMainForm::Deps deps(const std::string& directoryHost = {}, const std::string& streamingHost = {}) {
    app::TMainForm::Deps deps;
    deps.audio = library_ ? library_ : audio_;
    deps.boxes = &boxes_;
    deps.executablePath = executable();
    deps.servers = {directoryHost.empty() ? server_->host() : directoryHost,
                    streamingHost.empty() ? server_->host() : streamingHost, "127.0.0.1:1"};
    deps.openSettings = [exe = executable()] { return settings::openIniFile(exe); };
    deps.startThread = startThread_;
    return deps;
  }
  app::TMainForm& makeForm(const app::TMainForm::Deps& deps) {
    form_ = std::make_unique<app::TMainForm>(deps);
    return *form_;
  }
  app::TMainForm& makeForm(const std::string& directoryHost = {}, const std::string& streamingHost = {}) {
    return makeForm(deps(directoryHost, streamingHost));
  }

  // The window started on a directory of `stations`, once its first connection attempt has ended.
  app::TMainForm& started(int stations = 2, const std::string& name = "") {
    writeKey("k");
    writeDirectory("k", stationsJson(stations, name));
    app::TMainForm& form = makeForm();
    EXPECT_EQ(form.FormCreate(), app::kExitOk);
    EXPECT_TRUE(waitUntil([&] { return !form.player().workerRunning(); }));
    return form;
  }

  struct Served {
    Served() {
      std::filesystem::create_directories(folder / "directory");
      std::filesystem::create_directories(folder / "pictures");
      server = std::make_unique<testsupport::DirectoryServer>((folder / "directory").string(),
                                                              (folder / "pictures").string());
    }
    testsupport::TempDir folder;
    std::unique_ptr<testsupport::DirectoryServer> server;
  };
  // Ends with the program, which stops the server and removes its folder.
  static Served& sharedServer() {
    static Served served;
    return served;
  }

  testsupport::TempDir dir_;
  testsupport::DirectoryServer* server_ = nullptr;
  std::shared_ptr<testsupport::FakeAudioLibrary> audio_;
  // The library the window plays through when a test sets one; audio_ otherwise.
  std::shared_ptr<playback::AudioLibrary> library_;
  RecordingBoxes boxes_;
  std::unique_ptr<app::TMainForm> form_;
  // How the window starts its connection worker's thread; empty: as the program does.
  std::function<void(std::function<void()>)> startThread_;
};

}  // namespace apptest
