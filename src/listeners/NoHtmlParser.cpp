// The document model for a build without gumbo: every page fails to parse, so the listener count
// reports a page failure and the window shows no count.
#include "listeners/HtmlCollection.h"
#include "listeners/HtmlDocument.h"

namespace listeners {

struct HtmlDocument::Parsed {};

HtmlResult HtmlDocument::parse(std::string_view) {
  return HtmlError{"This build has no HTML parser, so it cannot read the status page."};
}

HtmlDocument::HtmlDocument(std::unique_ptr<Parsed> parsed) : parsed_(std::move(parsed)) {}
HtmlDocument::HtmlDocument(HtmlDocument&&) noexcept = default;
HtmlDocument& HtmlDocument::operator=(HtmlDocument&&) noexcept = default;
HtmlDocument::~HtmlDocument() = default;
HtmlElement HtmlDocument::body() const { return HtmlElement(); }
HtmlElement HtmlDocument::documentElement() const { return HtmlElement(); }

std::string HtmlElement::tagName() const { return {}; }
std::optional<std::string> HtmlElement::attribute(std::string_view) const { return std::nullopt; }
HtmlCollection HtmlElement::children() const { return HtmlCollection(); }
HtmlCollection HtmlElement::all() const { return HtmlCollection(); }
std::string HtmlElement::text() const { return {}; }
HtmlCollection HtmlCollection::tags(std::string_view) const { return HtmlCollection(); }

}  // namespace listeners
