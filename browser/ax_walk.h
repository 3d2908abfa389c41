#pragma once
// A frame's outline built while its accessibility tree is fetched: the root, then the
// children of the nodes the writing reaches, several at once. A cut outline reads only the
// part of a large page's tree that comes before the cut.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "browser/cdp_connection.h"
#include "core/agent/ax_snapshot.h"

namespace vesk::browser {

/// How many nodes' children are asked for at once.
inline constexpr std::size_t kWalkBatch = 64;

/// The walk of the tree of frame `frameId` (empty: the page's), written up to `limit`
/// characters as `agent::AXOutlineWalk` does: done, or held at its cut. A node gone before
/// its children are read counts as having none. Throws `CDPError` when the tree can't be read.
std::unique_ptr<agent::AXOutlineWalk> walkOutline(CDPConnection& cdp, const std::string& session,
                                                  const std::string& frameId, bool interactiveOnly,
                                                  std::int64_t firstRef, std::size_t limit,
                                                  double timeout);

/// Takes a walk held at its cut on past it, batch by batch, until `enough` says so (asked
/// after each batch is written) or the tree ends. Here a node gone since the cut throws `CDPError`:
/// the page changed, and the numbering would no longer be the cut outline's.
void walkOn(agent::AXOutlineWalk& walk, CDPConnection& cdp, const std::string& session,
            const std::string& frameId, double timeout, const std::function<bool()>& enough);

}  // namespace vesk::browser
