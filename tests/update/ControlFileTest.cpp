#include <gtest/gtest.h>

#include <string>

#include "update/ControlFile.h"
#include "update/Crypto.h"
#include "update/Version.h"

namespace {

using update::parseControlFile;

// Passes as a SHA-256 because the parser looks at its form alone, 64 lower-case hex digits; no
// real content stands behind it. It has to stay above kFile, which is built from it during static
// initialisation.
const std::string kHash(64, 'a');

// The default expiry is earlier than the 23:59 of the date line and long past, yet parsing must
// succeed: the parser reports the times and does not judge them. The expires argument is a whole
// line with its line end, so a case can pass a wrongly shaped one.
std::string control(const std::string& fileLines, const std::string& version = "1.2.0",
                    const std::string& expires = "expires 29/02/2024 12:34 UTC\n") {
  return "lumofm-update 2\nversion " + version + "\ndate 29/02/2024 23:59\n" + expires + fileLines;
}

// A control file up to its date line, for cases about the lines before the files.
std::string head(const std::string& date) { return "lumofm-update 2\nversion 1\ndate " + date + "\n"; }

TEST(ControlFileTest, ReadsAWellFormedFile) {
  const auto r =
      parseControlFile(control("file lumoFM.radio exec 123 " + kHash + " lumoFM.radio-1.2.0\n" +
                               "file url.dat data 0 " + kHash + " https://example.org/u/url.dat\n"));
  ASSERT_TRUE(r) << r.error();
  const auto& c = r.value();
  EXPECT_EQ(c.version.text(), "1.2.0");
  EXPECT_EQ(c.date, "29/02/2024 23:59");
  EXPECT_EQ(c.expires, "29/02/2024 12:34");
  // From 1 January 1970 to 29 February 2024 are 19782 days, or 1709164800 seconds, and 12:34 adds
  // another 45240.
  EXPECT_EQ(c.expiresAt, 1709210040);
  ASSERT_EQ(c.files.size(), 2u);
  EXPECT_EQ(c.files[0].name, "lumoFM.radio");
  EXPECT_TRUE(c.files[0].executable);
  EXPECT_EQ(c.files[0].size, 123u);
  EXPECT_EQ(c.files[0].address, "lumoFM.radio-1.2.0");
  EXPECT_FALSE(c.files[1].executable);
  // The sum is 123 + 0: a file of no bytes is accepted and adds nothing.
  EXPECT_EQ(c.totalBytes, 123u);
}

struct Malformed {
  const char* name;
  // Has to be a std::string, because the NulByte case holds a zero byte at which a C string would
  // end.
  std::string bytes;
  const char* reason;  // part of the error
};

class MalformedControlFileTest : public testing::TestWithParam<Malformed> {};

TEST_P(MalformedControlFileTest, IsRefusedWithItsReason) {
  const auto r = parseControlFile(GetParam().bytes);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find(GetParam().reason), std::string::npos) << r.error();
}

const std::string kFile = "file a.txt data 1 " + kHash + " a.txt\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedControlFileTest,
    testing::Values(
        Malformed{"Empty", "", "line end"},
        Malformed{"NoFinalLineEnd", control(kFile).substr(0, control(kFile).size() - 1), "line end"},
        Malformed{"WrongHeader", "lumofm-update 3\nversion 1\ndate 01/01/2024 00:00\n" + kFile, "line 1"},
        // Format 1 has no expiry: accepting it would let an old signed file be replayed for ever.
        Malformed{"FormatVersion1", "lumofm-update 1\nversion 2\ndate 01/01/2024 00:00\n" + kFile,
                  "format 1 carries no expiry date"},
        Malformed{"NoExpiry", head("01/01/2024 00:00") + kFile, "line 4: the fourth line is not"},
        Malformed{"ExpiryWithoutZone", control(kFile, "1", "expires 01/01/2100 00:00\n"), "line 4"},
        Malformed{"ExpiryInLocalTime", control(kFile, "1", "expires 01/01/2100 00:00 MSK\n"), "line 4"},
        Malformed{"ExpiryNotADay", control(kFile, "1", "expires 31/06/2100 00:00 UTC\n"), "not a date"},
        Malformed{"ExpiryTwice", control("expires 01/01/2100 00:00 UTC\n" + kFile), "line 5"},
        Malformed{"CarriageReturns", "lumofm-update 2\r\nversion 1\r\n", "printable ASCII (13)"},
        Malformed{"NonAscii", control("file \xC3\xA9 data 1 " + kHash + " a\n"), "printable ASCII"},
        Malformed{"NulByte", control(kFile) + std::string(1, '\0') + "\n", "printable ASCII (0)"},
        Malformed{"NoFiles", control(""), "no file"},
        Malformed{"OnlyHeader", "lumofm-update 2\n", "ends before"},
        Malformed{"EndsAfterTheDate", head("01/01/2024 00:00"), "ends before"},
        Malformed{"BadVersion", control(kFile, "1.x"), "not a dotted version"},
        Malformed{"LeadingZeroVersion", control(kFile, "01.2"), "not a dotted version"},
        Malformed{"TooManyVersionParts", control(kFile, "1.2.3.4.5"), "not a dotted version"},
        Malformed{"NoLeapDay", head("29/02/2023 10:00") + kFile, "not a date"},
        Malformed{"Hour24", head("01/01/2024 24:00") + kFile, "not a date"},
        Malformed{"IsoDate", head("2024-01-01 10:00") + kFile, "not a date"},
        Malformed{"UnknownLine", control(kFile + "size 12\n"), "line 6"},
        Malformed{"BlankLine", control("\n" + kFile), "line 5"},
        Malformed{"DoubleSpace", control("file a.txt  data 1 " + kHash + " a.txt\n"), "six fields"},
        Malformed{"ParentFolder", control("file .. data 1 " + kHash + " a\n"), "not a plain name"},
        Malformed{"ParentPath", control("file ../a data 1 " + kHash + " a\n"), "not a plain name"},
        Malformed{"AbsolutePath", control("file /etc/passwd data 1 " + kHash + " a\n"), "not a plain name"},
        Malformed{"Subfolder", control("file skin/a.png data 1 " + kHash + " a\n"), "not a plain name"},
        Malformed{"Backslash", control("file ..\\a data 1 " + kHash + " a\n"), "not a plain name"},
        Malformed{"HiddenName", control("file .bashrc data 1 " + kHash + " a\n"), "not a plain name"},
        Malformed{"LongName", control("file " + std::string(129, 'n') + " data 1 " + kHash + " a\n"),
                  "not a plain name"},
        Malformed{"UnknownKind", control("file a.txt setuid 1 " + kHash + " a\n"), "neither exec nor data"},
        Malformed{"NegativeSize", control("file a.txt data -1 " + kHash + " a\n"), "size"},
        Malformed{"HugeSize", control("file a.txt data 134217729 " + kHash + " a\n"), "size"},
        Malformed{"UpperCaseHash", control("file a.txt data 1 " + std::string(64, 'A') + " a\n"), "SHA-256"},
        Malformed{"ShortHash", control("file a.txt data 1 abc a\n"), "SHA-256"},
        Malformed{"FtpAddress", control("file a.txt data 1 " + kHash + " ftp://h/a\n"), "address"},
        Malformed{"RelativePathAddress", control("file a.txt data 1 " + kHash + " ../a\n"), "address"},
        Malformed{"EmptyHostAddress", control("file a.txt data 1 " + kHash + " http:///a\n"), "address"},
        Malformed{"TwiceListed", control(kFile + kFile), "listed twice"},
        Malformed{"TooMuchInTotal",
                  control("file a data 134217728 " + kHash + " a\nfile b data 134217728 " + kHash +
                          " b\nfile c data 1 " + kHash + " c\n"),
                  "add up"},
        Malformed{"TooLarge", control(kFile) + std::string(70000, '#'), "larger than"}),
    [](const auto& info) { return std::string(info.param.name); });

struct Expiry {
  const char* text;
  std::int64_t seconds;
};

class ExpiryTest : public testing::TestWithParam<Expiry> {};

TEST_P(ExpiryTest, IsReadAsUtc) {
  const auto r = parseControlFile(control(kFile, "1", std::string("expires ") + GetParam().text + " UTC\n"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r.value().expiresAt, GetParam().seconds);
}

// The second case lies one minute before 1970, so a negative time is a valid result and not a sign
// of failure. The last one is above 2147483647 and would not fit a signed 32-bit integer.
INSTANTIATE_TEST_SUITE_P(Cases, ExpiryTest,
                         testing::Values(Expiry{"01/01/1970 00:00", 0}, Expiry{"31/12/1969 23:59", -60},
                                         Expiry{"29/02/2024 12:34", 1709210040},
                                         Expiry{"01/01/2100 00:00", 4102444800}));

TEST(ControlFileTest, RefusesMoreThanTheFileLimit) {
  std::string lines;
  // The bound is inclusive, which makes one file more than the limit: f0 to f256, or 257 files.
  // Distinct names, one byte per file and only about 21,500 bytes of text keep the duplicate,
  // total and length checks from answering first.
  for (std::size_t i = 0; i <= update::kMaxControlFiles; ++i) {
    lines += "file f" + std::to_string(i) + " data 1 " + kHash + " a\n";
  }
  const auto r = parseControlFile(control(lines));
  ASSERT_FALSE(r);
  // The number is spelled out here while the loop takes it from kMaxControlFiles, so changing the
  // constant means changing this text as well.
  EXPECT_NE(r.error().find("more than 256 files"), std::string::npos) << r.error();
}

struct Order {
  const char* older;
  const char* newer;
};

class VersionOrderTest : public testing::TestWithParam<Order> {};

TEST_P(VersionOrderTest, ComparesNumerically) {
  const auto a = update::Version::parse(GetParam().older);
  const auto b = update::Version::parse(GetParam().newer);
  // Both results are dereferenced below, which needs a successful parse.
  ASSERT_TRUE(a && b);
  EXPECT_LT(*a, *b);
  EXPECT_GT(*b, *a);
  EXPECT_NE(*a, *b);
}

INSTANTIATE_TEST_SUITE_P(Cases, VersionOrderTest,
                         testing::Values(Order{"1.9", "1.10"}, Order{"1.0.0", "1.0.1"}, Order{"2", "10"},
                                         Order{"1.2", "1.2.0.1"}, Order{"0.9.9.9", "1"},
                                         Order{"999999998", "999999999"}));

TEST(VersionTest, MissingPartsCountAsZero) {
  EXPECT_EQ(*update::Version::parse("1.2"), *update::Version::parse("1.2.0.0"));
  EXPECT_FALSE(update::Version::parse(""));
  EXPECT_FALSE(update::Version::parse("1..2"));
  EXPECT_FALSE(update::Version::parse("1.2."));
  EXPECT_FALSE(update::Version::parse("+1"));
  // Ten digits are refused although this number would still fit 32 bits; the nine digits of
  // 999999999 are accepted in the order cases.
  EXPECT_FALSE(update::Version::parse("1234567890"));
}

TEST(ControlFileTest, PlainNamesResolveBesideTheControlFile) {
  // The plain name takes the place of the last path segment, while host, port and folders stay.
  EXPECT_EQ(update::resolveAddress("http://h:8080/radio/update/version_multi.inf", "a.bin-1.2"),
            "http://h:8080/radio/update/a.bin-1.2");
  // A full address is returned unchanged, even when it names another host.
  EXPECT_EQ(update::resolveAddress("http://h/radio/update/version_multi.inf", "https://cdn/x"),
            "https://cdn/x");
}

TEST(CryptoTest, Sha256OfKnownText) {
  EXPECT_EQ(update::sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Adding the text in pieces must give the digest of the whole, wherever it is cut.
  update::Sha256 pieces;
  pieces.add("a");
  pieces.add("bc");
  EXPECT_EQ(pieces.hexDigest(), update::sha256Hex("abc"));
}

TEST(CryptoTest, PublicKeyIsExactly64HexDigits) {
  // Upper-case digits are accepted in a key, unlike in the file hashes of a control file.
  EXPECT_TRUE(update::parsePublicKey(std::string(64, 'F')));
  EXPECT_FALSE(update::parsePublicKey(std::string(63, 'f')));
  // This is 64 characters long, so the two non-hex letters cause the refusal and not the length.
  EXPECT_FALSE(update::parsePublicKey(std::string(62, 'f') + "zz"));
}

}  // namespace
