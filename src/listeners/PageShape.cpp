#include "listeners/PageShape.h"

#include <gumbo.h>

#include <algorithm>
#include <initializer_list>
#include <utility>
#include <vector>

// The scan follows the HTML tokenizer's rules for what is markup and what is text (comments, raw
// text, script escapes, CDATA, tags and attributes), and the tree builder's rules for what an end
// tag or an implied end takes off the stack of open elements, erring only towards counting more:
// where it cannot tell, an element stays counted. The fuzz target checks the count against the
// parser's real tree.

namespace listeners {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool oneOf(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool isVoid(std::string_view n) {
  return oneOf(n,
               {"area", "base",  "basefont", "bgsound", "br",   "col",  "embed", "frame",  "hr",    "image",
                "img",  "input", "isindex",  "keygen",  "link", "meta", "param", "source", "track", "wbr"});
}

bool isFormatting(std::string_view n) {
  return oneOf(
      n, {"a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small", "strike", "strong", "tt", "u"});
}

bool isUnknownTag(const std::string& n) { return gumbo_tag_enum(n.c_str()) == GUMBO_TAG_UNKNOWN; }

bool isHeading(std::string_view n) { return oneOf(n, {"h1", "h2", "h3", "h4", "h5", "h6"}); }

// Start tags that close an open P first.
bool closesParagraph(std::string_view n) {
  return isHeading(n) ||
         oneOf(n, {"address", "article",   "aside", "blockquote", "center",     "details", "dialog",
                   "dir",     "div",       "dl",    "fieldset",   "figcaption", "figure",  "footer",
                   "header",  "hgroup",    "main",  "menu",       "nav",        "ol",      "p",
                   "section", "summary",   "ul",    "pre",        "listing",    "form",    "hr",
                   "xmp",     "plaintext", "li",    "dd",         "dt"});
}

// Start tags that leave foreign (SVG, MathML) content.
bool breaksOutOfForeign(std::string_view n) {
  return isHeading(n) || oneOf(n, {"b",   "big",   "blockquote", "body",  "br",    "center", "code",   "dd",
                                   "div", "dl",    "dt",         "em",    "embed", "head",   "hr",     "i",
                                   "img", "li",    "listing",    "menu",  "meta",  "nobr",   "ol",     "p",
                                   "pre", "ruby",  "s",          "small", "span",  "strong", "strike", "sub",
                                   "sup", "table", "tt",         "u",     "ul",    "var"});
}

// NOSCRIPT is not among them: the parser runs without scripting.
bool isRawText(std::string_view n) {
  return oneOf(n, {"script", "style", "textarea", "title", "xmp", "iframe", "noembed", "noframes"});
}

// Start tags before which the parser does not re-open the formatting elements it took off.
bool keepsFormattingClosed(std::string_view n) {
  return closesParagraph(n) ||
         oneOf(n, {"html",  "head",  "body",    "table",    "caption", "col",      "colgroup", "tbody",
                   "td",    "tfoot", "th",      "thead",    "tr",      "textarea", "iframe",   "noembed",
                   "frame", "frameset", "base", "basefont", "bgsound", "link",     "meta",     "noframes",
                   "script", "style", "template", "title",  "rb",      "rtc",      "rp",       "rt"});
}

enum class Ns { kHtml, kSvg, kMath };

struct Open {
  std::string name;
  std::string raw;  // a foreign element's start tag as written, cut where the parser cuts it
  Ns ns = Ns::kHtml;
  bool htmlIntegration = false;  // annotation-xml holding HTML
  // Worked out once when opened: the walks down the stack look at them for every tag.
  bool boundary = false;
  bool special = false;
  bool formatting = false;
  bool unknown = false;  // a name the parser has no tag for
  // A formatting element taken off with others, which the parser re-opens with the next text or most
  // start tags: counted meanwhile, and no end tag closes it until then.
  bool reopened = false;
  // Taken off by the parser but still counted here: the searches of end tags and scopes pass it by.
  bool gone = false;
  // A template whose first start tag was no table part: the parser reads its content as a body's.
  bool templateBody = false;
};

bool isHtml(const Open& e, std::string_view name) { return e.ns == Ns::kHtml && e.name == name; }

bool isHtmlIntegrationPoint(const Open& e) {
  return (e.ns == Ns::kSvg && oneOf(e.name, {"foreignobject", "desc", "title"})) || e.htmlIntegration;
}
bool isMathTextIntegrationPoint(const Open& e) {
  return e.ns == Ns::kMath && oneOf(e.name, {"mi", "mo", "mn", "ms", "mtext"});
}

// The foreign elements that the parser's scope checks and end tags stop at. Exactly these: a foreign
// element that stayed counted where the parser takes it off would keep later tags in foreign content,
// where a start tag that breaks out takes off more than the parser does.
bool foreignBoundary(const Open& e) {
  if (e.ns == Ns::kSvg) return oneOf(e.name, {"foreignobject", "desc", "title"});
  return oneOf(e.name, {"mi", "mo", "mn", "ms", "mtext", "annotation-xml"});
}

// Where the parser's scope checks stop (among HTML elements more than it has: stopping early there
// only keeps more counted).
bool scopeBoundaryByName(const Open& e) {
  if (e.ns != Ns::kHtml) return foreignBoundary(e);
  return oneOf(e.name, {"applet", "caption", "html", "table", "td", "th", "marquee", "object", "template",
                        "select"});
}

// Elements at which an unmatched end tag or an implied end stops.
bool specialByName(const Open& e) {
  if (e.ns != Ns::kHtml) return foreignBoundary(e);
  return scopeBoundaryByName(e) || closesParagraph(e.name) || isVoid(e.name) || isRawText(e.name) ||
         oneOf(e.name, {"body", "button", "colgroup", "frameset", "head", "tbody", "tfoot", "thead", "tr",
                        "menuitem"});
}

bool isScopeBoundary(const Open& e) { return e.boundary; }
bool isSpecial(const Open& e) { return e.special; }

// The parser's table scope, which foreign elements do not end.
bool isTableBoundary(const Open& e) { return e.ns == Ns::kHtml && oneOf(e.name, {"table", "template", "html"}); }

std::size_t findIgnoringCase(std::string_view page, std::string_view needle, std::size_t from) {
  const auto it =
      std::search(page.begin() + static_cast<std::ptrdiff_t>(std::min(from, page.size())), page.end(),
                  needle.begin(), needle.end(), [](char a, char b) { return lower(a) == lower(b); });
  return it == page.end() ? std::string_view::npos : static_cast<std::size_t>(it - page.begin());
}

bool startsWithIgnoringCase(std::string_view page, std::size_t at, std::string_view prefix) {
  return page.size() - std::min(at, page.size()) >= prefix.size() &&
         findIgnoringCase(page.substr(0, at + prefix.size()), prefix, at) == at;
}

// "</name" followed by what ends a tag name: the end of a raw text element. npos when none.
std::size_t findEndTag(std::string_view page, std::string_view name, std::size_t from) {
  const std::string needle = "</" + std::string(name);
  for (std::size_t at = findIgnoringCase(page, needle, from); at != std::string_view::npos;
       at = findIgnoringCase(page, needle, at + 1)) {
    const std::size_t after = at + needle.size();
    if (after < page.size() && (isSpace(page[after]) || page[after] == '/' || page[after] == '>')) return at;
  }
  return std::string_view::npos;
}

// Script data with its escapes: "<!--" escapes, a "<script" inside an escape escapes twice, and a
// "</script" there only undoes that. Returns where the script's end tag starts, or npos.
std::size_t findScriptEnd(std::string_view page, std::size_t pos) {
  enum { kData, kEscaped, kDoubleEscaped } state = kData;
  const std::size_t n = page.size();
  const auto endsName = [&](std::size_t at) {
    return at < n && (isSpace(page[at]) || page[at] == '/' || page[at] == '>');
  };
  while (pos < n) {
    if (page.compare(pos, 3, "-->") == 0 && state != kData) {
      state = kData;
      pos += 3;
    } else if (page.compare(pos, 4, "<!--") == 0 && state == kData) {
      state = kEscaped;
      pos += 2;  // its dashes may already end it: "<!-->"
    } else if (page[pos] == '<' && startsWithIgnoringCase(page, pos, "</script") && endsName(pos + 8)) {
      if (state != kDoubleEscaped) return pos;
      state = kEscaped;
      pos += 8;
    } else if (page[pos] == '<' && state == kEscaped && startsWithIgnoringCase(page, pos, "<script") &&
               endsName(pos + 7)) {
      state = kDoubleEscaped;
      pos += 7;
    } else {
      ++pos;
    }
  }
  return std::string_view::npos;
}

struct Tag {
  std::string name;  // as the tokenizer reads it: a NUL becomes U+FFFD
  bool end = false;
  bool selfClosing = false;
  bool htmlEncoding = false;   // encoding="text/html" or "application/xhtml+xml"
  bool fontBreaksOut = false;  // a color, face or size attribute
  std::string_view text;  // all between "<" or "</" and ">", as written
  std::size_t attributes = 0;
  std::size_t next = 0;  // first position after the tag
};

// Reads the tag whose name starts at `pos` (after "<" or "</") as the tokenizer does. False when the
// page ends inside it (the parser then drops it).
bool readTag(std::string_view page, std::size_t pos, Tag& tag) {
  const std::size_t n = page.size();
  const std::size_t start = pos;
  while (pos < n && !isSpace(page[pos]) && page[pos] != '/' && page[pos] != '>') {
    const char c = lower(page[pos++]);
    tag.name += c == '\0' ? std::string_view("\xEF\xBF\xBD") : std::string_view(&c, 1);
  }
  while (pos < n) {
    const char c = page[pos];
    if (c == '>') {
      tag.next = pos + 1;
      tag.text = page.substr(start, pos - start);
      return true;
    }
    if (isSpace(c) || c == '/') {
      tag.selfClosing = c == '/' && pos + 1 < n && page[pos + 1] == '>';
      ++pos;
      continue;
    }
    tag.selfClosing = false;
    ++tag.attributes;
    std::string attribute(1, lower(c));  // the first character may be "="
    ++pos;
    while (pos < n && !isSpace(page[pos]) && page[pos] != '>' && page[pos] != '/' && page[pos] != '=')
      attribute += lower(page[pos++]);
    while (pos < n && isSpace(page[pos])) ++pos;
    if (attribute == "color" || attribute == "face" || attribute == "size") tag.fontBreaksOut = true;
    if (pos < n && page[pos] == '=') {
      ++pos;
      while (pos < n && isSpace(page[pos])) ++pos;
      std::size_t from = pos;
      std::size_t to = pos;
      if (pos < n && (page[pos] == '"' || page[pos] == '\'')) {
        const std::size_t close = page.find(page[pos], pos + 1);
        if (close == std::string_view::npos) return false;
        from = pos + 1;
        to = close;
        pos = close + 1;
      } else {
        while (pos < n && !isSpace(page[pos]) && page[pos] != '>') ++pos;
        to = pos;
      }
      if (attribute == "encoding") {
        std::string value;
        for (char v : page.substr(from, to - from)) value += lower(v);
        tag.htmlEncoding = value == "text/html" || value == "application/xhtml+xml";
      }
    }
  }
  return false;
}

// The parser compares names as the C library's strncasecmp does over equal lengths: without case, up
// to the first NUL.
bool sameForParser(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
    if (a[i] == '\0') return true;
  }
  return true;
}

class OpenElements {
 public:
  std::size_t depth() const { return open_.size(); }
  bool empty() const { return open_.empty(); }
  const Open& top() const { return open_.back(); }

  // Whether a start tag is handled by the foreign-content rules.
  bool foreignFor(const Tag& tag) const {
    if (open_.empty()) return false;
    const Open& node = top();
    if (node.ns == Ns::kHtml || isHtmlIntegrationPoint(node)) return false;
    if (isMathTextIntegrationPoint(node) && tag.name != "mglyph" && tag.name != "malignmark") return false;
    if (node.ns == Ns::kMath && node.name == "annotation-xml" && tag.name == "svg") return false;
    return true;
  }

  bool inHtmlContent() const {
    return open_.empty() || top().ns == Ns::kHtml || isHtmlIntegrationPoint(top()) ||
           isMathTextIntegrationPoint(top());
  }

  // Inside a SELECT almost every start tag is dropped.
  bool inSelect() const {
    for (auto it = open_.rbegin(); it != open_.rend(); ++it) {
      if (isHtml(*it, "option") || isHtml(*it, "optgroup")) continue;
      return isHtml(*it, "select");
    }
    return false;
  }
  // Table parts start only inside a table or a template.
  bool inTable() const {
    for (auto it = open_.rbegin(); it != open_.rend(); ++it) {
      if (isHtml(*it, "table")) return true;
      if (isHtml(*it, "template")) return !it->templateBody;
    }
    return false;
  }
  // A table part directly in a template gets no implied row or table body.
  bool tableIsTemplate() const {
    for (auto it = open_.rbegin(); it != open_.rend(); ++it) {
      if (isTableBoundary(*it)) return isHtml(*it, "template");
    }
    return false;
  }
  // The first start tag in a template decides how the parser reads the rest of it.
  void decideTemplate(const std::string& name) {
    if (open_.empty() || !isHtml(top(), "template")) return;
    if (!oneOf(name, {"caption", "colgroup", "col", "tbody", "tfoot", "thead", "tr", "td", "th", "base", "basefont",
                      "bgsound", "link", "meta", "noframes", "script", "style", "template", "title"}))
      open_.back().templateBody = true;
  }
  // Whether one of `names` is open above the nearest table.
  bool openInTable(std::initializer_list<std::string_view> names) const {
    for (auto it = open_.rbegin(); it != open_.rend(); ++it) {
      if (isTableBoundary(*it)) return false;
      if (it->ns == Ns::kHtml && oneOf(it->name, names)) return true;
    }
    return false;
  }
  bool tableBelowSelect() const {
    bool select = false;
    for (auto it = open_.rbegin(); it != open_.rend(); ++it) {
      if (isHtml(*it, "select")) select = true;
      if (select && isHtml(*it, "table")) return true;
    }
    return false;
  }

  void push(const std::string& name, Ns ns, bool htmlIntegration = false, std::string raw = {}) {
    Open e{name, std::move(raw), ns, htmlIntegration};
    e.boundary = scopeBoundaryByName(e);
    e.special = specialByName(e);
    e.formatting = ns == Ns::kHtml && isFormatting(name);
    e.unknown = isUnknownTag(name);
    open_.push_back(std::move(e));
  }
  void pop() {
    if (!open_.empty()) open_.pop_back();
  }

  // Index of the nearest open HTML element that `match` accepts, looking down from the top and
  // stopping (npos) at an element that `stop` accepts.
  template <typename Match, typename Stop>
  std::size_t find(Match match, Stop stop) const {
    for (std::size_t i = open_.size(); i-- > 0;) {
      if (open_[i].gone) continue;  // not on the parser's stack
      if (open_[i].ns == Ns::kHtml && match(open_[i].name)) return i;
      if (stop(open_[i])) return std::string_view::npos;
    }
    return std::string_view::npos;
  }
  // The same over any element, HTML or foreign.
  template <typename Match, typename Stop>
  std::size_t findElement(Match match, Stop stop) const {
    for (std::size_t i = open_.size(); i-- > 0;) {
      if (open_[i].gone) continue;
      if (match(open_[i])) return i;
      if (stop(open_[i])) return std::string_view::npos;
    }
    return std::string_view::npos;
  }
  std::size_t inScope(std::string_view name) const {
    return find([&](const std::string& n) { return n == name; }, isScopeBoundary);
  }

  // Takes element `at` and all above it off. Formatting elements among those above stay counted: the
  // parser re-opens them with the next text.
  void popTo(std::size_t at) {
    if (at == std::string_view::npos || at >= open_.size()) return;
    std::vector<Open> reopened;
    for (std::size_t i = at + 1; i < open_.size(); ++i) {
      if (open_[i].formatting) {
        reopened.push_back(open_[i]);
        reopened.back().reopened = true;
      }
    }
    open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(at), open_.end());
    open_.insert(open_.end(), reopened.begin(), reopened.end());
  }
  // A formatting element's end tag, and an A or NOBR start tag for the one that is open. With nothing
  // special inside it, the parser takes it off with everything inside, foreign elements too; with a
  // special element inside (a misnested tag), it takes it off and the elements up to that one, and
  // moves them. One it has not re-opened yet only leaves its list.
  void closeFormatting(const std::string& name) {
    const std::size_t at = inScope(name);
    if (at == std::string_view::npos) return;
    if (open_[at].reopened) {
      open_[at].gone = true;
    } else if (!specialAbove(at)) {
      popTo(at);
    } else {
      moveAside(at);
    }
  }
  void moveAside(std::size_t at) {
    for (std::size_t i = at; i < open_.size() && (i == at || open_[i].gone || !isSpecial(open_[i])); ++i)
      open_[i].gone = true;
  }
  // The parser re-opens the formatting elements it took off.
  void reopen() {
    for (Open& e : open_) e.reopened = false;
  }
  bool specialAbove(std::size_t at) const {
    return std::any_of(open_.begin() + static_cast<std::ptrdiff_t>(at) + 1, open_.end(),
                       [](const Open& e) { return !e.gone && isSpecial(e); });
  }
  void removeOnly(std::size_t at) {
    if (at < open_.size()) open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(at));
  }

  // `text`: the end tag's text between "</" and ">".
  bool closeForeign(std::string_view text) {
    for (std::size_t i = open_.size(); i-- > 0 && open_[i].ns != Ns::kHtml;) {
      if (sameForParser(open_[i].raw, text)) {
        open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(i), open_.end());
        return true;
      }
    }
    return false;
  }

  void closeParagraph() {
    popTo(find([](const std::string& n) { return n == "p"; },
               [](const Open& e) { return isScopeBoundary(e) || isHtml(e, "button"); }));
  }

 private:
  std::vector<Open> open_;
};

// The stack's change for a start tag; returns whether the element's content is raw text.
bool startTag(OpenElements& open, const Tag& tag) {
  const std::string& name = tag.name;
  if (open.foreignFor(tag)) {
    const bool breakout = breaksOutOfForeign(name) || (name == "font" && tag.fontBreaksOut);
    if (!breakout) {
      // The parser matches a foreign end tag against the start tag's text up to the C library's white
      // space (a vertical tab too) or a "/".
      if (!tag.selfClosing)
        open.push(name, open.top().ns, false, std::string(tag.text.substr(0, tag.text.find_first_of(" \t\n\v\f\r/"))));
      return false;
    }
    while (!open.empty() && open.top().ns != Ns::kHtml && !isHtmlIntegrationPoint(open.top()) &&
           !isMathTextIntegrationPoint(open.top()))
      open.pop();
  }
  if (!open.inSelect() && !keepsFormattingClosed(name)) open.reopen();
  open.decideTemplate(name);
  if (open.inSelect()) {
    if (name == "option") {
      if (!open.empty() && isHtml(open.top(), "option")) open.pop();
      open.push(name, Ns::kHtml);
      return false;
    }
    if (name == "optgroup") {
      if (!open.empty() && isHtml(open.top(), "option")) open.pop();
      if (!open.empty() && isHtml(open.top(), "optgroup")) open.pop();
      open.push(name, Ns::kHtml);
      return false;
    }
    const bool leaves = oneOf(name, {"select", "input", "keygen", "textarea"}) ||
                        (open.tableBelowSelect() &&
                         oneOf(name, {"caption", "table", "tbody", "tfoot", "thead", "tr", "td", "th"}));
    if (name == "script" || name == "template") {
      open.push(name, Ns::kHtml);
      return name == "script";
    }
    if (!leaves) return false;
    open.popTo(
        open.find([](const std::string& n) { return n == "select"; }, [](const Open&) { return false; }));
    if (name == "select") return false;
  }
  if (name == "svg" || name == "math") {
    if (!tag.selfClosing) open.push(name, name == "svg" ? Ns::kSvg : Ns::kMath, false, name);
    return false;
  }
  if (isVoid(name) || oneOf(name, {"html", "head", "body"})) return false;
  if (oneOf(name, {"caption", "colgroup", "tbody", "td", "tfoot", "th", "thead", "tr"}) && !open.inTable())
    return false;
  if (closesParagraph(name)) open.closeParagraph();
  if (name == "li" || name == "dd" || name == "dt") {
    const bool li = name == "li";
    open.popTo(open.find([&](const std::string& n) { return li ? n == "li" : (n == "dd" || n == "dt"); },
                         [](const Open& e) {
                           return isSpecial(e) && !oneOf(e.name, {"address", "div", "p"});
                         }));
  } else if (isHeading(name)) {
    if (!open.empty() && open.top().ns == Ns::kHtml && isHeading(open.top().name)) open.pop();
  } else if (name == "option" || name == "optgroup") {
    if (!open.empty() && isHtml(open.top(), "option")) open.pop();
  } else if (oneOf(name, {"rb", "rtc", "rt", "rp"})) {
    if (open.inScope("ruby") != std::string_view::npos) {
      const bool keepRtc = name == "rt" || name == "rp";
      while (!open.empty() && open.top().ns == Ns::kHtml &&
             oneOf(open.top().name, {"dd", "dt", "li", "option", "optgroup", "p", "rb", "rp", "rt"}))
        open.pop();
      if (!keepRtc && !open.empty() && isHtml(open.top(), "rtc")) open.pop();
    }
  } else if (name == "td" || name == "th") {
    const std::size_t cell =
        open.find([](const std::string& n) { return n == "td" || n == "th"; }, isTableBoundary);
    open.popTo(cell);
    // The parser adds the row and the table body that the page leaves out.
    if (!open.tableIsTemplate() && !open.openInTable({"tr"})) {
      if (!open.openInTable({"tbody", "thead", "tfoot"})) open.push("tbody", Ns::kHtml);
      open.push("tr", Ns::kHtml);
    }
  } else if (name == "tr") {
    open.popTo(open.find([](const std::string& n) { return n == "tr"; }, isTableBoundary));
    if (!open.tableIsTemplate() && !open.openInTable({"tbody", "thead", "tfoot"})) open.push("tbody", Ns::kHtml);
  }
  if (name == "a" || name == "nobr") open.closeFormatting(name);
  open.push(name, Ns::kHtml);
  return isRawText(name);
}

void endTag(OpenElements& open, const Tag& tag) {
  if (open.empty()) return;
  const std::string& name = tag.name;
  // The parser tells elements apart by its list of known tags: an end tag of a name it does not know
  // closes the nearest HTML element of any unknown name, up to the first special element.
  const bool unknown = isUnknownTag(name);
  if (open.top().ns != Ns::kHtml) {
    // Foreign content: the nearest foreign element of the same name, up to the first HTML element, by
    // the parser's comparison: the end tag's whole text between "</" and ">", attributes included, with
    // the start tag's name as written.
    if (open.closeForeign(tag.text)) return;
  }
  // From here on the rules for HTML content, also for an end tag that foreign content did not take.
  if (unknown) {
    if (!open.inSelect())
      open.popTo(open.findElement([](const Open& e) { return e.ns == Ns::kHtml && e.unknown; }, isSpecial));
    return;
  }
  if (open.inSelect() && !oneOf(name, {"select", "option", "optgroup"})) return;
  const auto named = [&](const std::string& n) { return n == name; };
  if (name == "html" || name == "body" || name == "br") return;
  if (name == "p") {
    open.closeParagraph();
  } else if (name == "table") {
    // The table with everything in it, cells too: the table scope ends only at a template.
    open.popTo(open.find(named, [](const Open& e) { return isHtml(e, "template") || isHtml(e, "html"); }));
  } else if (name == "li") {
    open.popTo(open.find(
        named, [](const Open& e) { return isScopeBoundary(e) || isHtml(e, "ol") || isHtml(e, "ul"); }));
  } else if (isHeading(name)) {
    open.popTo(open.find([](const std::string& n) { return isHeading(n); }, isScopeBoundary));
  } else if (name == "form") {
    open.removeOnly(open.inScope("form"));
  } else if (isFormatting(name)) {
    open.closeFormatting(name);
  } else if (closesParagraph(name) || scopeBoundaryByName(Open{name, {}, Ns::kHtml}) ||
             oneOf(name, {"button", "tbody", "thead", "tfoot", "tr", "colgroup", "ruby"})) {
    open.popTo(open.find(named, [&](const Open& e) { return isScopeBoundary(e) && !isHtml(e, name); }));
  } else {
    open.popTo(open.find(named, isSpecial));
  }
}

}  // namespace

std::optional<std::string> checkPageShape(std::string_view page, const PageLimits& limits) {
  if (page.size() > limits.maxBytes) {
    return "the page is larger than " + std::to_string(limits.maxBytes) + " bytes";
  }
  OpenElements open;
  std::size_t pos = 0;
  const std::size_t n = page.size();
  const auto skipTo = [&](std::size_t at, std::size_t length) {
    pos = at == std::string_view::npos ? n : at + length;
  };
  while (pos < n) {
    const std::size_t lt = page.find('<', pos);
    // Text in HTML content: the parser re-opens the formatting elements it took off.
    if (lt != pos && open.inHtmlContent() && !open.inSelect()) open.reopen();
    if (lt == std::string_view::npos || lt + 1 >= n) break;
    std::size_t at = lt + 1;
    if (page[at] == '!') {
      if (page.compare(at, 3, "!--") == 0) {
        // "<!-->" and "<!--->" are whole comments; otherwise "-->" or "--!>" ends one.
        const std::size_t body = at + 3;
        if (page.compare(body, 1, ">") == 0) {
          skipTo(body, 1);
        } else if (page.compare(body, 2, "->") == 0) {
          skipTo(body, 2);
        } else {
          const std::size_t a = page.find("-->", body);
          const std::size_t b = page.find("--!>", body);
          if (b != std::string_view::npos && (a == std::string_view::npos || b < a)) {
            skipTo(b, 4);
          } else {
            skipTo(a, 3);
          }
        }
      } else if (!open.empty() && open.top().ns != Ns::kHtml && page.compare(at, 8, "![CDATA[") == 0) {
        skipTo(page.find("]]>", at + 8), 3);
      } else {
        skipTo(page.find('>', at), 1);
      }
      continue;
    }
    if (page[at] == '?') {
      skipTo(page.find('>', at), 1);
      continue;
    }
    Tag tag;
    tag.end = page[at] == '/';
    if (tag.end) {
      ++at;
      if (at < n && page[at] == '>') {
        pos = at + 1;
        continue;
      }
      if (at < n && !isAlpha(page[at])) {
        skipTo(page.find('>', at), 1);  // a bogus comment
        continue;
      }
    }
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
      endTag(open, tag);
      continue;
    }
    const bool raw = startTag(open, tag);
    if (open.depth() > limits.maxDepth) {
      return "the page nests elements more than " + std::to_string(limits.maxDepth) + " deep";
    }
    if (tag.name == "plaintext" && !open.empty() && isHtml(open.top(), "plaintext")) break;
    if (raw && !open.empty() && isHtml(open.top(), tag.name)) {
      const std::size_t close =
          tag.name == "script" ? findScriptEnd(page, pos) : findEndTag(page, tag.name, pos);
      if (close == std::string_view::npos) break;
      open.pop();
      Tag endTagRead;
      if (!readTag(page, close + 2, endTagRead)) break;
      pos = endTagRead.next;
    }
  }
  return std::nullopt;
}

}  // namespace listeners
