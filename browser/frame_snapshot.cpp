#include "browser/frame_snapshot.h"

#include <boost/json/array.hpp>
#include <boost/url/parse.hpp>
#include <charconv>
#include <cstdlib>
#include <map>
#include <memory>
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

// Whether to walk the tree up to the cut rather than read it whole, and how much outline a
// walk may write (past the cut, to find a ref) before reading the rest whole pays better;
// no bound when the walk is forced. VESK_OUTLINE_WALK "always" or "never" overrides the
// rule, for tests and timings.
struct WalkChoice {
  bool walk = false;
  std::optional<std::size_t> budget;
};

WalkChoice chooseWalk(CDPConnection& cdp, const std::string& session, std::size_t limit) {
  if (const char* forced = std::getenv("VESK_OUTLINE_WALK")) {
    if (std::string_view(forced) == "always") return {true, std::nullopt};
    if (std::string_view(forced) == "never") return {};
  }
  if (limit == agent::AXSnapshot::unlimited) return {};
  json::object reply;
  try {
    reply = cdp.call("Runtime.evaluate", {{"expression", kCountElements}, {"returnByValue", true}},
                     session, kCountTimeout);
  } catch (const CDPError&) {
    return {};
  }
  const json::object* result = objectAt(reply, "result");
  std::optional<std::int64_t> elements = result ? base::integralAt(*result, "value") : std::nullopt;
  if (!elements || *elements < kWalkFrom) return {};
  std::size_t budget = static_cast<std::size_t>(*elements) * kCharsPerElement;
  return {limit < budget, budget};
}

// A frame's part of the outline, its refs numbered from `firstRef`; absent when another
// process draws it. Throws `ToolError` when its tree is too large.
std::optional<agent::AXSnapshot> framePart(CDPConnection& cdp, const std::string& session,
                                           const Frame& frame, bool interactiveOnly,
                                           std::int64_t firstRef, std::size_t limit) {
  json::object reply;
  try {
    reply = cdp.call("Accessibility.getFullAXTree", {{"frameId", frame.id}}, session, kTreeTimeout);
  } catch (const CDPError& error) {
    if (error.kind() == CDPError::Kind::tooLarge) throw ToolError(kTooLargeToOutline);
    return std::nullopt;
  }
  return agent::AXSnapshot(nodesOf(reply), interactiveOnly, firstRef, limit);
}

bool outlined(const Frame& frame) {
  return !frame.id.empty() && !frame.url.empty() && frame.url != "about:blank";
}

void addRefs(const agent::AXSnapshot& part, const std::string& frameId,
             std::map<std::string, Browser::NodeRef>& refs) {
  for (const auto& [ref, node] : part.refs)
    refs.insert_or_assign(ref, Browser::NodeRef{node, frameId});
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

// What a cut outline left unread: the rest of the main frame's walk, then the frames not
// yet read, numbered on from `nextRef`.
struct OutlineRest {
  std::string session;
  bool interactiveOnly = false;
  /// The main frame's walk, held at the cut; null once it is done or was read whole.
  std::unique_ptr<agent::AXOutlineWalk> walk;
  /// How much outline the walk may write before the rest is read whole instead.
  std::optional<std::size_t> walkBudget;
  /// The number of the first ref past those known; meaningful once `walk` is null.
  std::int64_t nextRef = 1;
  /// The frames still to read, once listed.
  std::optional<std::vector<Frame>> frames;
  std::size_t nextFrame = 0;
};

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
  std::map<std::string, Browser::NodeRef> refs;
  auto rest = std::make_shared<OutlineRest>();
  rest->session = session;
  rest->interactiveOnly = interactiveOnly;
  std::int64_t nextRef = 1;
  {
    agent::AXSnapshot main;
    try {
      if (WalkChoice choice = chooseWalk(cdp, session, limit); choice.walk) {
        std::unique_ptr<agent::AXOutlineWalk> walk =
            walkOutline(cdp, session, "", interactiveOnly, nextRef, limit, kTreeTimeout);
        main = walk->result();
        if (walk->heldAtCut()) rest->walk = std::move(walk);
        rest->walkBudget = choice.budget;
      } else {
        json::object reply = cdp.call("Accessibility.getFullAXTree", {}, session, kTreeTimeout);
        main = agent::AXSnapshot(nodesOf(reply), interactiveOnly, nextRef, limit);
      }
    } catch (const CDPError& error) {
      if (error.kind() != CDPError::Kind::tooLarge) throw;
      throw ToolError(kTooLargeToOutline);
    }
    addRefs(main, "", refs);
    nextRef = main.nextRef;
    outline = std::move(main.text);
  }

  // Frames come after the main frame's part: past the cut, they are read only when a ref
  // past it is asked for.
  if (!longerThan(outline, limit)) {
    std::vector<Frame> frames = framesOf(cdp, session);
    std::size_t i = 0;
    while (i < frames.size() && !longerThan(outline, limit)) {
      const Frame& frame = frames[i++];
      if (!outlined(frame)) continue;
      std::string part = "- frame \"" + label(frame.url) + "\"";
      std::optional<agent::AXSnapshot> inner =
          framePart(cdp, session, frame, interactiveOnly, nextRef, limit);
      if (!inner) {
        // Another process draws it; its tree is not ours to read.
        part.append(" (another site's frame; use `screenshot` to see it)");
      } else {
        if (inner->text.empty()) continue;
        part.push_back(':');
        addRefs(*inner, frame.id, refs);
        nextRef = inner->nextRef;
        appendIndented(part, inner->text);
      }
      if (!outline.empty()) outline.push_back('\n');
      outline.append(part);
    }
    rest->frames.emplace(frames.begin() + static_cast<std::ptrdiff_t>(i), frames.end());
  }
  rest->nextRef = nextRef;

  state.refs = std::move(refs);
  // Past the cut the refs are the whole outline's too; they are read when asked for.
  if (longerThan(outline, limit)) {
    state.rest = std::move(rest);
  } else {
    state.rest.reset();
  }
  return outline;
}

namespace {

// Takes the main frame's walk on until ref `number` is read or the walk has cost about as
// much as reading the tree whole; then reads the rest whole, if the page still numbers the
// refs read so far the same. Leaves `rest.walk` null once the main frame's refs are all
// known. False when the page changed. Throws `CDPError` when it can't be read.
bool readOnInMain(CDPConnection& cdp, const std::string& session, Browser::TabState& state,
                  OutlineRest& rest, std::int64_t number) {
  agent::AXOutlineWalk& walk = *rest.walk;
  auto spent = [&] { return rest.walkBudget && walk.written() > *rest.walkBudget; };
  if (number >= walk.nextRef() && !spent()) {
    walkOn(walk, cdp, session, "", kTreeTimeout,
           [&] { return walk.nextRef() > number || spent(); });
  }
  if (number < walk.nextRef() || walk.finished()) {
    for (const auto& [name, node] : walk.refs()) {
      state.refs.try_emplace(name, Browser::NodeRef{node, ""});
    }
    if (number < walk.nextRef()) return true;
    rest.nextRef = walk.nextRef();
    rest.walk.reset();
    return true;
  }
  json::object reply = cdp.call("Accessibility.getFullAXTree", {}, session, kTreeTimeout);
  agent::AXSnapshot whole(nodesOf(reply), rest.interactiveOnly, /*firstRef=*/1);
  for (const auto& [name, node] : walk.refs()) {
    auto same = whole.refs.find(name);
    if (same == whole.refs.end() || same->second != node) return false;
  }
  addRefs(whole, "", state.refs);
  rest.nextRef = whole.nextRef;
  rest.walk.reset();
  return true;
}

}  // namespace

std::optional<Browser::NodeRef> refPastCut(CDPConnection& cdp, const std::string& session,
                                           Browser::TabState& state, const std::string& ref) {
  std::int64_t number = 0;
  if (ref.size() < 2 || ref.front() != 'e') return std::nullopt;
  auto [end, failed] = std::from_chars(ref.data() + 1, ref.data() + ref.size(), number);
  if (failed != std::errc() || end != ref.data() + ref.size() || number < 1) return std::nullopt;
  std::shared_ptr<OutlineRest> rest = state.rest;
  if (!rest || rest->session != session) return std::nullopt;

  auto known = [&] {
    auto it = state.refs.find(ref);
    return it == state.refs.end() ? std::nullopt : std::optional<Browser::NodeRef>(it->second);
  };
  try {
    if (rest->walk) {
      if (!readOnInMain(cdp, session, state, *rest, number)) {
        state.rest.reset();
        return std::nullopt;
      }
      if (rest->walk) return known();
    }
    if (!rest->frames) rest->frames = framesOf(cdp, session);
    while (rest->nextRef <= number && rest->nextFrame < rest->frames->size()) {
      const Frame& frame = (*rest->frames)[rest->nextFrame++];
      if (!outlined(frame)) continue;
      std::optional<agent::AXSnapshot> part = framePart(
          cdp, session, frame, rest->interactiveOnly, rest->nextRef, agent::AXSnapshot::unlimited);
      if (!part || part->text.empty()) continue;
      addRefs(*part, frame.id, state.refs);
      rest->nextRef = part->nextRef;
    }
  } catch (const CDPError&) {
    // The page changed since the outline, or can't be read: its refs past the cut are gone.
    state.rest.reset();
    return std::nullopt;
  } catch (const ToolError&) {
    state.rest.reset();
    return std::nullopt;
  }
  if (rest->nextRef <= number && rest->nextFrame >= rest->frames->size()) state.rest.reset();
  return known();
}

}  // namespace vesk::browser
