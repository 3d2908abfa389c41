#pragma once
// The looks at the page that a read-only agent's press or key waits for: what a press would
// hit (only things that open or show may be pressed) and what has the focus (keys go only to
// search boxes, and moving keys only where they change no choice). The gateway makes the
// DevTools calls that `PressCheck` and `FocusCheck` name and feeds their replies back.

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::agent::AgentReadOnly {

/// The accessibility view of what a press would operate.
struct Control {
  std::string role;
  /// Trimmed of white space and line breaks.
  std::string name;
  /// It has an `expanded` property, whatever its value.
  bool expandable = false;
  /// Its `hasPopup` property is a string other than "false".
  bool hasPopup = false;
  /// It has a `pressed` or a `checked` property.
  bool toggles = false;
  std::optional<std::int64_t> backendNodeId;

  bool operator==(const Control&) const = default;
};

/// The DOM view of the element pressed: the result of `domFacts`.
struct Facts {
  /// The local name, upper-cased.
  std::string tag;
  /// A form's submit button (BUTTON of type submit, INPUT of type submit or image).
  bool submits = false;
  /// For a submit button, the method it submits with, lower-cased.
  std::optional<std::string> method;
  /// The closest `data-turbo-method` or `data-method`, lower-cased.
  std::string dataMethod;
  /// For A and AREA: the `href` attribute as written, and the resolved address.
  std::optional<std::string> href;
  std::optional<std::string> url;
  std::string ping;
  /// The press lands in a label whose control is another element.
  bool forwards = false;

  bool operator==(const Facts&) const = default;

  /// Members missing or of another kind take the defaults above.
  static Facts from(const boost::json::object& result);
};

/// The function the gateway calls on the pressed control's element, with the node hit as its
/// argument; its result is `Facts`.
extern const std::string_view domFacts;
/// The expression whose value says what has the focus (`typing` reads it).
extern const std::string_view focusFacts;

/// What a press on the node `hit` would operate, walking up from it through the accessibility
/// nodes (as Accessibility.getPartialAXTree gives them); none when no control is above it.
std::optional<Control> control(const boost::json::array& axNodes, std::int64_t hit);

/// The backend node ids of the node `hit` and its accessibility ancestors, nearest first.
std::vector<std::int64_t> ancestors(const boost::json::array& axNodes, std::int64_t hit);

/// Whether a DOM node as DevTools describes it is or holds a LABEL (children, shadow roots and
/// frame documents included).
bool holdsLabel(const boost::json::value& node);

/// The refusal of a press on `control` (none when nothing is there); none lets it through.
/// Without facts (the script failed) only controls that need none pass.
std::optional<std::string> click(const std::optional<Control>& control,
                                 const std::optional<Facts>& facts);

/// The refusal of a key or text, given `focusFacts`' value (null when the look failed); none
/// lets it through. `moving` is the step's.
std::optional<std::string> typing(const boost::json::object* facts, bool moving);

/// Whether a label reads as acting, as only showing, or as searching.
bool acts(std::string_view label);
bool reads(std::string_view label);
bool searches(std::string_view label);

/// One DevTools call of a check, to make on the page's session.
struct CheckCall {
  std::string method;
  boost::json::object params;
};

/// What a check wants next: a call to make, or (when `call` is empty) its verdict.
struct CheckNext {
  std::optional<CheckCall> call;
  /// With no call: the refusal, or none to let the input through.
  std::optional<std::string> refusal;

  bool done() const { return !call.has_value(); }
};

/// Judges a `checkPress` step: DOM.getNodeForLocation, Accessibility.getPartialAXTree, the
/// element's `domFacts` (DOM.resolveNode, Runtime.callFunctionOn), then `click`. Never blocks:
///
///   PressCheck check(step.x, step.y);
///   CheckNext next = check.start();
///   while (!next.done()) next = check.next(<reply's "result", or nullptr>);
///   if (auto call = check.cleanup()) send *call without waiting;
///
/// Feed nullptr for an error reply or one that took too long (3 s): a failed look judges as
/// no control or no facts, never as harmless.
class PressCheck {
 public:
  PressCheck(int x, int y);

  CheckNext start();
  CheckNext next(const boost::json::object* result);
  /// The call that releases the page objects the check resolved; none when there are none.
  std::optional<CheckCall> cleanup() const;

 private:
  enum class Stage { kNew, kLocate, kTree, kResolveControl, kResolveHit, kFacts, kDone };

  CheckNext verdict(const std::optional<Facts>& facts);
  CheckNext callFacts();

  int x_;
  int y_;
  Stage stage_ = Stage::kNew;
  std::int64_t hit_ = 0;
  std::optional<Control> control_;
  std::string controlObject_;
  std::string hitObject_;
  bool resolved_ = false;
};

/// Judges a `checkFocus` step: one Runtime.evaluate of `focusFacts`, then `typing`. Used like
/// `PressCheck`, with no cleanup.
class FocusCheck {
 public:
  explicit FocusCheck(bool moving);

  CheckNext start();
  CheckNext next(const boost::json::object* result);

 private:
  bool moving_;
};

/// Pairs releases with presses on one session: a mouse release or key-up goes out only when
/// its press or key-down did (otherwise answer it `{}`), so a refused press can't be finished
/// by its release.
class HeldInputs {
 public:
  /// Notes an Input.dispatchMouseEvent or Input.dispatchKeyEvent that went out to the page.
  void sent(std::string_view method, const boost::json::object& params);
  /// Whether a `release` of `button` may go out; forgets one press of it when so.
  bool release(std::string_view button);
  /// Whether a `keyUp` (`keyName` of it) may go out; forgets one key-down of it when so.
  bool keyUp(std::string_view key);

 private:
  std::map<std::string, int, std::less<>> buttons_;
  std::map<std::string, int, std::less<>> keys_;
};

}  // namespace vesk::agent::AgentReadOnly
