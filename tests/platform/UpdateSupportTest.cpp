// What the updater and its helper need of the system, on the system itself: starting a detached
// process whose arguments arrive exactly, waiting for a process to end, a lock handed to a process that
// outlives its giver, locks across processes, and files that refuse links and taken names. The other
// process is platform_update_support_child, beside this program.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "TestSupport.h"
#include "platform/DetachedProcess.h"
#include "platform/ExecutablePath.h"
#include "platform/LockFile.h"
#include "platform/PrivateFile.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

// Wine starts a process in about a second on a busy machine; these only bound a hang.
constexpr std::chrono::seconds kProcessTime{60};

fs::path childProgram() {
#ifdef _WIN32
  return platform::executableFolder() / "platform_update_support_child.exe";
#else
  return platform::executableFolder() / "platform_update_support_child";
#endif
}

fs::path utf8(const std::string& text) { return platform::pathFromUtf8(text); }
std::string text(const fs::path& path) { return platform::pathToUtf8(path); }

bool appears(const fs::path& file) {
  return testsupport::waitFor([&] { return fs::exists(file); }, kProcessTime, std::chrono::milliseconds(20));
}

// Starts the child with `args`, failing the test when it does not start.
long startChild(const std::vector<std::string>& args, const platform::LockFile* handOver = nullptr,
                const fs::path& program = childProgram()) {
  std::vector<std::string> argv{text(program)};
  argv.insert(argv.end(), args.begin(), args.end());
  const platform::StartedProcess started = platform::startDetached(argv, handOver);
  EXPECT_GE(started.pid, 0) << started.error;
  return started.pid;
}

std::vector<std::string> splitAtNul(const std::string& bytes) {
  std::vector<std::string> out;
  for (std::size_t from = 0; from < bytes.size();) {
    const std::size_t end = bytes.find('\0', from);
    out.push_back(bytes.substr(from, end - from));
    from = end + 1;
  }
  return out;
}

TEST(StartDetached, AwkwardArgumentsArriveExactly) {
  // What the C runtime's splitting of a Windows command line makes hard; on Linux they pass as they are.
  const std::vector<std::string> args = {
      "plain",
      "two words",
      "",
      "\"quoted\"",
      "in\"side",
      "back\\slash",
      "trailing\\",
      "two trailing\\\\",
      "backslash before a quote\\\"",
      "\\\\server\\share\\",
      "tab\there",
      "Радио «Маяк» 101,2",
      "C:\\Program Files\\Радио\\",
      "%PATH% ^& | < > * ? $HOME ;",
      "-",
  };
  TempDir dir;
  // The program itself in a folder with blanks and Cyrillic letters in its name.
  const fs::path folder = dir.path() / utf8("Радио Плеер (2)");
  fs::create_directories(folder);
  const fs::path program = folder / childProgram().filename();
  fs::copy_file(childProgram(), program);
  const fs::path out = dir.path() / utf8("аргументы.txt");

  std::vector<std::string> childArgs{"args", text(out)};
  childArgs.insert(childArgs.end(), args.begin(), args.end());
  const long pid = startChild(childArgs, nullptr, program);
  ASSERT_GE(pid, 0);
  ASSERT_TRUE(appears(out));
  EXPECT_TRUE(platform::waitForExit(pid, kProcessTime));
  EXPECT_EQ(splitAtNul(testsupport::readFile(out)), args);
  // The C runtime splits the command line the same way; what is not ASCII it gives in the ANSI code
  // page on Windows, so only the ASCII rows are compared there.
  fs::path crtOut = out;
  crtOut += ".crt";
  const std::vector<std::string> crt = splitAtNul(testsupport::readFile(crtOut));
  ASSERT_EQ(crt.size(), args.size());
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (std::all_of(args[i].begin(), args[i].end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
      EXPECT_EQ(crt[i], args[i]) << "argument " << i;
    }
  }
}

TEST(StartDetached, AProgramThatIsNotThereGivesAReason) {
  TempDir dir;
  const platform::StartedProcess started = platform::startDetached({text(dir / "missing.exe"), "x"});
  EXPECT_EQ(started.pid, -1);
  EXPECT_NE(started.error.find("Cannot start"), std::string::npos) << started.error;
  EXPECT_NE(started.error.find("missing.exe"), std::string::npos) << started.error;
  EXPECT_EQ(platform::startDetached({}).pid, -1);
}

TEST(WaitForExit, IsFalseWhileTheProcessRunsAndTrueOnceItEnded) {
  TempDir dir;
  const fs::path quit = dir / "quit";
  const long pid = startChild({"wait", text(quit)});
  ASSERT_GE(pid, 0);
  EXPECT_FALSE(platform::waitForExit(pid, std::chrono::milliseconds(300)));
  testsupport::writeFile(quit, "");
  EXPECT_TRUE(platform::waitForExit(pid, kProcessTime));
}

TEST(HandOver, TheLockStaysHeldByTheStartedProcessAfterItsGiverEnded) {
  // As the updater hands the staging folder's lock to the helper and then ends.
  TempDir dir;
  const fs::path lockFile = dir / ".lock", ready = dir / "ready", quit = dir / "quit";
  const long giver = startChild({"handover", text(lockFile), text(ready), text(quit)});
  ASSERT_GE(giver, 0);
  ASSERT_TRUE(platform::waitForExit(giver, kProcessTime));
  ASSERT_TRUE(appears(ready));
#ifdef _WIN32
  // The giver held another file open, inheritable and shared with nobody: had the started process
  // inherited it too, nobody could open it now.
  EXPECT_TRUE(platform::LockFile(dir / "unshared", platform::LockFile::Open::kExisting).isOpen())
      << "a handle that was not handed over reached the started process";
#endif
  const std::string report = testsupport::readFile(ready);
  ASSERT_EQ(report.substr(report.size() - 2), " 1") << "the started process did not receive the lock";
  const long holder = std::stol(report);

  platform::LockFile probe(lockFile, platform::LockFile::Open::kExisting);
  ASSERT_TRUE(probe.isOpen()) << probe.error();
  EXPECT_FALSE(probe.lockExclusive(false)) << "nobody holds the handed-over lock";
  EXPECT_TRUE(probe.lockShared(false)) << probe.error();
  probe.close();

  testsupport::writeFile(quit, "");
  ASSERT_TRUE(platform::waitForExit(holder, kProcessTime));
  platform::LockFile after(lockFile, platform::LockFile::Open::kExisting);
  EXPECT_TRUE(after.lockExclusive(false)) << "the lock outlived its last holder: " << after.error();
}

struct LockCase {
  const char* name;
  const char* heldThere;  // how the other process holds the lock
  bool sharedHere;        // whether this process may then lock it shared, without waiting
};

class LockAcrossProcesses : public testing::TestWithParam<LockCase> {};

TEST_P(LockAcrossProcesses, SharedLocksMixAndAnExclusiveOneStandsAlone) {
  TempDir dir;
  const fs::path lockFile = dir / "update.lock", ready = dir / "ready", quit = dir / "quit";
  const long pid = startChild({"lock", text(lockFile), GetParam().heldThere, text(ready), text(quit)});
  ASSERT_GE(pid, 0);
  ASSERT_TRUE(appears(ready));
  ASSERT_EQ(testsupport::readFile(ready), "1") << "the other process could not lock a free file";

  platform::LockFile here(lockFile, platform::LockFile::Open::kExisting);
  ASSERT_TRUE(here.isOpen()) << here.error();
  EXPECT_FALSE(here.lockExclusive(false));
  EXPECT_FALSE(here.error().empty());
  EXPECT_EQ(here.lockShared(false), GetParam().sharedHere);

  testsupport::writeFile(quit, "");
  ASSERT_TRUE(platform::waitForExit(pid, kProcessTime));
  EXPECT_TRUE(here.lockExclusive(false)) << "the lock did not end with its process: " << here.error();
}

INSTANTIATE_TEST_SUITE_P(Locks, LockAcrossProcesses,
                         testing::Values(LockCase{"Shared", "shared", true},
                                         LockCase{"Exclusive", "exclusive", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LockFile, TellsAMissingFileFromATakenName) {
  TempDir dir;
  platform::LockFile missing(dir / "none" / "x.lock", platform::LockFile::Open::kExisting);
  EXPECT_FALSE(missing.isOpen());
  EXPECT_TRUE(missing.missing());
  // The log is read in English whatever language the system speaks.
  EXPECT_FALSE(missing.error().empty());
  EXPECT_TRUE(std::all_of(missing.error().begin(), missing.error().end(), [](char c) {
    return c >= 0x20 && c < 0x7F;
  })) << missing.error();

  testsupport::writeFile(dir / "taken.lock", "");
  platform::LockFile taken(dir / "taken.lock", platform::LockFile::Open::kCreateNew);
  EXPECT_FALSE(taken.isOpen());
  EXPECT_FALSE(taken.missing());
  EXPECT_FALSE(taken.error().empty());
  platform::LockFile made(dir.path() / utf8("замок.lock"), platform::LockFile::Open::kCreateNew);
  EXPECT_TRUE(made.isOpen()) << made.error();
  EXPECT_TRUE(made.lockExclusive(false)) << made.error();
}

// A link at `at` to `target`; false where the system or the user may not make one (Windows without
// developer mode or the right to create symbolic links; Wine 8, which reports success and makes none).
bool makeLink(const fs::path& target, const fs::path& at) {
#ifdef _WIN32
  // This C++ library makes no links on Windows.
  if (!::CreateSymbolicLinkW(at.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
      !::CreateSymbolicLinkW(at.c_str(), target.c_str(), 0)) {
    return false;
  }
  const DWORD attributes = ::GetFileAttributesW(at.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
#else
  std::error_code ec;
  fs::create_symlink(target, at, ec);
  return !ec;
#endif
}

TEST(Links, NoFileOpenGoesThroughOne) {
  TempDir dir;
  testsupport::writeFile(dir / "target", "keep");
  if (!makeLink(dir / "target", dir / "link") || !makeLink(dir / "nowhere", dir / "dangling")) {
    GTEST_SKIP() << "this system made no symbolic link here (under Wine 8 CreateSymbolicLinkW makes none)";
  }
  for (const char* name : {"link", "dangling"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(platform::PrivateFile::createNew(dir / name, 0600).isOpen());
    EXPECT_FALSE(platform::PrivateFile::openForReading(dir / name).isOpen());
    for (const auto open : {platform::LockFile::Open::kExisting, platform::LockFile::Open::kCreate}) {
      platform::LockFile lock(dir / name, open);
      EXPECT_FALSE(lock.isOpen());
      EXPECT_FALSE(lock.error().empty());
    }
    const platform::EntryFacts facts = platform::lookAt(dir / name);
    EXPECT_TRUE(facts.exists);
    EXPECT_FALSE(facts.folder);
  }
  EXPECT_EQ(testsupport::readFile(dir / "target"), "keep");
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
}

TEST(PrivateFile, ANewFileRefusesATakenNameAndLeavesItAlone) {
  TempDir dir;
  testsupport::writeFile(dir / "taken", "old");
  platform::PrivateFile f = platform::PrivateFile::createNew(dir / "taken", 0600);
  EXPECT_FALSE(f.isOpen());
  EXPECT_FALSE(f.error().empty());
  EXPECT_EQ(testsupport::readFile(dir / "taken"), "old");
  fs::create_directory(dir / "folder");
  EXPECT_FALSE(platform::PrivateFile::createNew(dir / "folder", 0600).isOpen());
}

TEST(PrivateFile, WritesAndReadsBackUnderACyrillicName) {
  TempDir dir;
  const fs::path file = dir.path() / utf8("обновление.bin");
  const std::string bytes = std::string("\0\1\2 text\r\n", 11) + std::string(200000, 'x');
  {
    platform::PrivateFile f = platform::PrivateFile::createNew(file, 0644);
    ASSERT_TRUE(f.isOpen()) << f.error();
    EXPECT_TRUE(f.writeAll(bytes)) << f.error();
    EXPECT_TRUE(f.setPermissions(0755)) << f.error();
    EXPECT_TRUE(f.sync()) << f.error();
    EXPECT_TRUE(f.close()) << f.error();
  }
  platform::PrivateFile f = platform::PrivateFile::openForReading(file);
  ASSERT_TRUE(f.isOpen()) << f.error();
  std::string back;
  char buffer[4096];
  for (long long n; (n = f.read(buffer, sizeof buffer)) > 0;)
    back.append(buffer, static_cast<std::size_t>(n));
  EXPECT_EQ(back, bytes);
}

TEST(PrivateFile, UniqueNamesAreDistinctAndNew) {
  TempDir dir;
  const std::string prefix = ".радио.exe.new-";
  std::set<fs::path> names;
  std::vector<platform::PrivateFile> files;
  for (int i = 0; i < 20; ++i) {
    files.push_back(platform::PrivateFile::createUnique(dir.path(), prefix));
    ASSERT_TRUE(files.back().isOpen()) << files.back().error();
    const fs::path name = files.back().path();
    EXPECT_EQ(name.parent_path(), dir.path());
    const std::string leaf = text(name.filename());
    EXPECT_EQ(leaf.substr(0, prefix.size()), prefix);
    EXPECT_EQ(leaf.size(), prefix.size() + 6) << leaf;
    EXPECT_TRUE(fs::is_regular_file(name));
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 20U);
  std::string error;
  const fs::path a = platform::makePrivateFolder(dir.path(), "lumofm-update-", error);
  const fs::path b = platform::makePrivateFolder(dir.path(), "lumofm-update-", error);
  ASSERT_FALSE(a.empty()) << error;
  ASSERT_FALSE(b.empty()) << error;
  EXPECT_NE(a, b);
  EXPECT_TRUE(platform::makePrivateFolder(dir / "none", "x-", error).empty());
  EXPECT_FALSE(error.empty());
}

TEST(LookAt, TellsFilesFromFoldersAndNothing) {
  TempDir dir;
  testsupport::writeFile(dir / "file", "x");
  const platform::EntryFacts file = platform::lookAt(dir / "file");
  EXPECT_TRUE(file.exists);
  EXPECT_FALSE(file.folder);
  EXPECT_TRUE(file.ownedByUser);
  EXPECT_LE(std::abs(std::difftime(std::time(nullptr), file.modified)), 600.0);
  std::string error;
  const platform::EntryFacts folder = platform::lookAt(platform::makePrivateFolder(dir.path(), "f-", error));
  EXPECT_TRUE(folder.exists && folder.folder && folder.ownedByUser) << error;
  EXPECT_FALSE(platform::lookAt(dir / "none").exists);
}

TEST(RenameOver, ReplacesAFileInOneStep) {
  TempDir dir;
  testsupport::writeFile(dir / "new", "new");
  testsupport::writeFile(dir.path() / utf8("программа.exe"), "old");
  std::string error;
  ASSERT_TRUE(platform::renameOver(dir / "new", dir.path() / utf8("программа.exe"), error)) << error;
  EXPECT_EQ(testsupport::readFile(dir.path() / utf8("программа.exe")), "new");
  EXPECT_FALSE(fs::exists(dir / "new"));
  EXPECT_FALSE(platform::renameOver(dir / "new", dir / "other", error));
  EXPECT_FALSE(error.empty());
}

TEST(MayWrite, ASeparateProcessRunningFromTheFileDoesNotStopIt) {
  // The updater asks about the program's own files while they run; Windows lets a running program's
  // files be renamed away, which is all replacing them takes.
  TempDir dir;
  const fs::path program = dir.path() / childProgram().filename();
  fs::copy_file(childProgram(), program);
  const fs::path quit = dir / "quit";
  const long pid = startChild({"wait", text(quit)}, nullptr, program);
  ASSERT_GE(pid, 0);
  std::string why;
  EXPECT_TRUE(platform::mayWrite(program, why)) << why;
  testsupport::writeFile(quit, "");
  EXPECT_TRUE(platform::waitForExit(pid, kProcessTime));
  EXPECT_FALSE(platform::mayWrite(dir / "none", why));
  EXPECT_FALSE(why.empty());
}

#ifdef _WIN32
TEST(MayWrite, NotAReadOnlyFile) {
  TempDir dir;
  testsupport::writeFile(dir / "file", "x");
  fs::permissions(dir / "file", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  std::string why;
  EXPECT_FALSE(platform::mayWrite(dir / "file", why));
  EXPECT_FALSE(why.empty());
  fs::permissions(dir / "file", fs::perms::owner_write, fs::perm_options::add);
}
#endif

}  // namespace
