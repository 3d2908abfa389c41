#include "browser/frame_snapshot.h"

#include <boost/json/array.hpp>
#include <boost/url/parse.hpp>
#include <cstdlib>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

#include "browser/ax_walk.h"
#include "browser/tool_error.h"
#include "core/agent/ax_snapshot.h"
#include "core/base/graphemes.h"
#include "core/base/json.h"

namespace vesk::browser {
namespace {

namespace json = boost::json;

constexpr double kTreeTimeout = 30;
constexpr const char* kTooLargeToOutline =
    "The page is too large to outline: its accessibility tree is over 64 MiB. `read` and "
    "`evaluate` still work on it.";
constexpr double kTargetsTimeout = 10;
constexpr double kCountTimeout = 5;

// When the tree is walked rather than read whole. Reading the whole tree costs Chromium time
// in proportion to the page; a walk costs a round trip per batch of nodes before the cut. A
// page of fewer elements than `kWalkFrom` is read whole in a few milliseconds; past it, the
// walk pays when the cut falls within the first `1 / kCharsPerElement` characters per element.
constexpr std::int64_t kWalkFrom = 3000;
constexpr std::int64_t kCharsPerElement = 4;
constexpr const char* kCountElements = "document.getElementsByTagName('*').length";

using base::objectAt;
using base::stringOr;

const json::array& nodesOf(const json::object& reply) { return base::arrayOrEmpty(reply, "nodes"); }

// A frame to outline: from the frame tree, or an iframe target the tree leaves out.
struct Frame {
  std::string id;
  std::string parentId;
  std::string url;
};

// The URL's host, or the whole URL when it has none.
std::string label(const std::string& url) {
  auto parsed = boost::urls::parse_uri_reference(url);
  if (parsed && parsed->has_authority() && !parsed->encoded_host().empty()) {
    return std::string(parsed->encoded_host());
  }
  return url;
}

bool isBelow(const Frame& frame, const std::string& ancestor,
             const std::map<std::string, std::string>& parents) {
  std::string at = frame.parentId;
  // Frame trees are shallow; the bound only guards against a parent loop in the reply.
  for (std::size_t steps = 0; steps <= parents.size() && !at.empty(); ++steps) {
    if (at == ancestor) return true;
    auto it = parents.find(at);
    if (it == parents.end()) return false;
    at = it->second;
  }
  return false;
}

// Chromium leaves frames drawn by another process (another site's) out of the frame tree;
// they are "iframe" targets whose parent frame is one of ours. Each goes after its parent's
// part (and the parts of the parent's other frames), so its note stands under that parent.
void addOtherProcessFrames(CDPConnection& cdp, const std::string& mainFrameId,
                           std::vector<Frame>& frames) {
  json::object reply;
  try {
    reply = cdp.call("Target.getTargets", {}, std::nullopt, kTargetsTimeout);
  } catch (const CDPError&) {
    return;
  }
  auto infos = reply.find("targetInfos");
  if (infos == reply.end() || !infos->value().is_array()) return;
  for (const json::value& entry : infos->value().get_array()) {
    const json::object* info = entry.if_object();
    if (info == nullptr || stringOr(*info, "type") != "iframe") continue;
    std::string id = stringOr(*info, "targetId");
    std::string parent = stringOr(*info, "parentFrameId");
    if (id.empty() || parent.empty()) continue;

    std::map<std::string, std::string> parents;
    std::optional<std::size_t> parentAt;
    bool known = false;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      parents[frames[i].id] = frames[i].parentId;
      if (frames[i].id == id) known = true;
      if (frames[i].id == parent) parentAt = i;
    }
    if (known || (parent != mainFrameId && !parentAt)) continue;
    std::size_t at = parentAt ? *parentAt + 1 : frames.size();
    while (at < frames.size() && isBelow(frames[at], parent, parents)) ++at;
    frames.insert(frames.begin() + static_cast<std::ptrdiff_t>(at),
                  Frame{id, parent, stringOr(*info, "url")});
  }
}

std::vector<Frame> framesOf(CDPConnection& cdp, const std::string& session) {
  json::object reply;
  try {
    reply = cdp.call("Page.getFrameTree", {}, session, kTreeTimeout);
  } catch (const CDPError&) {
    return {};
  }
  const json::object* tree = objectAt(reply, "frameTree");
  if (tree == nullptr) return {};
  std::vector<Frame> frames;
  for (const json::object& frame : childFrames(*tree)) {
    frames.push_back({stringOr(frame, "id"), stringOr(frame, "parentId"), stringOr(frame, "url")});
  }
  const json::object* mainFrame = objectAt(*tree, "frame");
  std::string mainFrameId = mainFrame ? stringOr(*mainFrame, "id") : std::string();
  if (!mainFrameId.empty()) addOtherProcessFrames(cdp, mainFrameId, frames);
  return frames;
}

// Whether walking the tree up to the cut costs less than reading it whole.
// VESK_OUTLINE_WALK "always" or "never" overrides the rule, for tests and timings.
bool walkPays(CDPConnection& cdp, const std::string& session, std::size_t limit) {
  if (const char* forced = std::getenv("VESK_OUTLINE_WALK")) {
    if (std::string_view(forced) == "always") return true;
    if (std::string_view(forced) == "never") return false;
  }
  if (limit == agent::AXSnapshot::unlimited) return false;
  json::object reply;
  try {
    reply = cdp.call("Runtime.evaluate", {{"expression", kCountElements}, {"returnByValue", true}},
                     session, kCountTimeout);
  } catch (const CDPError&) {
    return false;
  }
  const json::object* result = objectAt(reply, "result");
  std::optional<std::int64_t> elements = result ? base::integralAt(*result, "value") : std::nullopt;
  if (!elements || *elements < kWalkFrom) return false;
  return limit / static_cast<std::size_t>(kCharsPerElement) < static_cast<std::size_t>(*elements);
}

// The outline's refs with where each ends in the outline, to drop those past the cut.
struct PlacedRef {
  std::size_t end;
  std::string ref;
  Browser::NodeRef node;
};

// Adds the refs of `part`, whose text starts at `at` in the outline; `indented` when each of
// its lines was put under a frame's line (`appendIndented`), which starts at `at`.
void placeRefs(const agent::AXSnapshot& part, std::int64_t firstRef, const std::string& frameId,
               std::size_t at, bool indented, std::vector<PlacedRef>& placed) {
  std::size_t lineFeeds = 0;
  std::size_t scanned = 0;
  for (std::size_t i = 0; i < part.refEnds.size(); ++i) {
    std::size_t end = part.refEnds[i];
    if (indented) {
      for (; scanned < end; ++scanned) lineFeeds += part.text[scanned] == '\n';
      end += 3 + 2 * lineFeeds;  // each line feed became "\n  ", and one goes first
    }
    std::string ref = "e" + std::to_string(firstRef + static_cast<std::int64_t>(i));
    auto it = part.refs.find(ref);
    if (it == part.refs.end()) continue;
    placed.push_back({at + end, ref, Browser::NodeRef{it->second, frameId}});
  }
}

bool longerThan(const std::string& text, std::size_t limit) {
  return limit != agent::AXSnapshot::unlimited && text.size() > limit &&
         base::graphemeCount(text) > limit;
}

void appendIndented(std::string& part, std::string_view text) {
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty()) part.append("\n  ").append(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

}  // namespace

std::vector<json::object> childFrames(const json::object& frameTree) {
  std::vector<json::object> frames;
  // Depth first without recursion: the reply is outside input.
  std::vector<const json::object*> pending{&frameTree};
  bool root = true;
  while (!pending.empty()) {
    const json::object* node = pending.back();
    pending.pop_back();
    if (!root) {
      const json::object* frame = objectAt(*node, "frame");
      frames.push_back(frame ? *frame : json::object());
    }
    root = false;
    auto children = node->find("childFrames");
    if (children == node->end() || !children->value().is_array()) continue;
    const json::array& list = children->value().get_array();
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
      if (const json::object* child = it->if_object()) pending.push_back(child);
    }
  }
  return frames;
}

std::string snapshot(CDPConnection& cdp, const std::string& session, Browser::TabState& state,
                     bool interactiveOnly, std::size_t limit) {
  std::string outline;
  std::vector<PlacedRef> placed;
  std::int64_t nextRef = 1;
  {
    agent::AXSnapshot main;
    try {
      if (walkPays(cdp, session, limit)) {
        main = walkOutline(cdp, session, "", interactiveOnly, nextRef, limit, kTreeTimeout);
      } else {
        json::object reply = cdp.call("Accessibility.getFullAXTree", {}, session, kTreeTimeout);
        main = agent::AXSnapshot(nodesOf(reply), interactiveOnly, nextRef, limit);
      }
    } catch (const CDPError& error) {
      if (error.kind() != CDPError::Kind::tooLarge) throw;
      throw ToolError(kTooLargeToOutline);
    }
    placeRefs(main, nextRef, "", 0, false, placed);
    nextRef = main.nextRef;
    outline = std::move(main.text);
  }

  // Frames come after the main frame's part: past the cut, they are not read.
  if (!longerThan(outline, limit)) {
    for (const Frame& frame : framesOf(cdp, session)) {
      if (frame.id.empty() || frame.url.empty() || frame.url == "about:blank") continue;
      std::string part = "- frame \"" + label(frame.url) + "\"";
      json::object reply;
      try {
        reply =
            cdp.call("Accessibility.getFullAXTree", {{"frameId", frame.id}}, session, kTreeTimeout);
      } catch (const CDPError& error) {
        if (error.kind() == CDPError::Kind::tooLarge) throw ToolError(kTooLargeToOutline);
        // Another process draws it; its tree is not ours to read.
        part.append(" (another site's frame; use `screenshot` to see it)");
        if (!outline.empty()) outline.push_back('\n');
        outline.append(part);
        continue;
      }
      agent::AXSnapshot inner(nodesOf(reply), interactiveOnly, nextRef, limit);
      if (inner.text.empty()) continue;
      part.push_back(':');
      std::size_t at = outline.size() + (outline.empty() ? 0 : 1) + part.size();
      placeRefs(inner, nextRef, frame.id, at, true, placed);
      nextRef = inner.nextRef;
      appendIndented(part, inner.text);
      if (!outline.empty()) outline.push_back('\n');
      outline.append(part);
      if (longerThan(outline, limit)) break;
    }
  }

  // A ref the cut leaves out is not the agent's to use.
  std::size_t kept = outline.size();
  if (longerThan(outline, limit)) kept = base::graphemePrefix(outline, limit).size();
  std::map<std::string, Browser::NodeRef> refs;
  for (PlacedRef& ref : placed) {
    if (ref.end <= kept) refs[ref.ref] = std::move(ref.node);
  }
  state.refs = std::move(refs);
  return outline;
}

}  // namespace vesk::browser
