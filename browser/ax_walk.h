#pragma once
// A frame's outline built while its accessibility tree is fetched: the root, then the
// children of the nodes the writing reaches, several at once. A cut outline reads only the
// part of a large page's tree that comes before the cut.

#include <cstddef>
#include <cstdint>
#include <string>

#include "browser/cdp_connection.h"
#include "core/agent/ax_snapshot.h"

namespace vesk::browser {

/// How many nodes' children are asked for at once.
inline constexpr std::size_t kWalkBatch = 64;

/// The outline of the tree of frame `frameId` (empty: the page's), written up to `limit`
/// characters as `agent::AXOutlineWalk` does. A node gone before its children are read
/// counts as having none. Throws `CDPError` when the tree can't be read.
agent::AXSnapshot walkOutline(CDPConnection& cdp, const std::string& session,
                              const std::string& frameId, bool interactiveOnly,
                              std::int64_t firstRef, std::size_t limit, double timeout);

}  // namespace vesk::browser
