/*
 * Runs the updater end to end against a loopback server. The fixture publishes a control file
 * signed with its own key; a run verifies it, stages the files and offers them, and the test then
 * drops the offer or hands it to the helper process, which installs and restarts. The installed
 * program is a shell script, so its marker file tells which version was started. Runs and helper
 * work in the background, so tests poll with a deadline before judging folder contents, modes, the
 * update log and the server's request log.
 */
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "ChildProcess.h"
#include "TestSupport.h"
#include "platform/DetachedThread.h"
#include "update/Crypto.h"
#include "update/Installer.h"
#include "update/Updater.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::readFile;
using testsupport::writeFile;

// The marker is found through the script's own path, so it lands in the installation folder
// whatever the working folder is. Appending shows repeated starts too: two would leave two lines.
const std::string kProgramV1 = "#!/bin/sh\necho v1 >> \"$(dirname \"$0\")/marker\"\n";
const std::string kProgramV2 = "#!/bin/sh\necho v2 >> \"$(dirname \"$0\")/marker\"\n";

// Files of a folder with their contents; the log is left out, it changes on every run.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) {
    // Lock files are kept in the result, so expected contents must name them with empty text.
    if (e.path().filename() != "update.log") out[e.path().filename().string()] = readFile(e.path());
  }
  return out;
}

unsigned modeOf(const fs::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  // Removes the file type bits, leaving a value that can be compared with modes such as 0700.
  return st.st_mode & 07777;
}

// An Ed25519 pair made afresh for each object, so two objects stand for two unrelated signers.
struct KeyPair {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  KeyPair() {
    // Has to precede other libsodium calls. It returns 1 when the library is already initialised,
    // so only a negative result is a failure and several pairs can be made in one process.
    if (sodium_init() < 0) throw std::runtime_error("sodium_init");
    crypto_sign_keypair(pk, sk);
  }
};

// A loopback update server publishing from root(), an installation folder with a fake program
// (a script that appends its version to "marker"), and a key pair of this test's own.
class UpdaterTest : public testing::Test {
 public:
  UpdaterTest() {
    for (const auto& f : {root(), install(), temp()}) fs::create_directories(f);
    // The server receives its request log, the file in which to report its port, and the folder to
    // publish. The folders therefore have to exist before it starts.
    server_ = std::make_unique<testsupport::ChildProcess>(std::vector<std::string>{
        "/usr/bin/python3", (testsupport::sourceDir() / "tests/net/http_test_server.py").string(), "--log",
        (tmp_ / "requests.log").string(), "@" + (tmp_ / "port").string(), root().string()});
    // Waits up to 15 seconds for the port, with 0 meaning that none was reported. Addresses from
    // url() are usable only after this.
    port_ = testsupport::readPortFile(tmp_ / "port", 15s);
    if (port_ == 0) throw std::runtime_error("the update test server did not start");
    writeFile(install() / "program", kProgramV1);
    // The helper starts this file again in some tests, so it needs its execute bits.
    fs::permissions(install() / "program", fs::perms(0755));
    writeFile(install() / "data.txt", "old data");
  }

  fs::path root() const { return tmp_ / "published"; }
  fs::path install() const { return tmp_ / "install"; }
  fs::path temp() const { return tmp_ / "temp"; }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // The server offers the files of root() under this path, so version_multi.inf is written
  // straight into root() without subfolders.
  std::string controlUrl() const { return url("/radio/update/version_multi.inf"); }
  std::string log() const { return readFile(install() / "update.log"); }

  // Supplies the four leading lines, so callers append file lines directly. Expected log texts
  // repeat the fixed date 17/12/2024 10:30, and the far expiry keeps the release valid unless a
  // case passes another.
  static std::string header(const std::string& version, const std::string& expires = "01/01/2100 00:00") {
    return "lumofm-update 2\nversion " + version + "\ndate 17/12/2024 10:30\nexpires " + expires + " UTC\n";
  }
  // Puts `content` on the server as NAME.pub and returns its file line.
  std::string publish(const std::string& name, const std::string& content, bool executable = false) {
    // Publishing the same name again overwrites the served bytes but not a line returned earlier,
    // which lets a case make content and hash disagree. The .pub ending also makes downloads
    // countable in the request log.
    writeFile(root() / (name + ".pub"), content);
    return "file " + name + (executable ? " exec " : " data ") + std::to_string(content.size()) + " " +
           update::sha256Hex(content) + " " + name + ".pub\n";
  }
  // Signs the exact bytes that are served, so a later edit of the file invalidates the signature.
  // Without a signer the fixture's own key is used, the one config() tells the updater to accept.
  void publishControl(const std::string& text, const KeyPair* signer = nullptr) {
    writeFile(root() / "version_multi.inf", text);
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                         (signer ? signer : &key_)->sk);
    // The 64 signature bytes are served as 128 hex digits and a line end.
    writeFile(root() / "version_multi.inf.sig", testsupport::hex(sig, sizeof sig) + "\n");
  }
  // A newer release: a new program, changed data and one new file.
  void publishRelease(const std::string& version = "1.1.0") {
    publishControl(header(version) + publish("program", kProgramV2, true) + publish("data.txt", "new data") +
                   publish("extra.txt", "added"));
  }

  // Points the updater at the fixture's server and folders in place of those of the running test
  // program. A test changes single fields of the returned copy before it makes its updater.
  update::Config config() const {
    update::Config c;
    c.controlUrl = controlUrl();
    c.installFolder = install();
    c.logFile = install() / "update.log";
    c.publicKey = testsupport::hex(key_.pk, sizeof key_.pk);
    // Releases have to be newer than this to be offered; 1.0 counts as equal to it.
    c.currentVersion = "1.0.0";
    c.program = install() / "program";
    c.helper = RADIO_UPDATE_HELPER;
    c.tempFolder = temp();
    c.timeouts.connect = 3s;
    // Kept short so that a run against a silent server ends well within the 30 seconds the tests
    // wait.
    c.timeouts.idle = 2s;
    c.timeouts.controlTotal = 10s;
    c.timeouts.downloadBase = 10s;
    return c;
  }

  // Runs the updater until it offers an update, or fails the test.
  update::UpdateReady runUntilReady(update::Updater& updater) {
    // The callback shares ownership of the promise, so it can still deliver its value after this
    // function has given up waiting and thrown.
    auto offered = std::make_shared<std::promise<update::UpdateReady>>();
    auto answer = offered->get_future();
    EXPECT_TRUE(updater.start([offered](update::UpdateReady r) { offered->set_value(std::move(r)); }));
    if (answer.wait_for(30s) != std::future_status::ready)
      throw std::runtime_error("no update was offered:\n" + log());
    // Moves the offer out to the caller. Its lifetime matters, because destroying it deletes the
    // staged files and frees the updater.
    return answer.get();
  }

  // Members are destroyed in reverse order, so the server object goes first and this folder last.
  // Moving it down would also leave the others to be built before it.
  testsupport::TempDir tmp_;
  KeyPair key_;
  int port_ = 0;
  std::unique_ptr<testsupport::ChildProcess> server_;
};

TEST_F(UpdaterTest, NewerReleaseIsInstalledByTheHelperWhichRestartsTheProgram) {
  publishRelease();
  update::Updater updater(config());
  update::UpdateReady ready = runUntilReady(updater);

  EXPECT_EQ(ready.version(), "1.1.0");
  EXPECT_EQ(ready.stagingFolder().parent_path(), temp());
  EXPECT_EQ(modeOf(ready.stagingFolder()), 0700u);
  EXPECT_EQ(readFile(ready.stagingFolder() / "program"), kProgramV2);
  EXPECT_EQ(readFile(install() / "data.txt"), "old data");  // nothing installed while the program runs
  EXPECT_FALSE(updater.start(nullptr));                     // an answer is pending
  // Copied now, because the offer is moved into startHelper below and cannot be asked afterwards.
  const fs::path staging = ready.stagingFolder();

  // Stands in for the running program: the helper must wait until it has ended.
  testsupport::ChildProcess program({"/bin/sleep", "60"});
  // The helper is told which process to wait for and which program to start once it has ended.
  ASSERT_TRUE(updater.startHelper(std::move(ready), {program.pid(), install() / "program"}));
  // Gives the helper time to do something too early, so that the unchanged data.txt below means it
  // is waiting.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(readFile(install() / "data.txt"), "old data");
  program.stop();

  // The marker is written by the restarted program, so its appearance means that the installation
  // step is over.
  ASSERT_TRUE(testsupport::waitFor([&] { return fs::exists(install() / "marker"); }, 30s)) << log();
  EXPECT_EQ(readFile(install() / "marker"), "v2\n");
  // The two empty lock files remain after an update. A leftover temporary or backup name would
  // make the comparison fail.
  const std::map<std::string, std::string> expected = {
      {"program", kProgramV2}, {"data.txt", "new data"},    {"extra.txt", "added"},
      {"marker", "v2\n"},      {".lumofm-update.lock", ""}, {".lumofm-running.lock", ""}};
  EXPECT_EQ(snapshot(install()), expected);
  EXPECT_EQ(modeOf(install() / "program"), 0755u);
  EXPECT_EQ(modeOf(install() / "extra.txt"), 0644u);
  // Polled separately, since the marker does not tell whether the helper has already removed the
  // staging folder.
  EXPECT_TRUE(testsupport::waitFor([&] { return !fs::exists(staging); }, 30s));
  EXPECT_FALSE(updater.busy());
  const std::string text = log();
  for (const char* step :
       {"Version 1.1.0 of 17/12/2024 10:30 is offered: 3 file(s)", "Update helper: waiting",
        "Installed extra.txt.", "Version 1.1.0 is installed.", "Started "}) {
    EXPECT_NE(text.find(step), std::string::npos) << step << "\n" << text;
  }

  // Every request of the run carried the updater's User-Agent.
  const std::string requests = readFile(tmp_ / "requests.log");
  // The server logs the path followed by the User-Agent, so this text ties the two together.
  EXPECT_NE(requests.find("/radio/update/version_multi.inf.sig TWebUpdate\n"), std::string::npos) << requests;
  std::size_t lines = 0;
  for (std::size_t at = 0; (at = requests.find('\n', at)) != std::string::npos; ++at) ++lines;
  std::size_t agents = 0;
  for (std::size_t at = 0; (at = requests.find(" TWebUpdate\n", at)) != std::string::npos; ++at) ++agents;
  // The control file, its signature and three release files make five requests. Equal counts then
  // show that no request went out under another agent.
  EXPECT_EQ(lines, 5u);
  EXPECT_EQ(agents, lines);
}

TEST_F(UpdaterTest, DecliningDropsTheStagedFilesAndFreesTheUpdater) {
  publishRelease();
  update::Updater updater(config());
  fs::path staging;
  {
    // Leaving this block destroys the offer without a call to startHelper, which is how an update
    // is declined.
    update::UpdateReady ready = runUntilReady(updater);
    staging = ready.stagingFolder();
    EXPECT_TRUE(fs::exists(staging / "extra.txt"));
    EXPECT_TRUE(updater.busy());
  }
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_FALSE(updater.busy());
  EXPECT_NE(log().find("Version 1.1.0 was not installed; its staged files are deleted."), std::string::npos);
  EXPECT_EQ(readFile(install() / "data.txt"), "old data");
  // The callback drops its offer at once, so the second run declines itself and the updater
  // becomes idle again.
  EXPECT_TRUE(updater.start([](update::UpdateReady) {}));
  EXPECT_TRUE(testsupport::waitFor([&] { return !updater.busy(); }, 30s));
}

TEST_F(UpdaterTest, AStartWhileARunIsBusyIsSkipped) {
  update::Config c = config();
  // The server leaves this path unanswered, so the run stays busy until the 2 second idle timeout
  // ends it.
  c.controlUrl = url("/hang");
  update::Updater updater(c);
  ASSERT_TRUE(updater.start([](update::UpdateReady) {}));
  // The second start returns false at once and leaves a log line; it neither queues nor disturbs
  // the first run.
  EXPECT_FALSE(updater.start([](update::UpdateReady) {}));
  ASSERT_TRUE(testsupport::waitFor([&] { return !updater.busy(); }, 30s));
  EXPECT_NE(log().find("Update check skipped: the previous one is still busy"), std::string::npos) << log();
  EXPECT_NE(log().find("did not answer in time"), std::string::npos) << log();
  EXPECT_TRUE(updater.start([](update::UpdateReady) {}));
  EXPECT_TRUE(testsupport::waitFor([&] { return !updater.busy(); }, 30s));
}

// Closing the program destroys the updater while its run may wait in the network: the run must stop
// then, not a minute later, so that the program's end need not leave it running.
TEST_F(UpdaterTest, DestroyingTheUpdaterCancelsTheRunWaitingForTheServer) {
  // The wait covers the detached threads of the whole process, so runs left by earlier tests must
  // end first or the wait below would measure them too.
  ASSERT_TRUE(platform::waitForDetachedThreads(30s)) << "a run of another test still goes on";
  update::Config c = config();
  c.controlUrl = url("/hang");
  // Both timeouts exceed the 30 second wait below, so a run that ended by timing out instead of
  // being cancelled would fail the test.
  c.timeouts.idle = 60s;
  c.timeouts.controlTotal = 120s;
  auto updater = std::make_unique<update::Updater>(c);
  ASSERT_TRUE(updater->start([](update::UpdateReady) { ADD_FAILURE() << "no update was offered"; }));
  // Destroying the updater before the request has reached the server would test a cancelled start,
  // not a run waiting for its answer.
  ASSERT_TRUE(testsupport::waitFor(
      [&] { return readFile(tmp_ / "requests.log").find("/hang") != std::string::npos; }, 30s));
  updater.reset();
  EXPECT_TRUE(platform::waitForDetachedThreads(30s)) << log();
  EXPECT_NE(log().find("was cancelled"), std::string::npos) << log();
}

TEST_F(UpdaterTest, ReleaseWrittenBySignReleaseIsAccepted) {
  const fs::path from = tmp_ / "release";
  fs::create_directories(from);
  writeFile(from / "program", kProgramV2);
  fs::permissions(from / "program", fs::perms(0755));
  writeFile(from / "data.txt", "new data");
  const std::string script = (testsupport::sourceDir() / "scripts/sign-release").string();
  const std::string keyFile = (tmp_ / "release.key").string();
  auto run = [](const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    char buffer[256];
    while (p && std::fgets(buffer, sizeof buffer, p)) out += buffer;
    // A command that cannot be started counts as -1, so it fails in the same way as a nonzero exit
    // status.
    EXPECT_EQ(p ? ::pclose(p) : -1, 0) << command;
    return out;
  };
  std::string publicKey = run("/usr/bin/python3 " + script + " keygen --key " + keyFile);
  // The script prints 64 hex digits and a line end. The line end is removed below, as a key must
  // be exactly 64 digits.
  ASSERT_EQ(publicKey.size(), 65u) << publicKey;
  publicKey.pop_back();
  EXPECT_EQ(modeOf(keyFile), 0600u);
  // Writing into root() publishes the signed release at once, without the fixture's own signing
  // helpers.
  run("/usr/bin/python3 " + script + " sign --key " + keyFile + " --version 1.0.1 --from " + from.string() +
      " --out " + root().string() + " --date '01/03/2025 09:05'");

  update::Config c = config();
  // Replaces the fixture's key, which did not sign this release.
  c.publicKey = publicKey;
  update::Updater updater(c);
  update::UpdateReady ready = runUntilReady(updater);
  EXPECT_EQ(ready.version(), "1.0.1");
  ASSERT_EQ(ready.files().size(), 2u);
  // The script lists data.txt before program. The command names no executable, so that flag has to
  // come from the mode 0755 set above.
  EXPECT_EQ(ready.files()[1].name, "program");
  EXPECT_TRUE(ready.files()[1].executable);
  EXPECT_FALSE(ready.files()[0].executable);
  EXPECT_EQ(readFile(ready.stagingFolder() / "program"), kProgramV2);
  EXPECT_NE(log().find("Version 1.0.1 of 01/03/2025 09:05 is offered"), std::string::npos) << log();
}

TEST_F(UpdaterTest, TheHelperReplacesNothingWhileAnotherCopyRunsFromTheFolder) {
  publishRelease();
  update::Updater updater(config());
  update::UpdateReady ready = runUntilReady(updater);
  const fs::path staging = ready.stagingFolder();
  // Marks the folder as in use until the end of the test. The process that the helper waits for
  // does end, so this mark alone is what holds the installation back.
  const update::RunningCopy other(install());  // a second copy of the program, still running
  ASSERT_TRUE(other.marked());
  testsupport::ChildProcess program({"/bin/sleep", "60"});
  ASSERT_TRUE(updater.startHelper(std::move(ready), {program.pid(), install() / "program"}));
  program.stop();

  ASSERT_TRUE(testsupport::waitFor([&] { return fs::exists(install() / "marker"); }, 30s)) << log();
  // The helper starts the old program again when it installs nothing, so the user is not left
  // without one.
  EXPECT_EQ(readFile(install() / "marker"), "v1\n") << "the old program is started again";
  EXPECT_EQ(readFile(install() / "data.txt"), "old data");
  EXPECT_FALSE(fs::exists(install() / "extra.txt"));
  EXPECT_TRUE(testsupport::waitFor([&] { return !fs::exists(staging); }, 30s));
  EXPECT_NE(
      log().find("Another copy of the program runs from " + install().string() + "; nothing was installed."),
      std::string::npos)
      << log();
}

TEST_F(UpdaterTest, AStagingFolderInUseIsKept) {
  const fs::path inUse = temp() / "lumofm-update-Zz99Yy";
  fs::create_directories(inUse);
  writeFile(inUse / ".lock", "");
  const int fd = ::open((inUse / ".lock").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // flock belongs to the open file, not to the process, so the updater sees the folder as in use
  // although it runs in this same process.
  ASSERT_EQ(::flock(fd, LOCK_SH), 0);
  // Equal to the installed 1.0.0, so the run makes no offer of its own and what remains to observe
  // is its treatment of old staging folders.
  publishRelease("1.0");
  {
    update::Updater updater(config());
    ASSERT_TRUE(updater.start([](update::UpdateReady) {}));
    ASSERT_TRUE(testsupport::waitFor([&] { return !updater.busy(); }, 30s)) << log();
  }
  ::close(fd);
  EXPECT_TRUE(fs::exists(inUse / ".lock")) << log();
  EXPECT_EQ(log().find("Removed the staging folder"), std::string::npos) << log();
}

// The installation as `cmake --install` leaves it under a system prefix: the user cannot change it.
// The checks run in the probe program (forThisProgram: the folder it lies in), as an unprivileged
// user when the test runs as root, since root may write anywhere.
class ReadOnlyInstallationTest : public UpdaterTest {
 protected:
  static constexpr uid_t kNobody = 65534;
  // Differs from the probe's own results 0, 1 and 2 and from the 101 of a failed exec, so the
  // tests can tell this case apart and skip.
  static constexpr int kCannotDropRoot = 100;

  ReadOnlyInstallationTest() {
    // The probe takes the folder it lies in as the installation, so it has to be copied there.
    fs::copy_file(RADIO_UPDATE_LOG_PROBE, install() / "probe");
    for (const auto& f : {state(), temp()}) fs::create_directories(f);
    // Lets the unprivileged user pass through the parent folder to the probe, the state folder and
    // the temporary folder.
    fs::permissions(tmp_.path(), fs::perms(0755));
    if (::geteuid() == 0) {
      for (const auto& f : {state(), temp()}) {
        EXPECT_EQ(::chown(f.c_str(), kNobody, kNobody), 0);
      }
    }
  }
  ~ReadOnlyInstallationTest() override {
    // Let the fixture clean up whatever the case took away.
    fs::permissions(install(), fs::perms(0755));
    // A case may have given the folder away. This runs before the base fixture's members are
    // destroyed, so the folder is root's again by then.
    if (::geteuid() == 0) {
      EXPECT_EQ(::chown(install().c_str(), 0, 0), 0);
    }
  }
  fs::path state() const { return tmp_ / "state"; }

  // Runs the probe for two checks (start-up and one hourly tick); returns its exit status.
  int probe(const std::string& publicKey) {
    const std::string exe = (install() / "probe").string();
    const std::string control = controlUrl();
    const pid_t pid = ::fork();
    if (pid == 0) {
      // Groups have to be dropped before the user: after setuid the process has lost the right to
      // change them. A failure ends the child, so the probe does not go on as root and pass its
      // write checks for the wrong reason.
      if (::geteuid() == 0 &&
          (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
        ::_exit(kCannotDropRoot);
      ::setenv("XDG_STATE_HOME", state().c_str(), 1);
      ::setenv("TMPDIR", temp().c_str(), 1);
      ::execl(exe.c_str(), exe.c_str(), control.c_str(), "2", publicKey.c_str(), static_cast<char*>(nullptr));
      ::_exit(101);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A probe ended by a signal has no exit status and is reported as -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string requests() const {
    // No log file is read as no requests, which is what a run that stops before the network should
    // leave.
    return fs::exists(tmp_ / "requests.log") ? readFile(tmp_ / "requests.log") : "";
  }
  static std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    // Moves on by the length of the match, so overlapping matches count once. The text sought must
    // not be empty, or the loop would not advance.
    for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
    return n;
  }
};

TEST_F(ReadOnlyInstallationTest, AFolderTheUserCannotWriteGetsNoOfferOneLogLineAndNoDownload) {
  publishRelease();
  // The probe runs as the owner here, so the write permission is taken away. Under root the folder
  // stays root's and the probe runs as another user.
  if (::geteuid() != 0) fs::permissions(install(), fs::perms(0555));
  const auto before = snapshot(install());
  const int status = probe(testsupport::hex(key_.pk, sizeof key_.pk));
  if (status == kCannotDropRoot) GTEST_SKIP() << "root cannot become an unprivileged user here";
  ASSERT_EQ(status, 0);

  EXPECT_EQ(snapshot(install()), before);
  EXPECT_FALSE(fs::exists(install() / "update.log"));
  const fs::path fallback = state() / "lumofm" / "update.log";
  ASSERT_TRUE(fs::exists(fallback));
  const std::string text = readFile(fallback);
  EXPECT_EQ(count(text, "Updates cannot be installed here (cannot create a file in " + install().string()),
            1u)
      << text;
  // The single line is the refusal itself, so even the usual "Update check" entry is absent.
  EXPECT_EQ(count(text, "\n"), 1u) << "the second check adds nothing:\n" << text;
  EXPECT_EQ(requests(), "") << "nothing is fetched, let alone downloaded";
  EXPECT_TRUE(fs::is_empty(temp()));
}

TEST_F(ReadOnlyInstallationTest, AFileTheUpdateWouldReplaceThatCannotBeWrittenStopsItBeforeDownloading) {
  publishRelease();
  if (::geteuid() == 0) {
    // Changes the owner of the folder but not of the files in it. The log can thus be created
    // here, while "program" still cannot be written.
    ASSERT_EQ(::chown(install().c_str(), kNobody, kNobody), 0);  // the folder is the user's, "program" is not
  } else {
    fs::permissions(install() / "program", fs::perms(0555));
  }
  const int status = probe(testsupport::hex(key_.pk, sizeof key_.pk));
  if (status == kCannotDropRoot) GTEST_SKIP() << "root cannot become an unprivileged user here";
  ASSERT_EQ(status, 0);

  const std::string text = log();
  // Expected once although two checks ran: the second one does not repeat the message.
  EXPECT_EQ(count(text, "Updates cannot be installed here (cannot write " + (install() / "program").string()),
            1u)
      << text;
  EXPECT_EQ(count(text, "Update check: "), 2u) << text;
  // The space after the name keeps requests for the .sig file out of the count.
  EXPECT_EQ(count(requests(), "/radio/update/version_multi.inf "), 2u) << requests();
  EXPECT_EQ(count(requests(), ".pub "), 0u) << "nothing downloaded:\n" << requests();
  EXPECT_EQ(readFile(install() / "program"), kProgramV1);
  EXPECT_TRUE(fs::is_empty(temp()));
}

// One way for a run to end without an offer, with a piece of the log line that must explain it.
struct Refusal {
  const char* name;
  // Publishes what the case needs; returns the control file address to use, empty for the usual one.
  std::function<std::string(UpdaterTest&)> arrange;
  const char* logged;
};

class UpdaterRefusalTest : public UpdaterTest, public testing::WithParamInterface<Refusal> {};

TEST_P(UpdaterRefusalTest, InstallsNothingAndLogsWhy) {
  const std::string controlUrl = GetParam().arrange(*this);
  update::Config c = config();
  if (!controlUrl.empty()) c.controlUrl = controlUrl;
  // Taken after arrange, so it reflects the installation as the run finds it.
  const auto before = snapshot(install());
  // Set from the run's callback, possibly on another thread, and declared outside the block so
  // that it outlives the updater.
  std::atomic<bool> offered = false;
  {
    update::Updater updater(c);
    ASSERT_TRUE(updater.start([&](update::UpdateReady) { offered = true; }));
    ASSERT_TRUE(testsupport::waitFor([&] { return !updater.busy(); }, 30s)) << log();
  }
  EXPECT_FALSE(offered);
  EXPECT_EQ(snapshot(install()), before);
  EXPECT_TRUE(fs::is_empty(temp()));  // no staging folder left behind
  EXPECT_NE(log().find(GetParam().logged), std::string::npos) << log();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdaterRefusalTest,
    testing::Values(
        Refusal{"SignedWithAnotherKey",
                [](UpdaterTest& t) {
                  KeyPair other;
                  t.publishControl(t.header("2.0") + t.publish("data.txt", "new data"), &other);
                  return "";
                },
                "signature is not valid for the update key"},
        Refusal{"ChangedAfterSigning",
                [](UpdaterTest& t) {
                  // The signature file from this call stays in place while the lines below append
                  // to the control file, so the two no longer belong together.
                  t.publishControl(t.header("2.0") + t.publish("data.txt", "new data"));
                  writeFile(t.root() / "version_multi.inf",
                            readFile(t.root() / "version_multi.inf") + t.publish("evil", "x", true));
                  return "";
                },
                "signature is not valid for the update key"},
        Refusal{"NoSignature",
                [](UpdaterTest& t) {
                  t.publishRelease();
                  fs::remove(t.root() / "version_multi.inf.sig");
                  return "";
                },
                "Cannot fetch the control file's signature"},
        Refusal{"WrongHash",
                [](UpdaterTest& t) {
                  // Keeps the line for the first content. The second publish serves another 8
                  // bytes, so the size check passes and the hash has to catch the change.
                  const std::string line = t.publish("data.txt", "new data");
                  t.publish("data.txt", "bad data");  // same size, other bytes
                  // The sound extra.txt comes first, so a staged file may already exist when
                  // data.txt fails, and the staging folder still has to go.
                  t.publishControl(t.header("2.0") + t.publish("extra.txt", "added") + line);
                  return "";
                },
                "The SHA-256 of data.txt does not match"},
        Refusal{"LargerThanDeclared",
                [](UpdaterTest& t) {
                  // Size and hash describe the 7 bytes "new dat" while 8 are served, so the
                  // download exceeds what was declared.
                  t.publishControl(t.header("2.0") + "file data.txt data 7 " + update::sha256Hex("new dat") +
                                   " data.txt.pub\n");
                  t.publish("data.txt", "new data");
                  return "";
                },
                "is larger than 7 bytes"},
        Refusal{"SmallerThanDeclared",
                [](UpdaterTest& t) {
                  // The opposite case: 9 bytes are declared and 8 arrive.
                  t.publishControl(t.header("2.0") + "file data.txt data 9 " +
                                   update::sha256Hex("new data!") + " data.txt.pub\n");
                  t.publish("data.txt", "new data");
                  return "";
                },
                "has 8 bytes, the control file says 9"},
        Refusal{"TruncatedDownload",
                [](UpdaterTest& t) {
                  const std::string content(100000, 'd');
                  t.publish("data.txt", content);
                  // Size and hash fit the full content, so the cut transfer is the one thing
                  // wrong.
                  t.publishControl(t.header("2.0") + "file data.txt data 100000 " +
                                   update::sha256Hex(content) + " " + t.url("/truncated/data.txt.pub") +
                                   "\n");
                  return "";
                },
                "The download of data.txt failed"},
        Refusal{"SameVersion",
                [](UpdaterTest& t) {
                  t.publishRelease("1.0");
                  return "";
                },
                "Version 1.0 of 17/12/2024 10:30 is offered; the installed 1.0.0 is as new or newer"},
        Refusal{"OlderVersionReplayed",
                [](UpdaterTest& t) {
                  t.publishRelease("0.9.12");
                  return "";
                },
                "nothing to do"},
        Refusal{"UnreachableServer",
                [](UpdaterTest&) {
                  // A port on which nothing is expected to listen makes the connection fail
                  // without a wait for timeouts.
                  return "http://127.0.0.1:" + std::to_string(testsupport::freePort()) +
                         "/radio/update/version_multi.inf";
                },
                "Cannot fetch the control file: "},
        Refusal{"MalformedButSigned",
                [](UpdaterTest& t) {
                  // April has 30 days. The signature is valid here, so the refusal comes from
                  // parsing.
                  t.publishControl(
                      "lumofm-update 2\nversion 2.0\ndate 31/04/2024 10:00\n"
                      "expires 01/01/2100 00:00 UTC\n" +
                      t.publish("data.txt", "new data"));
                  return "";
                },
                "The control file is malformed: line 3: \"31/04/2024 10:00\" is not a date"},
        Refusal{"Expired",
                [](UpdaterTest& t) {
                  // The expiry is a day before the release date and long past, so the signature
                  // and format are fine and the clock decides.
                  t.publishControl(t.header("2.0", "16/12/2024 10:30") + t.publish("data.txt", "new data"));
                  return "";
                },
                "The control file of version 2.0 expired on 16/12/2024 10:30 UTC; it is ignored"},
        Refusal{"SignedFormatVersion1",
                [](UpdaterTest& t) {
                  t.publishControl("lumofm-update 1\nversion 2.0\ndate 17/12/2024 10:30\n" +
                                   t.publish("data.txt", "new data"));
                  return "";
                },
                "line 1: format 1 carries no expiry date"},
        Refusal{"StagingFolderOfAKilledRun",
                [](UpdaterTest& t) {
                  // What a run or helper killed mid-way leaves: its lock file, held by nobody now.
                  fs::create_directories(t.temp() / "lumofm-update-Ab12Cd");
                  // Nobody holds this lock, in contrast to the test where the folder is in use, so
                  // the run may delete the folder. Release 1.0 then leads to no offer.
                  writeFile(t.temp() / "lumofm-update-Ab12Cd" / ".lock", "");
                  writeFile(t.temp() / "lumofm-update-Ab12Cd" / "program", kProgramV2);
                  t.publishRelease("1.0");
                  return "";
                },
                "Removed the staging folder "},
        Refusal{"NameOutsideTheInstallation",
                [](UpdaterTest& t) {
                  t.publishControl(t.header("2.0") + "file ../escape data 1 " + update::sha256Hex("x") +
                                   " data.txt.pub\n");
                  return "";
                },
                "\"../escape\" is not a plain name inside the installation folder"},
        Refusal{"ControlFileRedirectedToAnotherHost",
                [](UpdaterTest& t) {
                  t.publishRelease();
                  return t.url("/redirect?to=http://localhost:" + std::to_string(t.port_) +
                               "/radio/update/version_multi.inf");
                },
                "a redirect to \"http://localhost:"},
        Refusal{"DownloadRedirectedToAnotherHost",
                [](UpdaterTest& t) {
                  // Size and hash are right, so following the redirect would have led to an offer.
                  t.publishControl(t.header("2.0") + "file data.txt data 8 " + update::sha256Hex("new data") +
                                   " " +
                                   t.url("/redirect?to=http://localhost:" + std::to_string(t.port_) +
                                         "/radio/update/data.txt.pub") +
                                   "\n");
                  t.publish("data.txt", "new data");
                  return "";
                },
                "that is not followed"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
