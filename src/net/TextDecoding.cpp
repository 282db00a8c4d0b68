#include "net/TextDecoding.h"

#include <iconv.h>

#include <cerrno>
#include <cstddef>

#include "platform/Text8Bit.h"

namespace net {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

std::string_view trimmed(std::string_view s) {
  const auto isSpace = [](char c) { return c == ' ' || c == '\t'; };
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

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

std::string charsetOf(std::string_view contentType) {
  std::size_t pos = contentType.find(';');
  while (pos != std::string_view::npos) {
    std::string_view rest = contentType.substr(pos + 1);
    const std::size_t next = rest.find(';');
    std::string_view param = trimmed(rest.substr(0, next));
    const std::size_t eq = param.find('=');
    if (eq != std::string_view::npos && lowered(trimmed(param.substr(0, eq))) == "charset") {
      std::string_view value = trimmed(param.substr(eq + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      return lowered(trimmed(value));
    }
    pos = next == std::string_view::npos ? next : pos + 1 + next;
  }
  return {};
}

bool isJsonMediaType(std::string_view contentType) {
  const std::string type = lowered(trimmed(contentType.substr(0, contentType.find(';'))));
  return type == "application/json" || (type.size() > 5 && type.compare(type.size() - 5, 5, "+json") == 0);
}

std::string textCharsetFor(std::string_view contentType) {
  std::string charset = charsetOf(contentType);
  if (!charset.empty()) return charset;
  return isJsonMediaType(contentType) ? "utf-8" : "iso-8859-1";
}

std::optional<std::string> decodeToUtf8(std::string_view bytes, const std::string& charset) {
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
  if (!platform::isValidUtf8(out)) return platform::replaceInvalidUtf8(out);
  return out;
}

}  // namespace net
