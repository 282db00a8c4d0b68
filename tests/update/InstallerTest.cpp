/*
 * Installs staged files into a temporary installation folder and compares the folder, file modes
 * and log with what is expected. The fixture keeps installation, staging and log side by side, so
 * log writes do not disturb folder comparisons. The fault cases reuse it: they stage files, spoil
 * something, and require the installer to fail with the folder unchanged. Two further tests cover
 * the log's own line format and rotation.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>

#include "TestSupport.h"
#include "update/Crypto.h"
#include "update/Installer.h"
#include "update/UpdateLog.h"

namespace {

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::writeFile;

// Every entry of a folder with its content ("<dir>" for folders), to show what changed.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  // A sorted map makes the comparison independent of the order in which the folder is listed.
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) {
    // Subfolders are not descended into, so a change inside one would go unnoticed.
    out[e.path().filename().string()] = e.is_directory() ? "<dir>" : readFile(e.path());
  }
  return out;
}

unsigned modeOf(const fs::path& file) {
  struct stat st {};
  ::stat(file.c_str(), &st);
  // The mask drops the file type but keeps setuid, setgid and sticky, so a stray special bit fails
  // a comparison with 0755.
  return st.st_mode & 07777;
}

// The members are public because the spoil functions of the fault table are not members and reach
// the folders through a reference.
class InstallerTest : public testing::Test {
 public:
  InstallerTest() : log_(tmp_ / "update.log") {
    fs::create_directories(install());
    fs::create_directories(staging());
    writeFile(install() / "program", "old program");
    writeFile(install() / "data.txt", "old data");
  }

  fs::path install() const { return tmp_ / "install"; }
  fs::path staging() const { return tmp_ / "staging"; }

  // The hash is taken from the content given here, so a staged file altered later no longer
  // matches its entry. Staging must be done before the installer is called.
  update::StagedFile stage(const std::string& name, const std::string& content, bool executable = false) {
    writeFile(staging() / name, content);
    return {name, executable, update::sha256Hex(content)};
  }
  std::string log() const { return readFile(tmp_ / "update.log"); }

  // Has to stay above log_, whose path is built from it in the constructor's initialiser list.
  testsupport::TempDir tmp_;
  update::UpdateLog log_;
};

TEST_F(InstallerTest, ReplacesAndAddsFilesWithTheirModes) {
  const std::vector<update::StagedFile> files = {stage("program", "new program", true),
                                                 stage("data.txt", "new data"), stage("extra.txt", "added")};
  ASSERT_TRUE(update::installStagedFiles(install(), staging(), files, log_)) << log();
  const std::map<std::string, std::string> expected = {
      {"program", "new program"}, {"data.txt", "new data"}, {"extra.txt", "added"}};
  EXPECT_EQ(snapshot(install()), expected);  // no temporary or backup names left behind
  // Staging sets no modes; they follow from the executable flag, 0755 with it and 0644 without.
  EXPECT_EQ(modeOf(install() / "program"), 0755u);
  EXPECT_EQ(modeOf(install() / "extra.txt"), 0644u);
  EXPECT_NE(log().find("Installed extra.txt."), std::string::npos);
}

struct Fault {
  const char* name;
  const char* logged;
  // Spoils the installation after staging; the folder must then be as before.
  void (*spoil)(InstallerTest&, std::vector<update::StagedFile>&);
};

// The parameter comes in through WithParamInterface, since InstallerTest already derives from
// testing::Test and TestWithParam would bring in a second one.
class InstallerFaultTest : public InstallerTest, public testing::WithParamInterface<Fault> {};

TEST_P(InstallerFaultTest, LeavesTheFolderAsItWas) {
  // The list order matters: zz-last stands behind two replaceable files, so a failure on it leaves
  // something to roll back.
  std::vector<update::StagedFile> files = {stage("program", "new program", true),
                                           stage("data.txt", "new data"), stage("zz-last", "z")};
  GetParam().spoil(*this, files);
  // Taken after the spoiling, because a fault may itself add something to the installation folder.
  const auto before = snapshot(install());
  EXPECT_FALSE(update::installStagedFiles(install(), staging(), files, log_));
  EXPECT_EQ(snapshot(install()), before);
  EXPECT_NE(log().find(GetParam().logged), std::string::npos) << log();
}

INSTANTIATE_TEST_SUITE_P(Cases, InstallerFaultTest,
                         testing::Values(
                             // The last target cannot be replaced: the two already replaced come back.
                             Fault{"FolderInTheWay", "Rolled back program: the old file is back.",
                                   [](InstallerTest& t, std::vector<update::StagedFile>&) {
                                     // A file cannot be renamed over a folder, so this blocks the
                                     // third target.
                                     fs::create_directory(t.install() / "zz-last");
                                   }},
                             Fault{"StagedFileChanged", "does not match its SHA-256",
                                   [](InstallerTest& t, std::vector<update::StagedFile>&) {
                                     writeFile(t.staging() / "data.txt", "evil");
                                   }},
                             Fault{"StagedFileGone", "Cannot read the staged zz-last",
                                   [](InstallerTest& t, std::vector<update::StagedFile>&) {
                                     fs::remove(t.staging() / "zz-last");
                                   }},
                             Fault{"NameOutsideTheFolder", "Refused to install \"../escape\"",
                                   [](InstallerTest& t, std::vector<update::StagedFile>& files) {
                                     // This is where ../escape leads from the staging folder. The
                                     // file exists and its hash matches, so the name alone is the
                                     // reason for refusal.
                                     writeFile(t.staging().parent_path() / "escape", "x");
                                     files.push_back({"../escape", false, update::sha256Hex("x")});
                                   }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UpdateLogTest, OneLinePerEntryWithDateAndTime) {
  testsupport::TempDir tmp;
  const update::UpdateLog log(tmp / "update.log");
  // The carriage return and the line feed each become a question mark, so one call cannot produce
  // two log lines.
  log.write("first\r\nforged line");
  log.write("second");
  const std::string text = readFile(tmp / "update.log");
  // "dd/mm/yyyy hh:nn  text"
  const std::string pattern = R"(\d\d/\d\d/\d{4} \d\d:\d\d  first\?\?forged line\n)"
                              R"(\d\d/\d\d/\d{4} \d\d:\d\d  second\n)";
  EXPECT_TRUE(std::regex_match(text, std::regex(pattern))) << text;
}

TEST(UpdateLogTest, MovesALargeLogAside) {
  testsupport::TempDir tmp;
  // One byte above the threshold is enough to cause the move.
  writeFile(tmp / "update.log", std::string(update::UpdateLog::kRotateBytes + 1, 'x'));
  const update::UpdateLog log(tmp / "update.log");
  log.rotateIfLarge();
  log.write("fresh");
  EXPECT_EQ(fs::file_size(tmp / "update.log.old"), update::UpdateLog::kRotateBytes + 1);
  // The new log holds a single line of 24 bytes: 16 for date and time, two spaces, "fresh" and the
  // line end.
  EXPECT_LT(fs::file_size(tmp / "update.log"), 100u);
}

}  // namespace
