#include "platform/Charset.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/Win32Text.h"
#else
#include <iconv.h>

#include <cerrno>
#endif

#include <cstddef>

#include "platform/Text8Bit.h"

namespace platform {

#ifdef _WIN32

namespace {

std::string lowered(std::string charset) {
  for (char& c : charset) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return charset;
}

// Windows converts by code page number; the names servers send for the charsets its code pages hold.
UINT codePageOf(const std::string& charset) {
  struct Name {
    const char* name;
    UINT codePage;
  };
  static constexpr Name kNames[] = {
      {"utf-8", CP_UTF8},     {"utf8", CP_UTF8},      {"us-ascii", 20127},    {"ascii", 20127},
      {"iso-8859-1", 28591},  {"latin1", 28591},      {"iso-8859-2", 28592},  {"iso-8859-5", 28595},
      {"iso-8859-15", 28605}, {"windows-1250", 1250}, {"windows-1251", 1251}, {"cp1251", 1251},
      {"windows-1252", 1252}, {"cp1252", 1252},       {"windows-1257", 1257}, {"koi8-r", 20866},
      {"koi8-u", 21866},      {"ibm866", 866},        {"cp866", 866},         {"x-mac-cyrillic", 10007},
  };
  const std::string name = lowered(charset);
  for (const Name& n : kNames) {
    if (name == n.name) return n.codePage;
  }
  return 0;
}

}  // namespace

std::optional<std::string> charsetToUtf8(std::string_view bytes, const std::string& charset) {
  const UINT codePage = codePageOf(charset);
  if (codePage == 0 || !IsValidCodePage(codePage)) return std::nullopt;
  if (bytes.empty()) return std::string();
  const std::string out = win32::codePageToUtf8(bytes, codePage);
  if (out.empty()) return std::nullopt;
  if (!isValidUtf8(out)) return replaceInvalidUtf8(out);
  return out;
}

#else

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// Closes the conversion descriptor on every path.
class Converter {
 public:
  explicit Converter(const std::string& from) : cd_(iconv_open("UTF-8", from.c_str())) {}
  ~Converter() {
    if (valid()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

}  // namespace

std::optional<std::string> charsetToUtf8(std::string_view bytes, const std::string& charset) {
  Converter converter(charset);
  if (!converter.valid()) return std::nullopt;

  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2 + 16);
  char buffer[4096];
  char* in = const_cast<char*>(bytes.data());
  std::size_t inLeft = bytes.size();
  while (inLeft > 0) {
    char* dst = buffer;
    std::size_t dstLeft = sizeof buffer;
    const std::size_t rc = iconv(converter.get(), &in, &inLeft, &dst, &dstLeft);
    out.append(buffer, static_cast<std::size_t>(dst - buffer));
    if (rc != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
    // EILSEQ, or EINVAL for a sequence cut off at the end: skip one byte and go on.
    out.append(kReplacement);
    ++in;
    --inLeft;
    iconv(converter.get(), nullptr, nullptr, nullptr, nullptr);
  }
  // Stateful charsets may owe a final shift sequence.
  char* dst = buffer;
  std::size_t dstLeft = sizeof buffer;
  iconv(converter.get(), nullptr, nullptr, &dst, &dstLeft);
  out.append(buffer, static_cast<std::size_t>(dst - buffer));
  // iconv's UTF-8 lets through code points beyond U+10FFFF (and some charsets map to surrogates):
  // the rest of the program gets strict UTF-8 only.
  if (!isValidUtf8(out)) return replaceInvalidUtf8(out);
  return out;
}

#endif

}  // namespace platform
