/*
 * Checks how platform::readFileVersion finds a version stamp, that is a marker, a short text and a
 * closing NUL, among a file's other bytes. Each row of the table pairs file contents, put together
 * by stamp and filler, with the text the reader must return; the parameterised test writes them to
 * a temporary file and reads it back. Separate tests cover paths that cannot be read, the scan
 * limit and the program the build produced.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "TestSupport.h"
#include "platform/FileVersion.h"
#include "version.h"

namespace {

using namespace std::string_literals;
using testsupport::TempDir;
using testsupport::writeFile;

// The closing NUL is part of the stamp: without it, as in the ValueNeverEnds row, the reader
// returns empty text.
std::string stamp(const std::string& version) {
  return std::string(platform::kFileVersionMarker) + version + '\0';
}

// Bytes that look like the rest of an executable: NULs, text, the marker's pieces.
std::string filler(std::size_t size) {
  std::string bytes;
  bytes.reserve(size);
  // Here i counts pieces, not bytes: one 12-byte start of the marker, then six 6-byte ELF pieces,
  // 48 bytes a round. The s suffix keeps the leading NUL, and the split literal keeps E and F out
  // of the \x7f escape.
  for (std::size_t i = 0; bytes.size() < size; ++i)
    bytes += (i % 7 == 0) ? "\0LUMOFM-FILE"s
                          : "\x7f"
                            "ELF\x02\x01"s;
  // Cuts the last piece to the exact size, since the chunk rows depend on the offset where the
  // stamp begins.
  bytes.resize(size);
  return bytes;
}

struct ContentCase {
  const char* name;
  std::string bytes;
  std::string expected;
};
// Failure messages show the name instead of contents that can run to nearly 200 KB.
void PrintTo(const ContentCase& c, std::ostream* os) { *os << c.name; }

class FileVersionContent : public ::testing::TestWithParam<ContentCase> {};

TEST_P(FileVersionContent, ReadsTheFirstWellFormedStamp) {
  TempDir dir;
  writeFile(dir / "program", GetParam().bytes);
  EXPECT_EQ(platform::readFileVersion(dir / "program"), GetParam().expected);
}

// Has to equal the reader's chunk size, or the boundary rows cross no boundary. The marker takes
// 20 bytes, so filler(kChunk - 22) leaves room for it and "3." before the cut, and kChunk - 25
// leaves only the closing NUL for the next chunk.
constexpr std::size_t kChunk = 64 * 1024;

INSTANTIATE_TEST_SUITE_P(
    Stamps, FileVersionContent,
    ::testing::Values(
        ContentCase{"AmidOtherBytes", filler(5000) + stamp("1.0.0") + filler(300), "1.0.0"},
        ContentCase{"AtTheStart", stamp("2.3.4") + filler(10), "2.3.4"},
        ContentCase{"AtTheVeryEnd", filler(100) + stamp("7.1"), "7.1"},
        ContentCase{"WithSpacesAndCommas", filler(10) + stamp("1, 0, 0, 0"), "1, 0, 0, 0"},
        // The marker as a bare constant (no value) precedes the real stamp in the program's own data.
        ContentCase{"AfterAnEmptyMarker", filler(50) + stamp("") + filler(50) + stamp("1.0.0"), "1.0.0"},
        ContentCase{"AfterABinaryValue", stamp("1.0\x01") + stamp("1.0.1"), "1.0.1"},
        ContentCase{"LongestValue", stamp(std::string(platform::kMaxFileVersionLength, '9')),
                    std::string(platform::kMaxFileVersionLength, '9')},
        ContentCase{"NoMarker", filler(20000), ""}, ContentCase{"EmptyFile", "", ""},
        ContentCase{"MarkerWithoutLeadingNul", "LUMOFM-FILEVERSION=1.0.0"s + '\0', ""},
        ContentCase{"ValueNeverEnds", filler(10) + std::string(platform::kFileVersionMarker) + "1.0.0", ""},
        ContentCase{"ValueTooLong", stamp(std::string(platform::kMaxFileVersionLength + 1, '9')), ""},
        ContentCase{"ValueNotAscii", stamp("1.0\xd0\xb1"), ""},
        // Stamps cut by the reader's chunk boundaries at every interesting place.
        ContentCase{"MarkerCutAtChunkEnd", filler(kChunk - 5) + stamp("3.0.0"), "3.0.0"},
        ContentCase{"ValueCutAtChunkEnd", filler(kChunk - 22) + stamp("3.0.1"), "3.0.1"},
        ContentCase{"NulAfterChunkEnd", filler(kChunk - 25) + stamp("3.0.2"), "3.0.2"},
        ContentCase{"LeadingNulLastInChunk", filler(kChunk - 1) + stamp("3.0.3"), "3.0.3"},
        ContentCase{"InALaterChunk", filler(3 * kChunk + 17) + stamp("3.0.4"), "3.0.4"},
        ContentCase{"LongValueAcrossChunks",
                    filler(kChunk - 40) + stamp(std::string(platform::kMaxFileVersionLength, '8')),
                    std::string(platform::kMaxFileVersionLength, '8')}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FileVersion, FilesThatCannotBeReadGiveEmptyText) {
  TempDir dir;
  EXPECT_EQ(platform::readFileVersion(dir / "missing"), "");
  EXPECT_EQ(platform::readFileVersion(dir.path()), "");
  EXPECT_EQ(platform::readFileVersion(""), "");

  // A named pipe has no end: opening it must not wait for a writer.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(platform::readFileVersion(dir / "pipe"), "");
}

TEST(FileVersion, UnreadableFileGivesEmptyText) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  TempDir dir;
  // The stamp is valid, so empty text can only come from the denied read.
  writeFile(dir / "program", stamp("1.0.0"));
  ASSERT_EQ(::chmod((dir / "program").c_str(), 0), 0);
  EXPECT_EQ(platform::readFileVersion(dir / "program"), "");
}

// Sparse files: the scan stops at the limit without reading what lies beyond it.
TEST(FileVersion, OnlyTheScanLimitIsSearched) {
  TempDir dir;
  const auto limit = static_cast<std::streamoff>(platform::kFileVersionScanLimit);
  const std::string inside = stamp("4.0.0");
  {
    std::ofstream out(dir / "inside", std::ios::binary);
    // The stamp's closing NUL lands on the last byte inside the limit; the other file's stamp
    // starts on the first byte past it.
    out.seekp(limit - static_cast<std::streamoff>(inside.size()));
    out << inside;
    std::ofstream beyond(dir / "beyond", std::ios::binary);
    beyond.seekp(limit);
    beyond << stamp("4.0.1");
  }
  EXPECT_EQ(platform::readFileVersion(dir / "inside"), "4.0.0");
  EXPECT_EQ(platform::readFileVersion(dir / "beyond"), "");
}

TEST(FileVersion, TheBuiltProgramCarriesTheProjectVersion) {
  const auto program = testsupport::binaryDir() / "bin" / "lumoFM.radio";
  // A missing program would also read as empty text, so its absence is reported separately.
  ASSERT_TRUE(std::filesystem::exists(program)) << program;
  EXPECT_EQ(platform::readFileVersion(program), build::kVersion);
}

}  // namespace
