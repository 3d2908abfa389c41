#pragma once
// A tab's whole outline: the main frame's accessibility tree, then each frame's, numbered on
// from the main frame's refs, with a one-line note for frames another process draws. The
// outline itself is `AXSnapshot`'s; this decides which trees to fetch and how to join them.

#include <boost/json/object.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "browser/browser.h"
#include "browser/cdp_connection.h"

namespace vesk::browser {

/// The `frame` objects of every frame below a Page.getFrameTree node, depth first, each
/// before its own children, the node's own frame excluded; a child without one gives {}.
std::vector<boost::json::object> childFrames(const boost::json::object& frameTree);

/// The tab's outline, frames included; replaces the tab's refs with those of the whole
/// outline. Once the outline is known to run past `limit` characters, reading stops: the text
/// is then a prefix of the whole outline, ending at a line's end and longer than `limit`, and
/// the refs past the cut are read only when asked for (`refPastCut`). Throws only when the
/// main frame's tree cannot be fetched.
std::string snapshot(CDPConnection& cdp, const std::string& session, Browser::TabState& state,
                     bool interactiveOnly, std::size_t limit = SIZE_MAX);

/// A ref of the tab's last outline that its cut left unread: reads on from the cut, with the
/// outline's numbering, until `ref` is found or the outline ends. Absent when the outline has
/// no such ref, or the page can no longer be read on (it changed, or the session is another).
std::optional<Browser::NodeRef> refPastCut(CDPConnection& cdp, const std::string& session,
                                           Browser::TabState& state, const std::string& ref);

}  // namespace vesk::browser
