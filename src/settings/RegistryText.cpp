/*
 * Converts a tree of registry keys and values to text and back, and looks up names in that tree
 * without regard to case. Writing walks the tree depth first and gives one header per key that
 * needs it, followed by its values. Reading goes line by line, builds nodes with findOrCreate and
 * stops at the first error with a line number and reason. Both directions share the % escapes and
 * the closing END line, so a change to one side needs the matching change on the other. Each node
 * keeps its children and values in order, plus an index by folded name.
 */
#include "settings/RegistryText.h"

#include <locale.h>
#include <wctype.h>

#include <charconv>
#include <cstdio>
#include <unordered_set>

#include "settings/Utf16.h"

namespace settings {

namespace {

constexpr std::string_view kSignature = "REGISTRY 1";
constexpr std::string_view kEnd = "END";

// The registry compares names in upper case; the C.UTF-8 locale has the Unicode case tables
// whatever locale the user runs.
char32_t upper(char32_t cp) {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') ? cp - 32 : cp;
  // Without the locale only ASCII letters fold; other letters then match only themselves.
  if (!utf8) return cp;
  return static_cast<char32_t>(towupper_l(static_cast<wint_t>(cp), utf8));
}

// Makes the key for the child and value indexes. A name that is not UTF-8 is returned byte for
// byte, so it is compared with case intact.
std::string foldName(std::string_view name) {
  const auto points = decodeUtf8(name);
  if (!points) return std::string(name);
  std::u32string folded;
  folded.reserve(points->size());
  for (char32_t cp : *points) folded.push_back(upper(cp));
  return encodeUtf8(folded);
}

// ---- writing ----

bool isUtf8At(std::string_view s, std::size_t i, std::size_t& length) {
  // The lead byte gives the length, and decodeUtf8 then checks the whole sequence. A stray
  // continuation byte gives length 0. After a false result the length must not be used.
  const auto c = static_cast<unsigned char>(s[i]);
  length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
  if (length == 0 || i + length > s.size()) return false;
  return decodeUtf8(s.substr(i, length)).has_value();
}

// Copies whole UTF-8 characters and writes other bytes as %HH. Control characters are escaped too,
// so a line break in a name cannot split an entry. The percent sign is itself escaped, which keeps
// the mapping reversible: "50%" becomes "50%25".
std::string escape(std::string_view raw, std::string_view delimiters) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  std::size_t i = 0;
  while (i < raw.size()) {
    const auto c = static_cast<unsigned char>(raw[i]);
    std::size_t length = 1;
    const bool plain =
        c >= 0x20 && c != 0x7F && c != '%' && delimiters.find(static_cast<char>(c)) == std::string_view::npos;
    if (plain && isUtf8At(raw, i, length)) {
      out.append(raw.substr(i, length));
      i += length;
      continue;
    }
    // Only one byte is consumed here, so after a broken sequence the next byte is examined afresh:
    // a lone C3 at the end becomes "%C3".
    out.push_back('%');
    out.push_back(hex[c >> 4]);
    out.push_back(hex[c & 0xF]);
    ++i;
  }
  return out;
}

// The backslash separates levels and the brackets frame the header, so a name holding them must
// hide them: "a\b" becomes "a%5Cb".
std::string escapeKeyName(std::string_view name) { return escape(name, "\\[]"); }
std::string escapeQuoted(std::string_view text) { return "\"" + escape(text, "\"") + "\""; }

std::string formatData(const ValueData& data) {
  if (data.type == kRegSz || data.type == kRegExpandSz) {
    // Strings without a clean text form fall through to hex below, which keeps their exact bytes
    // and type number.
    if (auto text = cleanRegistryString(data.bytes)) {
      return (data.type == kRegSz ? "sz:" : "expand_sz:") + escapeQuoted(*text);
    }
  }
  char buffer[32];
  if (data.type == kRegDword && data.bytes.size() == 4) {
    // Little-endian: the bytes 2a 00 00 00 become "dword:0000002a". The top byte is widened to
    // unsigned before the shift, as it could otherwise reach the sign bit of an int. A REG_DWORD
    // of another size is written as hex(4).
    const std::uint32_t v = data.bytes[0] | (data.bytes[1] << 8) | (data.bytes[2] << 16) |
                            (static_cast<std::uint32_t>(data.bytes[3]) << 24);
    std::snprintf(buffer, sizeof buffer, "dword:%08x", v);
    return buffer;
  }
  std::string out = "hex(" + std::to_string(data.type) + "):";
  for (std::size_t i = 0; i < data.bytes.size(); ++i) {
    std::snprintf(buffer, sizeof buffer, i == 0 ? "%02x" : ",%02x", data.bytes[i]);
    out += buffer;
  }
  return out;
}

// The path holds the names from the root down to this node; it is shared by the whole recursion,
// so each push is undone after the child returns.
void formatNode(const RegistryNode& node, std::vector<std::string>& path, bool isRoot, std::string& out) {
  // Keys without values are written only where nothing below implies them.
  if ((!isRoot && node.children().empty()) || !node.values().empty()) {
    out += "\n[";
    for (std::size_t i = 0; i < path.size(); ++i) {
      if (i) out += '\\';
      out += escapeKeyName(path[i]);
    }
    out += "]\n";
    // Values must follow their own header before the headers of the children, because the parser
    // adds a value to the last key named.
    for (const auto& value : node.values()) {
      out += escapeQuoted(value.name) + "=" + formatData(value.data) + "\n";
    }
  }
  for (const auto& child : node.children()) {
    path.push_back(child->name);
    formatNode(*child, path, false, out);
    path.pop_back();
  }
}

// ---- reading ----

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reverses escape: "%5C" becomes a backslash. A percent sign without two hex digits after it makes
// it return false, with the output only partly filled.
bool unescape(std::string_view in, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out.push_back(in[i]);
      continue;
    }
    if (i + 2 >= in.size()) return false;
    const int hi = hexDigit(in[i + 1]);
    const int lo = hexDigit(in[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return true;
}

// Reads "..." at the front of `rest`; the text inside may not hold a raw quote.
bool takeQuoted(std::string_view& rest, std::string& text) {
  if (rest.empty() || rest.front() != '"') return false;
  // The first raw quote is the closing one, since escapeQuoted writes inner quotes as %22. On
  // success the view moves past it; on failure it stays put.
  const auto close = rest.find('"', 1);
  if (close == std::string_view::npos) return false;
  if (!unescape(rest.substr(1, close - 1), text)) return false;
  rest.remove_prefix(close + 1);
  return true;
}

// Reads "01,ff" as the bytes 1 and 255. Empty text is valid and means no data, but a trailing
// comma is refused because a pair must follow it.
bool parseHexBytes(std::string_view text, std::vector<std::uint8_t>& bytes) {
  bytes.clear();
  if (text.empty()) return true;
  std::size_t i = 0;
  for (;;) {
    if (i + 2 > text.size()) return false;
    const int hi = hexDigit(text[i]);
    const int lo = hexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    i += 2;
    if (i == text.size()) return true;
    if (text[i] != ',') return false;
    ++i;
  }
}

// Reverses formatData. On false the reason is set, and the data may be partly changed.
bool parseData(std::string_view text, ValueData& data, std::string& reason) {
  // Only the first colon splits type from data; later ones belong to the text.
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) {
    reason = "нет двоеточия после типа значения";
    return false;
  }
  const std::string_view type = text.substr(0, colon);
  std::string_view rest = text.substr(colon + 1);
  if (type == "sz" || type == "expand_sz") {
    std::string utf8;
    if (!takeQuoted(rest, utf8) || !rest.empty()) {
      reason = "текст значения не в кавычках или с лишними знаками";
      return false;
    }
    auto bytes = toRegistryString(utf8);
    // "%00" unescapes to a NUL, which would end the string early for its readers, so it is refused
    // in the text forms.
    if (!bytes || utf8.find('\0') != std::string::npos) {
      reason = "текст значения не в UTF-8";
      return false;
    }
    data.type = type == "sz" ? kRegSz : kRegExpandSz;
    data.bytes = std::move(*bytes);
    return true;
  }
  if (type == "dword") {
    std::uint32_t v = 0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), v, 16);
    // from_chars accepts fewer digits and stops at the first foreign character, so both the length
    // and the end position are checked: "2a" is refused, "0000002a" is read.
    if (rest.size() != 8 || ec != std::errc() || end != rest.data() + rest.size()) {
      reason = "dword должен состоять из восьми шестнадцатеричных цифр";
      return false;
    }
    data.type = kRegDword;
    data.bytes = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                  static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
    return true;
  }
  if (type.size() > 5 && type.substr(0, 4) == "hex(" && type.back() == ')') {
    // Drops the four characters "hex(" and the closing bracket: "hex(11)" has 7 characters and
    // leaves the 2 of "11". The size test above has already ruled out an empty number.
    const std::string_view number = type.substr(4, type.size() - 5);
    std::uint32_t t = 0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), t, 10);
    if (ec != std::errc() || end != number.data() + number.size()) {
      reason = "неверный номер типа в hex(...)";
      return false;
    }
    if (!parseHexBytes(rest, data.bytes)) {
      reason = "байты должны быть парами шестнадцатеричных цифр через запятую";
      return false;
    }
    // Every 32-bit type number is accepted, including those of strings and dwords, because
    // formatData falls back to hex for such data when it has an unusual form.
    data.type = t;
    return true;
  }
  reason = "неизвестный тип значения";
  return false;
}

bool isBlank(std::string_view line) { return line.find_first_not_of(" \t") == std::string_view::npos; }

// Dropping the carriage return lets files with CRLF line ends parse. Blanks inside quoted text are
// kept, as the closing quote comes after them.
std::string_view trimRight(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

bool sameName(std::string_view a, std::string_view b) {
  // Equal bytes need no folding, which spares two conversions.
  if (a == b) return true;
  return foldName(a) == foldName(b);
}

RegistryNode* RegistryNode::child(std::string_view childName) {
  const auto it = childIndex_.find(foldName(childName));
  return it == childIndex_.end() ? nullptr : it->second;
}

const RegistryNode* RegistryNode::child(std::string_view childName) const {
  return const_cast<RegistryNode*>(this)->child(childName);
}

// The index gives a position in values_, not an address. Do not hold the returned pointer across
// addValue or removeValue.
RegistryValue* RegistryNode::value(std::string_view valueName) {
  const auto it = valueIndex_.find(foldName(valueName));
  return it == valueIndex_.end() ? nullptr : &values_[it->second];
}

const RegistryValue* RegistryNode::value(std::string_view valueName) const {
  return const_cast<RegistryNode*>(this)->value(valueName);
}

// The caller must first check that value() finds no such name: emplace keeps an existing index
// entry, so a duplicate would be stored but not found.
void RegistryNode::addValue(RegistryValue value) {
  valueIndex_.emplace(foldName(value.name), values_.size());
  values_.push_back(std::move(value));
}

bool RegistryNode::removeValue(std::string_view valueName) {
  const auto it = valueIndex_.find(foldName(valueName));
  if (it == valueIndex_.end()) return false;
  const std::size_t at = it->second;
  valueIndex_.erase(it);
  values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(at));
  // Values behind the removed one move up by one, so their positions must follow. Removing
  // position 1 of 0, 1, 2 turns 2 into 1.
  for (auto& [name, position] : valueIndex_) {
    if (position > at) --position;
  }
  return true;
}

// An empty path gives this node itself; the first missing level ends the search with null.
const RegistryNode* RegistryNode::find(const KeyPath& path) const {
  const RegistryNode* node = this;
  for (const auto& level : path) {
    node = node->child(level);
    if (!node) return nullptr;
  }
  return node;
}

// Existing levels are matched by folded name and keep the spelling they were created with. The
// flag becomes true when at least one level was added.
RegistryNode& RegistryNode::findOrCreate(const KeyPath& path, bool& created) {
  created = false;
  RegistryNode* node = this;
  for (const auto& level : path) {
    std::string folded = foldName(level);
    const auto it = node->childIndex_.find(folded);
    if (it != node->childIndex_.end()) {
      node = it->second;
      continue;
    }
    // Each node has its own allocation, so the plain pointers in childIndex_ stay valid when
    // children_ grows.
    node->children_.push_back(std::make_unique<RegistryNode>(level));
    RegistryNode* next = node->children_.back().get();
    node->childIndex_.emplace(std::move(folded), next);
    created = true;
    node = next;
  }
  return *node;
}

std::string formatRegistryText(const RegistryNode& root) {
  std::string out;
  out += kSignature;
  out +=
      "\n; Settings of the current user, kept like a registry. Keys: [level\\level]; values: "
      "\"name\"=type:data\n"
      "; with sz:\"text\", expand_sz:\"text\", dword:8 hex digits or hex(type):bytes. %HH is one byte.\n";
  std::vector<std::string> path;
  formatNode(root, path, true, out);
  out += "\n";
  out += kEnd;
  // The parser takes a text without this line as cut short, so it must come last.
  out += "\n";
  return out;
}

bool parseRegistryText(std::string_view text, RegistryNode& root, ParseError& error) {
  // Clears the tree first; after a failure it holds only what was read up to that point and must
  // not be used as the registry.
  root = RegistryNode{};
  auto fail = [&error](int line, std::string reason) {
    error = {line, std::move(reason)};
    return false;
  };
  if (text.empty()) return fail(0, "файл пуст");
  // With a newline guaranteed at the end, the search in the loop below finds one for every line.
  if (text.back() != '\n') return fail(0, "файл обрывается посреди строки");

  // Keys named by a header; nodes stay in place, so their addresses identify them.
  std::unordered_set<const RegistryNode*> declared;
  RegistryNode* current = nullptr;
  bool ended = false;
  int number = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t newline = text.find('\n', start);
    const std::string_view line = trimRight(text.substr(start, newline - start));
    start = newline + 1;
    ++number;

    if (number == 1) {
      if (line != kSignature) return fail(1, "нет заголовка \"REGISTRY 1\"");
      continue;
    }
    if (ended) {
      if (!isBlank(line)) return fail(number, "текст после END");
      continue;
    }
    if (isBlank(line) || line.front() == ';') continue;
    if (line == kEnd) {
      ended = true;
      continue;
    }
    if (line.front() == '[') {
      // A line of just "[" also fails here, so the brackets can be cut off without the length
      // going below zero.
      if (line.back() != ']') return fail(number, "заголовок ключа без закрывающей скобки");
      const std::string_view inner = line.substr(1, line.size() - 2);
      KeyPath path;
      // "[]" leaves the path empty and names the root, which is how values of the root itself are
      // written.
      if (!inner.empty()) {
        std::size_t from = 0;
        for (;;) {
          const std::size_t sep = inner.find('\\', from);
          const std::string_view part = inner.substr(from, sep == std::string_view::npos ? sep : sep - from);
          std::string name;
          // Raw brackets are looked for before unescaping, so a name written with %5B or %5D
          // passes.
          if (part.empty() || part.find_first_of("[]") != std::string_view::npos || !unescape(part, name)) {
            return fail(number, "неверное имя ключа");
          }
          path.push_back(std::move(name));
          // Tested before any node of this path is created, which also bounds the recursion when
          // the tree is written.
          if (path.size() > kMaxKeyDepth) {
            return fail(number, "ключ вложен глубже " + std::to_string(kMaxKeyDepth) + " уровней");
          }
          if (sep == std::string_view::npos) break;
          from = sep + 1;
        }
      }
      bool created = false;
      current = &root.findOrCreate(path, created);
      // Only keys with a header of their own count: "[a\b]" creates "a" on the way, and a later
      // "[a]" is still allowed. A second header differing only in letter case reaches the same
      // node and is refused.
      if (!declared.insert(current).second) return fail(number, "ключ описан дважды");
      continue;
    }
    if (line.front() == '"') {
      if (!current) return fail(number, "значение вне ключа");
      std::string_view rest = line;
      RegistryValue value;
      if (!takeQuoted(rest, value.name) || rest.empty() || rest.front() != '=') {
        return fail(number, "ожидалось \"имя\"=тип:данные");
      }
      rest.remove_prefix(1);
      std::string reason;
      if (!parseData(rest, value.data, reason)) return fail(number, reason);
      // The lookup folds case, so "Volume" and "volume" under one key are duplicates. This check
      // also meets the condition addValue relies on.
      if (current->value(value.name)) return fail(number, "значение описано дважды");
      current->addValue(std::move(value));
      continue;
    }
    return fail(number, "непонятная строка");
  }
  // Catches a file cut exactly at a line end, which the newline test at the start cannot notice.
  if (!ended) return fail(number, "нет строки END: файл обрезан");
  return true;
}

}  // namespace settings
