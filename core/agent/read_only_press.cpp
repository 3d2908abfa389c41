/*
 * Decides whether a read-only agent's mouse press or key may reach the page, refusing with a
 * reason or letting it through. `PressCheck` is a small state machine that names one DevTools call
 * at a time: locate the node under the point, fetch its accessibility nodes, walk up to the
 * nearest control, resolve the control and the hit node into page objects, run `domFacts` on them,
 * and hand the `Control` and `Facts` to `click`. `FocusCheck` makes a single `focusFacts`
 * evaluation and passes its value to `typing`. Label tests (`acts`, `reads`, `searches`) match
 * fixed word tables against lower-cased labels. `HeldInputs` counts presses and key-downs that
 * went out so that only matching releases follow.
 */
#include "core/agent/read_only_press.h"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <utility>

#include "core/agent/read_only.h"
#include "core/agent/read_only_text.h"
#include "core/base/json.h"

namespace vesk::agent::AgentReadOnly {
namespace {

using boost::json::array;
using boost::json::object;
using boost::json::value;

// Roles that count as the thing a press operates; `control` stops at the first non-ignored
// ancestor with one of these. The comparison is exact and case-sensitive, so the mixed-case
// entries only match roles spelled that way in the tree.
constexpr std::array<std::string_view, 21> kControlRoles = {"button",
                                                            "link",
                                                            "tab",
                                                            "treeitem",
                                                            "menuitem",
                                                            "menuitemcheckbox",
                                                            "menuitemradio",
                                                            "checkbox",
                                                            "radio",
                                                            "switch",
                                                            "option",
                                                            "combobox",
                                                            "textbox",
                                                            "searchbox",
                                                            "slider",
                                                            "spinbutton",
                                                            "DisclosureTriangle",
                                                            "PopUpButton",
                                                            "ToggleButton",
                                                            "Iframe",
                                                            "IframePresentational"};

// Compared only with the whole first word of the lower-cased label, so "sending" does not match
// "send". Entries such as "i'm", "can't" and "not" let labels that start with a contraction or a
// negation count as acting.
constexpr std::array<std::string_view, 134> kActingVerbs = {
    "send",      "post",       "publish",   "submit",     "save",      "delete",    "remove",
    "pay",       "buy",        "purchase",  "order",      "checkout",  "book",      "reserve",
    "confirm",   "accept",     "decline",   "rsvp",       "going",     "maybe",     "attend",
    "attending", "join",       "leave",     "invite",     "share",     "reply",     "comment",
    "like",      "unlike",     "love",      "follow",     "unfollow",  "subscribe", "unsubscribe",
    "register",  "apply",      "approve",   "reject",     "deny",      "archive",   "mute",
    "unmute",    "block",      "unblock",   "report",     "transfer",  "donate",    "tip",
    "add",       "create",     "new",       "edit",       "update",    "upload",    "cancel",
    "request",   "vote",       "upvote",    "downvote",   "react",     "mark",      "star",
    "pin",       "unpin",      "snooze",    "done",       "complete",  "claim",     "redeem",
    "connect",   "disconnect", "message",   "call",       "dial",      "retweet",   "repost",
    "favorite",  "bookmark",   "hide",      "install",    "uninstall", "enable",    "disable",
    "allow",     "grant",      "authorize", "upgrade",    "downgrade", "renew",     "rate",
    "place",     "proceed",    "continue",  "agree",      "yes",       "ok",        "okay",
    "sign",      "log",        "logout",    "signout",    "undo",      "restore",   "move",
    "rename",    "assign",     "schedule",  "reschedule", "set",       "turn",      "switch",
    "change",    "reset",      "clear",     "empty",      "trash",     "discard",   "forward",
    "notify",    "remind",     "start",     "stop",       "end",       "verify",    "link",
    "unlink",    "count",      "i'm",       "im",         "can't",     "cant",      "not",
    "regret"};

// Searched as substrings anywhere in the lower-cased label, so "Please log out" acts although its
// first word does not.
constexpr std::array<std::string_view, 7> kActingPhrases = {
    "rsvp", "count me", "can't go", "cant go", "log out", "sign out", "unsubscribe"};

// First words that mark a label as only showing more; `reads` checks these after the whole-label
// table.
constexpr std::array<std::string_view, 20> kReadingFirst = {
    "show",  "see",   "view", "load",    "read",     "expand", "collapse",
    "open",  "more",  "less", "next",    "previous", "prev",   "back",
    "older", "newer", "zoom", "details", "preview",  "skip"};

// Compared with the whole trimmed, lower-cased label, so "Close dialog" matches but "Close dialog
// now" does not.
constexpr std::array<std::string_view, 22> kReadingWhole = {
    "close",      "dismiss",     "x",      "\u00d7", "\u2715", "close dialog", "close modal",
    "close menu", "close panel", "\u203a", "\u2039", "\u00bb", "\u00ab",       ">",
    "<",          "\u2192",      "\u2190", "...",    "\u2026", "more options", "menu",
    "options"};

// First words that let a GET submit button pass as a search in `click`.
constexpr std::array<std::string_view, 4> kSearchWords = {"search", "find", "go", "filter"};

// First words of a link's name that make `link` refuse it as acting rather than opening a page.
constexpr std::array<std::string_view, 26> kLinkVerbs = {
    "logout", "signout",  "log",      "sign",     "unsubscribe", "delete", "remove",
    "cancel", "confirm",  "accept",   "decline",  "approve",     "reject", "pay",
    "buy",    "purchase", "checkout", "unfollow", "follow",      "like",   "vote",
    "upvote", "downvote", "rsvp",     "join",     "leave"};

// INPUT types whose value a moving key would change; `typing` refuses moving keys on these.
constexpr std::array<std::string_view, 10> kChoiceTypes = {
    "radio", "checkbox", "range", "number",         "date",
    "time",  "month",    "week",  "datetime-local", "color"};

// Roles whose selection a moving key would change, used alongside `kChoiceTypes`.
constexpr std::array<std::string_view, 10> kChoiceRoles = {
    "radio",      "radiogroup", "checkbox", "switch",        "slider",
    "spinbutton", "listbox",    "option",   "menuitemradio", "menuitemcheckbox"};

// Whole words `searchLike` looks for in a focused field's label.
constexpr std::array<std::string_view, 6> kSearchLabelWords = {"search", "query",  "q",
                                                               "find",   "lookup", "filter"};

// Every object `PressCheck` resolves goes into this group, so `cleanup` can release them all with
// one call.
constexpr std::string_view kObjectGroup = "vesk-read-only-check";

template <size_t N>
bool isIn(const std::array<std::string_view, N>& table, std::string_view name) {
  // Linear, exact and case-sensitive; callers lower-case labels first, while roles are compared as
  // the tree spells them.
  return std::find(table.begin(), table.end(), name) != table.end();
}

// Prepends the shared `prefix` so every refusal starts the same way.
std::string refusal(std::string_view rest) { return std::string(prefix).append(rest); }

std::string firstWord(std::string_view label) {
  // An empty result matches no table, since none of them holds an empty string.
  std::vector<std::string> words = labelWords(lowered(label));
  return words.empty() ? std::string() : words.front();
}

bool isAsciiLower(char c) { return c >= 'a' && c <= 'z'; }

// "(^|[^a-z])(search|query|q|find|lookup|filter)([^a-z]|$)" on the lower-cased label.
bool searchLike(std::string_view label) {
  std::string text = lowered(label);
  for (std::string_view word : kSearchLabelWords) {
    // The search resumes one character past each hit so later occurrences are tried. For "research
    // q": "search" at 2 fails (preceded by 'e'), and "q" at 9 succeeds (space before, end of text
    // after). Only a-z count as word letters, so "lookup-city" matches "lookup".
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
      bool before = at == 0 || !isAsciiLower(text[at - 1]);
      size_t end = at + word.size();
      bool after = end == text.size() || !isAsciiLower(text[end]);
      if (before && after) return true;
    }
  }
  return false;
}

bool startsWithIgnoringCase(std::string_view text, std::string_view start) {
  // Only `text` is lower-cased, so `start` must already be lower-case.
  if (text.size() < start.size()) return false;
  for (size_t i = 0; i < start.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != start[i]) return false;
  }
  return true;
}

std::string upper(std::string_view text) {
  // ASCII only; turns a data method such as "delete" into "DELETE" for the refusal text.
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// The `value` of an accessibility value object such as a node's `role` or `name`.
std::string axValue(const object& node, std::string_view key) {
  const object* member = base::objectAt(node, key);
  // A missing member, or one without a string `value`, gives an empty string.
  return member ? base::stringOr(*member, "value") : std::string();
}

// A node with no `ignored` member counts as shown.
bool ignored(const object& node) { return base::boolAt(node, "ignored").value_or(false); }

const object* property(const object& node, std::string_view name) {
  // Returns the first property with that name, or nullptr; callers mostly test presence, not
  // value.
  for (const value& entry : base::arrayOrEmpty(node, "properties")) {
    const object* p = entry.if_object();
    if (p && base::stringAt(*p, "name") == name) return p;
  }
  return nullptr;
}

Control controlOf(const object& node) {
  Control control;
  control.role = axValue(node, "role");
  control.name = std::string(trimmed(axValue(node, "name")));
  // Presence alone counts: an `expanded` of false still marks the control expandable.
  control.expandable = property(node, "expanded") != nullptr;
  if (const object* popup = property(node, "hasPopup")) {
    // The token sits one level down, under value.value; a token of "false" (or none) means no
    // pop-up.
    std::optional<std::string> kind = base::stringAt(base::objectOrEmpty(*popup, "value"), "value");
    control.hasPopup = kind && *kind != "false";
  }
  // Presence alone counts here too, so a `pressed` of "false" still marks a toggle.
  control.toggles = property(node, "pressed") || property(node, "checked");
  // May be missing; `PressCheck` then judges without resolving or asking for facts.
  control.backendNodeId = base::integralAt(node, "backendDOMNodeId");
  return control;
}

using NodeIndex = std::unordered_map<std::string, const object*>;

NodeIndex indexNodes(const array& axNodes) {
  // Nodes without a string `nodeId` are skipped, and `emplace` keeps the first node when ids
  // repeat.
  NodeIndex index;
  for (const value& entry : axNodes) {
    const object* node = entry.if_object();
    if (!node) continue;
    if (std::optional<std::string> id = base::stringAt(*node, "nodeId")) {
      index.emplace(std::move(*id), node);
    }
  }
  return index;
}

const object* parentOf(const NodeIndex& index, const object& node) {
  // Null when the node has no `parentId` or its parent is not in the list, which ends any upward
  // walk.
  std::optional<std::string> parent = base::stringAt(node, "parentId");
  if (!parent) return nullptr;
  auto it = index.find(*parent);
  return it == index.end() ? nullptr : it->second;
}

// The first node of `hit`, preferring one that isn't ignored.
const object* nodeOf(const array& axNodes, std::int64_t hit, bool preferShown) {
  const object* any = nullptr;
  for (const value& entry : axNodes) {
    const object* node = entry.if_object();
    if (!node || base::integralAt(*node, "backendDOMNodeId") != hit) continue;
    // With `preferShown` false the first match is returned at once; otherwise an ignored match is
    // kept only as a fallback.
    if (!preferShown || !ignored(*node)) return node;
    if (!any) any = node;
  }
  return any;
}

std::string subject(const Control& control) {
  // The article is always "a", giving "a option" for an option.
  std::string text = "a " + control.role;
  if (control.name.empty()) return text + " with no name";
  return text + " \"" + control.name + "\"";
}

// Checks run in a fixed order and the first that applies gives the refusal; none means an ordinary
// page link that may be followed.
std::optional<std::string> link(const Control& control, const std::optional<Facts>& facts,
                                const std::string& who) {
  // Only spaces are trimmed for the emptiness and "#" tests, so an href of " # " counts as no
  // address.
  std::string_view href = facts && facts->href ? trimmedSpaces(*facts->href) : "";
  if (!facts || !facts->href || href.empty() || href == "#") {
    return who + " has no address, so it may do anything.";
  }
  // Case-insensitive, so "JavaScript:go()" is caught.
  if (startsWithIgnoringCase(*facts->href, "javascript:")) {
    return who + " runs a script instead of opening a page.";
  }
  // Hrefs that start with "#" are exempt from the `address` test, whatever their resolved url is.
  if (facts->url && address(*facts->url) && facts->href->substr(0, 1) != "#") {
    return who + " isn't a web page.";
  }
  // The resolved url is preferred for `actingAddress`; the trimmed href is used only when there is
  // none.
  std::string target = facts->url ? *facts->url : std::string(href);
  // Either the link's first word or its address can mark it as acting, e.g. "Click here" pointing
  // at "/u/unsubscribe".
  if (isIn(kLinkVerbs, firstWord(control.name)) || actingAddress(target)) {
    return who + " looks like it acts, not opens a page.";
  }
  // Any non-blank ping refuses, even on a link that passed every other test.
  if (!trimmedSpaces(facts->ping).empty()) {
    return who + " posts to the site when it's followed (its ping). Open its address with " +
           "navigate instead.";
  }
  return std::nullopt;
}

CheckCall callOf(std::string method, object params) {
  return CheckCall{std::move(method), std::move(params)};
}

// The value a reply carries for `returnByValue`, or null when the call threw.
const object* returnedObject(const object* result) {
  // A reply carrying `exceptionDetails` counts as failed even when it also holds a result.
  if (!result || result->contains("exceptionDetails")) return nullptr;
  const object* remote = base::objectAt(*result, "result");
  // Null also when `result` or its `value` is missing or not an object.
  return remote ? base::objectAt(*remote, "value") : nullptr;
}

// Reads a DOM.resolveNode reply, whose id sits under object.objectId; an empty id counts as none.
std::optional<std::string> objectIdOf(const object* result) {
  if (!result) return std::nullopt;
  const object* remote = base::objectAt(*result, "object");
  if (!remote) return std::nullopt;
  std::optional<std::string> id = base::stringAt(*remote, "objectId");
  if (!id || id->empty()) return std::nullopt;
  return id;
}

// Counts are bounded so that an agent that never releases can't grow them without end.
constexpr size_t kMaxHeld = 64;
constexpr int kMaxCount = 64;

// A name not yet held is dropped once `kMaxHeld` names are held, so its later release is refused;
// a held count stops rising at `kMaxCount`.
void hold(std::map<std::string, int, std::less<>>& held, std::string name) {
  auto it = held.find(name);
  if (it == held.end()) {
    if (held.size() < kMaxHeld) held.emplace(std::move(name), 1);
    return;
  }
  it->second = std::min(it->second + 1, kMaxCount);
}

// False when nothing of that name is held; at zero the entry is erased so the map shrinks back.
bool letGo(std::map<std::string, int, std::less<>>& held, std::string_view name) {
  auto it = held.find(name);
  if (it == held.end()) return false;
  if (--it->second == 0) held.erase(it);
  return true;
}

}  // namespace

// A JSON null `method` stays empty, which `click` treats as not "get".
Facts Facts::from(const object& result) {
  Facts facts;
  facts.tag = base::stringOr(result, "tag");
  facts.submits = base::boolAt(result, "submits").value_or(false);
  facts.method = base::stringAt(result, "method");
  facts.dataMethod = base::stringOr(result, "dataMethod");
  facts.href = base::stringAt(result, "href");
  facts.url = base::stringAt(result, "url");
  facts.ping = base::stringOr(result, "ping");
  facts.forwards = base::boolAt(result, "forwards").value_or(false);
  return facts;
}

// Starts from a shown node for `hit` when there is one, then climbs parents for at most 64 steps
// so a parent loop ends. Ignored nodes with a control role are passed over and the climb
// continues. Reaching the page root, a missing parent or the step bound all give none.
std::optional<Control> control(const array& axNodes, std::int64_t hit) {
  const object* node = nodeOf(axNodes, hit, /*preferShown=*/true);
  if (!node) return std::nullopt;
  NodeIndex index = indexNodes(axNodes);
  for (int seen = 0; node && seen < 64; ++seen) {
    std::string role = axValue(*node, "role");
    if (role == "RootWebArea") return std::nullopt;
    if (isIn(kControlRoles, role) && !ignored(*node)) return controlOf(*node);
    node = parentOf(index, *node);
  }
  return std::nullopt;
}

// Starts from the first node for `hit` even if ignored, and climbs at most 256 steps; nodes
// without `backendDOMNodeId` are climbed through but not recorded.
std::vector<std::int64_t> ancestors(const array& axNodes, std::int64_t hit) {
  std::vector<std::int64_t> ids;
  const object* node = nodeOf(axNodes, hit, /*preferShown=*/false);
  if (!node) return ids;
  NodeIndex index = indexNodes(axNodes);
  for (int seen = 0; node && seen < 256; ++seen) {
    if (std::optional<std::int64_t> id = base::integralAt(*node, "backendDOMNodeId")) {
      ids.push_back(*id);
    }
    node = parentOf(index, *node);
  }
  return ids;
}

// Names are compared whole after lower-casing, so "LABEL" matches and "labelled" does not; a root
// that is not an object gives false.
bool holdsLabel(const value& root) {
  // A described document can be deep; walk it without recursion.
  std::vector<const value*> pending = {&root};
  while (!pending.empty()) {
    const object* node = pending.back()->if_object();
    pending.pop_back();
    if (!node) continue;
    std::optional<std::string> name = base::stringAt(*node, "localName");
    if (!name) name = base::stringAt(*node, "nodeName");
    if (name && lowered(*name) == "label") return true;
    // Shadow roots and frame documents are pushed like children, so labels inside them count.
    for (const char* key : {"children", "shadowRoots"}) {
      for (const value& child : base::arrayOrEmpty(*node, key)) pending.push_back(&child);
    }
    if (const value* inner = base::memberAt(*node, "contentDocument")) pending.push_back(inner);
  }
  return false;
}

// Either test is enough: a listed first word, or a listed phrase anywhere in the label.
bool acts(std::string_view label) {
  std::string text = lowered(label);
  if (isIn(kActingVerbs, firstWord(text))) return true;
  for (std::string_view phrase : kActingPhrases) {
    if (text.find(phrase) != std::string::npos) return true;
  }
  return false;
}

bool reads(std::string_view label) {
  std::string lower = lowered(label);
  std::string_view text = trimmed(lower);
  if (isIn(kReadingWhole, text)) return true;
  // An all-digit label such as a page number "42" reads; "4a" does not, and an empty label fails
  // the emptiness test.
  if (!text.empty() &&
      std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return true;
  }
  return isIn(kReadingFirst, firstWord(text));
}

// Only the whole first word counts, so "Research" does not search.
bool searches(std::string_view label) { return isIn(kSearchWords, firstWord(label)); }

std::optional<std::string> click(const std::optional<Control>& control,
                                 const std::optional<Facts>& facts) {
  // No control under the point is refused outright, with or without facts.
  if (!control) {
    return refusal(
        "there's no link or button there, and a box with no role can still do anything. Click "
        "a link, tab or Show more button.");
  }
  // `rfind(..., 0) == 0` is a prefix test, covering both Iframe and IframePresentational.
  if (control->role.rfind("Iframe", 0) == 0) {
    return refusal("it doesn't click into a frame inside the page.");
  }
  std::string who = refusal(subject(*control));
  // The DOM facts are checked before the role, so a posting data method, a non-GET submit or a
  // forwarding label refuses whatever the role.
  if (facts) {
    if (!facts->dataMethod.empty() && facts->dataMethod != "get") {
      return who + " sends a " + upper(facts->dataMethod) + ".";
    }
    // A submit button whose method is unknown compares unequal to "get" and is refused.
    if (facts->submits && facts->method != "get") return who + " submits a form.";
    if (facts->forwards) return who + " is a label, and its click goes on to the control it names.";
  }
  const std::string& role = control->role;
  // Links are decided wholly by `link`, which refuses when facts are missing.
  if (role == "link") return link(*control, facts, who);
  // Toggles are refused before the role lists, so a button with `pressed` is refused even when it
  // has a pop-up.
  if (control->toggles) return who + " turns something on or off.";
  // These roles pass even without facts.
  for (std::string_view shows :
       {"tab", "treeitem", "DisclosureTriangle", "textbox", "searchbox", "combobox"}) {
    if (role == shows) return std::nullopt;
  }
  for (std::string_view choice : {"checkbox", "radio", "switch", "option", "slider", "spinbutton",
                                  "menuitemcheckbox", "menuitemradio", "ToggleButton"}) {
    if (role == choice) return who + " changes a choice or setting.";
  }
  // Acting names are refused whether or not facts were gathered.
  if (acts(control->name)) return who + " looks like it acts.";
  // Without facts a submit button can't be told from one that only shows: "Next" may post.
  bool onlyShows = control->expandable || control->hasPopup || reads(control->name) ||
                   (facts && facts->submits && searches(control->name));
  // Without facts, even an expandable or reading button is refused.
  if (facts && onlyShows) return std::nullopt;
  return who + " isn't a link, tab, or a button that only shows more. The Owner can press it.";
}

std::optional<std::string> typing(const object* facts, bool moving) {
  if (!facts) return refusal("Vesk couldn't tell what has the focus.");
  std::string tag = base::stringOr(*facts, "tag");
  std::string type = base::stringOr(*facts, "type");
  std::string role = base::stringOr(*facts, "role");
  std::string label = base::stringOr(*facts, "label");
  std::string method = base::stringOr(*facts, "method");
  bool editable = base::boolAt(*facts, "editable").value_or(false);
  // Builds the field description, e.g. tag "INPUT" and type "email" give "input email".
  std::string what = lowered(tag);
  if (!type.empty()) what += " " + type;
  if (moving) {
    // FRAME is singled out only for moving keys; when typing it falls through to the generic
    // refusal.
    if (tag == "FRAME") return refusal("Vesk can't see into a frame from another site.");
    // A combobox counts as a choice unless its label looks like a search, so "country" is refused
    // and "search" passes.
    bool choice = tag == "SELECT" || (tag == "INPUT" && isIn(kChoiceTypes, type)) ||
                  isIn(kChoiceRoles, role) || (role == "combobox" && !searchLike(label));
    if (choice) return refusal("that key would change the choice in this " + what + ".");
    return std::nullopt;
  }
  // A field outside any form has no method; only a form that posts refuses here.
  if (!method.empty() && method != "get") {
    return refusal("this field's form posts, so it types only in a search box.");
  }
  // A plain text INPUT (or one with no type) and a combobox become search boxes only through their
  // label.
  bool searchBox = role == "searchbox" || (tag == "INPUT" && type == "search") ||
                   (tag == "INPUT" && (type == "text" || type.empty()) && searchLike(label)) ||
                   (role == "combobox" && searchLike(label));
  // An editable element never passes, even with the searchbox role.
  if (!editable && searchBox) return std::nullopt;
  if (tag == "BODY") {
    return refusal(
        "keys on the page itself can be shortcuts that act; it types only in a search box.");
  }
  return refusal("it types only in a search box, and this is a " + what + " field.");
}

PressCheck::PressCheck(int x, int y) : x_(x), y_(y) {}

CheckNext PressCheck::start() {
  // The stage is set before the call goes out so the reply is read as a location.
  stage_ = Stage::kLocate;
  return {
      callOf("DOM.getNodeForLocation", {{"x", x_}, {"y", y_}, {"ignorePointerEventsNone", true}}),
      std::nullopt};
}

CheckNext PressCheck::next(const object* result) {
  // Each reply is read by the stage that asked for it; every failure path goes to `verdict`, which
  // ends the check.
  switch (stage_) {
    case Stage::kLocate: {
      std::optional<std::int64_t> hit =
          result ? base::integralAt(*result, "backendNodeId") : std::nullopt;
      // With no node at the point, `control_` is still empty and `click` refuses as nothing there.
      if (!hit) return verdict(std::nullopt);
      hit_ = *hit;
      stage_ = Stage::kTree;
      return {callOf("Accessibility.getPartialAXTree",
                     {{"backendNodeId", hit_}, {"fetchRelatives", true}}),
              std::nullopt};
    }
    case Stage::kTree: {
      // A null reply leaves `control_` empty, which the next test turns into a verdict.
      if (result) control_ = control(base::arrayOrEmpty(*result, "nodes"), hit_);
      // Without a control, or a frame, or no element to ask, facts can't change the verdict
      // or can't be had.
      if (!control_ || !control_->backendNodeId || control_->role.rfind("Iframe", 0) == 0) {
        return verdict(std::nullopt);
      }
      stage_ = Stage::kResolveControl;
      return {callOf("DOM.resolveNode",
                     {{"backendNodeId", *control_->backendNodeId}, {"objectGroup", kObjectGroup}}),
              std::nullopt};
    }
    case Stage::kResolveControl: {
      std::optional<std::string> id = objectIdOf(result);
      // Nothing has been resolved yet, so `resolved_` stays false and no cleanup is offered.
      if (!id) return verdict(std::nullopt);
      // Set as soon as one object is in the group, so `cleanup` releases it even if a later step
      // fails.
      resolved_ = true;
      controlObject_ = std::move(*id);
      // When the hit node is the control itself, its object is reused and the second resolve is
      // skipped.
      if (hit_ == *control_->backendNodeId) {
        hitObject_ = controlObject_;
        return callFacts();
      }
      stage_ = Stage::kResolveHit;
      return {callOf("DOM.resolveNode", {{"backendNodeId", hit_}, {"objectGroup", kObjectGroup}}),
              std::nullopt};
    }
    case Stage::kResolveHit: {
      std::optional<std::string> id = objectIdOf(result);
      if (!id) return verdict(std::nullopt);
      hitObject_ = std::move(*id);
      return callFacts();
    }
    case Stage::kFacts: {
      const object* returned = returnedObject(result);
      // A thrown script or a missing value judges without facts.
      if (!returned) return verdict(std::nullopt);
      return verdict(Facts::from(*returned));
    }
    // Reached when fed before `start` or after the verdict.
    case Stage::kNew:
    case Stage::kDone:
      break;
  }
  // Fed out of turn: judge with what is known, which errs on refusing.
  return verdict(std::nullopt);
}

std::optional<CheckCall> PressCheck::cleanup() const {
  // Const, so it may be asked more than once; it offers a release only after a resolve succeeded.
  if (!resolved_) return std::nullopt;
  return callOf("Runtime.releaseObjectGroup", {{"objectGroup", kObjectGroup}});
}

CheckNext PressCheck::verdict(const std::optional<Facts>& facts) {
  // Marking the check done sends any later reply down the out-of-turn path.
  stage_ = Stage::kDone;
  return {std::nullopt, click(control_, facts)};
}

CheckNext PressCheck::callFacts() {
  stage_ = Stage::kFacts;
  // `domFacts` runs with the control's element as its receiver and the hit element as its one
  // argument; `returnByValue` brings the facts back as plain JSON and `silent` keeps a thrown
  // error from being reported in the page.
  object params = {{"functionDeclaration", domFacts},
                   {"objectId", controlObject_},
                   {"arguments", array{object{{"objectId", hitObject_}}}},
                   {"returnByValue", true},
                   {"silent", true}};
  return {callOf("Runtime.callFunctionOn", std::move(params)), std::nullopt};
}

FocusCheck::FocusCheck(bool moving) : moving_(moving) {}

CheckNext FocusCheck::start() {
  return {callOf("Runtime.evaluate",
                 {{"expression", focusFacts}, {"returnByValue", true}, {"silent", true}}),
          std::nullopt};
}

CheckNext FocusCheck::next(const object* result) {
  // Holds no stage: every reply, including a repeated one, is judged afresh.
  return {std::nullopt, typing(returnedObject(result), moving_)};
}

void HeldInputs::sent(std::string_view method, const object& params) {
  std::string type = base::stringOr(params, "type");
  // Only presses count; moves and other mouse events leave the counts alone, and a missing button
  // is held as "none".
  if (method == "Input.dispatchMouseEvent" && type == "mousePressed") {
    hold(buttons_, base::stringOr(params, "button", "none"));
  }
  // Both key-down types count, while "char" events do not; the key is held under `keyName` of the
  // params, the same name `keyUp` must be given.
  if (method == "Input.dispatchKeyEvent" && (type == "keyDown" || type == "rawKeyDown")) {
    hold(keys_, keyName(params));
  }
}

bool HeldInputs::release(std::string_view button) { return letGo(buttons_, button); }

bool HeldInputs::keyUp(std::string_view key) { return letGo(keys_, key); }

}  // namespace vesk::agent::AgentReadOnly
