/*
 * Checks three functions against real files and raw byte strings: readNetworkKey, which returns
 * the first line of a key file as UTF-8, keyFileExists, and system8BitToUtf8, which converts 8-bit
 * system text. The tables drive parameterised tests in which each row carries its input and the
 * expected result, and the row's name becomes the test's name. Rows that hold on one platform only
 * are skipped at run time through otherPlatform. Tests that need a file make their own temporary
 * folder, so no test depends on another or on an order.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <vector>

#include "TestSupport.h"
#include "directory/KeyFile.h"
#include "platform/Text8Bit.h"

namespace {

using directory::KeyFileError;
using directory::readNetworkKey;

// Where a row's expectation holds: the 8-bit system text is UTF-8 with a Windows-1251 fallback on
// Linux, and the ANSI code page (1251 in the tests) on Windows.
enum class On { kBoth, kLinux, kWindows };
// An ordinary constant rather than a macro, so the code for both platforms is compiled everywhere.
// Only the rows that call mkfifo or need /dev need the preprocessor.
constexpr bool kWindows = std::filesystem::path::preferred_separator == '\\';

// Why a row does not apply here, or nullptr.
const char* otherPlatform(On on) {
  if (on == On::kLinux && kWindows) return "Linux only: valid UTF-8 is the system's text there";
  if (on == On::kWindows && !kWindows) return "Windows only: the ANSI code page's own mapping";
  return nullptr;
}

// The file's content and the key are std::string because a row may hold a NUL:
// std::string("u\0k\n", 4) gives the length outright, where a plain literal would end at "u". The
// key is written in UTF-8 even where the bytes are not: D3 followed by EB is no valid UTF-8
// sequence, so that row is read as Windows-1251 and starts with "У".
struct LineCase {
  const char* name;
  std::string bytes;
  std::string key;
  On on = On::kBoth;
};

class FirstLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(FirstLineTest, KeyIsTheFirstLine) {
  // GTEST_SKIP returns from the test body, so it has to stand here and not inside a helper.
  if (const char* why = otherPlatform(GetParam().on)) GTEST_SKIP() << why;
  testsupport::TempDir dir;
  testsupport::writeFile(dir / "url.dat", GetParam().bytes);
  EXPECT_EQ(readNetworkKey(dir / "url.dat"), GetParam().key);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, FirstLineTest,
    ::testing::Values(LineCase{"EndsAtLf", "ulsk\nsecond\n", "ulsk"},
                      LineCase{"EndsAtCrLf", "ulsk\r\nsecond\r\n", "ulsk"},
                      LineCase{"NoLineBreak", "ulsk", "ulsk"},
                      LineCase{"LoneCrDropped", "ul\rsk\r\n", "ulsk"},
                      LineCase{"CrAtEndOfFileDropped", "ulsk\r", "ulsk"},
                      LineCase{"SpacesKept", "  ulsk  \r\n", "  ulsk  "},
                      LineCase{"ByteOrderMarkKept", "\xEF\xBB\xBFulsk\r\n", "\xEF\xBB\xBFulsk", On::kLinux},
                      LineCase{"ByteOrderMarkIsText", "\xEF\xBB\xBFulsk\r\n", "п»їulsk", On::kWindows},
                      LineCase{"EmptyFile", "", ""}, LineCase{"StartsWithLineBreak", "\r\nulsk\r\n", ""},
                      LineCase{"NulKept", std::string("u\0k\n", 4), std::string("u\0k", 3)},
                      LineCase{"Utf8Kept", "Ульяновск\n", "Ульяновск", On::kLinux},
                      LineCase{"Cp1251Converted", "\xD3\xEB\xFC\xFF\xED\xEE\xE2\xF1\xEA\r\n", "Ульяновск"},
                      LineCase{"LongLine", std::string(100000, 'k') + "\nx", std::string(100000, 'k')}),
    [](const auto& info) { return std::string(info.param.name); });

// A row's make gets a path in a fresh folder where nothing exists yet and puts the obstacle there.
// The reason is only a part of the message, so the wording around it may change.
struct UnreadableCase {
  const char* name;
  std::function<void(const std::filesystem::path&)> make;
  const char* reason;
};

class UnreadableKeyFileTest : public ::testing::TestWithParam<UnreadableCase> {};

// Each of these answers at once: nothing waits for a writer or reads without end.
TEST_P(UnreadableKeyFileTest, ThrowsKeyFileErrorWithTheReason) {
  testsupport::TempDir dir;
  GetParam().make(dir / "url.dat");
  try {
    readNetworkKey(dir / "url.dat");
    // Reached only when the call returned normally. An exception of another type passes the
    // handler below, and GoogleTest reports it as a failure of its own.
    FAIL() << "no error";
  } catch (const KeyFileError& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr((dir / "url.dat").string()));
    EXPECT_THAT(e.what(), ::testing::HasSubstr(GetParam().reason));
  }
}

// A function rather than a list inside the macro, because the POSIX rows are added conditionally.
// The row beyond the cap holds one byte more than kMaxKeyLineBytes and no line break.
std::vector<UnreadableCase> unreadableCases() {
  std::vector<UnreadableCase> cases{
      {"Folder", [](const auto& f) { std::filesystem::create_directory(f); }, "it is a folder"},
      // The system's own words differ by platform; the path is checked all the same.
      {"Missing", [](const auto&) {}, kWindows ? "" : "No such file"},
      {"FirstLineBeyondTheCap",
       [](const auto& f) { testsupport::writeFile(f, std::string(directory::kMaxKeyLineBytes + 1, 'k')); },
       "longer than"},
  };
#ifndef _WIN32
  // FIFOs and device nodes belong to the POSIX file system.
  cases.push_back(
      {"Fifo", [](const auto& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }, "not a regular file"});
  // /dev/zero yields bytes without end and without a line break, so the type has to be checked
  // before reading. A link reaches the device without the rights that making a device node would
  // need.
  cases.push_back({"Device", [](const auto& f) { std::filesystem::create_symlink("/dev/zero", f); },
                   "not a regular file"});
#endif
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Files, UnreadableKeyFileTest, ::testing::ValuesIn(unreadableCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The cap applies to the first line, not to the file: the whole is four bytes plus three times the
// cap, yet the key is three characters long.
TEST(KeyFileTest, ALongFileWithAShortFirstLineIsRead) {
  testsupport::TempDir dir;
  testsupport::writeFile(dir / "url.dat", "key\n" + std::string(3 * directory::kMaxKeyLineBytes, 'x'));
  EXPECT_EQ(readNetworkKey(dir / "url.dat"), "key");
}

// The folder also has a .dat name, so the answer has to come from the type of the entry and not
// from its name.
TEST(KeyFileTest, ExistsOnlyAsARegularFile) {
  testsupport::TempDir dir;
  testsupport::writeFile(dir / "file.dat", "k");
  std::filesystem::create_directory(dir / "folder.dat");
  EXPECT_TRUE(directory::keyFileExists(dir / "file.dat"));
  EXPECT_FALSE(directory::keyFileExists(dir / "folder.dat"));
  EXPECT_FALSE(directory::keyFileExists(dir / "missing.dat"));
}

TEST(KeyFileTest, ALinkToAFileCounts) {
  testsupport::TempDir dir;
  testsupport::writeFile(dir / "file.dat", "k");
  std::error_code error;
  // The overload with an error code does not throw, which lets the test tell a system without
  // links from a real failure.
  std::filesystem::create_symlink(dir / "file.dat", dir / "link.dat", error);
  // Windows makes links only with a privilege, Wine not at all.
  if (error && kWindows) GTEST_SKIP() << "this system makes no symbolic links: " << error.message();
  ASSERT_FALSE(error) << error.message();
  EXPECT_TRUE(directory::keyFileExists(dir / "link.dat"));
}

// Lengths count here too: the row with "a", NUL and C0 goes in as three bytes and comes out as
// four, since C0 is "А" in Windows-1251 and takes two bytes in UTF-8. C0 AF looks like a two-byte
// sequence but is overlong, so both bytes are converted singly.
struct TextCase {
  const char* name;
  std::string bytes;
  std::string utf8;
  On on = On::kBoth;
};

class Text8BitTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(Text8BitTest, ConvertsToUtf8) {
  if (const char* why = otherPlatform(GetParam().on)) GTEST_SKIP() << why;
  EXPECT_EQ(platform::system8BitToUtf8(GetParam().bytes), GetParam().utf8);
}

// On Linux byte strings that are not valid UTF-8 are read as Windows-1251 as a whole; on Windows
// every string is read in the ANSI code page.
INSTANTIATE_TEST_SUITE_P(Texts, Text8BitTest,
                         ::testing::Values(TextCase{"Ascii", "Radio 1", "Radio 1"},
                                           TextCase{"ValidUtf8", "Ёлка €", "Ёлка €", On::kLinux},
                                           TextCase{"Utf8ReadAsCp1251", "Ёлка", "РЃР»РєР°", On::kWindows},
                                           TextCase{"Cp1251", "\xA8\xEB\xEA\xE0 \x88", "Ёлка €"},
                                           TextCase{"OverlongIsNotUtf8", "\xC0\xAF", "АЇ"},
                                           TextCase{"SurrogateIsNotUtf8", "\xED\xA0\x80", "н\xC2\xA0Ђ"},
                                           TextCase{"CutOffUtf8IsNotUtf8", "\xD0", "Р"},
                                           TextCase{"UnassignedByte", "\x98", "\xEF\xBF\xBD", On::kLinux},
                                           TextCase{"NulKept", std::string("a\0\xC0", 3),
                                                    std::string("a\0А", 4)}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
