#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "listeners/HtmlCollection.h"
#include "listeners/HtmlElement.h"

struct GumboInternalOutput;

namespace listeners {

// Why a page could not be made into a document.
struct HtmlError {
  std::string message;
};

class HtmlDocument;
using HtmlResult = std::variant<HtmlDocument, HtmlError>;

// The element tree of one HTML page, built by gumbo. Nothing in the page runs and nothing it names is
// fetched. Owns the tree; HtmlElement handles into it stay valid while the document lives (also across
// a move of the document).
//
// Threads: none of its own; one thread at a time.
class HtmlDocument {
 public:
  // Parses the whole page text (UTF-8; bytes that are not are read as U+FFFD). The parse takes time
  // and memory without bound for some pages: see readListenerCount for how a page from a server is read.
  static HtmlResult parse(std::string_view utf8Page);

  HtmlDocument(HtmlDocument&&) noexcept;
  HtmlDocument& operator=(HtmlDocument&&) noexcept;
  ~HtmlDocument();

  // The <body> element; null for a page made of frames.
  HtmlElement body() const;
  // The root <html> element.
  HtmlElement documentElement() const;

 private:
  struct Parsed;
  explicit HtmlDocument(std::unique_ptr<Parsed> parsed);

  std::unique_ptr<Parsed> parsed_;
};

}  // namespace listeners
