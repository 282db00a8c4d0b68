#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "listeners/HtmlDocument.h"
#include "listeners/PageCaps.h"
#include "platform/BoundedRun.h"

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

// How a page is read. A page beyond `caps` is refused before any parse; one within them is parsed
// and searched in a copy of the process within `bounds`, which stop whatever makes the parser's work
// grow with the square of the page (deep nesting, formatting elements opened again and again).
struct PageReading {
  PageCaps caps;
  platform::RunBounds bounds;
  // Called every few milliseconds while the page is fetched and while it is parsed: the UI thread
  // turns its event loop there.
  std::function<void()> whileWaiting;
  // Asked as often: true gives the count up at once (the window is closing), whatever its stage.
  std::function<bool()> givenUp;
};

// Builds the document of `page` and searches it for `key`, as above, within `reading`'s bounds.
ListenerCountResult readListenerCount(std::string_view page, const std::string& key,
                                      const PageReading& reading = {});

// One refresh apart from the window: fetches the status page with `client`, then reads it as
// readListenerCount does. Every failure gives a result without a count; nothing is thrown for them.
// With a `reading.whileWaiting`, the request runs on a thread of its own (the client's time-outs
// bound it) while the calling thread only waits there, as it does while the page is parsed: nothing
// else may use `client` until this returns. A count given up while fetching cancels `client` for
// good (see HttpClient::cancel). Without a hook the request runs on the calling thread.
ListenerCountResult fetchListenerCount(net::HttpClient& client, const std::string& statusPageUrl,
                                       const std::string& key, const PageReading& reading = {});

}  // namespace listeners
