// The platform layer's Windows side: the version resource, the executable's path, the ANSI code page.
// This program carries the version resource made from the program's own template (FileVersion.rc.in).
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>

#include "TestSupport.h"
#include "platform/ExecutablePath.h"
#include "platform/FileVersion.h"
#include "platform/Text8Bit.h"
#include "version.h"

namespace {

using testsupport::TempDir;

TEST(Win32FileVersion, TheResourceGivesTheProjectVersion) {
  EXPECT_EQ(platform::readFileVersion(platform::executablePath()), build::kVersion);
}

TEST(Win32FileVersion, ACopyInAFolderOutsideAsciiReadsTheSame) {
  TempDir dir;
  const auto folder = dir.path() / L"\u0420\u0430\u0434\u0438\u043e \U0001F4FB";
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(platform::executablePath(), folder / L"lumoFM.radio.exe");
  EXPECT_EQ(platform::readFileVersion(folder / L"lumoFM.radio.exe"), build::kVersion);
}

struct NoVersionCase {
  const char* name;
  std::string contents;
  bool make = true;  // false: there is no such file
};

class Win32NoVersionTest : public testing::TestWithParam<NoVersionCase> {};

TEST_P(Win32NoVersionTest, GivesEmptyText) {
  TempDir dir;
  if (GetParam().make) testsupport::writeFile(dir / "program.exe", GetParam().contents);
  EXPECT_EQ(platform::readFileVersion(dir / "program.exe"), "");
}

INSTANTIATE_TEST_SUITE_P(
    Files, Win32NoVersionTest,
    testing::Values(NoVersionCase{"Missing", "", false}, NoVersionCase{"Empty", ""},
                    NoVersionCase{"Text", "FileVersion 1.0.0"},
                    // The stamp of the Linux build means nothing to the Windows reader.
                    NoVersionCase{"LinuxStamp", std::string(platform::kFileVersionMarker) + "1.0.0" + '\0'},
                    NoVersionCase{"TruncatedExecutable", "MZ\x90"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Win32FileVersion, AFolderOrNoNameGivesEmptyText) {
  TempDir dir;
  EXPECT_EQ(platform::readFileVersion(dir.path()), "");
  EXPECT_EQ(platform::readFileVersion(""), "");
}

TEST(Win32FileVersion, AProgramWithoutTheResourceGivesEmptyText) {
  // This very program with every resource removed.
  TempDir dir;
  const auto copy = dir / "stripped.exe";
  std::filesystem::copy_file(platform::executablePath(), copy);
  HANDLE update = BeginUpdateResourceW(copy.c_str(), TRUE);  // TRUE: drop every resource
  ASSERT_NE(update, nullptr);
  ASSERT_TRUE(EndUpdateResourceW(update, FALSE));
  EXPECT_EQ(platform::readFileVersion(copy), "");
}

TEST(Win32ExecutablePath, IsTheFullNameOfThisProgram) {
  const auto path = platform::executablePath();
  EXPECT_TRUE(path.is_absolute()) << path;
  EXPECT_TRUE(std::filesystem::is_regular_file(path)) << path;
  EXPECT_EQ(path.filename(), L"platform_win32_test.exe");
  EXPECT_EQ(platform::executableFolder(), path.parent_path());
}

// The tests run with the ANSI code page of the broadcaster's machines; on another one the 8-bit text
// rows cannot hold.
TEST(Win32Text8Bit, TheTestsRunOnCodePage1251) {
  ASSERT_EQ(GetACP(), 1251u) << "run Wine with LC_ALL=ru_RU.UTF-8 (scripts/test-windows.sh does)";
  EXPECT_EQ(platform::system8BitToUtf8("\xCF\xF0\xE8\xE2\xE5\xF2"), "Привет");
}

}  // namespace
