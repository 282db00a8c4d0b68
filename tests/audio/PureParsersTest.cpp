// The pure parts of the stream pipeline: ICY demux, header block, playlists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/Decoder.h"
#include "audio/HeaderBlock.h"
#include "audio/IcyDemux.h"
#include "audio/Playlist.h"

using namespace std::string_literals;
using audio::HeaderBlock;
using audio::IcyDemux;
using audio::Playlist;

namespace {

// Feeds hand-written bytes and text to the demuxer, the header block, the playlist reader and the
// format lookup, and compares what comes back with literal results. Most checks are tables: a case
// struct names the input and the expected outcome, one test body runs it, and an instantiation
// supplies the rows. For the demuxer, a collecting sink gathers the audio and the metadata texts
// while a helper builds metadata blocks as they appear on the wire. Each test makes its own
// parser, so no parsing state passes from one case to another.
struct Collect : IcyDemux::Sink {
  std::string bytes;
  std::vector<std::string> meta;
  bool audio(const std::uint8_t* data, std::size_t size) override {
    bytes.append(reinterpret_cast<const char*>(data), size);
    return true;
  }
  void metadata(const std::string& text) override { meta.push_back(text); }
};

// Builds one metadata block: a length byte counting units of 16 bytes, then the text padded with
// NULs to that length. Empty text gives a single zero byte. The count must fit in one byte, so the
// text may have at most 255 * 16 = 4080 characters.
std::string block(const std::string& text) {
  // Rounds up to whole units: the 41 characters of kTitle give (41 + 15) / 16 = 3, so the block is
  // 1 + 48 = 49 bytes long. A text of exactly 16 characters gives 1 and needs no padding.
  const std::size_t n = (text.size() + 15) / 16;
  std::string out(1, char(n));
  out += text;
  out.resize(1 + n * 16, '\0');
  return out;
}

// ---- ICY demux ----

struct DemuxCase {
  const char* name;
  std::uint32_t metaint;
  std::string wire;
  std::string audio;
  std::vector<std::string> meta;
};

// GoogleTest finds this by argument-dependent lookup and shows the case name in its messages
// instead of dumping the members.
void PrintTo(const DemuxCase& c, std::ostream* os) { *os << c.name; }

class IcyDemuxSplit : public ::testing::TestWithParam<DemuxCase> {};

TEST_P(IcyDemuxSplit, WholeAndByteByByte) {
  const auto& c = GetParam();
  // The first step exceeds the wire length, so everything goes in with one call, and the + 1 keeps
  // the step above zero. Steps of 1 and 7 cut inside audio, length bytes and text, which must not
  // change the result.
  for (std::size_t step : {c.wire.size() + 1, std::size_t{1}, std::size_t{7}}) {
    // A fresh demuxer for each step, because it carries its place in the stream and the last
    // reported text from one feed to the next.
    IcyDemux demux(c.metaint);
    Collect out;
    for (std::size_t i = 0; i < c.wire.size(); i += step) {
      const std::string piece = c.wire.substr(i, step);
      ASSERT_TRUE(demux.feed(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size(), out));
    }
    EXPECT_EQ(out.bytes, c.audio) << "step " << step;
    EXPECT_EQ(out.meta, c.meta) << "step " << step;
  }
}

const std::string kTitle = "StreamTitle='Artist - Song';StreamUrl='';";
const std::string kTricky = "StreamTitle='Rock; Roll \"n\" it''s';";

// Literals with an embedded NUL need the s suffix, or the string would stop there. In the
// repeated-title row the empty block after "c" does not clear the remembered title, so the third
// copy stays unreported too. The largest block has length byte 0xff, which must count as 255 units
// and not as a negative char. In the last row \x02 promises 32 bytes and 11 arrive, so nothing is
// reported.
INSTANTIATE_TEST_SUITE_P(
    All, IcyDemuxSplit,
    ::testing::Values(
        DemuxCase{"NoMetadata", 0, "abcdef", "abcdef", {}},
        DemuxCase{"EmptyBlocksAreNotReported", 4, "abcd\0efgh\0ij"s, "abcdefghij", {}},
        DemuxCase{"TitleBetweenAudio", 4, "abcd" + block(kTitle) + "efgh\0"s, "abcdefgh", {kTitle}},
        DemuxCase{"SemicolonsAndQuotesPassUntouched", 3, "abc" + block(kTricky) + "d", "abcd", {kTricky}},
        DemuxCase{"TwoTitles",
                  2,
                  "ab" + block("StreamTitle='1';") + "cd" + block("StreamTitle='2';") + "e",
                  "abcde",
                  {"StreamTitle='1';", "StreamTitle='2';"}},
        DemuxCase{"RepeatedBlockIsNotReportedAgain",
                  1,
                  "a" + block(kTitle) + "b" + block(kTitle) + "c\0d"s + block(kTitle) + "e",
                  "abcde",
                  {kTitle}},
        DemuxCase{"TitleBackAfterAnotherIsReported",
                  1,
                  "a" + block("StreamTitle='1';") + "b" + block("StreamTitle='2';") + "c" +
                      block("StreamTitle='1';") + "d",
                  "abcd",
                  {"StreamTitle='1';", "StreamTitle='2';", "StreamTitle='1';"}},
        DemuxCase{"AllNulBlockIsEmpty", 2, "ab\x01"s + std::string(16, '\0') + "cd", "abcd", {}},
        DemuxCase{"TextEndsAtFirstNul",
                  2,
                  "ab\x01"s + "Title\0junk"s + std::string(6, '\0') + "c",
                  "abc",
                  {"Title"}},
        DemuxCase{"LargestBlock",
                  1,
                  "a\xff"s + std::string(255 * 16, 'x') + "b",
                  "ab",
                  {std::string(255 * 16, 'x')}},
        DemuxCase{"CutInsideABlockKeepsItPending", 2, "ab\x02StreamTitle", "ab", {}}),
    [](const auto& info) { return std::string(info.param.name); });

struct MetaintCase {
  const char* value;
  // An empty optional means the header value is refused, which keeps a refusal distinct from an
  // interval of zero.
  std::optional<std::uint32_t> expected;
};

class MetaintValues : public ::testing::TestWithParam<MetaintCase> {};

TEST_P(MetaintValues, OnlySaneIntervalsAreTrusted) {
  EXPECT_EQ(IcyDemux::parseMetaint(GetParam().value), GetParam().expected) << GetParam().value;
}

// 1048576 is the largest accepted interval and one more is refused. Surrounding spaces are
// tolerated, but trailing letters, a sign or a hex prefix refuse the whole value. The twenty nines
// exceed 64 bits and must be refused, not wrapped into range.
INSTANTIATE_TEST_SUITE_P(All, MetaintValues,
                         ::testing::Values(MetaintCase{"16000", 16000u}, MetaintCase{" 8192 ", 8192u},
                                           MetaintCase{"1048576", 1048576u},
                                           MetaintCase{"1048577", std::nullopt},
                                           MetaintCase{"0", std::nullopt}, MetaintCase{"-1", std::nullopt},
                                           MetaintCase{"", std::nullopt}, MetaintCase{"12abc", std::nullopt},
                                           MetaintCase{"99999999999999999999", std::nullopt},
                                           MetaintCase{"0x100", std::nullopt}));

TEST(IcyDemux, StopsWhenTheSinkSaysSo) {
  struct Refuse : IcyDemux::Sink {
    // Refuses the first run of audio, "abcd" at this interval, and feed must pass that refusal on
    // as its own false result.
    bool audio(const std::uint8_t*, std::size_t) override { return false; }
    void metadata(const std::string&) override {}
  } sink;
  IcyDemux demux(4);
  const std::string wire = "abcdefgh";
  EXPECT_FALSE(demux.feed(reinterpret_cast<const std::uint8_t*>(wire.data()), wire.size(), sink));
}

// ---- header block ----

HeaderBlock headersOf(std::vector<std::string> lines) {
  HeaderBlock h;
  // The result of addLine is dropped here, so a line refused for size would go unnoticed; the size
  // limit has its own test below.
  for (const auto& l : lines) h.addLine(l);
  return h;
}

TEST(HeaderBlock, BuildsZeroTerminatedLinesEndingWithAnEmptyOne) {
  const auto h = headersOf({"ICY 200 OK\r\n", "icy-name:Radio One\r\n", "icy-br: 128 \r\n", "\r\n"});
  EXPECT_TRUE(h.complete());
  EXPECT_TRUE(h.isIcy());
  EXPECT_EQ(h.statusCode(), 200);
  // Each line ending becomes one NUL, and the empty line adds the second NUL that ends the block.
  // The spaces around 128 stay in the block, while value() trims them and ignores case in the
  // name.
  EXPECT_EQ(h.block(), "ICY 200 OK\0icy-name:Radio One\0icy-br: 128 \0\0"s);
  EXPECT_EQ(h.value("ICY-BR"), "128");
  EXPECT_EQ(h.value("icy-name"), "Radio One");
  // A name must match in full; a prefix of an existing one finds nothing.
  EXPECT_FALSE(h.value("icy-nam"));
  EXPECT_FALSE(h.value("content-type"));
}

// The empty line completes the first response, and the next status line starts the block afresh,
// so Location from the redirect can no longer be found.
TEST(HeaderBlock, KeepsOnlyTheLastResponseOfARedirectChain) {
  const auto h = headersOf({"HTTP/1.1 302 Found\r\n", "Location: /x\r\n", "\r\n", "HTTP/1.0 200 OK\r\n",
                            "Content-Type: audio/mpeg\r\n", "\r\n"});
  EXPECT_FALSE(h.isIcy());
  EXPECT_EQ(h.statusCode(), 200);
  EXPECT_EQ(h.block(), "HTTP/1.0 200 OK\0Content-Type: audio/mpeg\0\0"s);
  EXPECT_FALSE(h.value("location"));
}

TEST(HeaderBlock, ANulInsideALineEndsThatLine) {
  // If the NUL were kept, a reader of this NUL-separated block would take "B" for a header line of
  // its own.
  const auto h = headersOf({"ICY 200 OK\r\n", "icy-name:A\0B\r\n"s, "\r\n"});
  EXPECT_EQ(h.block(), "ICY 200 OK\0icy-name:A\0\0"s);
}

TEST(HeaderBlock, RefusesAHugeHeader) {
  HeaderBlock h;
  EXPECT_EQ(h.addLine("HTTP/1.1 200 OK\r\n"), HeaderBlock::Result::More);
  HeaderBlock::Result r = HeaderBlock::Result::More;
  // Each line adds 206 bytes, so 1000 rounds offer about 206000. The bound ends the loop even if
  // the limit were never reached, and the check below then fails.
  for (int i = 0; i < 1000 && r == HeaderBlock::Result::More; ++i)
    r = h.addLine("x-pad:" + std::string(200, 'p'));
  EXPECT_EQ(r, HeaderBlock::Result::TooLarge);
}

struct StatusCase {
  const char* line;
  // Zero stands for a status line without a code of exactly three digits: "20", "2000" and a
  // missing code all give it.
  int code;
};

class StatusCodes : public ::testing::TestWithParam<StatusCase> {};

TEST_P(StatusCodes, AreReadFromTheStatusLine) {
  // The status line is given alone, so the code must be readable before the empty line completes
  // the block.
  EXPECT_EQ(headersOf({GetParam().line}).statusCode(), GetParam().code) << GetParam().line;
}

INSTANTIATE_TEST_SUITE_P(All, StatusCodes,
                         ::testing::Values(StatusCase{"HTTP/1.1 404 Not Found", 404},
                                           StatusCase{"ICY 200 OK", 200}, StatusCase{"HTTP/1.0 2000 Odd", 0},
                                           StatusCase{"HTTP/1.1", 0}, StatusCase{"HTTP/1.1 20", 0}));

// ---- playlists ----

struct DetectCase {
  const char* contentType;
  std::string head;
  Playlist::Kind kind;
};

class PlaylistDetect : public ::testing::TestWithParam<DetectCase> {};

// A playlist type decides without looking at the content, whatever its case or parameters. With a
// generic or missing type the head decides, after skipping a byte order mark and leading blanks
// and ignoring case.
TEST_P(PlaylistDetect, ByTypeOrContent) {
  EXPECT_EQ(Playlist::detect(GetParam().contentType, GetParam().head), GetParam().kind)
      << GetParam().contentType << " / " << GetParam().head;
}

INSTANTIATE_TEST_SUITE_P(
    All, PlaylistDetect,
    ::testing::Values(DetectCase{"audio/x-scpls", "", Playlist::Kind::Pls},
                      DetectCase{"Audio/X-MpegURL; charset=utf-8", "", Playlist::Kind::M3u},
                      DetectCase{"application/vnd.apple.mpegurl", "#EXTM3U", Playlist::Kind::M3u},
                      DetectCase{"text/plain", "\xEF\xBB\xBF  [Playlist]\r\nFile1=", Playlist::Kind::Pls},
                      DetectCase{"", "#EXTM3U\n", Playlist::Kind::M3u},
                      DetectCase{"application/octet-stream", "http://a/b\n", Playlist::Kind::M3u},
                      // An audio type is trusted: its bytes are never taken for a list.
                      DetectCase{"audio/mpeg", "[playlist]", Playlist::Kind::None},
                      DetectCase{"text/html", "<!DOCTYPE html>", Playlist::Kind::None},
                      DetectCase{"", "\xff\xfb\x90\x00", Playlist::Kind::None}));

struct ParseCase {
  const char* name;
  Playlist::Kind kind;
  std::string body;
  // An empty optional means the list is refused, while an empty vector means it was read and held
  // no usable entry.
  std::optional<std::vector<std::string>> entries;
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class PlaylistParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(PlaylistParse, ListsTheEntriesInOrder) {
  EXPECT_EQ(Playlist::parse(GetParam().kind, GetParam().body), GetParam().entries);
}

using V = std::vector<std::string>;
// PLS entries follow their number, not their place: File2 comes first in the text but second in
// the result. Key case and blanks around the equals sign do not matter, and an empty File3 is
// dropped. M3U entries are trimmed, and a relative path is returned as written. An HLS tag refuses
// the list even though a URL follows it.
INSTANTIATE_TEST_SUITE_P(
    All, PlaylistParse,
    ::testing::Values(ParseCase{"PlsByNumber", Playlist::Kind::Pls,
                                "[playlist]\r\nNumberOfEntries=2\r\nFile2=http://b/\r\nTitle1=One\r\nfile1 = "
                                "http://a/ \r\nVersion=2",
                                V{"http://a/", "http://b/"}},
                      ParseCase{"PlsDuplicateNumberKeepsFirst", Playlist::Kind::Pls,
                                "File1=http://a/\nFile1=http://b/\n", V{"http://a/"}},
                      ParseCase{"PlsJunkLinesIgnored", Playlist::Kind::Pls,
                                "Filex=http://a/\nFile=http://b/\n=\nFile3=\n", V{}},
                      ParseCase{"M3uSkipsCommentsAndBlanks", Playlist::Kind::M3u,
                                "\xEF\xBB\xBF#EXTM3U\n\n#EXTINF:-1,Radio\nhttp://a/\r\n  relative/path  \n",
                                V{"http://a/", "relative/path"}},
                      ParseCase{"HlsIsRefused", Playlist::Kind::M3u,
                                "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nhttp://a/x.m3u8\n", std::nullopt},
                      ParseCase{"EmptyBody", Playlist::Kind::M3u, "", V{}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- format hints ----

TEST(FormatHint, FollowsTheContentType) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"audio/mpeg", "mp3"}, {"audio/aacp", "aac"},  {"audio/AAC; x=1", "aac"}, {"application/ogg", "ogg"},
      {"audio/ogg", "ogg"},  {"audio/flac", "flac"}, {"text/html", ""},         {"", ""}};
  // Case and parameters are ignored, so "audio/AAC; x=1" gives aac. A type without a known format
  // gives an empty hint.
  for (const auto& [type, hint] : cases) EXPECT_EQ(audio::Decoder::formatFor(type), hint) << type;
}

}  // namespace
