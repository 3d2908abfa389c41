#pragma once
// What a read-only agent may send: each DevTools command is let through, refused with a
// sentence, or held for a look at the page first (core/agent/read_only_press.h judges that
// look); and what comes back to it is cleaned of cookies, raw headers and request bodies.
// Which agents are read-only, and the connection itself, are the gateway's.

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::agent::AgentReadOnly {

/// Every refusal begins with it.
inline constexpr std::string_view prefix = "Vesk keeps this agent read-only: ";

/// The verdict on one command.
struct Step {
  enum class Kind {
    /// Don't send it; answer with an error carrying `message`.
    kRefuse,
    /// A mouse press at (`x`, `y`) with `button`: judge what is there first (`PressCheck`).
    kCheckPress,
    /// A mouse release of `button`: send it only if its press went out (`HeldInputs`).
    kRelease,
    /// A key or text: judge the focused element first (`FocusCheck`); `moving` for keys that
    /// only move (arrows, page keys, Home, End).
    kCheckFocus,
    /// A key release; `key` is `keyName` of it: send it only if its key-down went out.
    kKeyUp,
    /// Send it unchanged.
    kAllow,
    /// Send it with `params` in place of the agent's: a script made to run under V8's
    /// side-effect check, which lets reads through and throws before anything changes.
    kAllowChanged,
  };

  Kind kind = Kind::kAllow;
  std::string message;
  int x = 0;
  int y = 0;
  std::string button;
  bool moving = false;
  std::string key;
  boost::json::object params;

  bool operator==(const Step&) const = default;

  static Step refuse(std::string message);
  static Step checkPress(int x, int y, std::string button);
  static Step release(std::string button);
  static Step checkFocus(bool moving);
  static Step keyUp(std::string key);
  static Step allow();
  static Step allowChanged(boost::json::object params);
};

/// The verdict on `method` with `params`. Scripts (`Runtime.evaluate`, `Runtime.callFunctionOn`,
/// `Debugger.evaluateOnCallFrame`) run with `throwOnSideEffect` whatever the agent sent; the
/// other ways to run one (compiled scripts, scripts for new documents or reloads, bindings,
/// breakpoint conditions, changed script sources or frames) are refused. Numbers with integral
/// values (65.0) count as integers in the key rules, as Chromium takes them.
Step screen(std::string_view method, const boost::json::object& params);

/// A refusal when `url` is not an address to open (only http, https, about:blank and the
/// empty text are); none otherwise.
std::optional<std::string> address(std::string_view url);

/// Whether the path, query or fragment of `url` holds a word or phrase of an address that acts
/// when opened (signs out, unsubscribes, answers or pays). The host name doesn't count.
bool actingAddress(std::string_view url);

/// `address`'s refusal, else the acting-address refusal; none for an address an agent may open
/// (a new tab's, `agent open`'s).
std::optional<std::string> opens(std::string_view url);

/// The key's identity in key-event parameters: `key`, U+0001, `code`, U+0001, the integral
/// `windowsVirtualKeyCode` in decimal; a missing or mistyped member gives an empty part.
std::string keyName(const boost::json::object& params);

/// A finite number, integral or not; none for anything else.
std::optional<double> number(const boost::json::value& value);

/// The message from the browser, cleaned for the agent; none when it must not be passed on.
std::optional<boost::json::value> scrub(const boost::json::value& message);

/// The sentence a script stopped by the side-effect check is answered with.
inline constexpr std::string_view sideEffectRefusal =
    "Vesk keeps this agent read-only: its scripts may only read the page, and this one may "
    "change it, open an address or send a request.";

/// A reply whose script V8's side-effect check stopped keeps its shape (a thrown EvalError)
/// with `sideEffectRefusal` as its description; true when it was one.
bool explainSideEffect(boost::json::value& reply);

/// `scrub` in place, for large replies: false when the message must be dropped.
bool scrubInPlace(boost::json::value& message);

/// Cookies, raw header texts and request bodies removed at any depth; structured headers
/// emptied and the flags that hint at them set to false.
boost::json::value strip(const boost::json::value& value);

/// `strip` in place.
void stripInPlace(boost::json::value& value);

}  // namespace vesk::agent::AgentReadOnly
