/*
 * Parses the line-based text that describes an update and accepts only the exact expected form.
 * parseControlFile() first checks the size, the final line end and the bytes of the whole text,
 * then goes through the lines by number: four fixed lines, then file lines that parseEntry() takes
 * apart. The first failure ends the parse with its reason, so a caller gets a complete result or
 * none. The helpers count on the checks made before them and do not repeat them. resolveAddress()
 * is separate and completes an entry's address from that of the control file.
 */
#include "update/ControlFile.h"

#include <algorithm>
#include <set>

namespace update {

namespace {

constexpr std::string_view kHeader = "lumofm-update 2";
constexpr std::string_view kHeaderVersion1 = "lumofm-update 1";
constexpr std::size_t kMaxNameLength = 128;

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLowerHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f'); }

// Each single space separates, so a doubled or trailing one gives an empty field and a wrong field
// count: "a  b" has three. Even an empty line gives one field, so f[0] can be read without a test.
// The fields are views into the line and hold no copy.
std::vector<std::string_view> splitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t space = line.find(' ', start);
    fields.push_back(line.substr(start, space == line.npos ? line.npos : space - start));
    if (space == line.npos) return fields;
    start = space + 1;
  }
}

bool parseSize(std::string_view text, std::uint64_t& out) {
  // Ten digits cannot overflow 64 bits. Leading zeros are refused, which leaves one spelling per
  // number; "0" itself passes.
  if (text.empty() || text.size() > 10 || (text.size() > 1 && text[0] == '0')) return false;
  out = 0;
  for (char c : text) {
    if (!isDigit(c)) return false;
    out = out * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return true;
}

// The caller makes sure that at + 1 is inside the text. -1 stands for anything but two digits.
int twoDigits(std::string_view s, std::size_t at) {
  if (!isDigit(s[at]) || !isDigit(s[at + 1])) return -1;
  return (s[at] - '0') * 10 + (s[at + 1] - '0');
}

// "dd/mm/yyyy hh:nn" naming a real day and time.
bool isValidDate(std::string_view s) {
  // The length is tested first: every index used below relies on it.
  if (s.size() != 16 || s[2] != '/' || s[5] != '/' || s[10] != ' ' || s[13] != ':') return false;
  const int day = twoDigits(s, 0), month = twoDigits(s, 3), hour = twoDigits(s, 11),
            minute = twoDigits(s, 14);
  // The year is read in halves: "2024" gives 20 and 24, put together as 20 * 100 + 24.
  const int hi = twoDigits(s, 6), lo = twoDigits(s, 8);
  // The month must be known to be 1 to 12 before it indexes kDays.
  if (day < 1 || month < 1 || month > 12 || hi < 0 || lo < 0 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59) {
    return false;
  }
  const int year = hi * 100 + lo;
  // 2000 and 2024 are leap years, 1900 is not.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t daysFromCivil(int year, int month, int day) {
  // The year is counted from March, so January and February belong to the one before and a leap
  // day comes last.
  year -= month <= 2;
  const int era = (year >= 0 ? year : year - 399) / 400;
  const int yearOfEra = year - era * 400;
  // With March as month 0, (153 * m + 2) / 5 is the number of days before month m: 31 for April,
  // 61 for May.
  const int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // 400 years have 146097 days, and 719468 moves day 0 to 1970-01-01. That date becomes year 1969,
  // era 4, day 135080 of the era: 584388 + 135080 - 719468 = 0.
  return std::int64_t{era} * 146097 + dayOfEra - 719468;
}

// Seconds since the epoch of a valid "dd/mm/yyyy hh:nn" read as UTC.
std::int64_t utcSeconds(std::string_view s) {
  const std::int64_t days =
      daysFromCivil(twoDigits(s, 6) * 100 + twoDigits(s, 8), twoDigits(s, 3), twoDigits(s, 0));
  // "02/01/1970 01:30" gives 86400 + 3600 + 1800 = 91800.
  return days * 86400 + twoDigits(s, 11) * 3600 + twoDigits(s, 14) * 60;
}

bool isValidAddress(std::string_view a) {
  // A plain name is an address too: resolveAddress() looks for it beside the control file.
  if (isPlainInstallName(a)) return true;
  std::string_view rest;
  if (a.starts_with("http://")) {
    rest = a.substr(7);
  } else if (a.starts_with("https://")) {
    rest = a.substr(8);
  } else {
    return false;
  }
  // Printable ASCII without spaces (fields are split on spaces; every byte was checked already).
  return !rest.empty() && rest[0] != '/' && a.size() <= kMaxAddressLength;
}

Result<ControlEntry> parseEntry(const std::vector<std::string_view>& f) {
  using R = Result<ControlEntry>;
  // Comes first because the fields are read by index below. The caller has already compared f[0].
  if (f.size() != 6) return R::failure("a file line has six fields: file NAME KIND SIZE SHA256 ADDRESS");
  ControlEntry e;
  if (!isPlainInstallName(f[1])) {
    return R::failure("the file name \"" + std::string(f[1]) +
                      "\" is not a plain name inside the installation folder");
  }
  e.name.assign(f[1]);
  if (f[2] == "exec") {
    e.executable = true;
  } else if (f[2] != "data") {
    return R::failure("the kind of \"" + e.name + "\" is neither exec nor data");
  }
  if (!parseSize(f[3], e.size) || e.size > kMaxFileBytes) {
    return R::failure("the size of \"" + e.name + "\" is not a number of bytes up to " +
                      std::to_string(kMaxFileBytes));
  }
  // 64 digits are the 32 bytes of a SHA-256; taking lower case only leaves one spelling per hash.
  if (f[4].size() != 64 || !std::all_of(f[4].begin(), f[4].end(), isLowerHex)) {
    return R::failure("the SHA-256 of \"" + e.name + "\" is not 64 lower-case hex digits");
  }
  e.sha256.assign(f[4]);
  if (!isValidAddress(f[5])) {
    return R::failure("the address of \"" + e.name + "\" is neither an http(s) address nor a plain name");
  }
  e.address.assign(f[5]);
  return e;
}

}  // namespace

bool isPlainInstallName(std::string_view name) {
  // No leading dot and, below, no slash, backslash or colon: the name can be neither ".." nor a
  // path.
  if (name.empty() || name.size() > kMaxNameLength || name[0] == '.') return false;
  for (char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || isDigit(c) || c == '.' || c == '_' ||
                    c == '+' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string resolveAddress(std::string_view controlUrl, std::string_view address) {
  if (address.starts_with("http://") || address.starts_with("https://")) return std::string(address);
  const std::size_t slash = controlUrl.rfind('/');
  // Replaces what follows the last slash: "a/b/control" with "x.bin" gives "a/b/x.bin". Without a
  // slash, npos + 1 wraps to 0 and the address stands alone.
  return std::string(controlUrl.substr(0, slash + 1)) + std::string(address);
}

Result<ControlFile> parseControlFile(std::string_view bytes) {
  using R = Result<ControlFile>;
  if (bytes.size() > kMaxControlFileBytes) {
    return R::failure("the control file is larger than " + std::to_string(kMaxControlFileBytes) + " bytes");
  }
  // The loop below needs this: with a final line end, each find() succeeds and start stops exactly
  // at the end of the text.
  if (bytes.empty() || bytes.back() != '\n')
    return R::failure("the control file does not end with a line end");
  // Unsigned, so that bytes from 0x80 up compare as large values, not negative ones. Tabs and
  // carriage returns are refused too, and with them Windows line ends.
  for (unsigned char c : bytes) {
    if (c != '\n' && (c < 0x20 || c > 0x7E)) {
      return R::failure("the control file holds a byte outside printable ASCII (" + std::to_string(c) + ")");
    }
  }

  ControlFile out;
  std::set<std::string, std::less<>> names;
  std::size_t lineNo = 0;
  std::size_t start = 0;
  while (start < bytes.size()) {
    const std::size_t end = bytes.find('\n', start);
    const std::string_view line = bytes.substr(start, end - start);
    start = end + 1;
    ++lineNo;
    // Holds lineNo by reference, so the message names the line being read at the time of the call.
    auto fail = [&](const std::string& why) {
      return R::failure("line " + std::to_string(lineNo) + ": " + why);
    };

    const auto f = splitFields(line);
    if (lineNo == 1) {
      // Tested before the general mismatch, so that an old format gets its own explanation.
      if (line == kHeaderVersion1) {
        return fail("format 1 carries no expiry date, so it could be replayed for ever; only \"" +
                    std::string(kHeader) + "\" is accepted");
      }
      if (line != kHeader) return fail("the first line is not \"" + std::string(kHeader) + "\"");
    } else if (lineNo == 2) {
      if (f.size() != 2 || f[0] != "version") return fail("the second line is not \"version X.Y.Z\"");
      auto v = Version::parse(f[1]);
      if (!v) return fail("\"" + std::string(f[1]) + "\" is not a dotted version");
      out.version = std::move(*v);
    } else if (lineNo == 3) {
      if (f.size() != 3 || f[0] != "date") return fail("the third line is not \"date dd/mm/yyyy hh:nn\"");
      // The split parted the date from the time; joined again they have the 16 characters
      // isValidDate() expects.
      const std::string date = std::string(f[1]) + " " + std::string(f[2]);
      if (!isValidDate(date)) return fail("\"" + date + "\" is not a date dd/mm/yyyy hh:nn");
      out.date = date;
    } else if (lineNo == 4) {
      if (f.size() != 4 || f[0] != "expires" || f[3] != "UTC") {
        return fail("the fourth line is not \"expires dd/mm/yyyy hh:nn UTC\"");
      }
      const std::string expires = std::string(f[1]) + " " + std::string(f[2]);
      if (!isValidDate(expires)) return fail("\"" + expires + "\" is not a date dd/mm/yyyy hh:nn");
      out.expires = expires;
      // The expiry is only converted here, not compared with the clock.
      out.expiresAt = utcSeconds(expires);
    } else {
      if (f[0] != "file") return fail("a line that is not a file line");
      // Tested before the entry is added, so exactly kMaxControlFiles files are accepted.
      if (out.files.size() == kMaxControlFiles) {
        return fail("more than " + std::to_string(kMaxControlFiles) + " files");
      }
      auto entry = parseEntry(f);
      if (!entry) return fail(entry.error());
      // The set keeps its own copy of the name, as the entry is moved away below.
      if (!names.insert(entry.value().name).second)
        return fail("\"" + entry.value().name + "\" is listed twice");
      out.totalBytes += entry.value().size;
      // Checked after each file, not once at the end, so the sum passes the limit by one file's
      // size at most.
      if (out.totalBytes > kMaxTotalBytes) {
        return fail("the files add up to more than " + std::to_string(kMaxTotalBytes) + " bytes");
      }
      out.files.push_back(std::move(entry).value());
    }
  }
  // Too few lines also means no files; testing this first gives the more exact reason.
  if (lineNo < 4) return R::failure("the control file ends before its version, date and expiry");
  if (out.files.empty()) return R::failure("the control file lists no file");
  return out;
}

}  // namespace update
