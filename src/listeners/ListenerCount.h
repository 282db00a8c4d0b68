#pragma once

#include <optional>
#include <string>

#include "listeners/HtmlDocument.h"

namespace net {
class HttpClient;
}

namespace listeners {

// The count of current listeners of the network `key` on a streaming server's status page, exactly
// as the page writes it (not trimmed, not checked to be a number), or nothing.
//
// The page is searched in the classic Icecast 2 layout first: among the body's own DIV children with
// class exactly "roundcont", the first whose first "newscontent" child holds an H3 containing the key
// (without regard to case) and whose statistics (that element's second child) hold a row whose first
// cell contains "Current Listeners" gives its second cell. A matching block whose statistics element,
// a row's first cell or the listener row's second cell is missing ends the search there. Only when
// no classic block has the key's heading at all is the newer layout searched the same way:
// "roundbox" blocks, the H3 inside the "mounthead" child, rows inside the "mountcont" child, the
// label "Listeners (current)".
// An empty key matches nothing.
std::optional<std::string> findListenerCount(const HtmlDocument& page, const std::string& key);

enum class ListenerCountFailure {
  kNone,      // a count was found
  kFetch,     // no connection, no answer in time, or an answer that is not a success
  kPage,      // the page could not be made into a document
  kNotFound,  // no block of the network with a count
};

struct ListenerCountResult {
  std::optional<std::string> count;
  ListenerCountFailure failure = ListenerCountFailure::kNone;
  std::string detail;  // why there is no count, in English; empty on success

  bool found() const { return count.has_value(); }
};

// One refresh apart from the window: fetches the status page with `client`, builds the document and
// searches it for `key`. Every failure gives a result without a count; nothing is thrown for them.
// Blocks the calling thread (the UI thread, which owns `client`) for at most the client's time-outs
// plus the parse of a page the size of PageLimits.
ListenerCountResult fetchListenerCount(net::HttpClient& client, const std::string& statusPageUrl,
                                       const std::string& key);

}  // namespace listeners
