#pragma once

// Helpers over gumbo's node tree shared by the files of this folder; nothing outside includes it.

#include <gumbo.h>

#include <string>
#include <string_view>

namespace listeners::gumbo_tree {

// True for element and template nodes (gumbo keeps <template> apart).
inline bool isElement(const GumboNode* node) {
  return node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE;
}

// The tag name in lower case; for tags gumbo does not know, the name as written, lower-cased.
std::string lowerTagName(const GumboNode* element);

// Renders the text of `element` (see HtmlElement::text).
std::string renderedText(const GumboNode* element);

}  // namespace listeners::gumbo_tree
