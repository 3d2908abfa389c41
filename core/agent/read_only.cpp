/*
 * Judges each DevTools command a read-only agent sends and cleans what the browser sends back.
 * `screen` runs a command through fixed tables and prefix rules. Scripts go to `scriptStep`,
 * addresses to `opens`, and mouse and key events become Steps that ask the caller to look at the
 * page or the focus before sending. On the way back, `scrubInPlace` drops whole hidden events, and
 * `stripInPlace` walks a reply at every depth, removing secret members and emptying headers.
 * `explainSideEffect` swaps V8's side-effect error text for the refusal sentence and keeps the
 * reply's shape.
 */
#include "core/agent/read_only.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "core/agent/read_only_text.h"
#include "core/base/escapes.h"
#include "core/base/json.h"

namespace vesk::agent::AgentReadOnly {
namespace {

using boost::json::object;
using boost::json::value;

// Methods `screen` refuses before any other rule, whatever their params; names match exactly and
// case counts.
constexpr std::array<std::string_view, 38> kRefusedMethods = {
    "Network.getCookies",
    "Network.getAllCookies",
    "Page.getCookies",
    "Target.exposeDevToolsProtocol",
    "Tethering.bind",
    "Browser.close",
    "Browser.crash",
    "Browser.crashGpuProcess",
    "Browser.executeBrowserCommand",
    "Security.setIgnoreCertificateErrors",
    "Security.setOverrideCertificateErrors",
    "Security.handleCertificateError",
    "Network.replayXHR",
    "Network.setCookie",
    "Network.setCookies",
    "Network.deleteCookies",
    "Network.clearBrowserCookies",
    "Network.clearBrowserCache",
    "Network.setRequestInterception",
    "Network.continueInterceptedRequest",
    "DOMStorage.setDOMStorageItem",
    "DOMStorage.removeDOMStorageItem",
    "DOMStorage.clear",
    "IndexedDB.clearObjectStore",
    "IndexedDB.deleteDatabase",
    "IndexedDB.deleteObjectStoreEntries",
    "CacheStorage.deleteCache",
    "CacheStorage.deleteEntry",
    "Browser.grantPermissions",
    "Browser.setPermission",
    "Browser.resetPermissions",
    "Page.setDocumentContent",
    "DOM.setFileInputFiles",
    "Input.dispatchTouchEvent",
    "Input.dispatchDragEvent",
    "Input.emulateTouchFromMouseEvent",
    "Input.setInterceptDrags",
    "Input.synthesizeTapGesture",
};

// Ways to run a script outside the side-effect check, or to change the code the page runs.
constexpr std::array<std::string_view, 8> kScriptMethods = {
    "Runtime.compileScript",          "Runtime.runScript",        "Runtime.addBinding",
    "Page.addScriptToEvaluateOnLoad", "Debugger.setScriptSource", "Debugger.setVariableValue",
    "Debugger.setReturnValue",        "Debugger.restartFrame",
};

// Scripts V8 can run with its side-effect check on.
constexpr std::array<std::string_view, 3> kCheckedScripts = {
    "Runtime.evaluate", "Runtime.callFunctionOn", "Debugger.evaluateOnCallFrame"};

// Breakpoints whose `condition` is a script run each time the page reaches them, unchecked.
constexpr std::array<std::string_view, 3> kConditionedBreakpoints = {
    "Debugger.setBreakpoint", "Debugger.setBreakpointByUrl",
    "Debugger.setBreakpointOnFunctionCall"};

// A modifier's `key` and the codes that may name it; `code` need only start with `key`, so
// "ShiftLeft" and "ShiftRight" both pass for "Shift".
struct ModifierKey {
  std::string_view key;
  std::array<int, 4> windowsCodes;
  std::array<int, 2> nativeCodes;
};

// Unused slots hold -1, which no integral key code matches after the range check below.
constexpr std::array<ModifierKey, 4> kModifierCodes = {{
    {"Shift", {16, -1, -1, -1}, {56, 60}},
    {"Control", {17, -1, -1, -1}, {59, 62}},
    {"Alt", {18, -1, -1, -1}, {58, 61}},
    {"Meta", {91, 92, 93, 224}, {55, 54}},
}};

// A key with one Windows code and one native code; `movingKey` takes a native code equal to
// either.
struct MovingKey {
  std::string_view key;
  int windowsCode;
  int nativeCode;
};

// Keys that move focus or the view.
constexpr std::array<MovingKey, 10> kMovingKeys = {{
    {"Tab", 9, 48},
    {"Escape", 27, 53},
    {"PageUp", 33, 116},
    {"PageDown", 34, 121},
    {"End", 35, 119},
    {"Home", 36, 115},
    {"ArrowLeft", 37, 123},
    {"ArrowUp", 38, 126},
    {"ArrowRight", 39, 124},
    {"ArrowDown", 40, 125},
}};

// Whole words, compared with each lowered run and each of its parts, that mark an address as one
// that acts.
constexpr std::array<std::string_view, 25> kAddressWords = {
    "logout",   "logoff", "signout",  "signoff",  "unsubscribe", "unsub",   "delete",
    "destroy",  "remove", "cancel",   "confirm",  "accept",      "decline", "approve",
    "reject",   "rsvp",   "checkout", "purchase", "pay",         "buy",     "optout",
    "unfollow", "follow", "like",     "vote"};

// Matched as substrings of the lowered path, separator included, because split into words they
// would give "sign" and "out", which the word list lacks.
constexpr std::array<std::string_view, 8> kAddressPhrases = {
    "log-out", "log_out", "log-off", "log_off", "sign-out", "sign_out", "opt-out", "opt_out"};

// Verbs that act only beside what they act on: alone they name pages as often ("closing
// thoughts", "placement", "trash talk", the mail's trash folder). "#" stands for a number, an
// item's id.
struct VerbWithObject {
  std::string_view verb;
  std::array<std::string_view, 2> objects;
};

// Example: "/account/close" gives the parts "account" and "close", and close has an object beside
// it, so the address acts; "/trash/42" acts too, while "/trash" alone doesn't.
constexpr std::array<VerbWithObject, 3> kVerbsWithObjects = {{
    {"close", {"account", "accounts"}},
    {"place", {"order", "orders"}},
    {"trash", {"#", "#"}},
}};

// A message whose top-level `method` is one of these is dropped whole by `scrubInPlace`, not
// stripped.
constexpr std::array<std::string_view, 7> kHiddenEvents = {
    "Network.requestWillBeSentExtraInfo",
    "Network.responseReceivedExtraInfo",
    "Network.responseReceivedEarlyHints",
    "Network.webSocketWillSendHandshakeRequest",
    "Network.webSocketHandshakeResponseReceived",
    "Network.webSocketFrameSent",
    "Audits.issueAdded"};

// Members `stripObject` erases at any depth, so nothing inside them is passed on.
constexpr std::array<std::string_view, 9> kSecretKeys = {
    "headersText",     "requestHeadersText", "associatedCookies", "cookies",      "blockedCookies",
    "exemptedCookies", "postData",           "postDataEntries",   "rawCookieLine"};

// Linear search with exact comparison.
template <size_t N>
bool isIn(const std::array<std::string_view, N>& table, std::string_view name) {
  return std::find(table.begin(), table.end(), name) != table.end();
}

// `substr` clamps, so a text shorter than `start` simply compares unequal.
bool startsWith(std::string_view text, std::string_view start) {
  return text.substr(0, start.size()) == start;
}

// Every refusal sentence starts with `prefix`.
std::string refusal(std::string_view rest) { return std::string(prefix).append(rest); }

// Built once at static initialisation and reused for every such refusal.
const std::string kDisagree = refusal("the key's code and name disagree.");
const std::string kCommands = refusal("a key can't carry editing commands.");

// An empty `commands` array counts as none.
bool hasCommands(const object& params) {
  const boost::json::array* commands = base::arrayAt(params, "commands");
  return commands && !commands->empty();
}

// Alt, Control or Meta held; Shift alone keeps a key plain.
bool plain(const object& params) {
  // CDP's modifier bits are Alt 1, Control 2, Meta 4 and Shift 8; masking with 7 ignores Shift, so
  // 8 is plain and 10 is not.
  std::optional<std::int64_t> modifiers = base::integralAt(params, "modifiers");
  return !modifiers || (*modifiers & 7) == 0;
}

// A lone modifier passes with no focus check, so each member that names a key must agree with this
// modifier. Example: Meta with windowsVirtualKeyCode 91 passes, and with 65 it is refused.
Step modifierKey(const ModifierKey& modifier, const object& params) {
  if (hasCommands(params)) return Step::refuse(kCommands);
  std::optional<std::string> code = base::stringAt(params, "code");
  // An empty `code` counts as absent.
  if (code && !code->empty() && !startsWith(*code, modifier.key)) return Step::refuse(kDisagree);
  auto windows = [&](std::int64_t n) {
    return std::find(modifier.windowsCodes.begin(), modifier.windowsCodes.end(), n) !=
           modifier.windowsCodes.end();
  };
  auto native = [&](std::int64_t n) {
    return std::find(modifier.nativeCodes.begin(), modifier.nativeCodes.end(), n) !=
           modifier.nativeCodes.end();
  };
  std::optional<std::int64_t> windowsCode = base::integralAt(params, "windowsVirtualKeyCode");
  // The negative check keeps the -1 padding from ever matching.
  if (windowsCode && (*windowsCode < 0 || !windows(*windowsCode))) {
    return Step::refuse(kDisagree);
  }
  std::optional<std::int64_t> nativeCode = base::integralAt(params, "nativeVirtualKeyCode");
  // The native code may be given as this modifier's Windows code as well as its native one.
  if (nativeCode && (*nativeCode < 0 || !(windows(*nativeCode) || native(*nativeCode)))) {
    return Step::refuse(kDisagree);
  }
  return Step::allow();
}

// Stricter than `modifierKey`: `code` must equal the key name exactly, and there is a single
// Windows code.
Step movingKey(const MovingKey& moving, const object& params) {
  if (hasCommands(params)) return Step::refuse(kCommands);
  std::optional<std::string> code = base::stringAt(params, "code");
  if (code && !code->empty() && *code != moving.key) return Step::refuse(kDisagree);
  std::optional<std::int64_t> windowsCode = base::integralAt(params, "windowsVirtualKeyCode");
  if (windowsCode && *windowsCode != moving.windowsCode) return Step::refuse(kDisagree);
  std::optional<std::int64_t> nativeCode = base::integralAt(params, "nativeVirtualKeyCode");
  if (nativeCode && *nativeCode != moving.windowsCode && *nativeCode != moving.nativeCode) {
    return Step::refuse(kDisagree);
  }
  // Tab and Escape pass at once; the other moving keys still get a focus check, flagged as moving.
  if (moving.key == "Tab" || moving.key == "Escape") return Step::allow();
  return Step::checkFocus(/*moving=*/true);
}

// Order matters. A lone modifier is caught before key-ups, and only when nothing is typed. Any
// key-up, text or not, then becomes `keyUp`. Moving keys need no text and no Alt, Control or Meta.
// Everything else gets a plain focus check, e.g. "ArrowUp" with modifiers 2.
Step keyEvent(const object& params) {
  std::string key = base::stringOr(params, "key");
  // Either text member being non-empty makes the key a typed one.
  std::string typed = base::stringOr(params, "text") + base::stringOr(params, "unmodifiedText");
  if (typed.empty()) {
    for (const ModifierKey& modifier : kModifierCodes) {
      if (modifier.key == key) return modifierKey(modifier, params);
    }
  }
  // `keyName` lets the caller pair this release with its key-down.
  if (base::stringOr(params, "type") == "keyUp") return Step::keyUp(keyName(params));
  if (typed.empty() && plain(params)) {
    for (const MovingKey& moving : kMovingKeys) {
      if (moving.key == key) return movingKey(moving, params);
    }
  }
  return Step::checkFocus(/*moving=*/false);
}

// Releases go back with their button so the caller can pair them with a press; moves, wheels and
// other types pass at once.
Step mouseEvent(const object& params) {
  // A missing button becomes "none", which keeps releases and presses comparable.
  std::string button = base::stringOr(params, "button", "none");
  std::string type = base::stringOr(params, "type");
  if (type == "mouseReleased") return Step::release(std::move(button));
  if (type != "mousePressed") return Step::allow();
  const value* xValue = base::memberAt(params, "x");
  const value* yValue = base::memberAt(params, "y");
  std::optional<double> x = xValue ? number(*xValue) : std::nullopt;
  std::optional<double> y = yValue ? number(*yValue) : std::nullopt;
  // The bound keeps the int cast in range on both sides. `trunc` goes toward zero: (12.9, -3.7)
  // becomes (12, -3).
  if (x && y && std::fabs(*x) < 100000 && std::fabs(*y) < 100000) {
    return Step::checkPress(static_cast<int>(std::trunc(*x)), static_cast<int>(std::trunc(*y)),
                            std::move(button));
  }
  // A missing, non-numeric or too large coordinate refuses the press.
  return Step::refuse(refusal("a press needs a point on the page."));
}

enum class KeyRule { kKeep, kSecret, kEmptyObject, kFalse };

struct KeyRuleEntry {
  std::string_view key;
  KeyRule rule;
};

// Headers become an empty object and their flags false instead of being removed, so a reply keeps
// its shape.
constexpr std::array<KeyRuleEntry, 5> kEmptiedKeys = {{
    {"headers", KeyRule::kEmptyObject},
    {"requestHeaders", KeyRule::kEmptyObject},
    {"hasExtraInfo", KeyRule::kFalse},
    {"redirectHasExtraInfo", KeyRule::kFalse},
    {"hasPostData", KeyRule::kFalse},
}};

// Most members of a large reply match no rule; the size check turns them away cheaply.
KeyRule ruleOf(std::string_view key) {
  for (std::string_view secret : kSecretKeys) {
    if (key.size() == secret.size() && key == secret) return KeyRule::kSecret;
  }
  for (const KeyRuleEntry& entry : kEmptiedKeys) {
    if (key.size() == entry.key.size() && key == entry.key) return entry.rule;
  }
  return KeyRule::kKeep;
}

// Kept members are recursed into and the others rewritten in one pass. Secret members are only
// noted, then erased after the loop, because erasing mid-loop would break the iteration.
// `stable_erase` keeps the order of the rest.
void stripObject(object& members) {
  bool secrets = false;
  for (auto& member : members) {
    switch (ruleOf(member.key())) {
      case KeyRule::kSecret:
        secrets = true;
        break;
      case KeyRule::kEmptyObject:
        member.value() = object();
        break;
      case KeyRule::kFalse:
        member.value() = false;
        break;
      case KeyRule::kKeep:
        stripInPlace(member.value());
        break;
    }
  }
  if (!secrets) return;
  // Erasing a name that isn't present does nothing.
  for (std::string_view secret : kSecretKeys) members.stable_erase(secret);
}

// A script of white space only counts as none.
bool hasScript(const object& params, std::string_view key) {
  return !trimmed(base::stringOr(params, key)).empty();
}

// Whether a script holds nothing but white space and line comments. A line comment runs to
// the next line terminator, U+2028 and U+2029 included.
bool onlyComments(std::string_view script) {
  // Each pass removes one comment line. Example: "// a\n  // b" loses "// a" at the "\n", and the
  // second pass finds no terminator and returns true.
  for (;;) {
    script = trimmed(script);
    if (script.empty()) return true;
    if (!startsWith(script, "//")) return false;
    size_t end = script.size();
    // `find` gives npos for a missing terminator, and `min` then keeps the full size.
    for (std::string_view terminator : {"\n", "\r", "\u2028", "\u2029"}) {
      end = std::min(end, script.find(terminator));
    }
    // The last comment runs to the end of the script.
    if (end == script.size()) return true;
    script.remove_prefix(end);
  }
}

// Scripts run under the side-effect check; other ways to run one are refused.
std::optional<Step> scriptStep(std::string_view method, const object& params) {
  // The copy sets `throwOnSideEffect` to true even where the agent sent false.
  if (isIn(kCheckedScripts, method)) {
    object checked = params;
    checked["throwOnSideEffect"] = true;
    return Step::allowChanged(std::move(checked));
  }
  auto refused = [&] {
    return Step::refuse(refusal(std::string(method) +
                                " runs a script past the side-effect check, or changes the "
                                "page's code."));
  };
  // Refused whatever their parameters.
  if (isIn(kScriptMethods, method)) return refused();
  // A script of comments only names a world for each new document: Playwright's utility
  // world (an empty script) and Puppeteer's ("//# sourceURL=pptr:internal").
  if (method == "Page.addScriptToEvaluateOnNewDocument" &&
      !onlyComments(base::stringOr(params, "source"))) {
    return refused();
  }
  // A reload whose script is missing or blank passes.
  if (method == "Page.reload" && hasScript(params, "scriptToEvaluateOnLoad")) return refused();
  if (isIn(kConditionedBreakpoints, method) && hasScript(params, "condition")) return refused();
  // No script rule applied; `screen` goes on to its other rules.
  return std::nullopt;
}

}  // namespace

// Each factory starts from a default Step, so its unset fields keep their defaults and
// `operator==` can compare verdicts.
Step Step::refuse(std::string message) {
  Step step;
  step.kind = Kind::kRefuse;
  step.message = std::move(message);
  return step;
}

Step Step::checkPress(int x, int y, std::string button) {
  Step step;
  step.kind = Kind::kCheckPress;
  step.x = x;
  step.y = y;
  step.button = std::move(button);
  return step;
}

Step Step::release(std::string button) {
  Step step;
  step.kind = Kind::kRelease;
  step.button = std::move(button);
  return step;
}

Step Step::checkFocus(bool moving) {
  Step step;
  step.kind = Kind::kCheckFocus;
  step.moving = moving;
  return step;
}

Step Step::keyUp(std::string key) {
  Step step;
  step.kind = Kind::kKeyUp;
  step.key = std::move(key);
  return step;
}

// The default Step's kind is `kAllow`.
Step Step::allow() { return Step{}; }

Step Step::allowChanged(object params) {
  Step step;
  step.kind = Kind::kAllowChanged;
  step.params = std::move(params);
  return step;
}

// Rules run in order and the first that applies decides: the refused list, then scripts, then
// domain prefixes, then per-method checks. Anything unmatched passes.
Step screen(std::string_view method, const object& params) {
  if (isIn(kRefusedMethods, method)) {
    return Step::refuse(refusal(std::string(method) + " changes the site or the browser."));
  }
  if (std::optional<Step> script = scriptStep(method, params)) return *script;
  if (startsWith(method, "Fetch.") && method != "Fetch.disable") {
    return Step::refuse(refusal("it can't intercept or rewrite requests."));
  }
  if (startsWith(method, "ServiceWorker.") && method != "ServiceWorker.enable" &&
      method != "ServiceWorker.disable") {
    return Step::refuse(refusal("it can't change service workers."));
  }
  // Reads are refused as well: "DOMStorage.getDOMStorageItems" matches here.
  for (std::string_view domain : {"Storage.", "DOMStorage.", "IndexedDB.", "CacheStorage."}) {
    if (startsWith(method, domain)) {
      return Step::refuse(
          refusal("it can't read or change what sites keep in the browser, sign-ins included."));
    }
  }
  // An empty `headers` object passes, since it adds nothing.
  if (method == "Network.setExtraHTTPHeaders") {
    const object* headers = base::objectAt(params, "headers");
    if (headers && !headers->empty()) {
      return Step::refuse(refusal("it can't add headers to the site's requests."));
    }
  }
  // Prefix match, so "DOM.setAttributeValue" and "DOM.removeNode" are both refused.
  for (std::string_view edit :
       {"DOM.set", "DOM.remove", "DOM.moveTo", "DOM.copyTo", "DOM.undo", "DOM.redo"}) {
    if (startsWith(method, edit)) return Step::refuse(refusal("it can't edit the page."));
  }
  if (method == "Page.navigate") {
    if (std::optional<std::string> refused = opens(base::stringOr(params, "url"))) {
      return Step::refuse(std::move(*refused));
    }
    return Step::allow();
  }
  if (method == "Page.handleJavaScriptDialog") {
    // Only a literal `true` refuses; a missing or non-boolean `accept` passes.
    if (base::boolAt(params, "accept") == true) {
      return Step::refuse(refusal("it can dismiss a dialog but not accept one."));
    }
    return Step::allow();
  }
  if (method == "Input.dispatchMouseEvent") return mouseEvent(params);
  if (method == "Input.dispatchKeyEvent") return keyEvent(params);
  if (method == "Input.insertText" || method == "Input.imeSetComposition") {
    return Step::checkFocus(/*moving=*/false);
  }
  return Step::allow();
}

std::optional<std::string> address(std::string_view url) {
  std::string_view text = trimmed(url);
  if (text.empty() || text == "about:blank") return std::nullopt;
  std::string scheme = lowered(text.substr(0, text.find(':')));
  if (scheme == "http" || scheme == "https") return std::nullopt;
  return refusal("it opens only http and https pages, not " + scheme + ":.");
}

namespace {

// Non-empty and all ASCII digits.
bool isNumber(std::string_view part) {
  return !part.empty() &&
         std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isObjectOf(const VerbWithObject& verb, std::string_view part) {
  for (std::string_view object : verb.objects) {
    // "#" stands for any number rather than a word.
    if (object == "#" ? isNumber(part) : part == object) return true;
  }
  return false;
}

// Whether a verb that needs its object stands beside it, either way round.
bool actsOnObject(const std::vector<std::string>& parts) {
  // For every part, each verb is checked against its neighbours on both sides.
  for (std::size_t i = 0; i < parts.size(); ++i) {
    for (const VerbWithObject& verb : kVerbsWithObjects) {
      if (parts[i] != verb.verb) continue;
      if (i > 0 && isObjectOf(verb, parts[i - 1])) return true;
      if (i + 1 < parts.size() && isObjectOf(verb, parts[i + 1])) return true;
    }
  }
  return false;
}

// Takes its text by value because it rewrites backslashes in it.
bool actingText(std::string text) {
  // Browsers read a backslash in a web address as a slash: "https:\\host\logout" opens /logout.
  std::replace(text.begin(), text.end(), '\\', '/');
  std::string_view rest = text;
  if (size_t scheme = rest.find("://"); scheme != std::string_view::npos) {
    rest.remove_prefix(scheme + 3);
  }
  size_t path = rest.find_first_of("/?#");
  rest = path == std::string_view::npos ? std::string_view() : rest.substr(path);
  // Words are read whole ("signOut") and in their parts ("deleteAccount", "logout2").
  std::vector<std::string> parts;
  for (const std::string& run : alphanumericRuns(rest)) {
    if (isIn(kAddressWords, lowered(run))) return true;
    for (std::string& part : runParts(run)) parts.push_back(std::move(part));
  }
  for (const std::string& part : parts) {
    if (isIn(kAddressWords, part)) return true;
  }
  // Reached only when no word matched whole or in a part.
  if (actsOnObject(parts)) return true;
  // Phrases are matched on the whole lowered remainder, punctuation included.
  std::string low = lowered(rest);
  for (std::string_view phrase : kAddressPhrases) {
    if (low.find(phrase) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

bool actingAddress(std::string_view url) {
  // Chromium sends escapes as they are, and sites decode them before they route: "/%6Cogout"
  // reaches their /logout. Both forms are read, so an escape can't hide a word.
  return actingText(std::string(url)) || actingText(base::percentDecoded(url));
}

// A scheme refusal comes first, so the acting check only ever sees allowed schemes.
std::optional<std::string> opens(std::string_view url) {
  if (std::optional<std::string> refused = address(url)) return refused;
  if (actingAddress(url)) {
    return refusal(
        "that address looks like it acts (signs out, unsubscribes, answers or pays) when "
        "opened.");
  }
  return std::nullopt;
}

// The U+0001 separators keep key "a" with code "bc" apart from key "ab" with code "c". Example:
// key "a", code "KeyA", 65 gives "a\x01KeyA\x0165".
std::string keyName(const object& params) {
  std::string name = base::stringOr(params, "key");
  name += '\x01';
  name += base::stringOr(params, "code");
  name += '\x01';
  if (std::optional<std::int64_t> code = base::integralAt(params, "windowsVirtualKeyCode")) {
    name += std::to_string(*code);
  }
  return name;
}

std::optional<double> number(const value& v) { return base::numberValue(v); }

namespace {

// Only the description's first line is compared with this, so a trailing stack doesn't matter.
constexpr std::string_view kV8SideEffect = "EvalError: Possible side-effect in debug-evaluate";

// Null when the member is missing or isn't an object.
object* objectMember(object& members, std::string_view key) {
  value* member = members.if_contains(key);
  return member ? member->if_object() : nullptr;
}

// A thrown object that is V8's side-effect error, told by its description's first line.
bool isSideEffectError(const object* thrown) {
  // Both the class name and the description's first line must match.
  if (!thrown || base::stringOr(*thrown, "className") != "EvalError") return false;
  std::string description = base::stringOr(*thrown, "description");
  return description.substr(0, description.find('\n')) == kV8SideEffect;
}

}  // namespace

// Follows result.exceptionDetails.exception, and any missing link returns false with the reply
// untouched. Only descriptions are rewritten, so `className` and the rest keep the error's shape.
// The thrown value in result.result is rewritten too when it is the same error.
bool explainSideEffect(value& reply) {
  object* message = reply.if_object();
  object* result = message ? objectMember(*message, "result") : nullptr;
  object* details = result ? objectMember(*result, "exceptionDetails") : nullptr;
  object* exception = details ? objectMember(*details, "exception") : nullptr;
  if (!isSideEffectError(exception)) return false;
  (*exception)["description"] = sideEffectRefusal;
  if (object* thrown = objectMember(*result, "result"); isSideEffectError(thrown)) {
    (*thrown)["description"] = sideEffectRefusal;
  }
  return true;
}

// Works on a copy and leaves `message` as it was; large replies use `scrubInPlace` to skip the
// copy.
std::optional<value> scrub(const value& message) {
  value copy = message;
  if (!scrubInPlace(copy)) return std::nullopt;
  return copy;
}

// Only a top-level `method` is checked for dropping; everything else is stripped.
bool scrubInPlace(value& message) {
  if (const object* members = message.if_object()) {
    if (std::optional<std::string> method = base::stringAt(*members, "method")) {
      if (isIn(kHiddenEvents, *method)) return false;
    }
  }
  stripInPlace(message);
  return true;
}

value strip(const value& v) {
  value copy = v;
  stripInPlace(copy);
  return copy;
}

// Recurses through objects and arrays; scalars are left as they are.
void stripInPlace(value& v) {
  if (object* members = v.if_object()) {
    stripObject(*members);
    return;
  }
  if (boost::json::array* elements = v.if_array()) {
    for (value& element : *elements) stripInPlace(element);
  }
}

}  // namespace vesk::agent::AgentReadOnly
