#pragma once

#include <optional>
#include <string>
#include <string_view>

struct GumboInternalNode;

namespace listeners {

class HtmlCollection;

// A light, copyable handle to one element of an HtmlDocument; valid while that document lives. A
// default-constructed handle is null: it stands for "no element at this position".
class HtmlElement {
 public:
  HtmlElement() = default;

  bool isNull() const { return node_ == nullptr; }
  explicit operator bool() const { return node_ != nullptr; }

  // The tag name in upper case ("H3" for <h3> and <H3> alike). Empty for a null handle.
  std::string tagName() const;
  // The raw value of the attribute (matched without regard to case, as HTML does), or nothing
  // when the element has no such attribute.
  std::optional<std::string> attribute(std::string_view name) const;
  // The class attribute exactly as written, or nothing when there is none.
  std::optional<std::string> className() const { return attribute("class"); }

  // The direct child elements in document order (text and comments between them do not count).
  HtmlCollection children() const;
  // Every element below this one, at any depth, in document order.
  HtmlCollection all() const;

  // The text a browser would show for the element: white space collapsed, block elements and table
  // rows on lines of their own, table cells separated by a tab, script, style and other elements that
  // are never displayed left out, <br> as a line break, <pre> kept as written.
  std::string text() const;

  bool operator==(const HtmlElement& other) const = default;

 private:
  friend class HtmlDocument;
  friend class HtmlCollection;
  explicit HtmlElement(const GumboInternalNode* node) : node_(node) {}

  const GumboInternalNode* node_ = nullptr;
};

}  // namespace listeners
