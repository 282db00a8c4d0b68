#include "listeners/PageShape.h"

#include <algorithm>
#include <initializer_list>
#include <vector>

namespace listeners {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool oneOf(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool isVoid(std::string_view n) {
  return oneOf(n, {"area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr", "image", "img",
                   "input", "keygen", "link", "meta", "param", "source", "track", "wbr"});
}

// Closed by the parser when a sibling starts or the parent ends, so rarely written with an end tag.
bool hasOptionalEnd(std::string_view n) {
  return oneOf(
      n, {"html",     "head",  "body",  "p",     "li",       "dt",      "dd", "tr", "td", "th", "option",
          "optgroup", "thead", "tbody", "tfoot", "colgroup", "caption", "rb", "rt", "rp", "rtc"});
}

bool isFormatting(std::string_view n) {
  return oneOf(
      n, {"a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small", "strike", "strong", "tt", "u"});
}

bool isScopeBoundary(std::string_view n) {
  return oneOf(n, {"applet", "marquee", "object", "table", "template", "svg", "math"});
}

// Elements whose content is text up to their own end tag.
bool isRawText(std::string_view n) {
  return oneOf(n, {"script", "style", "textarea", "title", "xmp", "iframe", "noembed", "noframes"});
}

std::size_t findIgnoringCase(std::string_view page, std::string_view needle, std::size_t from) {
  const auto it =
      std::search(page.begin() + static_cast<std::ptrdiff_t>(std::min(from, page.size())), page.end(),
                  needle.begin(), needle.end(), [](char a, char b) { return lower(a) == lower(b); });
  return it == page.end() ? std::string_view::npos : static_cast<std::size_t>(it - page.begin());
}

struct Tag {
  std::string name;
  bool end = false;
  bool selfClosing = false;
  std::size_t attributes = 0;
  std::size_t next = 0;  // first position after the tag
};

// Reads the tag whose name starts at `pos` (after "<" or "</"). False when the page ends inside it.
bool readTag(std::string_view page, std::size_t pos, Tag& tag) {
  const std::size_t n = page.size();
  while (pos < n && !isSpace(page[pos]) && page[pos] != '/' && page[pos] != '>')
    tag.name += lower(page[pos++]);
  while (pos < n) {
    const char c = page[pos];
    if (c == '>') {
      tag.next = pos + 1;
      return true;
    }
    if (isSpace(c) || c == '/') {
      tag.selfClosing = c == '/' && pos + 1 < n && page[pos + 1] == '>';
      ++pos;
      continue;
    }
    tag.selfClosing = false;
    ++tag.attributes;
    while (pos < n && !isSpace(page[pos]) && page[pos] != '>' && page[pos] != '/' && page[pos] != '=') ++pos;
    while (pos < n && isSpace(page[pos])) ++pos;
    if (pos < n && page[pos] == '=') {
      ++pos;
      while (pos < n && isSpace(page[pos])) ++pos;
      if (pos < n && (page[pos] == '"' || page[pos] == '\'')) {
        const std::size_t close = page.find(page[pos], pos + 1);
        if (close == std::string_view::npos) return false;
        pos = close + 1;
      } else {
        while (pos < n && !isSpace(page[pos]) && page[pos] != '>') ++pos;
      }
    }
  }
  return false;
}

class DepthCount {
 public:
  void open(const Tag& tag) {
    if (isVoid(tag.name) || hasOptionalEnd(tag.name)) return;
    if (tag.selfClosing && foreign_ > 0) return;
    open_.push_back(tag.name);
    if (tag.name == "svg" || tag.name == "math") ++foreign_;
  }

  void close(const std::string& name) {
    // As the parser does, an end tag does not reach past a table, object or foreign element.
    auto found = open_.rbegin();
    while (found != open_.rend() && *found != name && !isScopeBoundary(*found)) ++found;
    if (found == open_.rend() || *found != name) return;
    const auto at = std::prev(found.base());
    // A misnested formatting end tag leaves the elements inside it open (and re-opens the formatting
    // element within them), so nothing is taken off.
    if (isFormatting(name) && at != std::prev(open_.end())) return;
    // Formatting elements closed on the way are re-opened by the next text: keep counting them.
    std::vector<std::string> reopened;
    for (auto it = std::next(at); it != open_.end(); ++it) {
      if (isFormatting(*it)) {
        reopened.push_back(*it);
      } else if (*it == "svg" || *it == "math") {
        --foreign_;
      }
    }
    if (*at == "svg" || *at == "math") --foreign_;
    open_.erase(at, open_.end());
    open_.insert(open_.end(), reopened.begin(), reopened.end());
  }

  std::size_t depth() const { return open_.size(); }

 private:
  std::vector<std::string> open_;
  int foreign_ = 0;
};

}  // namespace

std::optional<std::string> checkPageShape(std::string_view page, const PageLimits& limits) {
  if (page.size() > limits.maxBytes) {
    return "the page is larger than " + std::to_string(limits.maxBytes) + " bytes";
  }
  DepthCount depth;
  std::size_t pos = 0;
  const std::size_t n = page.size();
  while (pos < n) {
    const std::size_t lt = page.find('<', pos);
    if (lt == std::string_view::npos || lt + 1 >= n) break;
    std::size_t at = lt + 1;
    if (page.compare(at, 3, "!--") == 0) {
      const std::size_t close = page.find("-->", at + 3);
      if (close == std::string_view::npos) break;
      pos = close + 3;
      continue;
    }
    if (page[at] == '!' || page[at] == '?') {
      const std::size_t close = page.find('>', at);
      if (close == std::string_view::npos) break;
      pos = close + 1;
      continue;
    }
    Tag tag;
    tag.end = page[at] == '/';
    if (tag.end) ++at;
    if (at >= n || !isAlpha(page[at])) {
      pos = lt + 1;
      continue;
    }
    if (!readTag(page, at, tag)) break;
    if (tag.attributes > limits.maxAttributes) {
      return "a tag of the page has more than " + std::to_string(limits.maxAttributes) + " attributes";
    }
    pos = tag.next;
    if (tag.end) {
      depth.close(tag.name);
      continue;
    }
    if (tag.name == "plaintext") break;
    depth.open(tag);
    if (depth.depth() > limits.maxDepth) {
      return "the page nests elements more than " + std::to_string(limits.maxDepth) + " deep";
    }
    if (isRawText(tag.name)) {
      const std::size_t close = findIgnoringCase(page, "</" + tag.name, pos);
      if (close == std::string_view::npos) break;
      pos = close;
    }
  }
  return std::nullopt;
}

}  // namespace listeners
