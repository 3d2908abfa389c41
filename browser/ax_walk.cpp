#include "browser/ax_walk.h"

#include <algorithm>
#include <boost/json/array.hpp>
#include <exception>
#include <future>
#include <optional>
#include <utility>
#include <vector>

#include "browser/call_deadline.h"
#include "core/base/json.h"

namespace vesk::browser {
namespace {

namespace json = boost::json;

json::object params(const std::string& frameId) {
  json::object p;
  if (!frameId.empty()) p["frameId"] = frameId;
  return p;
}

// The children of each node in `ids`, asked for all at once: Chromium answers them in turn,
// but the round trips overlap. Empty for a node that is gone.
std::vector<json::array> childrenOf(CDPConnection& cdp, const std::string& session,
                                    const std::string& frameId, const std::vector<std::string>& ids,
                                    double timeout, bool goneIsEmpty) {
  // Calls on other threads keep this call's deadline.
  double left = CallDeadline::remaining();
  auto fetch = [&cdp, &session, &frameId, timeout, left, goneIsEmpty](const std::string& id) {
    std::optional<CallDeadline::Scope> scope;
    if (left < 1e8) scope.emplace(left);
    json::object p = params(frameId);
    p["id"] = id;
    try {
      json::object reply = cdp.call("Accessibility.getChildAXNodes", p, session, timeout);
      return base::arrayOrEmpty(reply, "nodes");
    } catch (const CDPError& error) {
      // The node left the tree since its parent was read.
      if (goneIsEmpty && error.kind() == CDPError::Kind::browser) return json::array();
      throw;
    }
  };
  std::vector<std::future<json::array>> pending;
  pending.reserve(ids.size());
  for (std::size_t i = 1; i < ids.size(); ++i) {
    pending.push_back(std::async(std::launch::async, fetch, std::cref(ids[i])));
  }
  std::vector<json::array> replies;
  replies.reserve(ids.size());
  std::exception_ptr failure;
  try {
    replies.push_back(fetch(ids.front()));
  } catch (...) {
    failure = std::current_exception();
  }
  for (auto& reply : pending) {
    try {
      replies.push_back(reply.get());
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
  return replies;
}

// Feeds the walk the children it asks for until it has nothing to ask, or `enough`.
void feed(agent::AXOutlineWalk& walk, CDPConnection& cdp, const std::string& session,
          const std::string& frameId, double timeout, bool goneIsEmpty,
          const std::function<bool()>& enough) {
  for (;;) {
    std::vector<std::string> ids = walk.next(kWalkBatch);
    // `next` has written all it could: the refs so far are known.
    if (ids.empty() || (enough && enough())) return;
    std::vector<json::array> replies = childrenOf(cdp, session, frameId, ids, timeout, goneIsEmpty);
    for (std::size_t i = 0; i < ids.size(); ++i) walk.add(std::move(replies[i]), ids[i]);
  }
}

}  // namespace

std::unique_ptr<agent::AXOutlineWalk> walkOutline(CDPConnection& cdp, const std::string& session,
                                                  const std::string& frameId, bool interactiveOnly,
                                                  std::int64_t firstRef, std::size_t limit,
                                                  double timeout) {
  auto walk = std::make_unique<agent::AXOutlineWalk>(interactiveOnly, firstRef, limit);
  json::object root = cdp.call("Accessibility.getRootAXNode", params(frameId), session, timeout);
  if (const json::value* node = root.if_contains("node"); node && node->is_object()) {
    walk->add(json::array{*node});
  }
  feed(*walk, cdp, session, frameId, timeout, /*goneIsEmpty=*/true, nullptr);
  return walk;
}

void walkOn(agent::AXOutlineWalk& walk, CDPConnection& cdp, const std::string& session,
            const std::string& frameId, double timeout, const std::function<bool()>& enough) {
  walk.goOn();
  feed(walk, cdp, session, frameId, timeout, /*goneIsEmpty=*/false, enough);
}

}  // namespace vesk::browser
