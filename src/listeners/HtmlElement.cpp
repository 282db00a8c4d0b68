/*
 * Answers questions about an element by reading gumbo's nodes in place: names and attribute values
 * are copied into strings, while children, all and tags return lists of further handles. Handles
 * are made for the document root and for nodes that pass isElement, which is why the methods read
 * v.element without checking the node type again.
 */
#include "listeners/HtmlElement.h"

#include <vector>

#include "listeners/GumboTree.h"
#include "listeners/HtmlCollection.h"

namespace listeners {
namespace gumbo_tree {

std::string lowerTagName(const GumboNode* element) {
  const GumboElement& e = element->v.element;
  std::string name;
  if (e.tag != GUMBO_TAG_UNKNOWN) {
    name = gumbo_normalized_tagname(e.tag);
  } else {
    GumboStringPiece piece = e.original_tag;
    // The call narrows the piece in place, so it gets a copy and the node keeps its full text: a
    // start tag written My-Tag with attributes is cut to My-Tag, which the loop below turns into
    // my-tag.
    gumbo_tag_from_original_text(&piece);
    name.assign(piece.data ? piece.data : "", piece.length);
  }
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name;
}

}  // namespace gumbo_tree

namespace {

char asciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Only a-z and A-Z are treated as equal; bytes above 0x7F must match exactly, whatever the locale.
bool equalIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (asciiUpper(a[i]) != asciiUpper(b[i])) return false;
  }
  return true;
}

}  // namespace

std::string HtmlElement::tagName() const {
  if (!node_) return {};
  std::string name = gumbo_tree::lowerTagName(node_);
  for (char& c : name) c = asciiUpper(c);
  return name;
}

std::optional<std::string> HtmlElement::attribute(std::string_view name) const {
  if (!node_) return std::nullopt;
  const GumboVector& attributes = node_->v.element.attributes;
  for (unsigned int i = 0; i < attributes.length; ++i) {
    const auto* a = static_cast<const GumboAttribute*>(attributes.data[i]);
    // The first match wins, and the value is copied, so the result may outlive the document.
    if (equalIgnoringAsciiCase(a->name, name)) return std::string(a->value);
  }
  return std::nullopt;
}

HtmlCollection HtmlElement::children() const {
  std::vector<HtmlElement> out;
  if (!node_) return HtmlCollection();
  const GumboVector& children = node_->v.element.children;
  for (unsigned int i = 0; i < children.length; ++i) {
    const auto* child = static_cast<const GumboNode*>(children.data[i]);
    if (gumbo_tree::isElement(child)) out.push_back(HtmlElement(child));
  }
  return HtmlCollection(std::move(out));
}

HtmlCollection HtmlElement::all() const {
  std::vector<HtmlElement> out;
  if (!node_) return HtmlCollection();
  // Pre-order walk with an explicit stack: the depth of a page is not ours to choose.
  struct Frame {
    const GumboNode* node;
    unsigned int next;
  };
  std::vector<Frame> stack{{node_, 0}};
  while (!stack.empty()) {
    Frame& top = stack.back();
    const GumboVector& children = top.node->v.element.children;
    if (top.next >= children.length) {
      stack.pop_back();
      continue;
    }
    // The index advances before the push below, which may reallocate the stack and leave `top`
    // dangling.
    const auto* child = static_cast<const GumboNode*>(children.data[top.next++]);
    if (!gumbo_tree::isElement(child)) continue;
    out.push_back(HtmlElement(child));
    // The child goes on top, so its descendants come before its siblings: a div holding p (with b
    // inside) and then i yields p, b, i. The div itself is not listed.
    stack.push_back({child, 0});
  }
  return HtmlCollection(std::move(out));
}

std::string HtmlElement::text() const { return node_ ? gumbo_tree::renderedText(node_) : std::string(); }

HtmlCollection HtmlCollection::tags(std::string_view name) const {
  std::vector<HtmlElement> out;
  for (const HtmlElement& e : elements_) {
    // Only members of this list are tested, in their order; elements nested deeper are found only
    // if the list already holds them, as one from all() does.
    if (equalIgnoringAsciiCase(gumbo_tree::lowerTagName(e.node_), name)) out.push_back(e);
  }
  return HtmlCollection(std::move(out));
}

}  // namespace listeners
