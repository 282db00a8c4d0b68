#include "listeners/HtmlDocument.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "listeners/GumboTree.h"

namespace listeners {

// gumbo's tree points into the page text for tag names as written, so the text lives as long.
struct HtmlDocument::Parsed {
  std::string page;
  GumboOutput* output = nullptr;

  ~Parsed() {
    if (output) gumbo_destroy_output(&kGumboDefaultOptions, output);
  }
};

HtmlResult HtmlDocument::parse(std::string_view utf8Page, const PageLimits& limits) {
  if (auto refused = checkPageShape(utf8Page, limits))
    return HtmlError{"Refused the page: " + *refused + "."};
  auto parsed = std::make_unique<Parsed>();
  parsed->page.assign(utf8Page);
  parsed->output = gumbo_parse_with_options(&kGumboDefaultOptions, parsed->page.data(), parsed->page.size());
  if (!parsed->output || !parsed->output->root) return HtmlError{"The HTML parser gave no document."};
  return HtmlDocument(std::move(parsed));
}

HtmlDocument::HtmlDocument(std::unique_ptr<Parsed> parsed) : parsed_(std::move(parsed)) {}
HtmlDocument::HtmlDocument(HtmlDocument&&) noexcept = default;
HtmlDocument& HtmlDocument::operator=(HtmlDocument&&) noexcept = default;
HtmlDocument::~HtmlDocument() = default;

HtmlElement HtmlDocument::documentElement() const {
  return parsed_ ? HtmlElement(parsed_->output->root) : HtmlElement();
}

HtmlElement HtmlDocument::body() const {
  for (const HtmlElement& child : documentElement().children()) {
    if (child.tagName() == "BODY") return child;
  }
  return HtmlElement();
}

}  // namespace listeners

namespace listeners {

std::size_t HtmlDocument::nestingDepth() const {
  if (!parsed_ || !parsed_->output->root) return 0;
  std::size_t deepest = 0;
  std::vector<std::pair<const GumboNode*, std::size_t>> pending{{parsed_->output->root, 1}};
  while (!pending.empty()) {
    const auto [node, depth] = pending.back();
    pending.pop_back();
    deepest = std::max(deepest, depth);
    const GumboVector& children = node->v.element.children;
    for (unsigned i = 0; i < children.length; ++i) {
      const auto* child = static_cast<const GumboNode*>(children.data[i]);
      if (gumbo_tree::isElement(child)) pending.emplace_back(child, depth + 1);
    }
  }
  return deepest;
}

}  // namespace listeners
