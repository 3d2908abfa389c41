// The acting tools: click, fill, select, press, navigate, scroll and dialog. Each acts as a
// person at the mouse and keyboard would, then says where the tab is.

#include <boost/json.hpp>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "browser/probes.h"
#include "browser/tool_error.h"
#include "core/agent/agent_reach.h"
#include "core/agent/key_press.h"
#include "core/base/graphemes.h"
#include "core/base/json.h"
#include "mcp/tools.h"

namespace vesk::mcp {
namespace {

namespace json = boost::json;
using browser::CDPConnection;
using browser::CDPError;
using browser::LoadWait;
using browser::ToolError;

constexpr double kEventTimeout = 10;
constexpr double kCallTimeout = 30;

constexpr const char* kSelectAll =
    "function() {\n"
    "  if (typeof this.select === 'function' && 'value' in this) { this.select(); return; }\n"
    "  const range = document.createRange(); range.selectNodeContents(this);\n"
    "  const s = getSelection(); s.removeAllRanges(); s.addRange(range);\n"
    "}";

// Picks the options whose value, label or trimmed text is asked for. The selection changes
// only when something matched, so that a miss leaves the select as it was.
constexpr const char* kPick =
    "function(values) {\n"
    "  if (!(this instanceof HTMLSelectElement)) return null;\n"
    "  const want = new Set(values), picked = [];\n"
    "  const options = Array.from(this.options);\n"
    "  const on = options.map(o => want.has(o.value) || want.has(o.label) || "
    "want.has(o.text.trim()));\n"
    "  if (!on.includes(true)) return picked;\n"
    "  options.forEach((o, i) => { o.selected = on[i]; if (on[i]) picked.push(o.label || "
    "o.value); });\n"
    "  this.dispatchEvent(new Event('input', {bubbles: true}));\n"
    "  this.dispatchEvent(new Event('change', {bubbles: true}));\n"
    "  return picked;\n"
    "}";

// What kind of field an element is, and its value: property reads only, so that it runs
// under V8's side-effect check. "click" for what a click works (a button, a link, a box to
// tick), "select" for a select, "editable" for an editable area, "field" for an input or
// textarea, "other" for the rest.
constexpr const char* kFieldState =
    "function() {\n"
    "  const tag = this.localName || '';\n"
    "  const type = tag === 'input' ? String(this.type || 'text').toLowerCase() : '';\n"
    "  const role = String((this.getAttribute && this.getAttribute('role')) || '').toLowerCase();\n"
    "  const clicked = ['button', 'submit', 'reset', 'image', 'checkbox', 'radio', 'file', "
    "'color', 'range'];\n"
    "  let kind = 'other', what = tag;\n"
    "  if (tag === 'select') { kind = 'select'; }\n"
    "  else if (tag === 'input' && clicked.includes(type)) { kind = 'click'; what = type; }\n"
    "  else if (tag === 'input' || tag === 'textarea') { kind = 'field'; what = type || tag; }\n"
    "  else if (this.isContentEditable) { kind = 'editable'; }\n"
    "  else if (tag === 'button' || (tag === 'a' && this.hasAttribute('href'))) { kind = 'click'; "
    "what = tag === 'a' ? 'link' : 'button'; }\n"
    "  else if (['button', 'link', 'checkbox', 'radio', 'switch', 'tab', 'menuitem', "
    "'option'].includes(role)) { kind = 'click'; what = role; }\n"
    "  else if (['combobox', 'listbox'].includes(role)) { kind = 'select'; }\n"
    "  return {kind, what, connected: !!this.isConnected, readOnly: !!this.readOnly,\n"
    "          disabled: !!this.disabled,\n"
    "          value: typeof this.value === 'string' ? this.value : null};\n"
    "}";

constexpr const char* kSearchAddress = "https://www.google.com/search?q=";

constexpr const char* kPosition =
    "[Math.round(scrollY), Math.max(0, document.documentElement.scrollHeight - innerHeight)]";

std::string refArg(const ToolCall& call) { return base::stringAt(call.args, "ref").value_or(""); }

struct FieldState {
  std::string kind;
  std::string what;
  bool connected = true;
  bool readOnly = false;
  bool disabled = false;
  std::optional<std::string> value;
};

// The element's kind and value, read without side effects; absent when the page won't say.
std::optional<FieldState> fieldState(browser::CDPConnection& cdp, const std::string& session,
                                     const std::string& objectId) {
  json::object reply;
  try {
    reply = cdp.call("Runtime.callFunctionOn",
                     {{"objectId", objectId},
                      {"functionDeclaration", kFieldState},
                      {"returnByValue", true},
                      {"throwOnSideEffect", true}},
                     session, kCallTimeout);
  } catch (const CDPError&) {
    return std::nullopt;
  }
  if (reply.contains("exceptionDetails")) return std::nullopt;
  const json::object* result = base::objectAt(reply, "result");
  const json::object* value = result ? base::objectAt(*result, "value") : nullptr;
  if (value == nullptr) return std::nullopt;
  FieldState state;
  state.kind = base::stringOr(*value, "kind");
  state.what = base::stringOr(*value, "what");
  state.connected = base::boolAt(*value, "connected").value_or(true);
  state.readOnly = base::boolAt(*value, "readOnly").value_or(false);
  state.disabled = base::boolAt(*value, "disabled").value_or(false);
  state.value = base::stringAt(*value, "value");
  return state;
}

// Refuses, before anything is typed, an element that takes no typing: it says which tool fits.
void refuseUnfillable(const FieldState& field, const std::string& ref) {
  if (field.kind == "select") {
    throw ToolError(ref + " is a select: choose its option with `select`. Nothing was filled.");
  }
  if (field.kind == "click") {
    std::string what = field.what == "checkbox" || field.what == "radio"
                           ? "a " + field.what + " (tick it with `click`)"
                           : "a " + field.what + " (use `click`)";
    throw ToolError(ref + " is " + what + ", not a text field. Nothing was filled.");
  }
  if (field.kind == "other") {
    throw ToolError(ref + " is not a text field (it is a `" + field.what +
                    "` element): `fill` types into inputs, textareas and editable areas. "
                    "Nothing was filled.");
  }
  if (field.kind == "field" && field.disabled) {
    throw ToolError(ref + " is disabled: it takes no text now. Nothing was filled.");
  }
  if (field.kind == "field" && field.readOnly) {
    throw ToolError(ref + " is read-only: it takes no text. Nothing was filled.");
  }
}

}  // namespace

bool sendKeys(browser::CDPConnection& cdp, const std::string& session, const agent::KeyPress& press,
              double timeout) {
  for (json::object& event : press.events()) {
    try {
      cdp.call("Input.dispatchKeyEvent", std::move(event), session, timeout);
    } catch (const CDPError& error) {
      if (error.kind() == CDPError::Kind::dialog || cdp.dialog(session)) return false;
      throw;
    }
  }
  return true;
}

namespace {

// The words as a search query: everything but the unreserved characters percent-encoded,
// so that "+", "&" and "=" stay part of the words.
std::string queryEncoded(const std::string& words) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : words) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string addressFor(const std::string& url) {
  if (url.find("://") != std::string::npos) return url;
  if (url.rfind("about:", 0) == 0) return url;
  if (url.find('.') != std::string::npos && url.find(' ') == std::string::npos) {
    return "https://" + url;
  }
  return kSearchAddress + queryEncoded(url);
}

// The values as the agent reads a list: ["a", "b \"c\""].
std::string quotedList(const std::vector<std::string>& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out.append(", ");
    out.push_back('"');
    for (char c : values[i]) {
      switch (c) {
        case '"':
          out.append("\\\"");
          break;
        case '\\':
          out.append("\\\\");
          break;
        case '\n':
          out.append("\\n");
          break;
        case '\r':
          out.append("\\r");
          break;
        case '\t':
          out.append("\\t");
          break;
        default:
          out.push_back(c);
      }
    }
    out.push_back('"');
  }
  out.push_back(']');
  return out;
}

std::optional<std::int64_t> wholeNumber(const json::value& value) {
  if (value.is_double() && std::trunc(value.get_double()) != value.get_double()) {
    return std::nullopt;
  }
  return base::integralValue(value);
}

}  // namespace

ToolReply clickTool(const ToolCall& call, browser::Browser& browser) {
  std::int64_t id = browser.tabId(call.tab);
  auto tab = browser.session(id);
  browser::CDPConnection& cdp = *tab.cdp;
  // A mouse event sent behind a dialog is acknowledged and dropped: the click would be
  // reported as done when nothing happened.
  browser::refuseBehindDialog(browser, cdp, *tab.state);
  std::int64_t node = browser::nodeFor(browser, refArg(call), tab);
  browser::Point point = browser::center(node, cdp, tab.session);
  int clicks = base::boolAt(call.args, "double").value_or(false) ? 2 : 1;

  // A hidden page (its own popup is in front) draws no frames, and Chromium answers a pointer
  // move only with the next frame, or after 5 s. The press that follows still comes after the
  // move, so the move is sent without waiting for its answer there.
  bool hidden = false;
  try {
    std::optional<json::value> visibility =
        browser::evaluate("document.visibilityState", cdp, tab.session, kEventTimeout);
    hidden = visibility && visibility->is_string() && visibility->get_string() == "hidden";
  } catch (const CDPError&) {
  }

  auto wait = LoadWait::before(browser, LoadWait::Kind::mayNavigate);
  try {
    json::object move{{"type", "mouseMoved"}, {"x", point.x}, {"y", point.y}};
    if (hidden) {
      cdp.send("Input.dispatchMouseEvent", move, tab.session, [](const CDPConnection::Outcome&) {});
    } else {
      cdp.call("Input.dispatchMouseEvent", move, tab.session, kEventTimeout);
    }
    for (int n = 1; n <= clicks; ++n) {
      for (const char* type : {"mousePressed", "mouseReleased"}) {
        cdp.call(
            "Input.dispatchMouseEvent",
            {{"type", type}, {"x", point.x}, {"y", point.y}, {"button", "left"}, {"clickCount", n}},
            tab.session, kEventTimeout);
      }
    }
  } catch (const CDPError& error) {
    // The pointer or the click opened a dialog, which holds the event's answer back: the
    // action is as done as it gets until the dialog is answered.
    if (error.kind() != CDPError::Kind::dialog && !cdp.dialog(tab.session)) throw;
    return said("Clicked. " + browser::where(browser, cdp, tab.session, id));
  }
  browser::settle(browser, cdp, tab.session, 10, wait);
  return said("Clicked. " + browser::where(browser, cdp, tab.session, id));
}

ToolReply fillTool(const ToolCall& call, browser::Browser& browser) {
  std::int64_t id = browser.tabId(call.tab);
  auto tab = browser.session(id);
  browser::CDPConnection& cdp = *tab.cdp;
  browser::refuseBehindDialog(browser, cdp, *tab.state);
  std::int64_t node = browser::nodeFor(browser, refArg(call), tab);
  std::string text = base::stringAt(call.args, "text").value_or("");
  std::string objectId = browser::objectIdFor(node, cdp, tab.session);
  const std::string ref = refArg(call);
  std::optional<FieldState> before = fieldState(cdp, tab.session, objectId);
  // An element removed from the page is told as gone by the focus below.
  if (before && before->connected) refuseUnfillable(*before, ref);
  try {
    cdp.call("DOM.scrollIntoViewIfNeeded", {{"backendNodeId", node}}, tab.session, kCallTimeout);
  } catch (const CDPError&) {
  }
  browser::nodeCall(cdp, tab.session, "DOM.focus", node);
  cdp.call("Runtime.callFunctionOn", {{"objectId", objectId}, {"functionDeclaration", kSelectAll}},
           tab.session, kCallTimeout);

  bool finished = true;
  if (!text.empty()) {
    try {
      cdp.call("Input.insertText", {{"text", text}}, tab.session, kCallTimeout);
    } catch (const CDPError& error) {
      if (error.kind() != CDPError::Kind::dialog && !cdp.dialog(tab.session)) throw;
      finished = false;
    }
  } else {
    finished = sendKeys(cdp, tab.session, *agent::KeyPress::parse("Backspace"), kCallTimeout);
  }
  // A field may refuse what was typed (a number field given letters, a full `maxlength`);
  // one that reformats it (a mask) took it.
  std::string note;
  if (finished && before && before->kind == "field") {
    std::optional<FieldState> after = fieldState(cdp, tab.session, objectId);
    if (after && after->value && *after->value != text) {
      std::string shown = base::graphemeCut(*after->value, 80);
      if (after->value->empty() || after->value == before->value) {
        throw ToolError(
            "The " + before->what + " field " + ref + " refused the text" +
            (after->value->empty() ? "; it is empty." : "; it still holds \"" + shown + "\".") +
            " Check what it takes with `snapshot`.");
      }
      note = " The field shows \"" + shown + "\".";
    }
  }
  if (finished && base::boolAt(call.args, "submit").value_or(false)) {
    auto wait = LoadWait::before(browser, LoadWait::Kind::mayNavigate);
    if (sendKeys(cdp, tab.session, *agent::KeyPress::parse("Enter"), kEventTimeout)) {
      browser::settle(browser, cdp, tab.session, 10, wait);
    }
  }
  return said("Filled." + note + " " + browser::where(browser, cdp, tab.session, id));
}

ToolReply selectTool(const ToolCall& call, browser::Browser& browser) {
  std::int64_t id = browser.tabId(call.tab);
  auto tab = browser.session(id);
  browser::refuseBehindDialog(browser, *tab.cdp, *tab.state);
  std::int64_t node = browser::nodeFor(browser, refArg(call), tab);
  std::string objectId = browser::objectIdFor(node, *tab.cdp, tab.session);
  std::vector<std::string> values =
      base::stringArrayAt(call.args, "values").value_or(std::vector<std::string>());
  json::array list;
  for (const std::string& value : values) list.emplace_back(value);

  json::object reply =
      tab.cdp->call("Runtime.callFunctionOn",
                    {{"objectId", objectId},
                     {"returnByValue", true},
                     {"arguments", json::array{json::object{{"value", std::move(list)}}}},
                     {"functionDeclaration", kPick}},
                    tab.session, kCallTimeout);

  std::optional<std::vector<std::string>> picked;
  if (auto result = reply.find("result"); result != reply.end() && result->value().is_object()) {
    picked = base::stringArrayAt(result->value().get_object(), "value");
  }
  if (!picked) {
    throw ToolError(
        "That isn't a <select>. Click it open, take a `snapshot`, and click the option.");
  }
  if (picked->empty()) {
    throw ToolError("No option matched " + quotedList(values) +
                    ". `snapshot` shows them under the select.");
  }
  std::string labels;
  for (const std::string& label : *picked) {
    if (!labels.empty()) labels.append(", ");
    labels.append(label);
  }
  return said("Selected " + labels + ".");
}

ToolReply pressTool(const ToolCall& call, browser::Browser& browser) {
  std::int64_t id = browser.tabId(call.tab);
  auto tab = browser.session(id);
  std::string key = base::stringAt(call.args, "key").value_or("");
  std::optional<agent::KeyPress> press = agent::KeyPress::parse(key);
  if (!press) {
    throw ToolError("Unknown key " + key +
                    ". Try Enter, Tab, Escape, ArrowDown, a letter, or Meta+a.");
  }
  // Key events behind a dialog are acknowledged and dropped, like mouse events.
  browser::refuseBehindDialog(browser, *tab.cdp, *tab.state);
  auto wait = LoadWait::before(browser, LoadWait::Kind::mayNavigate);
  if (sendKeys(*tab.cdp, tab.session, *press, kEventTimeout)) {
    browser::settle(browser, *tab.cdp, tab.session, 10, wait);
  }
  return said("Pressed " + key + ". " + browser::where(browser, *tab.cdp, tab.session, id));
}

ToolReply navigateTool(const ToolCall& call, browser::Browser& browser) {
  std::int64_t id = browser.tabId(call.tab);
  auto tab = browser.session(id);
  std::string url = base::stringAt(call.args, "url").value_or("");
  // A navigation behind a dialog is accepted and never happens, and the tab stays stuck. A
  // dialog from before the attach can't be answered from here: a reload is the way past it.
  if (tab.cdp->dialog(tab.session)) browser::refuseBehindDialog(browser, *tab.cdp, *tab.state);
  // History may hold no entry, or one in the same document: only events tell.
  auto wait = LoadWait::before(browser, LoadWait::Kind::mayNavigate);
  if (url == "back") {
    browser::evaluate("history.back()", *tab.cdp, tab.session, kCallTimeout);
  } else if (url == "forward") {
    browser::evaluate("history.forward()", *tab.cdp, tab.session, kCallTimeout);
  } else if (url == "reload") {
    wait.kind = LoadWait::Kind::navigates;
    tab.cdp->call("Page.reload", {}, tab.session, kCallTimeout);
  } else {
    std::string address = addressFor(url);
    for (const std::string& named : {url, address}) {
      if (auto refusal = agent::AgentReach::browserPage(named)) throw ToolError(*refusal);
    }
    json::object reply =
        tab.cdp->call("Page.navigate", {{"url", address}}, tab.session, kCallTimeout);
    if (auto error = base::stringAt(reply, "errorText")) {
      throw ToolError("Couldn't load " + address + ": " + *error);
    }
    // A jump within the document has no loader of its own.
    wait.kind =
        base::stringAt(reply, "loaderId") ? LoadWait::Kind::navigates : LoadWait::Kind::ready;
  }
  browser::settle(browser, *tab.cdp, tab.session, 15, wait);
  // A page whose script never yields can't unload: the reload is never done, and saying it
  // was would leave the agent reading the old page.
  if (url == "reload" && browser.loads().frame(tab.session).committed <= wait.mark &&
      !tab.cdp->dialog(tab.session) && !tab.cdp->isClosed()) {
    throw ToolError("Tab " + std::to_string(id) +
                    " wasn't reloaded: the page isn't answering (a script may be stuck). "
                    "`close` the tab if it stays so.");
  }
  return said(browser::where(browser, *tab.cdp, tab.session, id));
}

ToolReply scrollTool(const ToolCall& call, browser::Browser& browser) {
  std::int64_t id = browser.tabId(call.tab);
  auto tab = browser.session(id);
  browser::refuseBehindDialog(browser, *tab.cdp, *tab.state);
  if (auto ref = base::stringAt(call.args, "ref")) {
    std::int64_t node = browser::nodeFor(browser, *ref, tab);
    browser::nodeCall(*tab.cdp, tab.session, "DOM.scrollIntoViewIfNeeded", node);
  } else {
    std::string direction = base::stringAt(call.args, "direction").value_or("down");
    std::string script = direction == "up"       ? "window.scrollBy(0, -innerHeight * 0.8)"
                         : direction == "top"    ? "window.scrollTo(0, 0)"
                         : direction == "bottom" ? "window.scrollTo(0, "
                                                   "document.documentElement.scrollHeight)"
                                                 : "window.scrollBy(0, innerHeight * 0.8)";
    script += "; [scrollY, document.documentElement.scrollHeight - innerHeight]";
    browser::evaluate(script, *tab.cdp, tab.session, kCallTimeout);
  }
  try {
    auto position = browser::evaluate(kPosition, *tab.cdp, tab.session, kCallTimeout);
    if (position && position->is_array() && position->get_array().size() == 2) {
      auto at = wholeNumber(position->get_array()[0]);
      auto end = wholeNumber(position->get_array()[1]);
      if (at && end) {
        return said("Scrolled to " + std::to_string(*at) + " of " + std::to_string(*end) + " px.");
      }
    }
  } catch (const std::exception&) {
  }
  return said("Scrolled.");
}

ToolReply dialogTool(const ToolCall& call, browser::Browser& browser) {
  std::int64_t id = browser.tabId(call.tab);
  auto tab = browser.session(id);
  json::object params{{"accept", base::boolAt(call.args, "accept").value_or(false)}};
  if (auto text = base::stringAt(call.args, "text")) params["promptText"] = *text;
  // Answering may let the page go on to another address.
  auto wait = LoadWait::before(browser, LoadWait::Kind::mayNavigate);
  try {
    tab.cdp->call("Page.handleJavaScriptDialog", params, tab.session, kCallTimeout);
  } catch (const CDPError&) {
    // Chromium answers only dialogs that opened while the tab was attached.
    if (tab.state->blockedByDialog && browser::openDialog(browser, *tab.cdp, *tab.state)) {
      throw ToolError(browser::kEarlierDialogStays);
    }
    throw;
  }
  browser::settle(browser, *tab.cdp, tab.session, 10, wait);
  return said("Answered. " + browser::where(browser, *tab.cdp, tab.session, id));
}

}  // namespace vesk::mcp
