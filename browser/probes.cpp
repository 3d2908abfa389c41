// Page probes: the page operations the tools share, each turning DevTools' terse errors into
// sentences that tell the agent what to do next.

#include <algorithm>
#include <thread>

#include "browser/browser.h"
#include "browser/tool_error.h"

namespace vesk::browser {
namespace {

namespace json = boost::json;

constexpr double kNodeTimeout = 30;

bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

const json::object* objectMember(const json::object& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : it->value().if_object();
}

const json::string* stringMember(const json::object& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : it->value().if_string();
}

std::optional<double> number(const json::value& value) {
  if (value.is_double()) return value.get_double();
  if (value.is_int64()) return static_cast<double>(value.get_int64());
  if (value.is_uint64()) return static_cast<double>(value.get_uint64());
  return std::nullopt;
}

/// Errors that a removed element and a hidden one both give on Chromium.
bool isAmbiguousNodeError(const std::string& message) {
  return contains(message, "Element is not focusable") ||
         contains(message, "Could not compute box model");
}

enum class NodeCondition { gone, notDrawn, drawn, unknown };

/// Asks the page whether the node is still in the document and has a box.
NodeCondition nodeCondition(CDPConnection& cdp, const std::string& session, std::int64_t node) {
  json::object resolved;
  try {
    resolved = cdp.call("DOM.resolveNode", {{"backendNodeId", node}}, session, kNodeTimeout);
  } catch (const ToolError& error) {
    return contains(error.message(), "No node") ? NodeCondition::gone : NodeCondition::unknown;
  }
  const json::object* object = objectMember(resolved, "object");
  const json::string* id = object ? stringMember(*object, "objectId") : nullptr;
  if (!id) return NodeCondition::gone;
  NodeCondition condition = NodeCondition::unknown;
  try {
    json::object reply = cdp.call(
        "Runtime.callFunctionOn",
        {{"objectId", *id},
         {"functionDeclaration",
          // visibility:hidden keeps its boxes, so boxes alone don't tell a hidden element.
          "function() { if (!this.isConnected) return 'gone';"
          " const drawn = this.checkVisibility ? this.checkVisibility({visibilityProperty: true})"
          " : this.getClientRects().length > 0; return drawn ? 'drawn' : 'hidden'; }"},
         {"returnByValue", true}},
        session, kNodeTimeout);
    const json::object* result = objectMember(reply, "result");
    const json::string* value = result ? stringMember(*result, "value") : nullptr;
    if (value && *value == "gone") condition = NodeCondition::gone;
    if (value && *value == "hidden") condition = NodeCondition::notDrawn;
    if (value && *value == "drawn") condition = NodeCondition::drawn;
  } catch (const ToolError&) {
  }
  try {
    cdp.call("Runtime.releaseObject", {{"objectId", *id}}, session, 5);
  } catch (const ToolError&) {
  }
  return condition;
}

}  // namespace

std::optional<json::value> Browser::evaluate(const std::string& expression, CDPConnection& cdp,
                                             const std::string& session, double timeout) {
  json::object reply =
      cdp.call("Runtime.evaluate",
               {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}},
               session, timeout);
  if (const json::object* details = objectMember(reply, "exceptionDetails")) {
    const json::object* exception = objectMember(*details, "exception");
    if (const json::string* description =
            exception ? stringMember(*exception, "description") : nullptr) {
      throw ToolError(std::string(*description));
    }
    if (const json::string* text = stringMember(*details, "text")) {
      throw ToolError(std::string(*text));
    }
    throw ToolError("the script threw");
  }
  const json::object* result = objectMember(reply, "result");
  if (!result) return std::nullopt;
  auto value = result->find("value");
  if (value == result->end()) return std::nullopt;
  return value->value();
}

std::optional<std::string> Browser::dialog(CDPConnection& cdp, const TabState& state) const {
  if (state.session) {
    if (auto open = cdp.dialog(*state.session)) return open;
  }
  if (state.blockedByDialog) return std::string(kEarlierDialog);
  return std::nullopt;
}

bool Browser::heldByDialog(CDPConnection& cdp, const std::string& session) {
  try {
    evaluate("0", cdp, session, std::chrono::duration<double>(timing_.blockedProbe).count());
    return false;
  } catch (const ToolError& error) {
    // Only a page that runs no script at all is held; an error reply means it runs.
    return contains(error.message(), "got no answer");
  }
}

std::optional<std::string> Browser::openDialog(CDPConnection& cdp, TabState& state) {
  if (state.session) {
    if (auto open = cdp.dialog(*state.session)) return open;
  }
  if (!state.blockedByDialog) return std::nullopt;
  // A page that runs a script again has no dialog any more.
  if (state.session && heldByDialog(cdp, *state.session)) return std::string(kEarlierDialog);
  state.blockedByDialog = false;
  return std::nullopt;
}

Browser::TabState* Browser::tabOn(const std::string& session) const {
  for (const auto& [id, state] : tabs) {
    if (state->session == session) return state.get();
  }
  return nullptr;
}

void Browser::refuseBehindDialog(CDPConnection& cdp, TabState& state) {
  if (auto open = openDialog(cdp, state)) {
    throw ToolError("Nothing was sent: the page has a dialog open (" + *open +
                    "). Answer it with `dialog` first.");
  }
}

std::string Browser::where(CDPConnection& cdp, const std::string& session, std::int64_t id) {
  std::string text = "Tab " + std::to_string(id);
  auto dialogSentence = [](const std::string& dialog) {
    return "\nThe page has a dialog open (" + dialog + "). Answer it with `dialog`.";
  };
  auto titled = [&](const std::string& title, const std::string& url) {
    text += ": " + (title.empty() ? std::string("(no title)") : title) + " \u00b7 " + url;
  };
  std::optional<std::string> open = cdp.dialog(session);
  if (auto it = tabs.find(id); !open && it != tabs.end() && it->second->session == session) {
    open = openDialog(cdp, *it->second);
  }
  // A script would hang behind the dialog, so nothing is sent to the page.
  if (open) {
    return text + dialogSentence(*open);
  }
  try {
    auto value = evaluate("[document.title, location.href]", cdp, session, 5);
    const json::array* pair = value ? value->if_array() : nullptr;
    if (pair && pair->size() == 2 && (*pair)[0].is_string() && (*pair)[1].is_string()) {
      titled(std::string((*pair)[0].get_string()), std::string((*pair)[1].get_string()));
    }
  } catch (const ToolError&) {
  }
  if (auto dialog = cdp.dialog(session)) text += dialogSentence(*dialog);
  return text;
}

void Browser::settle(CDPConnection& cdp, const std::string& session, double timeout) {
  // Lets a navigation that was just started begin before the state is read.
  std::this_thread::sleep_for(timing_.settleStep);
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::duration<double>(std::clamp(timeout, 0.0, 1e6)));
  while (std::chrono::steady_clock::now() < deadline) {
    // A closed connection will not load anything more; waiting would only stall the tool.
    if (cdp.dialog(session) || cdp.isClosed()) return;
    // Nor will a page held by a dialog from before the attach, unless it has gone since
    // (the page was reloaded, say).
    TabState* tab = tabOn(session);
    if (tab && tab->blockedByDialog && openDialog(cdp, *tab)) return;
    try {
      auto state = evaluate("document.readyState", cdp, session, 3);
      if (state && state->is_string() &&
          (state->get_string() == "complete" || state->get_string() == "interactive")) {
        return;
      }
    } catch (const ToolError&) {
    }
    std::this_thread::sleep_for(timing_.settleStep);
  }
}

std::int64_t Browser::node(const std::string& ref, const TabState& state) const {
  std::string key = ref.starts_with("@") ? ref.substr(1) : ref;
  bool navigated = false;
  if (state.session) {
    std::lock_guard guard(navigations_->lock);
    navigated = navigations_->sessions.contains(*state.session);
  }
  auto it = state.refs.find(key);
  if (!navigated && it != state.refs.end()) return it->second.backendNodeId;
  throw ToolError("No ref " + ref + " in tab " + std::to_string(state.id) +
                  "'s last snapshot. Take a new `snapshot`.");
}

json::object Browser::stale(const std::function<json::object()>& body) {
  try {
    return body();
  } catch (const ToolError& error) {
    const std::string message = error.message();
    for (std::string_view gone : {"No node", "Could not find node",
                                  "does not belong to the document", "Node is detached"}) {
      if (contains(message, gone)) throw ToolError(kElementGone);
    }
    if (contains(message, "layout object")) throw ToolError(kElementNotDrawn);
    throw;
  }
}

json::object Browser::nodeCall(CDPConnection& cdp, const std::string& session,
                               const std::string& method, std::int64_t node, json::object params) {
  params["backendNodeId"] = node;
  try {
    return stale([&] { return cdp.call(method, params, session, kNodeTimeout); });
  } catch (const ToolError& error) {
    if (!isAmbiguousNodeError(error.message())) throw;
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

std::string Browser::objectId(std::int64_t node, CDPConnection& cdp, const std::string& session) {
  json::object reply = nodeCall(cdp, session, "DOM.resolveNode", node);
  const json::object* object = objectMember(reply, "object");
  if (const json::string* id = object ? stringMember(*object, "objectId") : nullptr) {
    return std::string(*id);
  }
  throw ToolError("That element is gone. Take a new `snapshot`.");
}

Browser::Point Browser::center(std::int64_t node, CDPConnection& cdp, const std::string& session) {
  nodeCall(cdp, session, "DOM.scrollIntoViewIfNeeded", node);
  json::object reply;
  try {
    reply = cdp.call("DOM.getContentQuads", {{"backendNodeId", node}}, session, kNodeTimeout);
  } catch (const ToolError&) {
  }
  auto quads = reply.find("quads");
  if (quads != reply.end() && quads->value().is_array()) {
    for (const auto& quad : quads->value().get_array()) {
      const json::array* points = quad.if_array();
      if (!points || points->size() != 8) continue;
      double xs[4], ys[4];
      bool numeric = true;
      for (std::size_t i = 0; i < 4 && numeric; ++i) {
        auto x = number((*points)[2 * i]);
        auto y = number((*points)[2 * i + 1]);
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
