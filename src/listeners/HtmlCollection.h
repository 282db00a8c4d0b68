#pragma once

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

#include "listeners/HtmlElement.h"

namespace listeners {

// An ordered list of elements of one document (children, descendants or a filtered subset).
class HtmlCollection {
 public:
  HtmlCollection() = default;
  explicit HtmlCollection(std::vector<HtmlElement> elements) : elements_(std::move(elements)) {}

  std::size_t length() const { return elements_.size(); }
  // The member at a zero-based position; a null handle past the end.
  HtmlElement item(std::size_t index) const {
    return index < elements_.size() ? elements_[index] : HtmlElement();
  }
  // The members with this tag name, compared without regard to letter case ("div" finds <DIV>).
  HtmlCollection tags(std::string_view name) const;

  auto begin() const { return elements_.begin(); }
  auto end() const { return elements_.end(); }

 private:
  std::vector<HtmlElement> elements_;
};

}  // namespace listeners
