#include "browser/probes.h"

#include <algorithm>
#include <cmath>

#include "browser/call_deadline.h"
#include "browser/frame_snapshot.h"
#include "browser/tool_error.h"
#include "core/base/json.h"

namespace vesk::browser {
namespace {

namespace json = boost::json;

constexpr double kNodeTimeout = 30;

bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

using base::objectAt;
using base::stringAt;

/// Errors that a removed element and a hidden one both give on Chromium.
bool isAmbiguousNodeError(const CDPError& error) {
  return error.kind() == CDPError::Kind::browser &&
         (contains(error.detail(), "Element is not focusable") ||
          contains(error.detail(), "Could not compute box model"));
}

bool isBrowserError(const CDPError& error, std::string_view part) {
  return error.kind() == CDPError::Kind::browser && contains(error.detail(), part);
}

std::chrono::nanoseconds secondsSpan(double seconds) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::duration<double>(std::clamp(seconds, 0.0, 1e6)));
}

enum class NodeCondition { gone, notDrawn, drawn, unknown };

/// Asks the page whether the node is still in the document and has a box.
NodeCondition nodeCondition(CDPConnection& cdp, const std::string& session, std::int64_t node) {
  json::object resolved;
  try {
    resolved = cdp.call("DOM.resolveNode", {{"backendNodeId", node}}, session, kNodeTimeout);
  } catch (const CDPError& error) {
    return isBrowserError(error, "No node") ? NodeCondition::gone : NodeCondition::unknown;
  }
  const json::object* object = objectAt(resolved, "object");
  std::optional<std::string> id = object ? stringAt(*object, "objectId") : std::nullopt;
  if (!id) return NodeCondition::gone;
  auto ask = [&](const char* function) -> std::optional<std::string> {
    try {
      json::object reply =
          cdp.call("Runtime.callFunctionOn",
                   {{"objectId", *id}, {"functionDeclaration", function}, {"returnByValue", true}},
                   session, kNodeTimeout);
      const json::object* result = objectAt(reply, "result");
      return result ? stringAt(*result, "value") : std::nullopt;
    } catch (const CDPError&) {
      return std::nullopt;
    }
  };
  // visibility:hidden keeps its boxes, so boxes alone don't tell a hidden element.
  std::optional<std::string> value =
      ask("function() { if (!this.isConnected) return 'gone';"
          " const drawn = this.checkVisibility ? this.checkVisibility({visibilityProperty: true})"
          " : this.getClientRects().length > 0; return drawn ? 'drawn' : 'hidden'; }");
  // A read-only agent's scripts run under the side-effect check, which stops the layout
  // queries above; whether the node is still in the document it still answers.
  if (!value) value = ask("function() { return this.isConnected ? 'connected' : 'gone'; }");
  NodeCondition condition = NodeCondition::unknown;
  if (value && *value == "gone") condition = NodeCondition::gone;
  if (value && *value == "hidden") condition = NodeCondition::notDrawn;
  if (value && *value == "drawn") condition = NodeCondition::drawn;
  try {
    cdp.call("Runtime.releaseObject", {{"objectId", *id}}, session, 5);
  } catch (const CDPError&) {
  }
  return condition;
}

}  // namespace

std::string sentenceFor(const CDPError& error) {
  switch (error.kind()) {
    case CDPError::Kind::timedOut:
      return error.method() + " got no answer in " +
             std::to_string(static_cast<long long>(std::floor(error.timeout()))) + " s";
    case CDPError::Kind::dialog:
      // Callers that know the tab say where it is; this is the note without the tab.
      return dialogNote(error.detail()).substr(1);
    case CDPError::Kind::closed:
      if (error.method().empty()) return "Vesk's DevTools connection is closed";
      return error.method() + ": " + error.detail();
    case CDPError::Kind::tooLarge:
    case CDPError::Kind::browser:
      break;
  }
  return error.method() + ": " + error.detail();
}

std::string dialogNote(const std::string& dialog) {
  return "\nThe page has a dialog open (" + dialog + "). Answer it with `dialog`.";
}

std::optional<json::value> evaluate(const std::string& expression, CDPConnection& cdp,
                                    const std::string& session, double timeout) {
  json::object reply =
      cdp.call("Runtime.evaluate",
               {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}},
               session, timeout);
  if (const json::object* details = objectAt(reply, "exceptionDetails")) {
    const json::object* exception = objectAt(*details, "exception");
    if (auto description = exception ? stringAt(*exception, "description") : std::nullopt) {
      throw ToolError(*description);
    }
    if (auto text = stringAt(*details, "text")) throw ToolError(*text);
    throw ToolError("the script threw");
  }
  const json::object* result = objectAt(reply, "result");
  if (!result) return std::nullopt;
  auto value = result->find("value");
  if (value == result->end()) return std::nullopt;
  return value->value();
}

std::optional<std::string> dialog(CDPConnection& cdp, const Browser::TabState& state) {
  if (state.session) {
    if (auto open = cdp.dialog(*state.session)) return open;
  }
  if (state.blockedByDialog) return std::string(kEarlierDialog);
  return std::nullopt;
}

bool heldByDialog(const Browser& browser, CDPConnection& cdp, const std::string& session) {
  try {
    evaluate("0", cdp, session,
             std::chrono::duration<double>(browser.timing().blockedProbe).count());
    return false;
  } catch (const CDPError& error) {
    // Only a page that runs no script at all is held; an error reply means it runs.
    return error.kind() == CDPError::Kind::timedOut;
  } catch (const ToolError&) {
    return false;
  }
}

std::optional<std::string> openDialog(const Browser& browser, CDPConnection& cdp,
                                      Browser::TabState& state) {
  if (state.session) {
    if (auto open = cdp.dialog(*state.session)) return open;
  }
  if (!state.blockedByDialog) return std::nullopt;
  // A page that runs a script again has no dialog any more.
  if (state.session && heldByDialog(browser, cdp, *state.session)) {
    return std::string(kEarlierDialog);
  }
  state.blockedByDialog = false;
  return std::nullopt;
}

void refuseBehindDialog(const Browser& browser, CDPConnection& cdp, Browser::TabState& state) {
  if (auto open = openDialog(browser, cdp, state)) {
    throw ToolError("Nothing was sent: the page has a dialog open (" + *open +
                    "). Answer it with `dialog` first.");
  }
}

std::string where(Browser& browser, CDPConnection& cdp, const std::string& session,
                  std::int64_t id) {
  std::string text = "Tab " + std::to_string(id);
  auto titled = [&](const std::string& title, const std::string& url) {
    text += ": " + (title.empty() ? std::string("(no title)") : title) + " \u00b7 " + url;
  };
  std::optional<std::string> open = cdp.dialog(session);
  if (auto tab = browser.tab(id); !open && tab && tab->session == session) {
    open = openDialog(browser, cdp, *tab);
  }
  // A script would hang behind the dialog, so nothing is sent to the page.
  if (open) {
    return text + dialogNote(*open);
  }
  try {
    auto value = evaluate("[document.title, location.href]", cdp, session, 5);
    const json::array* pair = value ? value->if_array() : nullptr;
    if (pair && pair->size() == 2 && (*pair)[0].is_string() && (*pair)[1].is_string()) {
      titled(std::string((*pair)[0].get_string()), std::string((*pair)[1].get_string()));
    }
  } catch (const std::exception&) {
  }
  if (auto dialog = cdp.dialog(session)) text += dialogNote(*dialog);
  return text;
}

namespace {

bool isReadyState(const std::optional<json::value>& state) {
  return state && state->is_string() &&
         (state->get_string() == "complete" || state->get_string() == "interactive");
}

/// The page's own word on whether its document is ready; absent when it didn't answer.
std::optional<bool> readyNow(CDPConnection& cdp, const std::string& session) {
  try {
    return isReadyState(evaluate("document.readyState", cdp, session, 3));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool isInitialBlank(const PageLoads::Frame& frame) {
  return frame.url.empty() || frame.url == "about:blank";
}

}  // namespace

void settle(Browser& browser, CDPConnection& cdp, const std::string& session, double timeout,
            const LoadWait& wait) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = CallDeadline::clamp(Clock::now() + secondsSpan(timeout));
  const Browser::Timing& timing = browser.timing();
  const PageLoads& loads = browser.loads();
  const PageLoads::Mark mark = wait.mark;

  // Nothing more will load behind a dialog or on a closed connection, nor on a page held by a
  // dialog from before the attach (unless that has gone since: the page was reloaded, say).
  auto stuck = [&] {
    if (cdp.dialog(session) || cdp.isClosed()) return true;
    Browser::TabState* tab = browser.tabOn(session);
    return tab && tab->blockedByDialog && openDialog(browser, cdp, *tab).has_value();
  };
  auto startedSince = [mark](const PageLoads::Frame& frame) { return frame.started > mark; };
  auto committedSince = [mark](const PageLoads::Frame& frame) { return frame.committed > mark; };
  // A navigation that started and stopped without a new document (a download, a 204, a
  // same-document jump) brings none.
  auto abandoned = [&](const PageLoads::Frame& frame) {
    return frame.started > mark && frame.stopped > frame.started && frame.committed <= mark;
  };

  if (stuck()) return;
  bool newDocument = wait.kind == LoadWait::Kind::navigates || wait.kind == LoadWait::Kind::newTab;
  if (wait.kind == LoadWait::Kind::mayNavigate) {
    // A page round trip first: events the page sent before answering have arrived by then.
    std::optional<bool> ready = readyNow(cdp, session);
    if (!startedSince(loads.frame(session))) {
      // A navigation that a handler starts a moment later (a posted task) shows soon after.
      loads.waitUntil(session, std::min(deadline, Clock::now() + timing.navigationGrace),
                      startedSince);
    }
    newDocument = startedSince(loads.frame(session));
    if (!newDocument && ready.value_or(false)) return;
  }

  if (newDocument) {
    // The new document: a commit after the mark, or for a new tab any document past its
    // first about:blank (it may have committed before the attach).
    auto arrived = [&](const PageLoads::Frame& frame) {
      if (wait.kind == LoadWait::Kind::newTab) return !isInitialBlank(frame);
      return committedSince(frame);
    };
    while (!arrived(loads.frame(session))) {
      if (Clock::now() >= deadline || stuck()) return;
      auto slice = std::min(deadline, Clock::now() + timing.settleStep);
      if (abandoned(loads.frame(session))) {
        // The old document may stop loading just before the new one commits: give a commit
        // that follows a moment to show.
        if (!loads.waitUntil(session, slice, arrived)) return;
        break;
      }
      loads.waitUntil(session, slice, [&](const PageLoads::Frame& frame) {
        return arrived(frame) || abandoned(frame);
      });
    }
  }

  // The document is there; wait until it is interactive. Its events say so, and the page is
  // asked too, since a document from before the attach sends none.
  auto ready = [](const PageLoads::Frame& frame) { return frame.interactive || frame.complete; };
  for (;;) {
    if (ready(loads.frame(session)) || stuck()) return;
    if (readyNow(cdp, session).value_or(false)) return;
    if (Clock::now() >= deadline) return;
    loads.waitUntil(session, std::min(deadline, Clock::now() + timing.settleStep), ready);
  }
}

std::int64_t nodeFor(const Browser& browser, const std::string& ref, const Browser::Attached& tab) {
  Browser::TabState& state = *tab.state;
  std::string key = ref.starts_with("@") ? ref.substr(1) : ref;
  bool navigated = state.session && browser.loads().navigated(*state.session);
  if (!navigated) {
    if (auto it = state.refs.find(key); it != state.refs.end()) return it->second.backendNodeId;
    if (auto past = refPastCut(*tab.cdp, tab.session, state, key)) return past->backendNodeId;
  }
  throw ToolError("No ref " + ref + " in tab " + std::to_string(state.id) +
                  "'s last snapshot. Take a new `snapshot`.");
}

json::object stale(const std::function<json::object()>& body) {
  try {
    return body();
  } catch (const CDPError& error) {
    if (error.kind() != CDPError::Kind::browser) throw;
    for (std::string_view gone : {"No node", "Could not find node",
                                  "does not belong to the document", "Node is detached"}) {
      if (contains(error.detail(), gone)) throw ToolError(kElementGone);
    }
    if (contains(error.detail(), "layout object")) throw ToolError(kElementNotDrawn);
    throw;
  }
}

json::object nodeCall(CDPConnection& cdp, const std::string& session, const std::string& method,
                      std::int64_t node, json::object params) {
  params["backendNodeId"] = node;
  try {
    return stale([&] { return cdp.call(method, params, session, kNodeTimeout); });
  } catch (const CDPError& error) {
    if (!isAmbiguousNodeError(error)) throw;
    switch (nodeCondition(cdp, session, node)) {
      case NodeCondition::gone:
        throw ToolError(kElementGone);
      case NodeCondition::notDrawn:
        throw ToolError(kElementNotDrawn);
      default:
        throw;
    }
  }
}

std::string objectIdFor(std::int64_t node, CDPConnection& cdp, const std::string& session) {
  json::object reply = nodeCall(cdp, session, "DOM.resolveNode", node);
  const json::object* object = objectAt(reply, "object");
  if (auto id = object ? stringAt(*object, "objectId") : std::nullopt) return *id;
  throw ToolError("That element is gone. Take a new `snapshot`.");
}

Point center(std::int64_t node, CDPConnection& cdp, const std::string& session) {
  nodeCall(cdp, session, "DOM.scrollIntoViewIfNeeded", node);
  json::object reply;
  try {
    reply = cdp.call("DOM.getContentQuads", {{"backendNodeId", node}}, session, kNodeTimeout);
  } catch (const CDPError&) {
  }
  auto quads = reply.find("quads");
  if (quads != reply.end() && quads->value().is_array()) {
    for (const auto& quad : quads->value().get_array()) {
      const json::array* points = quad.if_array();
      if (!points || points->size() != 8) continue;
      double xs[4], ys[4];
      bool numeric = true;
      for (std::size_t i = 0; i < 4 && numeric; ++i) {
        auto x = base::numberValue((*points)[2 * i]);
        auto y = base::numberValue((*points)[2 * i + 1]);
        numeric = x && y;
        if (numeric) {
          xs[i] = *x;
          ys[i] = *y;
        }
      }
      if (!numeric) continue;
      auto [minX, maxX] = std::minmax_element(xs, xs + 4);
      auto [minY, maxY] = std::minmax_element(ys, ys + 4);
      if (*maxX - *minX <= 0.5 || *maxY - *minY <= 0.5) continue;
      return {(xs[0] + xs[1] + xs[2] + xs[3]) / 4, (ys[0] + ys[1] + ys[2] + ys[3]) / 4};
    }
  }
  throw ToolError(
      "That element has no size on the page (hidden or collapsed). Try `snapshot` again, or "
      "`evaluate`.");
}

}  // namespace vesk::browser
