// The question the window asks when a newer release is staged: yes ends the program and hands the
// staged files to the helper; no keeps the station playing and drops the staged files.
#include <sodium.h>

#include <QTimer>
#include <algorithm>
#include <cstdio>

#include "AppFixture.h"
#include "playback/Player.h"
#include "ui/PictureButton.h"
#include "update/Crypto.h"
#include "update/Updater.h"
#include "version.h"

using apptest::AppFixture;
using apptest::waitUntil;

namespace {

namespace fs = std::filesystem;

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    out.push_back(text.substr(start, end - start));
  return out;
}

struct AnswerCase {
  const char* name;
  bool yes;
  // expected
  int loopEnd;  // 0: the program quit; 2: it went on
  bool helperStarted;
  bool stagingKept;
  bool stillPlaying;  // the window stays, on the same stream
};

void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

// A release signed with a key of the test's own, published on the fixture's own server (it serves
// its pictures folder as the update folder), and a helper that only writes down how it was started.
class UpdateQuestion : public AppFixture, public testing::WithParamInterface<AnswerCase> {
 protected:
  void SetUp() override {
    if (!build::kSelfUpdate) GTEST_SKIP() << "built without self-update";
    AppFixture::SetUp();
    ASSERT_GE(sodium_init(), 0);
    crypto_sign_keypair(pk_, sk_);
    const std::string content = "new data";
    testsupport::writeFile(dir_ / "pictures" / "data.txt.pub", content);
    const std::string control =
        "lumofm-update 2\nversion 99.0.1\ndate 17/12/2024 10:30\nexpires 01/01/2100 00:00 UTC\n"
        "file data.txt data 8 " +
        update::sha256Hex(content) + " data.txt.pub\n";
    testsupport::writeFile(dir_ / "pictures" / "version_multi.inf", control);
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(control.data()), control.size(),
                         sk_);
    testsupport::writeFile(dir_ / "pictures" / "version_multi.inf.sig",
                           testsupport::hex(sig, sizeof sig) + "\n");
    fs::create_directories(helper().parent_path());
    // The arguments appear whole or not at all: the test reads them as soon as the file is there.
    testsupport::writeFile(
        helper(),
        "#!/bin/sh\nd=$(dirname \"$0\")\nprintf '%s\\n' \"$@\" > \"$d/helper.args.part\" && "
        "mv \"$d/helper.args.part\" \"$d/helper.args\"\n");
    fs::permissions(helper(), fs::perms(0755));
    fs::create_directories(temp());
  }

  fs::path helper() const { return dir_ / "helper" / "fake-helper"; }
  fs::path temp() const { return dir_ / "temp"; }

  update::Config config() const {
    update::Config c =
        update::Config::forThisProgram("http://" + server_->host() + "/radio/update/version_multi.inf");
    c.program = executable();
    c.installFolder = executable().parent_path();
    c.logFile = c.installFolder / "update.log";
    c.publicKey = testsupport::hex(pk_, sizeof pk_);
    c.helper = helper();
    c.tempFolder = temp();
    c.markRunning = false;
    return c;
  }

  unsigned char pk_[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk_[crypto_sign_SECRETKEYBYTES];
};

TEST_P(UpdateQuestion, YesEndsTheProgramForTheHelperNoPlaysOnWithoutTheStagedFiles) {
  const AnswerCase& c = GetParam();
  writeKey("k");
  writeDirectory("k", stationsJson(2));
  app::TMainForm& form = makeForm();
  ASSERT_EQ(form.FormCreate(), app::kExitOk);
  form.show();
  ASSERT_TRUE(waitUntil([&] { return !form.player().workerRunning() && form.player().stream() != 0; }));
  const auto playing = form.player().stream();
  // The start-up check knows only the built-in key; the hourly one runs with the test's.
  ASSERT_TRUE(waitUntil([&] { return !form.session().updater()->busy(); }, 20000));
  ASSERT_TRUE(boxes_.questions.empty());
  form.session().useUpdater(std::make_unique<update::Updater>(config()));
  boxes_.answer = c.yes;

  // The program's own event loop, as it runs: it ends with 0 when the window quits the program, with 2
  // once the answer was no and the updater let go of the release, with 1 on the time-out.
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (!boxes_.questions.empty() && !form.session().updater()->busy() && form.isVisible())
      QCoreApplication::exit(2);
  });
  watch.start(50);
  QTimer::singleShot(60000, [] { QCoreApplication::exit(1); });
  form.UpdateTimer->setSingleShot(true);
  form.UpdateTimer->start(1);
  const int loopEnd = QApplication::exec();
  watch.stop();

  ASSERT_EQ(boxes_.questions.size(), 1u) << testsupport::readFile(config().logFile);
  EXPECT_EQ(boxes_.questions[0].toStdString(),
            "Доступна новая версия радио (99.0.1). Закрыть программу сейчас, чтобы установить её? "
            "После обновления радио запустится снова.");
  EXPECT_EQ(loopEnd, c.loopEnd);
  EXPECT_EQ(form.isVisible(), c.stillPlaying);

  const std::string log = testsupport::readFile(config().logFile);
  EXPECT_EQ(log.find("The update helper runs") != std::string::npos, c.helperStarted) << log;
  const fs::path args = helper().parent_path() / "helper.args";
  if (c.helperStarted) {
    EXPECT_TRUE(waitUntil([&] { return fs::exists(args); }, 15000)) << "the helper never ran";
  }
  std::vector<fs::path> staged;
  for (const auto& entry : fs::directory_iterator(temp())) staged.push_back(entry.path());
  if (c.stagingKept) {
    ASSERT_EQ(staged.size(), 1u);
    EXPECT_EQ(testsupport::readFile(staged[0] / "data.txt"), "new data");
    // The helper waits for this process, installs beside the program and starts it again.
    const auto given = lines(testsupport::readFile(args));
    auto after = [&](const std::string& flag) {
      const auto at = std::find(given.begin(), given.end(), flag);
      return at == given.end() || at + 1 == given.end() ? std::string("(none)") : *(at + 1);
    };
    EXPECT_EQ(after("--wait-pid"), std::to_string(::getpid()));
    EXPECT_EQ(after("--staging"), staged[0].string());
    EXPECT_EQ(after("--install"), executable().parent_path().string());
    EXPECT_EQ(after("--restart"), executable().string());
    EXPECT_EQ(after("--version"), "99.0.1");
  } else {
    EXPECT_TRUE(staged.empty()) << "staged files left: " << staged[0];
  }
  if (c.stillPlaying) {
    EXPECT_EQ(form.player().stream(), playing);
    EXPECT_FALSE(audio_->stream(playing)->freed);
    EXPECT_FALSE(form.controls().PauseButton->isHidden());
  }
  EXPECT_FALSE(fs::exists(executable().parent_path() / "data.txt")) << "the program itself installs nothing";
  EXPECT_TRUE(boxes_.boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(Answers, UpdateQuestion,
                         testing::Values(AnswerCase{"yes", true, 0, true, true, false},
                                         AnswerCase{"no", false, 2, false, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
