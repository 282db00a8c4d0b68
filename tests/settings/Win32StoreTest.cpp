// The settings store, the registry layer and the Run-key autostart through the Windows backend,
// against the system's real registry (Wine's in the test command). Each test works below a key and a
// folder of its own and removes them afterwards; the Run key's value is put back as it was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "ForwardingRegistry.h"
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

std::wstring wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string utf8(const std::wstring& text) {
  const std::u8string u = std::filesystem::path(text).u8string();
  return std::string(u.begin(), u.end());
}

std::wstring joined(const KeyPath& path) {
  std::wstring out;
  for (const auto& level : path) out += (out.empty() ? L"" : L"\\") + wide(level);
  return out;
}

// Raw access to HKEY_CURRENT_USER, around the code under test: any type, any bytes.
void putRaw(const KeyPath& key, const std::string& name, const ValueData& data) {
  HKEY handle = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, joined(key).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &handle, nullptr),
            ERROR_SUCCESS);
  const LONG error = RegSetValueExW(handle, wide(name).c_str(), 0, data.type, data.bytes.data(),
                                    static_cast<DWORD>(data.bytes.size()));
  RegCloseKey(handle);
  ASSERT_EQ(error, ERROR_SUCCESS);
}

std::optional<ValueData> getRaw(const KeyPath& key, const std::string& name) {
  HKEY handle = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, joined(key).c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  DWORD type = 0;
  DWORD size = 0;
  std::optional<ValueData> out;
  if (RegQueryValueExW(handle, wide(name).c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
    ValueData data{type, std::vector<std::uint8_t>(size)};
    if (RegQueryValueExW(handle, wide(name).c_str(), nullptr, &type, data.bytes.data(), &size) ==
        ERROR_SUCCESS) {
      data.bytes.resize(size);
      out = std::move(data);
    }
  }
  RegCloseKey(handle);
  return out;
}

bool keyExists(const KeyPath& key) {
  HKEY handle = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, joined(key).c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS)
    return false;
  RegCloseKey(handle);
  return true;
}

// The spelling of the one value name in a key.
std::string onlyValueName(const KeyPath& key) {
  HKEY handle = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, joined(key).c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return {};
  wchar_t name[256];
  DWORD length = 256;
  std::string out;
  if (RegEnumValueW(handle, 0, name, &length, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS) {
    out = utf8(std::wstring(name, length));
  }
  length = 256;
  if (RegEnumValueW(handle, 1, name, &length, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS)
    out += "+more";
  RegCloseKey(handle);
  return out;
}

// A top folder name no other test or run uses: the store's key path starts with it.
std::string uniqueFolder() {
  static std::atomic<int> counter{0};
  return "lumofm-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
}

class Win32Test : public testing::Test {
 protected:
  void TearDown() override {
    RegDeleteTreeW(HKEY_CURRENT_USER, (L"C:\\" + wide(top_)).c_str());
    RegDeleteTreeW(HKEY_CURRENT_USER, wide(top_).c_str());
  }
  // An executable path below this test's own folder, and the key path its store gets.
  std::string exe(const std::string& folders = "Radio\\bin",
                  const std::string& file = "lumoFM.radio.exe") const {
    return "C:\\" + top_ + "\\" + folders + "\\" + file;
  }
  KeyPath storeKey(const KeyPath& folders = {"Radio", "bin"}) const {
    KeyPath path{"C:", top_};
    path.insert(path.end(), folders.begin(), folders.end());
    path.push_back("radio.ini");
    return path;
  }
  KeyPath settingsKey() const {
    auto path = storeKey();
    path.push_back("settings");
    return path;
  }
  std::unique_ptr<IniFile> openStore(const std::string& exePath) {
    return settings::openIniFile(std::filesystem::path(wide(exePath)));
  }
  std::unique_ptr<IniFile> openStore() { return openStore(exe()); }

  const std::string top_ = uniqueFolder();
};

// ---- the store ----

TEST_F(Win32Test, FirstStartCreatesTheStoreKeyNamedAfterTheFolder) {
  auto store = openStore();
  EXPECT_EQ(store->ReadInteger("settings", "device", 0), 0);
  EXPECT_EQ(store->ReadInteger("settings", "volume", 80), 80);
  EXPECT_TRUE(keyExists(storeKey())) << "HKCU\\C:\\...\\radio.ini, the drive a key of its own";
  EXPECT_FALSE(keyExists(settingsKey())) << "created by the first write";
  EXPECT_EQ(store->storeName(), "C:\\" + top_ + "\\Radio\\bin\\radio.ini");
}

class Win32ReadIntegerTest : public Win32Test, public testing::WithParamInterface<ReadCase> {};

TEST_P(Win32ReadIntegerTest, ConvertsStoredText) {
  putRaw(settingsKey(), "volume", GetParam().data);
  EXPECT_EQ(openStore()->ReadInteger("settings", "volume", 80), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Texts, Win32ReadIntegerTest, testing::ValuesIn(readIntegerCases()),
                         [](const auto& info) { return std::string(info.param.name); });

class Win32ReadErrorTest : public Win32Test, public testing::WithParamInterface<ReadErrorCase> {};

TEST_P(Win32ReadErrorTest, NonStringValueIsAnErrorNotTheDefault) {
  putRaw(settingsKey(), "device", GetParam().data);
  auto store = openStore();
  try {
    store->ReadInteger("settings", "device", 0);
    FAIL() << "no error";
  } catch (const SettingsError& e) {
    EXPECT_STREQ(e.what(), "Invalid data type for 'device'");
  }
}

INSTANTIATE_TEST_SUITE_P(Types, Win32ReadErrorTest, testing::ValuesIn(nonStringCases()),
                         [](const auto& info) { return std::string(info.param.name); });

class Win32WriteIntegerTest : public Win32Test, public testing::WithParamInterface<WriteCase> {};

TEST_P(Win32WriteIntegerTest, StoresDecimalTextAsRegSzReplacingADword) {
  putRaw(settingsKey(), "device", {settings::kRegDword, bytes({9, 0, 0, 0})});
  auto store = openStore();
  store->WriteInteger("settings", "device", GetParam().value);
  const auto stored = getRaw(settingsKey(), "device");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(stored->bytes, sz(GetParam().text));
  EXPECT_EQ(stored->bytes.size(), 2 * (std::strlen(GetParam().text) + 1));
  EXPECT_EQ(store->ReadInteger("settings", "device", 0), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Values, Win32WriteIntegerTest, testing::ValuesIn(writeIntegerCases()));

// The real registry, except that a value can be sized but not read: what a value changing under the
// reader looks like.
class UnreadableDataRegistry : public ForwardingTo<settings::Win32Registry> {
 public:
  settings::RegResult<ValueData> readValue(settings::KeyHandle, std::string_view) override {
    return settings::RegResult<ValueData>::failure(
        settings::RegStatus::failure(settings::RegCode::kFailed, "refused"));
  }
};

TEST_F(Win32Test, DataThatCannotBeReadIsAnError) {
  putRaw(settingsKey(), "device", text("3"));
  IniFile store(std::make_unique<UnreadableDataRegistry>(), std::filesystem::path(wide(exe())));
  try {
    store.ReadInteger("settings", "device", 0);
    FAIL() << "no error";
  } catch (const SettingsError& e) {
    EXPECT_STREQ(e.what(), "Failed to get data for 'device'");
  }
  EXPECT_EQ(store.ReadInteger("settings", "absent", 4), 4);
}

TEST_F(Win32Test, TwoFoldersKeepSeparateSettings) {
  auto first = openStore(exe("one"));
  auto second = openStore(exe("two"));
  first->WriteInteger("settings", "volume", 33);
  EXPECT_EQ(second->ReadInteger("settings", "volume", 80), 80);
  second->WriteInteger("settings", "volume", 44);
  EXPECT_EQ(first->ReadInteger("settings", "volume", 80), 33);
  EXPECT_EQ(openStore(exe("one", "other.exe"))->ReadInteger("settings", "volume", 80), 33)
      << "the store is named after the folder, not the file";
}

// Registry key names ignore letter case, so on Windows the folder too is reached in any case.
struct SameStoreCase {
  const char* name;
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
  reader->WriteInteger(c.readerSection, c.readerIdent, 62);
  EXPECT_EQ(openStore(exe(c.writerFolders))->ReadInteger("settings", "volume", 80), 62)
      << "one value, not two";
}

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

// ---- the registry layer ----

class Win32DataRoundTripTest : public Win32Test, public testing::WithParamInterface<DataCase> {};

TEST_P(Win32DataRoundTripTest, ReadsBackTheExactBytesAndType) {
  if (GetParam().backends == Backends::kFileOnly) GTEST_SKIP() << "the registry itself changes this data";
  putRaw({top_, "k"}, "v", GetParam().data);
  settings::Win32Registry registry;
  auto key = registry.openKey(settings::kCurrentUser, {top_, "k"});
  ASSERT_TRUE(key.ok()) << key.status.detail;
  const auto info = registry.queryValue(key.value, "v");
  const auto data = registry.readValue(key.value, "v");
  registry.closeKey(key.value);
  ASSERT_TRUE(info.ok() && data.ok());
  EXPECT_EQ(info.value.type, GetParam().data.type);
  EXPECT_EQ(info.value.size, GetParam().data.bytes.size());
  EXPECT_EQ(data.value.type, GetParam().data.type);
  EXPECT_EQ(data.value.bytes, GetParam().data.bytes);
}

INSTANTIATE_TEST_SUITE_P(Values, Win32DataRoundTripTest, testing::ValuesIn(dataCases()),
                         [](const auto& info) { return std::string(info.param.name); });

class Win32CaseInsensitiveNameTest : public Win32Test, public testing::WithParamInterface<SameNameCase> {};

TEST_P(Win32CaseInsensitiveNameTest, KeysAndValuesIgnoreLetterCase) {
  settings::Win32Registry registry;
  auto first = registry.createKey(settings::kCurrentUser, {top_, GetParam().written});
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(registry.setString(first.value, GetParam().written, "old").ok());
  registry.closeKey(first.value);
  auto second = registry.createKey(settings::kCurrentUser, {top_, GetParam().asked});
  ASSERT_TRUE(second.ok());
  ASSERT_TRUE(registry.setString(second.value, GetParam().asked, "new").ok());
  const auto data = registry.readValue(second.value, GetParam().written);
  registry.closeKey(second.value);
  ASSERT_TRUE(data.ok());
  EXPECT_EQ(settings::fromRegistryString(data.value.bytes), "new");
  EXPECT_EQ(onlyValueName({top_, GetParam().written}), GetParam().written) << "the first spelling stays";
}

INSTANTIATE_TEST_SUITE_P(Names, Win32CaseInsensitiveNameTest, testing::ValuesIn(sameNameCases()));

TEST_F(Win32Test, MissingKeysAndValuesAreReported) {
  settings::Win32Registry registry;
  EXPECT_EQ(registry.openKey(settings::kCurrentUser, {top_, "nothing"}).status.code, RegCode::kNotFound);
  auto key = registry.createKey(settings::kCurrentUser, {top_, "k"});
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(registry.queryValue(key.value, "v").status.code, RegCode::kNotFound);
  EXPECT_FALSE(registry.createKey(settings::kCurrentUser, {top_, ""}).ok()) << "empty key names are refused";
  ASSERT_TRUE(registry.setString(key.value, "v", "1").ok());
  EXPECT_TRUE(registry.deleteValue(key.value, "V").ok());
  EXPECT_EQ(registry.queryValue(key.value, "v").status.code, RegCode::kNotFound);
  EXPECT_EQ(registry.deleteValue(key.value, "v").code, RegCode::kNotFound);
  registry.closeKey(key.value);
}

// ---- other processes ----

// Runs this test program again with `filter`, `variable` set to `value` in its environment; returns
// the process handle.
HANDLE startSelf(const std::filesystem::path& program, const std::string& filter, const char* variable,
                 const std::string& value) {
  SetEnvironmentVariableW(wide(variable).c_str(), wide(value).c_str());
  std::wstring command = L"\"" + program.wstring() + L"\" --gtest_filter=" + wide(filter);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                      nullptr, &startup, &process);
  SetEnvironmentVariableW(wide(variable).c_str(), nullptr);
  if (!started) return nullptr;
  CloseHandle(process.hThread);
  return process.hProcess;
}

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
  if (!job) GTEST_SKIP() << "run by Win32Test.WritersInSeveralProcessesLoseNothing";
  const std::string spec(job);
  const auto bar = spec.find('|');
  auto store = settings::openIniFile(std::filesystem::path(wide(spec.substr(0, bar))));
  const std::string prefix = spec.substr(bar + 1);
  for (int i = 0; i < kPerWriter; ++i) store->WriteInteger("settings", prefix + std::to_string(i), i);
}

TEST_F(Win32Test, WritersInSeveralProcessesLoseNothing) {
  const auto self = platform::executablePath();
  const std::vector<std::string> prefixes{"first", "second", "third"};
  std::vector<HANDLE> children;
  for (std::size_t i = 1; i < prefixes.size(); ++i) {
    HANDLE child =
        startSelf(self, "Win32ChildProcess.WritesASeries", kWriterVariable, exe() + "|" + prefixes[i]);
    ASSERT_NE(child, nullptr);
    children.push_back(child);
  }
  auto store = openStore();
  for (int i = 0; i < kPerWriter; ++i) store->WriteInteger("settings", prefixes[0] + std::to_string(i), i);
  for (HANDLE child : children) EXPECT_EQ(waitForExit(child), 0u);

  int missing = 0;
  for (const auto& prefix : prefixes) {
    for (int i = 0; i < kPerWriter; ++i) {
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
  const std::u8string path = self.u8string();
  const std::u8string folder = platform::executableFolder().u8string();
  testsupport::writeFile(std::filesystem::path(wide(file)), std::string(path.begin(), path.end()) + "\n" +
                                                                std::string(folder.begin(), folder.end()));
  settings::openIniFile(self)->WriteInteger("settings", "volume", 42);
}

struct FolderCase {
  const char* name;
  std::string folder;  // below the test's own folder
  KeyPath levels;
};

class Win32ExecutableFolderTest : public Win32Test, public testing::WithParamInterface<FolderCase> {};

TEST_P(Win32ExecutableFolderTest, TheExecutableFolderNamesTheStore) {
  testsupport::TempDir work;
  const auto copyFolder = std::filesystem::path(wide("C:\\" + top_ + "\\" + GetParam().folder));
  std::filesystem::create_directories(copyFolder);
  const auto copy = copyFolder / L"lumoFM.radio.exe";
  std::filesystem::copy_file(platform::executablePath(), copy);
  const auto report = work / "report.txt";

  const std::u8string reportName = report.u8string();
  HANDLE child = startSelf(copy, "Win32ChildProcess.ReportsItsPlace", kPathVariable,
                           std::string(reportName.begin(), reportName.end()));
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(waitForExit(child), 0u);
  const std::u8string expectedPath = copy.u8string();
  const std::u8string expectedFolder = copyFolder.u8string();
  EXPECT_EQ(testsupport::readFile(report), std::string(expectedPath.begin(), expectedPath.end()) + "\n" +
                                               std::string(expectedFolder.begin(), expectedFolder.end()));

  auto key = storeKey(GetParam().levels);
  key.push_back("settings");
  const auto stored = getRaw(key, "volume");
  ASSERT_TRUE(stored) << "no value under the key named after the folder";
  EXPECT_EQ(stored->bytes, sz("42"));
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
  void SetUp() override { saved_ = getRaw(kRunKey, Autostart::kValueName); }
  void TearDown() override {
    if (saved_) {
      putRaw(kRunKey, Autostart::kValueName, *saved_);
    } else {
      HKEY run = nullptr;
      if (RegOpenKeyExW(HKEY_CURRENT_USER, joined(kRunKey).c_str(), 0, KEY_ALL_ACCESS, &run) ==
          ERROR_SUCCESS) {
        RegDeleteValueW(run, L"tavenskoe");
        RegCloseKey(run);
      }
    }
    Win32Test::TearDown();
  }

  std::optional<ValueData> saved_;
};

TEST_F(Win32RunKeyTest, WritesTheQuotedPathAsRegSzAndRemovesIt) {
  const auto program = std::filesystem::path(wide("C:\\Program Files\\Радио\\lumoFM.radio.exe"));
  auto autostart = settings::openAutostart();
  autostart->remove();
  EXPECT_EQ(autostart->readText(), "");
  autostart->write(program);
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
  ValueData stored;
  bool on;
};

class Win32RunValueTest : public Win32RunKeyTest, public testing::WithParamInterface<RunValueCase> {};

TEST_P(Win32RunValueTest, OnlyTheExactQuotedPathCountsAsOn) {
  putRaw(kRunKey, "tavenskoe", GetParam().stored);
  EXPECT_EQ(settings::openAutostart()->readText() == "\"C:\\Apps\\Радио\\lumoFM.radio.exe\"", GetParam().on);
  EXPECT_EQ(getRaw(kRunKey, "tavenskoe")->bytes, GetParam().stored.bytes) << "reading changes nothing";
}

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
    settings::openAutostart()->readText();
    FAIL() << "no error";
  } catch (const SettingsError& e) {
    EXPECT_STREQ(e.what(), "Invalid data type for 'tavenskoe'");
  }
}

TEST_F(Win32RunKeyTest, TheValueNameIgnoresLetterCase) {
  putRaw(kRunKey, "TAVENSKOE", text("\"C:\\x.exe\""));
  EXPECT_EQ(settings::openAutostart()->readText(), "\"C:\\x.exe\"");
}

}  // namespace
