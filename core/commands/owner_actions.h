#pragma once
// For every action the Owner can take in the browser's interface: the `vesk` command that does
// the same, or why it stays in the interface, and the places where the interface offers it.
// Scanning the interface and comparing it with this catalogue is the browser's business.

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::commands {

struct OwnerAction {
  /// How an agent does the same.
  struct Way {
    enum class Kind {
      command,  ///< the `vesk` command with `group` and `verb`
      uiOnly,   ///< stays in the interface, for `reason`
      adr,      ///< the reason is in decision record `record`
      owed,     ///< a command is still owed
    };
    Kind kind = Kind::owed;
    std::string group;
    std::optional<std::string> verb;
    std::string reason;
    int record = 0;

    static Way command(std::string group, std::optional<std::string> verb);
    static Way uiOnly(std::string reason);
    static Way adr(int record);
    static Way owed();

    /// Equal when the case and its payload are.
    bool operator==(const Way&) const = default;
  };

  /// The action in the Owner's words.
  std::string name;
  Way way;
  /// Where the interface offers it: "<element>: <title, label, help or action text>",
  /// "drag: …", "swipe: …", "key: …" or "setting: <key>".
  std::vector<std::string> places;

  bool operator==(const OwnerAction&) const = default;
};

namespace OwnerActions {

/// The sixty-eight actions, in a fixed order.
const std::vector<OwnerAction>& catalog();

/// Places an interface scan finds that are no owner action, with the reason.
const std::map<std::string, std::string>& notOwnerActions();

/// The keys `vesk settings set` takes besides those of the settings record.
inline constexpr std::array<std::string_view, 1> otherSettings = {"open-at-login"};

/// How many `owed` entries are accepted.
inline constexpr int owedBaseline = 0;

}  // namespace OwnerActions
}  // namespace vesk::commands
