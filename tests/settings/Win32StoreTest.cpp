// What only the Windows backend has, against the system's real registry (Wine's in the test command):
// folders reached in any letter case, the executable's own folder, writers in several processes and the
// Run-key autostart. The bodies both backends share are in StoreTest.cpp. The Run key's value is put
// back as it was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "StoreBackend.h"
#include "StoreCases.h"
#include "TestSupport.h"
#include "platform/ExecutablePath.h"
#include "settings/Autostart.h"
#include "settings/IniFile.h"
#include "settings/RegistryAutostart.h"
#include "settings/SettingsError.h"
#include "settings/UserRegistry.h"
#include "settings/Utf16.h"
#include "settings/Win32Registry.h"

namespace {

using settings::Autostart;
using settings::IniFile;
using settings::KeyPath;
using settings::RegCode;
using settings::RegistryAutostart;
using settings::SettingsError;
using settings::ValueData;
using namespace storecases;

using win32test::getRaw;
using win32test::joined;
using win32test::keyExists;
using win32test::putRaw;
using win32test::wide;

class Win32Test : public StoreBackendTest {
 protected:
  // Forwards to the base, whose openStore would otherwise be hidden by the overload without
  // arguments.
  std::unique_ptr<IniFile> openStore(const std::string& exePath) {
    return StoreBackendTest::openStore(exePath);
  }
  std::unique_ptr<IniFile> openStore() { return openStore(exe()); }
};

// ---- the store ----

// Registry key names ignore letter case, so on Windows the folder too is reached in any case.
struct SameStoreCase {
  const char* name;
  // May hold several levels separated by backslashes, as in "Radio\\x"; exe() places them in the
  // path of the program.
  const char* writerFolders;
  const char* readerFolders;
  const char* readerSection;
  const char* readerIdent;
};

class Win32CaseInsensitiveTest : public Win32Test, public testing::WithParamInterface<SameStoreCase> {};
TEST_P(Win32CaseInsensitiveTest, NamesInAnotherCaseReachTheSameValue) {
  const auto& c = GetParam();
  openStore(exe(c.writerFolders))->WriteInteger("settings", "volume", 61);
  auto reader = openStore(exe(c.readerFolders));
  EXPECT_EQ(reader->ReadInteger(c.readerSection, c.readerIdent, 80), 61);
  // Writes back through the reader's spelling and then reads through the writer's. If the two
  // spellings led to separate values, the last read would still give 61.
  reader->WriteInteger(c.readerSection, c.readerIdent, 62);
  EXPECT_EQ(openStore(exe(c.writerFolders))->ReadInteger("settings", "volume", 80), 62)
      << "one value, not two";
}

// The rows change the folder, the section or the value name separately, so a failure points at one
// lookup. LatinFolder changes all three at once.
INSTANTIATE_TEST_SUITE_P(
    Names, Win32CaseInsensitiveTest,
    testing::Values(SameStoreCase{"Folder", "Radio\\x", "RADIO\\X", "settings", "volume"},
                    SameStoreCase{"Section", "radio", "radio", "SETTINGS", "volume"},
                    SameStoreCase{"Value", "radio", "radio", "settings", "Volume"},
                    SameStoreCase{"CyrillicFolder", "Радио", "рАДИО", "settings", "volume"},
                    SameStoreCase{"LatinFolder", "Müsik", "MÜSIK", "Settings", "VOLUME"}),
    [](const auto& info) { return std::string(info.param.name); });

// Windows paths: backslash or slash separate levels, the drive stays a level, a colon ends the folder.
struct KeyPathCase {
  const char* exe;
  KeyPath expected;
};

// Derives from plain TestWithParam, because the key path is computed from the path text alone and
// no registry fixture is needed.
class Win32StoreKeyPathTest : public testing::TestWithParam<KeyPathCase> {};

TEST_P(Win32StoreKeyPathTest, FolderLevelsBecomeNestedKeys) {
  EXPECT_EQ(IniFile::storeKeyPathFor(std::filesystem::path(wide(GetParam().exe))), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, Win32StoreKeyPathTest,
    testing::Values(KeyPathCase{"D:\\Apps\\Radio\\lumoFM.radio.exe", {"D:", "Apps", "Radio", "radio.ini"}},
                    KeyPathCase{"C:\\lumoFM.radio.exe", {"C:", "radio.ini"}},
                    KeyPathCase{"C:/Program Files/Радио/x.exe",
                                {"C:", "Program Files", "Радио", "radio.ini"}},
                    KeyPathCase{"\\\\server\\share\\x.exe", {"server", "share", "radio.ini"}},
                    KeyPathCase{"C:x.exe", {"C:radio.ini"}}));

TEST_F(Win32Test, AStoreKeyThatCannotBeCreatedGivesDefaultsAndFailedWrites) {
  // A level longer than the registry's 255-character limit for key names.
  const std::string tooLong(300, 'k');
  auto store = openStore(exe(tooLong));
  // Opening succeeds although the key could not be made, and reads fall back to the default; only
  // the write throws.
  EXPECT_EQ(store->ReadInteger("settings", "volume", 80), 80);
  try {
    store->WriteInteger("settings", "volume", 20);
    FAIL() << "no error";
  } catch (const SettingsError& e) {
    EXPECT_STREQ(e.what(), "Failed to create key settings");
  }
  EXPECT_FALSE(keyExists({"settings"})) << "nothing is written at the root";
  EXPECT_FALSE(keyExists({"C:", top_, tooLong}));
}

// ---- other processes ----

// Runs this test program again with `filter`, `variable` set to `value` in its environment; returns
// the process handle.
HANDLE startSelf(const std::filesystem::path& program, const std::string& filter, const char* variable,
                 const std::string& value) {
  // The child gets its environment by inheritance, so the variable is set in this process just
  // before the start and removed right after it. That keeps it away from later tests and from
  // children started for another purpose.
  SetEnvironmentVariableW(wide(variable).c_str(), wide(value).c_str());
  // The quotes keep a program path with spaces together as the first argument; the copy under
  // "Radio \U0001F4FB" needs them.
  std::wstring command = L"\"" + program.wstring() + L"\" --gtest_filter=" + wide(filter);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // CreateProcessW may write into the command line it is given, hence the modifiable buffer of a
  // std::wstring instead of a literal.
  const BOOL started = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                      nullptr, &startup, &process);
  // Comes before the check of the result, so the variable is cleared after a failed start too.
  SetEnvironmentVariableW(wide(variable).c_str(), nullptr);
  if (!started) return nullptr;
  // The thread handle is not needed. The process handle passes to the caller, and waitForExit
  // closes it once the process has ended.
  CloseHandle(process.hThread);
  return process.hProcess;
}

// Waits up to two minutes. 999 stands for "no exit code obtained" and cannot be taken for the 0
// that callers expect.
DWORD waitForExit(HANDLE process) {
  if (WaitForSingleObject(process, 120000) != WAIT_OBJECT_0) return 999;
  DWORD code = 999;
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  return code;
}

constexpr int kPerWriter = 100;
constexpr const char* kWriterVariable = "LUMOFM_TEST_WRITER";

// The writer's half of the test below; does nothing in an ordinary run. The variable holds the store's
// executable path and the writer's prefix, separated by "|".
TEST(Win32ChildProcess, WritesASeries) {
  const char* job = std::getenv(kWriterVariable);
  // A skipped test still lets the program exit with 0. The parent therefore also checks the stored
  // values and does not rely on the exit code alone.
  if (!job) GTEST_SKIP() << "run by Win32Test.WritersInSeveralProcessesLoseNothing";
  const std::string spec(job);
  // A Windows path cannot contain "|", so the first one found ends the path.
  const auto bar = spec.find('|');
  auto store = settings::openIniFile(std::filesystem::path(wide(spec.substr(0, bar))));
  const std::string prefix = spec.substr(bar + 1);
  // The prefix gives each writer idents of its own, such as second0 to second99. Writers share the
  // section key but never overwrite each other's values, so a missing one is a lost write.
  for (int i = 0; i < kPerWriter; ++i) store->WriteInteger("settings", prefix + std::to_string(i), i);
}

TEST_F(Win32Test, WritersInSeveralProcessesLoseNothing) {
  const auto self = platform::executablePath();
  const std::vector<std::string> prefixes{"first", "second", "third"};
  std::vector<HANDLE> children;
  // Starts at 1 because this process writes the series of prefixes[0] itself. Together the three
  // writers store 300 values.
  for (std::size_t i = 1; i < prefixes.size(); ++i) {
    // The filter has to spell the child test's full name exactly; after a rename it would select
    // nothing and the child would write no values.
    HANDLE child =
        startSelf(self, "Win32ChildProcess.WritesASeries", kWriterVariable, exe() + "|" + prefixes[i]);
    ASSERT_NE(child, nullptr);
    children.push_back(child);
  }
  // The children are already started at this point, so the writes below can overlap with theirs.
  auto store = openStore();
  for (int i = 0; i < kPerWriter; ++i) store->WriteInteger("settings", prefixes[0] + std::to_string(i), i);
  // All children must have ended before the count, or values still to be written would be reported
  // as missing.
  for (HANDLE child : children) EXPECT_EQ(waitForExit(child), 0u);

  int missing = 0;
  for (const auto& prefix : prefixes) {
    for (int i = 0; i < kPerWriter; ++i) {
      // The written numbers run from 0 to 99, so the default -1 cannot be mistaken for one of
      // them, not even for the first value, 0.
      if (store->ReadInteger("settings", prefix + std::to_string(i), -1) != i) ++missing;
    }
  }
  EXPECT_EQ(missing, 0);
}

// ---- the executable's own folder ----

constexpr const char* kPathVariable = "LUMOFM_TEST_PATH_FILE";

// Run from a copy of this program: writes what it knows of its own place, and stores a setting.
TEST(Win32ChildProcess, ReportsItsPlace) {
  const char* file = std::getenv(kPathVariable);
  if (!file) GTEST_SKIP() << "run by Win32Test.TheExecutableFolderNamesTheStore";
  const auto self = platform::executablePath();
  // u8string() gives char8_t text, which does not convert to std::string by itself; the characters
  // are copied one by one to keep the UTF-8 bytes.
  const std::u8string path = self.u8string();
  const std::u8string folder = platform::executableFolder().u8string();
  // Two lines, the path and then the folder, without a final newline. The parent compares the
  // whole text, so both sides have to keep this layout.
  testsupport::writeFile(std::filesystem::path(wide(file)), std::string(path.begin(), path.end()) + "\n" +
                                                                std::string(folder.begin(), folder.end()));
  // Opens the store by the path the program found for itself. The parent then looks for the 42
  // under the key it expects for that folder.
  settings::openIniFile(self)->WriteInteger("settings", "volume", 42);
}

struct FolderCase {
  const char* name;
  std::string folder;  // below the test's own folder
  // The same folder split into key levels: "Радио\\Тавенское" belongs with {"Радио", "Тавенское"}.
  // The two fields have to agree, as one places the copy and the other finds its value.
  KeyPath levels;
};

class Win32ExecutableFolderTest : public Win32Test, public testing::WithParamInterface<FolderCase> {};

TEST_P(Win32ExecutableFolderTest, TheExecutableFolderNamesTheStore) {
  testsupport::TempDir work;
  // Placed under top_ on drive C, the place whose levels storeKey() puts in front of the row's
  // own.
  const auto copyFolder = std::filesystem::path(wide("C:\\" + top_ + "\\" + GetParam().folder));
  std::filesystem::create_directories(copyFolder);
  const auto copy = copyFolder / L"lumoFM.radio.exe";
  // A real copy is started because executablePath() reports where the running program lies; no
  // argument could stand in for that.
  std::filesystem::copy_file(platform::executablePath(), copy);
  // Kept in a separate temporary folder, so the child writes its report outside the folder under
  // test.
  const auto report = work / "report.txt";

  const std::u8string reportName = report.u8string();
  HANDLE child = startSelf(copy, "Win32ChildProcess.ReportsItsPlace", kPathVariable,
                           std::string(reportName.begin(), reportName.end()));
  ASSERT_NE(child, nullptr);
  // The report and the registry are read only after the child has ended, when both have been
  // written.
  EXPECT_EQ(waitForExit(child), 0u);
  const std::u8string expectedPath = copy.u8string();
  const std::u8string expectedFolder = copyFolder.u8string();
  EXPECT_EQ(testsupport::readFile(report), std::string(expectedPath.begin(), expectedPath.end()) + "\n" +
                                               std::string(expectedFolder.begin(), expectedFolder.end()));

  // Builds the key from the row's levels and not from the path, so the expected place does not
  // depend on the code that splits paths.
  auto key = storeKey(GetParam().levels);
  key.push_back("settings");
  const auto stored = getRaw(key, "volume");
  ASSERT_TRUE(stored) << "no value under the key named after the folder";
  EXPECT_EQ(stored->bytes, sz("42"));
  // Removal with an error code does not throw, so a folder that cannot be deleted does not fail
  // the test. The child has ended by now; Windows refuses to delete the file of a running program.
  std::error_code ignored;
  std::filesystem::remove_all(std::filesystem::path(wide("C:\\" + top_)), ignored);
}

INSTANTIATE_TEST_SUITE_P(Folders, Win32ExecutableFolderTest,
                         testing::Values(FolderCase{"Ascii", "Radio", {"Radio"}},
                                         FolderCase{"Cyrillic", "Радио\\Тавенское", {"Радио", "Тавенское"}},
                                         FolderCase{"Latin", "Müsik Ünïcode", {"Müsik Ünïcode"}},
                                         FolderCase{
                                             "OutsideTheBmp", "Radio \U0001F4FB", {"Radio \U0001F4FB"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- autostart through the Run key ----

const KeyPath kRunKey{"SOFTWARE", "Microsoft", "Windows", "CurrentVersion", "Run"};

// Keeps whatever the user's Run key held under our name and puts it back afterwards.
class Win32RunKeyTest : public Win32Test {
 protected:
  // Keeps type and bytes together, so a value that was REG_EXPAND_SZ goes back as that type.
  void SetUp() override { saved_ = getRaw(kRunKey, Autostart::kValueName); }
  void TearDown() override {
    if (saved_) {
      putRaw(kRunKey, Autostart::kValueName, *saved_);
    } else {
      // Nothing was there before the test, so whatever it left is deleted. The key is opened and
      // not created; if it does not exist, there is nothing to remove.
      HKEY run = nullptr;
      if (RegOpenKeyExW(HKEY_CURRENT_USER, joined(kRunKey).c_str(), 0, KEY_ALL_ACCESS, &run) ==
          ERROR_SUCCESS) {
        // This literal has to stay equal to Autostart::kValueName, the name SetUp saves, or a
        // value from the test would remain in the user's Run key.
        RegDeleteValueW(run, L"tavenskoe");
        RegCloseKey(run);
      }
    }
    Win32Test::TearDown();
  }

  // Empty when the Run key held no value under this name, which makes TearDown delete instead of
  // restore.
  std::optional<ValueData> saved_;
};

TEST_F(Win32RunKeyTest, WritesTheQuotedPathAsRegSzAndRemovesIt) {
  const auto program = std::filesystem::path(wide("C:\\Program Files\\Радио\\lumoFM.radio.exe"));
  auto autostart = settings::openAutostart();
  // The user's own entry may be present at the start; removing it first gives the empty text below
  // a known cause. TearDown puts it back.
  autostart->remove();
  EXPECT_EQ(autostart->readText(), "");
  autostart->write(program);
  // Reads the registry directly, so type and bytes are checked without going through readText().
  const auto stored = getRaw(kRunKey, "tavenskoe");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(stored->bytes, sz("\"C:\\Program Files\\Радио\\lumoFM.radio.exe\""));
  EXPECT_EQ(settings::openAutostart()->readText(), "\"C:\\Program Files\\Радио\\lumoFM.radio.exe\"")
      << "another opening sees it";
  autostart->remove();
  EXPECT_FALSE(getRaw(kRunKey, "tavenskoe"));
  EXPECT_NO_THROW(autostart->remove()) << "removing what is not there is quiet";
}

// Autostart is on exactly when the stored text equals the quoted path, compared case-sensitively.
struct RunValueCase {
  const char* name;
  // Put into the Run key as it is, type included, so a row can hold text that write() would not
  // store.
  ValueData stored;
  bool on;
};

class Win32RunValueTest : public Win32RunKeyTest, public testing::WithParamInterface<RunValueCase> {};

TEST_P(Win32RunValueTest, OnlyTheExactQuotedPathCountsAsOn) {
  putRaw(kRunKey, "tavenskoe", GetParam().stored);
  // The comparison is made here, against the quoted path as a literal; readText() only delivers
  // the stored text.
  EXPECT_EQ(settings::openAutostart()->readText() == "\"C:\\Apps\\Радио\\lumoFM.radio.exe\"", GetParam().on);
  EXPECT_EQ(getRaw(kRunKey, "tavenskoe")->bytes, GetParam().stored.bytes) << "reading changes nothing";
}

// ExpandSz counts as on because its text contains no variables and matches as stored.
// WithArguments is off although it begins with the right path: the whole text has to match.
INSTANTIATE_TEST_SUITE_P(
    Values, Win32RunValueTest,
    testing::Values(RunValueCase{"Exact", text("\"C:\\Apps\\Радио\\lumoFM.radio.exe\""), true},
                    RunValueCase{
                        "ExpandSz", {REG_EXPAND_SZ, sz("\"C:\\Apps\\Радио\\lumoFM.radio.exe\"")}, true},
                    RunValueCase{"OtherCase", text("\"c:\\apps\\радио\\lumofm.radio.exe\""), false},
                    RunValueCase{"WithoutQuotes", text("C:\\Apps\\Радио\\lumoFM.radio.exe"), false},
                    RunValueCase{"WithArguments", text("\"C:\\Apps\\Радио\\lumoFM.radio.exe\" /tray"), false},
                    RunValueCase{"AnotherFolder", text("\"D:\\Apps\\Радио\\lumoFM.radio.exe\""), false},
                    RunValueCase{"Empty", text(""), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Win32RunKeyTest, AValueOfAnotherTypeIsAnError) {
  putRaw(kRunKey, "tavenskoe", {REG_DWORD, bytes({1, 0, 0, 0})});
  try {
    // A value that is not text throws, whereas a missing or empty one reads as "". Without the
    // FAIL below, a call that returned normally would pass unnoticed.
    settings::openAutostart()->readText();
    FAIL() << "no error";
  } catch (const SettingsError& e) {
    EXPECT_STREQ(e.what(), "Invalid data type for 'tavenskoe'");
  }
}

TEST_F(Win32RunKeyTest, TheValueNameIgnoresLetterCase) {
  // Stored in capitals but read through the program's own spelling. TearDown depends on the same
  // rule when it deletes the value by its lower-case name.
  putRaw(kRunKey, "TAVENSKOE", text("\"C:\\x.exe\""));
  EXPECT_EQ(settings::openAutostart()->readText(), "\"C:\\x.exe\"");
}

}  // namespace
