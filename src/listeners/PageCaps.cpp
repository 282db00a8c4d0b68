#include "listeners/PageCaps.h"

namespace listeners {
namespace {

constexpr std::size_t kNone = std::string_view::npos;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Where a comment that opens at `lt` ("<!--") ends: after "-->" or "--!>", also where these take the
// opener's own dashes ("<!-->", "<!--->"); the end of the page when nothing ends it. The search
// starts at the opener's dashes, so "<!--!>" ends here where the tokenizer reads on: that errs
// towards counting more.
std::size_t commentEnd(std::string_view page, std::size_t lt) {
  for (std::size_t at = page.find("--", lt + 2); at != kNone; at = page.find("--", at + 1)) {
    if (page.compare(at + 2, 1, ">") == 0) return at + 3;
    if (page.compare(at + 2, 2, "!>") == 0) return at + 4;
  }
  return page.size();
}

// Reads a tag from its name at `pos` to its ">" by the tokenizer's rules and counts its attributes
// into `attributes`. Returns the first position after the tag, or kNone when the page ends inside it.
std::size_t readTag(std::string_view page, std::size_t pos, std::size_t& attributes) {
  const std::size_t n = page.size();
  while (pos < n && !isSpace(page[pos]) && page[pos] != '/' && page[pos] != '>') ++pos;
  for (;;) {
    while (pos < n && (isSpace(page[pos]) || page[pos] == '/')) ++pos;
    if (pos >= n) return kNone;
    if (page[pos] == '>') return pos + 1;
    // A name's first character is taken whatever it is, "=" and quotes too.
    ++attributes;
    ++pos;
    while (pos < n && !isSpace(page[pos]) && page[pos] != '/' && page[pos] != '>' && page[pos] != '=') ++pos;
    while (pos < n && isSpace(page[pos])) ++pos;
    if (pos >= n || page[pos] != '=') continue;
    ++pos;
    while (pos < n && isSpace(page[pos])) ++pos;
    if (pos < n && (page[pos] == '"' || page[pos] == '\'')) {
      const std::size_t close = page.find(page[pos], pos + 1);
      if (close == kNone) return kNone;
      pos = close + 1;
    } else {
      // Unquoted: a quote inside is part of the value.
      while (pos < n && !isSpace(page[pos]) && page[pos] != '>') ++pos;
    }
  }
}

}  // namespace

std::optional<std::string> checkPageCaps(std::string_view page, const PageCaps& caps) {
  if (page.size() > caps.maxBytes)
    return "the page is larger than " + std::to_string(caps.maxBytes) + " bytes";
  const std::size_t n = page.size();
  std::size_t tags = 0;
  std::size_t pos = 0;
  while ((pos = page.find('<', pos)) != kNone && pos + 1 < n) {
    const std::size_t at = pos + 1;
    const char c = page[at];
    if (isAlpha(c) || (c == '/' && at + 1 < n && isAlpha(page[at + 1]))) {
      if (++tags > caps.maxTags) return "the page has more than " + std::to_string(caps.maxTags) + " tags";
      std::size_t attributes = 0;
      pos = readTag(page, c == '/' ? at + 1 : at, attributes);
      if (attributes > caps.maxAttributes)
        return "a tag of the page has more than " + std::to_string(caps.maxAttributes) + " attributes";
      if (pos == kNone) break;
    } else if (page.compare(at, 3, "!--") == 0) {
      pos = commentEnd(page, pos);
    } else if (c == '!' || c == '?' || c == '/') {
      // A declaration, a processing instruction or an end tag without a name: a comment up to the
      // next ">" ("</>" is nothing at all).
      const std::size_t close = page.find('>', at);
      pos = close == kNone ? n : close + 1;
    } else {
      pos = at;  // a "<" in the text
    }
  }
  return std::nullopt;
}

}  // namespace listeners
