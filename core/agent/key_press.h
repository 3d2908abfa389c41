#pragma once
// Key names as agents write them ("Enter", "a", "Meta+a", "Shift+Tab") read into one key with
// its modifiers, and the key-down/key-up pair that Input.dispatchKeyEvent takes. Unknown
// names give no value; callers word the error.

#include <array>
#include <boost/json/object.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::agent {

struct KeyPress {
  enum Modifier : int { kAlt = 1, kControl = 2, kMeta = 4, kShift = 8 };

  /// The DOM `key` ("Enter", "a", one space for the space bar).
  std::string key;
  /// The DOM `code` ("Enter", "KeyA"); empty when there is none.
  std::string code;
  /// The Windows virtual key code; 0 when there is none.
  int keyCode = 0;
  /// What the key types; absent for keys that type nothing and for Control/Meta shortcuts.
  std::optional<std::string> text;
  /// Bit set of `Modifier`.
  int modifiers = 0;
  /// Editing commands the browser runs for Command shortcuts (selectAll, copy, ...).
  std::vector<std::string> commands;

  bool operator==(const KeyPress&) const = default;

  /// Reads a key name or a "+"-joined combination; absent when any part is unknown.
  static std::optional<KeyPress> parse(std::string_view combo);

  /// The parameters of Input.dispatchKeyEvent: key down first, key up second.
  std::array<boost::json::object, 2> events() const;
};

}  // namespace vesk::agent
