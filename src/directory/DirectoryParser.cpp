#include "directory/DirectoryParser.h"

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <array>
#include <charconv>
#include <string>
#include <vector>

#include "platform/RegionalSettings.h"

namespace directory {

namespace {

constexpr std::array<std::string_view, 5> kStationMembers = {"url", "city", "freq", "ad_logo", "ad_phone"};

// A number as the general decimal format of the regional settings writes it: 15 significant digits
// without trailing zeros, the regional decimal separator, fixed notation from 1e-5 up to 15 integer
// digits and beyond that an exponent after an upper-case "E" ("1E-7", "1,5E20").
std::string generalDecimal(std::string_view literal) {
  double value = 0;
  const char* end = literal.data() + literal.size();
  const auto parsed = std::from_chars(literal.data(), end, value);
  if (parsed.ec == std::errc::result_out_of_range) {
    // Too small for a double reads as zero; too large stays as written.
    const std::size_t e = literal.find_first_of("eE");
    if (e != std::string_view::npos && e + 1 < literal.size() && literal[e + 1] == '-') return "0";
  }
  if (parsed.ec != std::errc{} || parsed.ptr != end) return std::string(literal);
  if (value == 0) return "0";

  // to_chars is independent of the C locale, unlike printf.
  constexpr int kSignificantDigits = 15;
  char buffer[64];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific,
                                     kSignificantDigits - 1);
  const std::string_view sci(buffer, static_cast<std::size_t>(written.ptr - buffer));
  const std::size_t e = sci.find('e');
  const int exponent = std::stoi(std::string(sci.substr(e + 1)));

  std::string out;
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c == '-') out += c;
    if (c >= '0' && c <= '9') digits += c;
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const std::string separator = platform::regionalDecimalSeparator();

  if (exponent < -5 || exponent >= kSignificantDigits) {
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += separator + digits.substr(1);
    out += 'E';
    out += std::to_string(exponent);
    return out;
  }
  if (exponent < 0) {
    out += "0" + separator;
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  } else {
    const auto integerDigits = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= integerDigits) {
      out += digits;
      out.append(integerDigits - digits.size(), '0');
    } else {
      out += digits.substr(0, integerDigits);
      out += separator;
      out += digits.substr(integerDigits);
    }
  }
  return out;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// True when `s` is exactly one JSON number.
bool isNumberLiteral(std::string_view s) {
  std::size_t i = 0;
  const auto digits = [&] {
    const std::size_t from = i;
    while (i < s.size() && isDigit(s[i])) ++i;
    return i > from;
  };
  if (i < s.size() && s[i] == '-') ++i;
  if (i < s.size() && s[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == s.size();
}

int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of the escape "\uXXXX" at `at`, or -1.
long escapedUnit(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  long unit = 0;
  for (std::size_t k = at + 2; k < at + 6; ++k) {
    const int v = hexValue(text[k]);
    if (v < 0) return -1;
    unit = unit * 16 + v;
  }
  return unit;
}

bool isHighSurrogate(long u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(long u) { return u >= 0xDC00 && u <= 0xDFFF; }

// The reader refuses two things that are valid JSON: numbers beyond the range of a double, even with
// numbers read as their literal, and a surrogate escape without its partner. This copy of the text
// hands it neither, keeping every offset: each number becomes "0" padded with spaces (its literal goes
// to `numbers`, in document order, which is the order the reader reports numbers in), and each lone
// surrogate escape becomes the escape of U+FFFD.
std::string readableCopy(std::string_view body, std::vector<std::string>& numbers) {
  std::string out(body);
  std::size_t i = 0;
  const std::size_t n = out.size();
  while (i < n) {
    const char c = out[i];
    if (c == '"') {
      for (++i; i < n && out[i] != '"'; ++i) {
        if (out[i] != '\\') continue;
        const long unit = escapedUnit(out, i);
        if (unit < 0) {
          ++i;  // skips the escaped character, which may be a quote
          continue;
        }
        const bool paired = isHighSurrogate(unit) && isLowSurrogate(escapedUnit(out, i + 6));
        if (paired) {
          i += 11;
        } else {
          if (isHighSurrogate(unit) || isLowSurrogate(unit)) out.replace(i + 2, 4, "fffd");
          i += 5;
        }
      }
      ++i;
    } else if (c == '-' || isDigit(c)) {
      std::size_t end = i;
      while (end < n && (isDigit(out[end]) || out[end] == '-' || out[end] == '+' || out[end] == '.' ||
                         out[end] == 'e' || out[end] == 'E'))
        ++end;
      const std::string_view literal(body.substr(i, end - i));
      if (isNumberLiteral(literal)) {
        numbers.emplace_back(literal);
        out.replace(i, end - i, "0" + std::string(end - i - 1, ' '));
      }
      i = end;
    } else {
      ++i;
    }
  }
  return out;
}

enum class Scalar { kString, kNumber, kTrue, kFalse, kNull };

// SAX handler over the whole document. It only collects into `result`; the caller uses the result
// only when the parse as a whole succeeded, since the reader reports a second root value after the
// handler has seen all of the first.
class DirectoryHandler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, DirectoryHandler> {
 public:
  StationDirectory result;
  std::string failure;
  bool haveName = false;
  bool haveStations = false;

  bool Null() { return scalar(Scalar::kNull, {}); }
  bool Bool(bool b) { return scalar(b ? Scalar::kTrue : Scalar::kFalse, {}); }
  // Numbers arrive as placeholders; their literals, in order, are in `numbers`.
  std::vector<std::string> numbers;
  // A number that is not in the list is part of a malformed literal ("01"): the reader refuses the
  // rest of it next.
  bool RawNumber(const char* s, rapidjson::SizeType n, bool) {
    if (nextNumber_ >= numbers.size()) return scalar(Scalar::kNumber, {s, n});
    return scalar(Scalar::kNumber, numbers[nextNumber_++]);
  }
  bool String(const char* s, rapidjson::SizeType n, bool) { return scalar(Scalar::kString, {s, n}); }
  bool Default() { return fail("the directory holds a value of an unexpected kind"); }

  bool Key(const char* s, rapidjson::SizeType n, bool) {
    const std::string_view key(s, n);
    if (where_ == Where::kSkip) return true;
    if (where_ == Where::kRootKeys) {
      target_ = Target::kIgnore;
      if (key == "name" && !haveName) target_ = Target::kName;
      if (key == "stations" && !haveStations) target_ = Target::kStations;
      where_ = Where::kRootValue;
    } else {  // kStationKeys
      field_ = -1;
      for (std::size_t i = 0; i < kStationMembers.size(); ++i) {
        if (key == kStationMembers[i] && !(seen_ & (1u << i))) field_ = static_cast<int>(i);
      }
      where_ = Where::kStationValue;
    }
    return true;
  }

  bool StartObject() { return startContainer(false); }
  bool StartArray() { return startContainer(true); }
  bool EndObject(rapidjson::SizeType) { return endContainer(); }
  bool EndArray(rapidjson::SizeType) { return endContainer(); }

 private:
  enum class Where { kTop, kRootKeys, kRootValue, kStations, kStationKeys, kStationValue, kSkip, kDone };
  enum class Target { kIgnore, kName, kStations };

  bool fail(std::string message) {
    failure = std::move(message);
    return false;
  }

  std::string stationLabel() const { return "station " + std::to_string(result.stations.size() + 1); }

  std::string* fieldOf(RadioDescription& r, int index) {
    std::string* fields[] = {&r.url, &r.city, &r.freq, &r.adLogo, &r.adPhone};
    return fields[index];
  }

  bool scalar(Scalar kind, std::string_view text) {
    switch (where_) {
      case Where::kTop:
        return fail("the directory is not a JSON object");
      case Where::kSkip:
        return true;
      case Where::kRootValue:
        where_ = Where::kRootKeys;
        if (target_ == Target::kStations) return fail("\"stations\" is not an array");
        if (target_ == Target::kName) {
          haveName = true;
          result.networkName = nameText(kind, text);
        }
        return true;
      case Where::kStations:
        return fail(stationLabel() + " is not an object");
      case Where::kStationValue:
        where_ = Where::kStationKeys;
        if (field_ >= 0) {
          seen_ |= 1u << field_;
          *fieldOf(station_, field_) = memberText(kind, text);
        }
        return true;
      default:
        return fail("the directory is malformed");
    }
  }

  static std::string nameText(Scalar kind, std::string_view text) {
    switch (kind) {
      case Scalar::kString:
        return std::string(text);
      case Scalar::kNumber:
        return generalDecimal(text);
      case Scalar::kTrue:
        return "true";
      case Scalar::kFalse:
        return "false";
      case Scalar::kNull:
        return "null";
    }
    return {};
  }

  static std::string memberText(Scalar kind, std::string_view text) {
    switch (kind) {
      case Scalar::kString:
      case Scalar::kNumber:
        return std::string(text);
      case Scalar::kTrue:
        return "true";
      case Scalar::kFalse:
        return "false";
      case Scalar::kNull:
        return {};
    }
    return {};
  }

  void skip(Where resume) {
    where_ = Where::kSkip;
    skipDepth_ = 1;
    resume_ = resume;
  }

  bool startContainer(bool isArray) {
    switch (where_) {
      case Where::kTop:
        if (isArray) return fail("the directory is not a JSON object");
        where_ = Where::kRootKeys;
        return true;
      case Where::kSkip:
        ++skipDepth_;
        return true;
      case Where::kRootValue:
        if (target_ == Target::kStations) {
          if (!isArray) return fail("\"stations\" is not an array");
          haveStations = true;
          where_ = Where::kStations;
          return true;
        }
        if (target_ == Target::kName) {
          haveName = true;
          result.networkName.clear();
        }
        skip(Where::kRootKeys);
        return true;
      case Where::kStations:
        if (isArray) return fail(stationLabel() + " is not an object");
        station_ = {};
        seen_ = 0;
        where_ = Where::kStationKeys;
        return true;
      case Where::kStationValue:
        if (field_ >= 0) {
          return fail(stationLabel() + " has an object or array as \"" +
                      std::string(kStationMembers[field_]) + "\"");
        }
        skip(Where::kStationKeys);
        return true;
      default:
        return fail("the directory is malformed");
    }
  }

  bool endContainer() {
    switch (where_) {
      case Where::kSkip:
        if (--skipDepth_ == 0) where_ = resume_;
        return true;
      case Where::kRootKeys:
        where_ = Where::kDone;
        return true;
      case Where::kStations:
        where_ = Where::kRootKeys;
        return true;
      case Where::kStationKeys:
        for (std::size_t i = 0; i < kStationMembers.size(); ++i) {
          if (!(seen_ & (1u << i))) {
            return fail(stationLabel() + " lacks \"" + std::string(kStationMembers[i]) + "\"");
          }
        }
        result.stations.push_back(std::move(station_));
        where_ = Where::kStations;
        return true;
      default:
        return fail("the directory is malformed");
    }
  }

  Where where_ = Where::kTop;
  Where resume_ = Where::kTop;
  Target target_ = Target::kIgnore;
  int skipDepth_ = 0;
  int field_ = -1;
  unsigned seen_ = 0;
  std::size_t nextNumber_ = 0;
  RadioDescription station_;
};

[[noreturn]] void invalid(const std::string& why) {
  throw DirectoryError("The station directory is not valid: " + why + ".");
}

}  // namespace

StationDirectory parseStationDirectory(std::string_view body) {
  if (body.size() > kMaxDirectorySize)
    invalid("the answer is larger than " + std::to_string(kMaxDirectorySize) + " bytes");
  // The reader takes a NUL byte for the end of the input; JSON allows none outside escapes anyway.
  if (body.find('\0') != std::string_view::npos) invalid("the answer holds a NUL byte, so it is not JSON");

  constexpr unsigned kFlags = rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseIterativeFlag |
                              rapidjson::kParseValidateEncodingFlag;
  DirectoryHandler handler;
  const std::string text = readableCopy(body, handler.numbers);
  rapidjson::MemoryStream stream(text.data(), text.size());
  rapidjson::Reader reader;
  const rapidjson::ParseResult parsed = reader.Parse<kFlags>(stream, handler);
  if (!parsed) {
    if (!handler.failure.empty()) invalid(handler.failure);
    if (parsed.Code() == rapidjson::kParseErrorDocumentEmpty) invalid("the answer is empty");
    if (parsed.Code() == rapidjson::kParseErrorDocumentRootNotSingular)
      invalid("the answer holds more than one JSON value");
    invalid(std::string("the answer is not JSON (") + rapidjson::GetParseError_En(parsed.Code()) +
            " at byte " + std::to_string(parsed.Offset()) + ")");
  }
  if (!handler.haveName) invalid("\"name\" is missing");
  if (!handler.haveStations) invalid("\"stations\" is missing");
  return std::move(handler.result);
}

}  // namespace directory
