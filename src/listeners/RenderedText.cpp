// The rendered text of an element, after the way browsers compute innerText with the default style
// sheet of HTML (no CSS of the page is applied).

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "listeners/GumboTree.h"

namespace listeners::gumbo_tree {
namespace {

bool oneOf(GumboTag tag, std::initializer_list<GumboTag> tags) {
  return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

// Never displayed by the default style sheet; <noscript> too, as a browser with scripts on hides it.
bool isHidden(const GumboNode* node) {
  const GumboElement& e = node->v.element;
  if (node->type == GUMBO_NODE_TEMPLATE) return true;
  if (gumbo_get_attribute(&e.attributes, "hidden")) return true;
  return oneOf(
      e.tag, {GUMBO_TAG_HEAD,     GUMBO_TAG_TITLE,    GUMBO_TAG_SCRIPT, GUMBO_TAG_STYLE,   GUMBO_TAG_NOSCRIPT,
              GUMBO_TAG_TEMPLATE, GUMBO_TAG_META,     GUMBO_TAG_LINK,   GUMBO_TAG_BASE,    GUMBO_TAG_AREA,
              GUMBO_TAG_DATALIST, GUMBO_TAG_PARAM,    GUMBO_TAG_RP,     GUMBO_TAG_NOEMBED, GUMBO_TAG_NOFRAMES,
              GUMBO_TAG_IFRAME,   GUMBO_TAG_TEXTAREA, GUMBO_TAG_SELECT, GUMBO_TAG_OBJECT,  GUMBO_TAG_VIDEO,
              GUMBO_TAG_AUDIO,    GUMBO_TAG_CANVAS});
}

// How many line breaks the element asks for before and after itself: display block (and the
// table parts that sit on lines of their own) one, a paragraph two.
int lineBreaksAround(GumboTag tag) {
  if (tag == GUMBO_TAG_P) return 2;
  const bool block = oneOf(
      tag,
      {GUMBO_TAG_ADDRESS, GUMBO_TAG_ARTICLE, GUMBO_TAG_ASIDE,    GUMBO_TAG_BLOCKQUOTE, GUMBO_TAG_BODY,
       GUMBO_TAG_CENTER,  GUMBO_TAG_DD,      GUMBO_TAG_DETAILS,  GUMBO_TAG_DIR,        GUMBO_TAG_DIV,
       GUMBO_TAG_DL,      GUMBO_TAG_DT,      GUMBO_TAG_FIELDSET, GUMBO_TAG_FIGCAPTION, GUMBO_TAG_FIGURE,
       GUMBO_TAG_FOOTER,  GUMBO_TAG_FORM,    GUMBO_TAG_H1,       GUMBO_TAG_H2,         GUMBO_TAG_H3,
       GUMBO_TAG_H4,      GUMBO_TAG_H5,      GUMBO_TAG_H6,       GUMBO_TAG_HEADER,     GUMBO_TAG_HGROUP,
       GUMBO_TAG_HR,      GUMBO_TAG_HTML,    GUMBO_TAG_LEGEND,   GUMBO_TAG_LI,         GUMBO_TAG_LISTING,
       GUMBO_TAG_MAIN,    GUMBO_TAG_MENU,    GUMBO_TAG_NAV,      GUMBO_TAG_OL,         GUMBO_TAG_PLAINTEXT,
       GUMBO_TAG_PRE,     GUMBO_TAG_SECTION, GUMBO_TAG_SUMMARY,  GUMBO_TAG_UL,         GUMBO_TAG_XMP,
       GUMBO_TAG_TABLE,   GUMBO_TAG_CAPTION, GUMBO_TAG_TR,       GUMBO_TAG_OPTION});
  return block ? 1 : 0;
}

bool keepsWhiteSpace(GumboTag tag) {
  return oneOf(tag, {GUMBO_TAG_PRE, GUMBO_TAG_LISTING, GUMBO_TAG_PLAINTEXT, GUMBO_TAG_XMP});
}

bool isCell(const GumboNode* node) {
  return node->type == GUMBO_NODE_ELEMENT &&
         (node->v.element.tag == GUMBO_TAG_TD || node->v.element.tag == GUMBO_TAG_TH);
}

bool isCollapsible(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Collects the text with CSS white-space collapsing: runs of white space become one space, none at the
// start or end of a line; line breaks asked for by blocks merge into the largest one asked, and none
// stand at the start or end of the whole text.
class TextBuilder {
 public:
  void collapsedText(std::string_view text) {
    for (const char c : text) {
      if (isCollapsible(c)) {
        space_ = true;
        continue;
      }
      startRun();
      out_ += c;
    }
  }

  void preservedText(std::string_view text) {
    if (text.empty()) return;
    flushBreaks();
    space_ = false;
    out_ += text;
    lineStart_ = out_.back() == '\n';
  }

  void hardBreak() {
    flushBreaks();
    out_ += '\n';
    space_ = false;
    lineStart_ = true;
  }

  void cellSeparator() {
    flushBreaks();
    out_ += '\t';
    space_ = false;
    lineStart_ = true;  // a cell starts a box of its own: its leading space goes
  }

  void lineBreaks(int count) {
    breaks_ = std::max(breaks_, count);
    space_ = false;
  }

  std::string take() { return std::move(out_); }

 private:
  void startRun() {
    const bool hadBreaks = breaks_ > 0 && !out_.empty();
    flushBreaks();
    if (space_ && !lineStart_ && !hadBreaks && !out_.empty()) out_ += ' ';
    space_ = false;
    lineStart_ = false;
  }

  void flushBreaks() {
    if (breaks_ > 0 && !out_.empty()) {
      out_.append(static_cast<std::size_t>(breaks_), '\n');
      lineStart_ = true;
    }
    breaks_ = 0;
  }

  std::string out_;
  int breaks_ = 0;
  bool space_ = false;
  bool lineStart_ = true;
};

}  // namespace

std::string renderedText(const GumboNode* element) {
  TextBuilder text;
  struct Frame {
    const GumboNode* node;
    unsigned int next;
    bool sawCell;
  };
  // An explicit stack: the nesting depth comes from the page.
  std::vector<Frame> stack{{element, 0, false}};
  int preserving = keepsWhiteSpace(element->v.element.tag) ? 1 : 0;
  while (!stack.empty()) {
    Frame& top = stack.back();
    const GumboVector& children = top.node->v.element.children;
    if (top.next >= children.length) {
      const GumboTag tag = top.node->v.element.tag;
      if (stack.size() > 1) {
        text.lineBreaks(lineBreaksAround(tag));
        if (keepsWhiteSpace(tag)) --preserving;
      }
      stack.pop_back();
      continue;
    }
    const auto* child = static_cast<const GumboNode*>(children.data[top.next++]);
    switch (child->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA:
        if (preserving > 0) {
          text.preservedText(child->v.text.text);
        } else {
          text.collapsedText(child->v.text.text);
        }
        break;
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE: {
        if (isHidden(child)) break;
        const GumboTag tag = child->v.element.tag;
        if (tag == GUMBO_TAG_BR) {
          text.hardBreak();
          break;
        }
        if (isCell(child)) {
          if (top.sawCell) text.cellSeparator();
          top.sawCell = true;
        }
        text.lineBreaks(lineBreaksAround(tag));
        if (keepsWhiteSpace(tag)) ++preserving;
        stack.push_back({child, 0, false});
        break;
      }
      default:
        break;
    }
  }
  return text.take();
}

}  // namespace listeners::gumbo_tree
