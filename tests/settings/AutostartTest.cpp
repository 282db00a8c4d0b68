/*
 * Checks the code that stores the program's path so that a session starts it at login, in two
 * forms: a desktop entry file and a value under the Run key of a file-backed registry. The
 * parameterized suite at the top holds both backends to one contract, and the later suites check
 * what each of them puts on disk. The tests go through real files in the fixture's folders and
 * often open the store anew, so they check what was saved and not what an object remembers.
 * Reading gives the stored command text as it stands, quotes included, and an empty string where
 * no entry is in force.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <iterator>

#include "ConfigHome.h"
#include "TestSupport.h"
#include "settings/Autostart.h"
#include "settings/FileRegistry.h"
#include "settings/RegistryAutostart.h"
#include "settings/SettingsError.h"
#include "settings/Utf16.h"
#include "settings/XdgAutostart.h"
#include "settings/XdgPaths.h"

namespace {

using settings::Autostart;
using settings::FileRegistry;
using settings::RegistryAutostart;
using settings::SettingsError;
using settings::XdgAutostart;
using testing::HasSubstr;

// Nothing in this path needs escaping, so the expected text is the path between two quotes in both
// backends.
const char* const kExe = "/opt/radio/lumofm";

// The message has to match in full. FAIL() returns from this function and throws nothing, so it
// cannot land in the catch below; an exception of another type passes through and fails the test.
void expectError(const std::function<void()>& call, const char* message) {
  try {
    call();
    FAIL() << "no error";
  } catch (const SettingsError& e) {
    EXPECT_STREQ(e.what(), message);
  }
}

// ---- what both backends do ----

enum class Backend { kXdgEntry, kRunKey };

class AutostartBackendTest : public ConfigHomeTest, public testing::WithParamInterface<Backend> {
 protected:
  // `usable` false: the backend's place cannot be opened (no autostart folder possible, no Run key).
  std::unique_ptr<Autostart> open(bool usable) {
    if (GetParam() == Backend::kXdgEntry) {
      // A regular file where the autostart folder belongs keeps the folder from being created, so
      // the entry has no place to go.
      if (!usable) {
        std::filesystem::create_directories(configDir());
        testsupport::writeFile(configDir() / "autostart", "not a folder");
      }
      return std::make_unique<XdgAutostart>(autostartFile());
    }
    if (usable) {
      // This registry object is gone at the end of the block, before the backend opens the same
      // file with one of its own.
      FileRegistry registry(registryFile());
      EXPECT_TRUE(registry.createKey(settings::kCurrentUser, RegistryAutostart::runKeyPath()).ok());
    }
    // With `usable` false no Run key was created, and the backend has to cope with its absence.
    return std::make_unique<RegistryAutostart>(std::make_unique<FileRegistry>(registryFile()));
  }
};

TEST_P(AutostartBackendTest, WriteReadAndRemove) {
  auto autostart = open(true);
  EXPECT_EQ(autostart->readText(), "");
  autostart->write(kExe);
  EXPECT_EQ(autostart->readText(), "\"/opt/radio/lumofm\"");
  // For the Run key, open(true) calls createKey() a second time, so this also needs creating an
  // existing key to leave its values alone.
  EXPECT_EQ(open(true)->readText(), "\"/opt/radio/lumofm\"") << "another opening sees it";
  autostart->remove();
  EXPECT_EQ(autostart->readText(), "");
  EXPECT_NO_THROW(autostart->remove()) << "removing what is not there is quiet";
}

// Only writing reports the unusable place. Reading treats it as no entry, and removing has nothing
// to do, so neither throws.
TEST_P(AutostartBackendTest, APlaceThatCannotBeOpenedReadsEmptyAndRefusesWrites) {
  auto autostart = open(false);
  EXPECT_EQ(autostart->readText(), "");
  expectError([&] { autostart->write(kExe); }, "Failed to set data for 'tavenskoe'");
  EXPECT_NO_THROW(autostart->remove());
}

INSTANTIATE_TEST_SUITE_P(Backends, AutostartBackendTest,
                         testing::Values(Backend::kXdgEntry, Backend::kRunKey), [](const auto& info) {
                           return info.param == Backend::kXdgEntry ? "XdgEntry" : "RunKey";
                         });

// ---- the XDG entry ----

using XdgAutostartTest = ConfigHomeTest;

TEST_F(XdgAutostartTest, TheEntryIsADesktopEntryThatRunsTheQuotedPath) {
  // The write and the remove below go through two separate objects; the file is all they share.
  settings::openAutostart()->write(kExe);
  EXPECT_EQ(testsupport::readFile(autostartFile()),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=lumoFM.radio\n"
            "Exec=\"/opt/radio/lumofm\"\n"
            "X-GNOME-Autostart-enabled=true\n");
  settings::openAutostart()->remove();
  EXPECT_FALSE(std::filesystem::exists(autostartFile()));
}

struct ExecCase {
  const char* name;
  std::string path;
  std::string execLine;  // as it stands in the file
};

class ExecLineTest : public ConfigHomeTest, public testing::WithParamInterface<ExecCase> {};

// Writing and reading must be inverse: the file holds the escaped form, while readText() gives the
// original path back between plain quotes.
TEST_P(ExecLineTest, PathsAreEscapedAndReadBackExactly) {
  XdgAutostart autostart(autostartFile());
  autostart.write(GetParam().path);
  // The line breaks on both sides make this match the whole line, so nothing may stand before Exec
  // or after the closing quote.
  EXPECT_THAT(testsupport::readFile(autostartFile()), HasSubstr("\n" + GetParam().execLine + "\n"));
  EXPECT_EQ(autostart.readText(), "\"" + GetParam().path + "\"");
}

// The raw strings show the file's exact characters. Two layers of escaping add up: a dollar sign
// becomes \$ inside the quoted argument, and the backslash is then doubled for the entry's string
// value, giving \\$. One backslash thus ends up as four. A percent sign is doubled because a
// single one starts a field code, and a line break becomes the two characters \n, which keeps Exec
// on one line.
INSTANTIATE_TEST_SUITE_P(
    Paths, ExecLineTest,
    testing::Values(ExecCase{"Plain", "/opt/radio/lumofm", R"(Exec="/opt/radio/lumofm")"},
                    ExecCase{"Space", "/home/u/My Radio/lumofm", R"(Exec="/home/u/My Radio/lumofm")"},
                    ExecCase{"Quote", "/opt/a\"b/x", R"(Exec="/opt/a\\"b/x")"},
                    ExecCase{"Dollar", "/opt/$HOME/x", R"(Exec="/opt/\\$HOME/x")"},
                    ExecCase{"Backtick", "/opt/`id`/x", R"(Exec="/opt/\\`id\\`/x")"},
                    ExecCase{"Backslash", "/opt/a\\b/x", R"(Exec="/opt/a\\\\b/x")"},
                    ExecCase{"Percent", "/opt/100%/x", R"(Exec="/opt/100%%/x")"},
                    ExecCase{"Newline", "/opt/new\nline/x", R"(Exec="/opt/new\nline/x")"},
                    ExecCase{"Cyrillic", "/opt/Радио/x", R"(Exec="/opt/Радио/x")"}),
    [](const auto& info) { return std::string(info.param.name); });

// The byte 0xFF occurs nowhere in valid UTF-8. The write must refuse the path and leave no file
// behind, not even a partial one.
TEST_F(XdgAutostartTest, APathThatIsNotUtf8CannotBeWritten) {
  XdgAutostart autostart(autostartFile());
  expectError([&] { autostart.write(std::string("/opt/\xff/x")); }, "Failed to set data for 'tavenskoe'");
  EXPECT_FALSE(std::filesystem::exists(autostartFile()));
}

// `text` is what readText() must give for `contents`; it is empty where the entry would not start
// anything.
struct ForeignEntryCase {
  const char* name;
  std::string contents;
  std::string text;
};

class ForeignEntryTest : public ConfigHomeTest, public testing::WithParamInterface<ForeignEntryCase> {};

TEST_P(ForeignEntryTest, ReadsTheExecTextOfEntriesWrittenElsewhere) {
  std::filesystem::create_directories(autostartFile().parent_path());
  testsupport::writeFile(autostartFile(), GetParam().contents);
  EXPECT_EQ(XdgAutostart(autostartFile()).readText(), GetParam().text);
  EXPECT_EQ(testsupport::readFile(autostartFile()), GetParam().contents) << "reading changes nothing";
}

// The value comes back without being normalized: missing quotes stay missing, and arguments and
// letter case are kept. Only the spaces around the equals sign and the carriage return are
// dropped. An entry that is hidden or switched off reads like a missing one although its Exec line
// is still there, and an Exec line counts only inside the [Desktop Entry] group.
INSTANTIATE_TEST_SUITE_P(
    Entries, ForeignEntryTest,
    testing::Values(
        ForeignEntryCase{"WithoutQuotes", "[Desktop Entry]\nExec=/opt/radio/lumofm\n", "/opt/radio/lumofm"},
        ForeignEntryCase{"OtherCase", "[Desktop Entry]\nExec=\"/OPT/radio/lumofm\"\n",
                         "\"/OPT/radio/lumofm\""},
        ForeignEntryCase{"WithArguments", "[Desktop Entry]\nExec=\"/a\" --tray\n", "\"/a\" --tray"},
        ForeignEntryCase{"SpacesAroundEquals", "[Desktop Entry]\nExec = \"/a b\"\n", "\"/a b\""},
        ForeignEntryCase{"CrLfAndComments", "# mine\r\n[Desktop Entry]\r\nExec=\"/a\"\r\n", "\"/a\""},
        ForeignEntryCase{"FirstExecCounts", "[Desktop Entry]\nExec=\"/a\"\nExec=\"/b\"\n", "\"/a\""},
        ForeignEntryCase{"HiddenBySession", "[Desktop Entry]\nExec=\"/a\"\nHidden=true\n", ""},
        ForeignEntryCase{"SwitchedOffBySession",
                         "[Desktop Entry]\nExec=\"/a\"\nX-GNOME-Autostart-enabled=false\n", ""},
        ForeignEntryCase{"ExecOfAnotherGroup", "[Desktop Action play]\nExec=\"/a\"\n", ""},
        ForeignEntryCase{"NoExec", "[Desktop Entry]\nType=Application\n", ""},
        ForeignEntryCase{"EmptyFile", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A folder at the entry's own name is an error, unlike a missing entry, which reads as empty.
TEST_F(XdgAutostartTest, AnEntryThatIsNotAFileIsTheWrongType) {
  std::filesystem::create_directories(autostartFile());
  XdgAutostart autostart(autostartFile());
  expectError([&] { autostart.readText(); }, "Invalid data type for 'tavenskoe'");
}

// ---- what is at the entry's name ----

namespace fs = std::filesystem;

struct EntryPlaceCase {
  const char* name;
  // Puts something at the entry's name; `other` is a file of the user's elsewhere.
  std::function<void(const fs::path& entry, const fs::path& other)> make;
  const char* read;  // what readText() gives, or the error it ends with
  bool written;      // write() puts the entry in its place; otherwise it fails and leaves the thing alone
};

// Without this, the test library would print the case as raw bytes in its messages.
void PrintTo(const EntryPlaceCase& c, std::ostream* os) { *os << c.name; }

class EntryPlaceTest : public ConfigHomeTest, public testing::WithParamInterface<EntryPlaceCase> {};

TEST_P(EntryPlaceTest, NothingBlocksAndNoLinkIsWrittenThrough) {
  const EntryPlaceCase& c = GetParam();
  const fs::path other = temp_.path() / "dotfiles" / "other.desktop";
  fs::create_directories(other.parent_path());
  fs::create_directories(autostartFile().parent_path());
  c.make(autostartFile(), other);
  // Both descriptions are taken before the first read, so the comparisons below cover reading as
  // well as writing.
  const std::string entryBefore = testsupport::describePath(autostartFile());
  const std::string otherBefore = testsupport::describePath(other);

  XdgAutostart autostart(autostartFile());
  std::string read;
  try {
    read = autostart.readText();
  } catch (const SettingsError& e) {
    // Text and error message share one string, so the single field `read` can state either
    // outcome.
    read = e.what();
  }
  EXPECT_EQ(read, c.read);
  if (c.written) {
    EXPECT_NO_THROW(autostart.write(kExe));
    // The name must now hold a regular file with the new entry; where a link stood, the link
    // itself has been replaced.
    EXPECT_EQ(testsupport::describePath(autostartFile()), "file: " + XdgAutostart::entryFor(kExe));
  } else {
    expectError([&] { autostart.write(kExe); }, "Failed to set data for 'tavenskoe'");
    EXPECT_EQ(testsupport::describePath(autostartFile()), entryBefore);
  }
  // A write that followed the link would show here, as changed contents or, for the dangling link,
  // as a target that has come into being.
  EXPECT_EQ(testsupport::describePath(other), otherBefore) << "the user's other file";
}

const char* const kOtherEntry = "[Desktop Entry]\nExec=\"/other\"\n";

// Reading follows a link, while writing replaces it. That is why a FIFO behind a link can be
// overwritten, but a FIFO or folder at the name itself is refused and stays. Opening a FIFO for
// reading normally waits for a writer, so a plain open would hang the test here instead of failing
// it.
INSTANTIATE_TEST_SUITE_P(
    Places, EntryPlaceTest,
    testing::Values(
        EntryPlaceCase{
            "Fifo",
            [](const fs::path& entry, const fs::path&) { ASSERT_EQ(::mkfifo(entry.c_str(), 0600), 0); },
            "Invalid data type for 'tavenskoe'", false},
        EntryPlaceCase{"Folder", [](const fs::path& entry, const fs::path&) { fs::create_directory(entry); },
                       "Invalid data type for 'tavenskoe'", false},
        EntryPlaceCase{"LinkToAnotherFile",
                       [](const fs::path& entry, const fs::path& other) {
                         testsupport::writeFile(other, kOtherEntry);
                         fs::create_symlink(other, entry);
                       },
                       "\"/other\"", true},
        EntryPlaceCase{"LinkToAFifo",
                       [](const fs::path& entry, const fs::path& other) {
                         ASSERT_EQ(::mkfifo(other.c_str(), 0600), 0);
                         fs::create_symlink(other, entry);
                       },
                       "Invalid data type for 'tavenskoe'", true},
        EntryPlaceCase{"LinkToNothingYet",
                       [](const fs::path& entry, const fs::path& other) { fs::create_symlink(other, entry); },
                       "", true}),
    [](const auto& info) { return std::string(info.param.name); });

class ConfigHomeFallbackTest : public ConfigHomeTest, public testing::WithParamInterface<const char*> {};

TEST_P(ConfigHomeFallbackTest, WithoutAnAbsoluteXdgConfigHomeFilesGoToDotConfig) {
  // A null parameter stands for the variable not being set at all, which setenv() cannot express.
  // The change comes before the first settings call, since the paths are worked out from the
  // environment.
  if (GetParam()) {
    ::setenv("XDG_CONFIG_HOME", GetParam(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
  EXPECT_EQ(settings::configHome(), homeDir() / ".config");
  EXPECT_EQ(settings::registryFilePath(), homeDir() / ".config" / "lumofm" / "registry.ini");
  settings::openAutostart()->write(kExe);
  EXPECT_TRUE(std::filesystem::exists(homeDir() / ".config" / "autostart" / "tavenskoe.desktop"));
  // The fixture's own config folder must not even be created, which shows that the write went to
  // the fallback alone.
  EXPECT_FALSE(std::filesystem::exists(configDir()));
}

INSTANTIATE_TEST_SUITE_P(Values, ConfigHomeFallbackTest, testing::Values(nullptr, "", "relative/config"));

// ---- the Run key ----

class RunKeyTest : public ConfigHomeTest {
 protected:
  // Creates the key or opens the existing one with its values kept. The handle is for use with the
  // registry passed in. The check is an EXPECT because an ASSERT cannot be used in a function that
  // returns a value.
  settings::KeyHandle runKey(FileRegistry& registry) {
    auto key = registry.createKey(settings::kCurrentUser, RegistryAutostart::runKeyPath());
    EXPECT_TRUE(key.ok());
    return key.value;
  }
};

TEST_F(RunKeyTest, WritesTheQuotedPathAsRegSz) {
  {
    FileRegistry registry(registryFile());
    runKey(registry);
  }
  // The temporary ends with this statement, so the registry opened next can only find the value in
  // the file.
  RegistryAutostart(std::make_unique<FileRegistry>(registryFile())).write(kExe);
  FileRegistry registry(registryFile());
  const auto data = registry.readValue(runKey(registry), "tavenskoe");
  ASSERT_TRUE(data.ok());
  EXPECT_EQ(data.value.type, settings::kRegSz);
  // The data is UTF-16 in little-endian order: each ASCII character is its byte followed by 0, and
  // two zero bytes end the string. The 17 characters of the path and two quotes make 19 units, so
  // 38 bytes plus 2 for the end, 40 in all.
  std::vector<std::uint8_t> expected;
  for (char ch : std::string_view("\"/opt/radio/lumofm\""))
    expected.insert(expected.end(), {std::uint8_t(ch), 0});
  expected.insert(expected.end(), {0, 0});
  EXPECT_EQ(data.value.bytes, expected);
}

TEST_F(RunKeyTest, TheRunKeyIsNeverCreated) {
  RegistryAutostart autostart(std::make_unique<FileRegistry>(registryFile()));
  EXPECT_THROW(autostart.write(kExe), SettingsError);
  FileRegistry registry(registryFile());
  // This has to be openKey(), because createKey() would make the very key whose absence is
  // checked.
  EXPECT_FALSE(registry.openKey(settings::kCurrentUser, RegistryAutostart::runKeyPath()).ok());
}

// A value that exists with another type must not pass for a missing one, which would read as
// empty.
TEST_F(RunKeyTest, AValueOfAnotherTypeIsAnError) {
  {
    FileRegistry registry(registryFile());
    ASSERT_TRUE(registry.setValue(runKey(registry), "tavenskoe", {settings::kRegDword, {1, 0, 0, 0}}).ok());
  }
  RegistryAutostart autostart(std::make_unique<FileRegistry>(registryFile()));
  expectError([&] { autostart.readText(); }, "Invalid data type for 'tavenskoe'");
}

TEST_F(RunKeyTest, AnotherSpellingOfThePathIsReadAsItIs) {
  {
    FileRegistry registry(registryFile());
    // The value's name is found whatever its letter case, but its data comes back exactly as
    // stored. A caller comparing paths therefore sees the difference in case.
    ASSERT_TRUE(registry.setString(runKey(registry), "TAVENSKOE", "\"/OPT/radio/lumofm\"").ok());
  }
  RegistryAutostart autostart(std::make_unique<FileRegistry>(registryFile()));
  EXPECT_EQ(autostart.readText(), "\"/OPT/radio/lumofm\"");
  EXPECT_NE(autostart.readText(), "\"/opt/radio/lumofm\"");
}

}  // namespace
