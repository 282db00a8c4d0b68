/*
 * Turns page text into a gumbo tree and hands out element handles that point into it. Parsed holds
 * both text and tree on the heap, so moving a document moves one pointer and leaves the handles
 * usable.
 */
#include "listeners/HtmlDocument.h"

#include <utility>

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

HtmlResult HtmlDocument::parse(std::string_view utf8Page) {
  auto parsed = std::make_unique<Parsed>();
  // The copy comes before the parse because gumbo keeps pointers into the buffer it is given.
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
  // A moved-from document has no parsed_, so it answers with a null handle.
  return parsed_ ? HtmlElement(parsed_->output->root) : HtmlElement();
}

HtmlElement HtmlDocument::body() const {
  for (const HtmlElement& child : documentElement().children()) {
    if (child.tagName() == "BODY") return child;
  }
  return HtmlElement();
}

}  // namespace listeners
