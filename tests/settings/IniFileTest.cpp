/*
 * Checks the settings store when it is kept in the file registry: where an executable's settings
 * go, how damage to the file is reported, and how a write behaves while another process holds the
 * lock. FileStoreTest opens stores over one registry file, so a test can write through one store
 * and read through another or look at the text. The damage cases put something bad at the registry
 * path and require reading and writing to fail without changing it. The lock cases fork a child
 * that must own the lock before the write starts.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <functional>
#include <future>
#include <memory>

#include "StoreBackend.h"
#include "StoreCases.h"
#include "TestSupport.h"
#include "settings/FileRegistry.h"
#include "settings/IniFile.h"
#include "settings/SettingsError.h"
#include "settings/Utf16.h"

namespace {

using settings::FileRegistry;
using settings::IniFile;
using settings::KeyPath;
using settings::SettingsError;
using settings::ValueData;
using testing::HasSubstr;

const char* const kExe = "/opt/Radio/bin/lumofm";
// Key names ignore case, folder names here do not: the capital is marked.
const KeyPath kSettingsKey{"opt", "^Radio", "bin", "radio.ini", "settings"};

using namespace storecases;

// What only the file backend has: its text, its folder, damage to it and its lock.
class FileStoreTest : public StoreBackendTest {
 protected:
  std::unique_ptr<IniFile> openStore(const std::string& exe = kExe) { return settings::openIniFile(exe); }
};

// A dword is stored first, so the write must replace the type as well as the data. The text 7 is
// one UTF-16 unit, 37 00, plus a zero unit: four bytes, which the file shows as sz:"7".
TEST_F(FileStoreTest, SevenIsFourBytesOfRegSzInTheFile) {
  putRaw(kSettingsKey, "device", {settings::kRegDword, bytes({9, 0, 0, 0})});
  openStore()->WriteInteger("settings", "device", 7);
  const auto stored = getRaw(kSettingsKey, "device");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->bytes, bytes({'7', 0, 0, 0}));
  EXPECT_THAT(testsupport::readFile(registryFile()),
              HasSubstr("[opt\\^Radio\\bin\\radio.ini\\settings]\n\"device\"=sz:\"7\"\n"));
}

// ---- where the store lives ----

struct SameStoreCase {
  const char* name;
  const char* writerExe;
  const char* readerExe;
  const char* readerSection;
  const char* readerIdent;
  // Whether both sides name one value. If so, the reader finds 61 and its 62 reaches the writer;
  // if not, it gets the default 80 and the writer keeps 61.
  bool shared;
};

class LetterCaseTest : public FileStoreTest, public testing::WithParamInterface<SameStoreCase> {};

TEST_P(LetterCaseTest, NamesIgnoreCaseFoldersKeepIt) {
  const auto& c = GetParam();
  openStore(c.writerExe)->WriteInteger("settings", "volume", 61);
  auto reader = openStore(c.readerExe);
  EXPECT_EQ(reader->ReadInteger(c.readerSection, c.readerIdent, 80), c.shared ? 61 : 80);
  reader->WriteInteger(c.readerSection, c.readerIdent, 62);
  EXPECT_EQ(openStore(c.writerExe)->ReadInteger("settings", "volume", 80), c.shared ? 62 : 61)
      << (c.shared ? "one value, not two" : "two installations, two values");
}

// Section and value names ignore case, as the registry's do; folders that differ only in case are
// different folders here, so each keeps settings of its own.
INSTANTIATE_TEST_SUITE_P(
    Names, LetterCaseTest,
    testing::Values(
        SameStoreCase{"Section", "/opt/radio/x", "/opt/radio/x", "SETTINGS", "volume", true},
        SameStoreCase{"Value", "/opt/radio/x", "/opt/radio/x", "settings", "Volume", true},
        SameStoreCase{"SectionAndValueUnderCapitals", "/home/Müsik/x", "/home/Müsik/x", "Settings", "VOLUME",
                      true},
        SameStoreCase{"Folder", "/opt/Radio/x", "/opt/radio/x", "settings", "volume", false},
        SameStoreCase{"FolderAllCapitals", "/opt/Radio/x", "/OPT/RADIO/x", "settings", "volume", false},
        SameStoreCase{"CyrillicFolder", "/home/Радио/x", "/home/рАДИО/x", "settings", "volume", false},
        SameStoreCase{"LatinFolder", "/home/Müsik/x", "/home/MÜSIK/x", "settings", "volume", false},
        SameStoreCase{"LongS", "/opt/ſ/x", "/opt/s/x", "settings", "volume", false},
        SameStoreCase{"MarkInTheName", "/opt/^radio/x", "/opt/Radio/x", "settings", "volume", false}),
    [](const auto& info) { return std::string(info.param.name); });

struct KeyPathCase {
  const char* exe;
  KeyPath expected;
};

class StoreKeyPathTest : public testing::TestWithParam<KeyPathCase> {};

// The executable's name gives way to radio.ini, and repeated slashes add no level. A caret goes
// before a capital, a literal caret is doubled, and ſ (U+017F), whose capital is S, is spelled as
// its code point. So /opt/^radio gives ^^radio and cannot meet /opt/Radio, which gives ^Radio,
// although key names ignore case.
TEST_P(StoreKeyPathTest, FolderLevelsBecomeNestedKeys) {
  EXPECT_EQ(IniFile::storeKeyPathFor(GetParam().exe), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, StoreKeyPathTest,
    testing::Values(KeyPathCase{"/opt/radio/bin/lumofm", {"opt", "radio", "bin", "radio.ini"}},
                    KeyPathCase{"/lumofm", {"radio.ini"}},
                    KeyPathCase{"//opt//radio/lumofm", {"opt", "radio", "radio.ini"}},
                    KeyPathCase{"/home/u/My Radio/lumofm", {"home", "u", "^My ^Radio", "radio.ini"}},
                    KeyPathCase{"/home/Юля/lumofm", {"home", "^Юля", "radio.ini"}},
                    KeyPathCase{"/opt/a^b/lumofm", {"opt", "a^^b", "radio.ini"}},
                    KeyPathCase{"/opt/ſ/lumofm", {"opt", "^{17f}", "radio.ini"}},
                    KeyPathCase{"/opt/C:\\x/lumofm", {"opt", "^C:\\x", "radio.ini"}},
                    KeyPathCase{"lumofm", {"radio.ini"}}));

TEST_F(FileStoreTest, UnusableConfigFolderGivesDefaultsAndFailedWrites) {
  std::filesystem::create_directories(configDir());
  // A plain file takes the folder's place, so the registry file cannot be created. Reading falls
  // back to the default, but a write must throw, or the user's change would be lost unnoticed.
  testsupport::writeFile(configDir() / "lumofm", "a file where the folder should be");
  auto store = openStore();
  EXPECT_EQ(store->ReadInteger("settings", "volume", 80), 80);
  EXPECT_THROW(store->WriteInteger("settings", "volume", 20), SettingsError);
  EXPECT_EQ(testsupport::readFile(configDir() / "lumofm"), "a file where the folder should be");
}

// ---- a damaged file ----

struct DamageCase {
  const char* name;
  std::string contents;
  // Puts something other than a plain file at the path instead of `contents`.
  std::function<void(const std::filesystem::path&)> make = nullptr;
};

// A key path of `levels` levels in the file's header notation.
std::string nestedHeader(std::size_t levels) {
  // Three levels give [k\k\k]. With the newline, n levels take 2n + 2 bytes, so a million levels
  // make a header of 2,000,002 bytes.
  std::string header = "[";
  for (std::size_t i = 0; i < levels; ++i) header += i ? "\\k" : "k";
  return header + "]\n";
}

std::string fileType(const std::filesystem::path& file) {
  const auto status = std::filesystem::symlink_status(file);
  if (std::filesystem::is_symlink(status)) return "link to " + std::filesystem::read_symlink(file).string();
  return std::to_string(static_cast<int>(status.type()));
}

const std::string kGoodFile =
    "REGISTRY 1\n"
    "[opt\\Radio\\bin\\radio.ini\\settings]\n"
    "\"volume\"=sz:\"55\"\n"
    "\"device\"=sz:\"2\"\n"
    "END\n";

class DamagedFileTest : public FileStoreTest, public testing::WithParamInterface<DamageCase> {
 protected:
  // Expects a SettingsError whose text names the file and says in Russian that it is damaged, so
  // the user can find it. An exception of another type is not caught here and fails the test.
  void expectDamageError(const std::function<void()>& call) {
    try {
      call();
      FAIL() << "no error";
    } catch (const SettingsError& e) {
      EXPECT_THAT(e.what(), HasSubstr(registryFile().string()));
      EXPECT_THAT(e.what(), HasSubstr("повреждён"));
    }
  }
  // The parent folder must exist and the path must be free, since a FIFO, a link or a folder
  // cannot be made over an existing file. The type is recorded for expectUntouched.
  void put() {
    if (GetParam().make) {
      GetParam().make(registryFile());
    } else {
      testsupport::writeFile(registryFile(), GetParam().contents);
    }
    before_ = fileType(registryFile());
  }
  void expectUntouched() {
    EXPECT_EQ(fileType(registryFile()), before_);
    // Contents are compared only for plain files: opening a FIFO for reading would block, and
    // /dev/zero has no end.
    if (!GetParam().make) {
      EXPECT_EQ(testsupport::readFile(registryFile()), GetParam().contents);
    }
    for (const auto& entry : std::filesystem::directory_iterator(registryFile().parent_path())) {
      const auto name = entry.path().filename().string();
      EXPECT_TRUE(name == "registry.ini" || name == "registry.ini.lock") << name;
    }
  }

  std::string before_;
};

TEST_P(DamagedFileTest, GivesAClearErrorAndLeavesTheFileAlone) {
  std::filesystem::create_directories(registryFile().parent_path());
  put();
  std::unique_ptr<IniFile> store;
  // Opening succeeds even over a damaged file; the error belongs to the first read or write.
  ASSERT_NO_THROW(store = openStore());
  expectDamageError([&] { store->ReadInteger("settings", "volume", 80); });
  expectDamageError([&] { store->WriteInteger("settings", "volume", 10); });
  expectUntouched();
}

TEST_P(DamagedFileTest, DamageAfterOpeningIsNoticedToo) {
  // The first write makes the folder and shows the store a good file. The same store must then
  // notice the damage, so it may not answer from what it knew earlier.
  auto store = openStore();
  store->WriteInteger("settings", "volume", 55);
  std::filesystem::remove(registryFile());
  put();
  expectDamageError([&] { store->ReadInteger("settings", "volume", 80); });
  expectDamageError([&] { store->WriteInteger("settings", "device", 1); });
  expectUntouched();
}

// The two cut files show what the END line is for: cut inside a line, the volume 55 is left as 5,
// and cut at a line end, the remaining lines are well formed but device is gone. Binary passes its
// length because it starts with a zero byte. In ValueTwice and KeyTwice the repeated names differ
// only in letter case, which still makes them duplicates.
INSTANTIATE_TEST_SUITE_P(
    Files, DamagedFileTest,
    testing::Values(
        DamageCase{"Empty", ""}, DamageCase{"Binary", std::string("\x00\x01\x02\xff garbage\n", 13)},
        DamageCase{"CutInsideALine", kGoodFile.substr(0, kGoodFile.find("55") + 1)},
        DamageCase{"CutAtALineEnd", kGoodFile.substr(0, kGoodFile.find("\"device\""))},
        DamageCase{"NoSignature", kGoodFile.substr(kGoodFile.find('\n') + 1)},
        DamageCase{"UnknownType", "REGISTRY 1\n[a]\n\"x\"=word:5\nEND\n"},
        DamageCase{"ShortDword", "REGISTRY 1\n[a]\n\"x\"=dword:12\nEND\n"},
        DamageCase{"BadHexBytes", "REGISTRY 1\n[a]\n\"x\"=hex(3):0g\nEND\n"},
        DamageCase{"BadEscape", "REGISTRY 1\n[a%G1]\nEND\n"},
        DamageCase{"UnclosedQuote", "REGISTRY 1\n[a]\n\"x=sz:\"1\"\nEND\n"},
        DamageCase{"ValueOutsideAKey", "REGISTRY 1\n\"x\"=sz:\"1\"\nEND\n"},
        DamageCase{"ValueTwice", "REGISTRY 1\n[a]\n\"x\"=sz:\"1\"\n\"X\"=sz:\"2\"\nEND\n"},
        DamageCase{"KeyTwice", "REGISTRY 1\n[a\\b]\n[A\\B]\nEND\n"},
        DamageCase{"TextAfterEnd", kGoodFile + "[b]\n"},
        DamageCase{"StrayLine", "REGISTRY 1\nvolume=5\nEND\n"},
        DamageCase{"DeeperThanTheRegistryAllows", "REGISTRY 1\n" + nestedHeader(513) + "END\n"},
        // 2 MB, under the size cap; a tree this deep cannot even be destroyed recursively.
        DamageCase{"AMillionLevels", "REGISTRY 1\n" + nestedHeader(1000000) + "END\n"},
        DamageCase{"Fifo", "", [](const auto& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
        DamageCase{"Device", "",
                   [](const auto& file) { std::filesystem::create_symlink("/dev/zero", file); }},
        DamageCase{"Folder", "", [](const auto& file) { std::filesystem::create_directory(file); }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- another copy holding the settings lock ----

struct LockHolderCase {
  const char* name;
  bool stops;  // stopped (SIGSTOP) while it holds the lock, as a copy in a debugger or suspended
};

void PrintTo(const LockHolderCase& c, std::ostream* os) { *os << c.name; }

// A child process that takes the settings file's lock and keeps it until it is killed.
class LockHolder {
 public:
  // Returns once the child owns the lock or has failed; held() tells which. The child never leaves
  // this constructor: it waits to be killed or ends by _exit, so it runs no test code or cleanup.
  LockHolder(const std::filesystem::path& lockFile, bool stops) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT, 0600);
      if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
      // Sent after flock succeeds and before the stop, as a stopped child could no longer report.
      [[maybe_unused]] const ssize_t n = ::write(ready[1], "x", 1);
      if (stops) ::raise(SIGSTOP);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    // The parent has closed its own write end, so a child that exits early gives end of file and
    // read returns 0 instead of blocking.
    held_ = pid_ > 0 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
  }
  ~LockHolder() { release(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  bool held() const { return held_; }
  // Kills the holder; the system lets go of its lock.
  void release() {
    // Makes a second call harmless, as the destructor calls this again. Without the check, kill
    // would get -1, which signals every process the user may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    // Waiting for the child makes sure that it is gone, and its lock with it, before this returns.
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

class LockHeldElsewhereTest : public FileStoreTest, public testing::WithParamInterface<LockHolderCase> {};

TEST_P(LockHeldElsewhereTest, AWriteFailsWithinSecondsLosesNothingAndWorksOnceTheLockIsFree) {
  using namespace std::chrono_literals;
  auto store = openStore();
  store->WriteInteger("settings", "volume", 55);
  const std::string before = testsupport::readFile(registryFile());
  auto lockFile = registryFile();
  lockFile += ".lock";
  LockHolder holder(lockFile, GetParam().stops);
  ASSERT_TRUE(holder.held());

  // The write runs beside the test, so that one waiting for ever can still be ended: killing the
  // holder frees it.
  auto write = std::async(std::launch::async, [&store] {
    const auto started = std::chrono::steady_clock::now();
    std::string outcome = "written";
    try {
      store->WriteInteger("settings", "volume", 20);
    } catch (const SettingsError& e) {
      outcome = e.what();
    }
    return std::make_pair(outcome, std::chrono::steady_clock::now() - started);
  });
  // The order matters: get() blocks for as long as the write does, so the holder is released
  // first, and the result is asserted only after the write has ended.
  const bool answered = write.wait_for(10s) == std::future_status::ready;
  holder.release();
  const auto [outcome, waited] = write.get();
  ASSERT_TRUE(answered) << "the write waited for the lock for more than 10 s";
  EXPECT_EQ(outcome, "Failed to set data for 'volume'");
  // The lower bound shows that a write does not give up at once, so a copy that holds the lock
  // only briefly does not make it fail.
  EXPECT_GE(waited, 1s) << "the lock was not waited for at all";
  EXPECT_EQ(testsupport::readFile(registryFile()), before);
  EXPECT_EQ(store->ReadInteger("settings", "volume", 80), 55);

  // The same store must work again after its failed write; a new store then reads 20, which shows
  // that the value reached the file.
  store->WriteInteger("settings", "volume", 20);
  EXPECT_EQ(openStore()->ReadInteger("settings", "volume", 80), 20);
}

INSTANTIATE_TEST_SUITE_P(Holders, LockHeldElsewhereTest,
                         testing::Values(LockHolderCase{"StoppedWhileHoldingIt", true},
                                         LockHolderCase{"HoldingItAndRunning", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
