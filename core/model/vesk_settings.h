#pragma once
// The browser's user settings: the record, its stored and listing forms, and the rules by
// which a setting's text is taken or refused with its usage line. What each setting changes
// in the browser, and where the record is kept, are the browser's.

#include <array>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/model/geo_point.h"
#include "core/model/search_engine.h"

namespace vesk::model {

enum class QuickBarKey { commandShiftSpace, controlOptionSpace, off };

namespace QuickBarKeys {

inline constexpr std::array<QuickBarKey, 3> allCases = {
    QuickBarKey::commandShiftSpace, QuickBarKey::controlOptionSpace, QuickBarKey::off};

/// The raw value: "cmd-shift-space", "ctrl-option-space" or "off".
std::string_view id(QuickBarKey key);
/// The name shown to the Owner ("⌘⇧Space").
std::string_view name(QuickBarKey key);
/// The shortcut with exactly this id.
std::optional<QuickBarKey> fromId(std::string_view id);

}  // namespace QuickBarKeys

struct VeskSettings {
  /// The file holds seven short values: anything near this size is not the settings.
  static constexpr std::size_t maxFileBytes = 1 << 20;
  /// The setting keys, in the order the Settings window lists them.
  static constexpr std::array<std::string_view, 7> keys = {
      "geo", "private-via", "search", "archive-after", "quick-bar", "downloads", "agents"};

  /// Why a value was refused: the sentence the Owner reads.
  struct Invalid {
    std::string message;
    bool operator==(const Invalid&) const = default;
  };

  std::optional<GeoPoint> geo;
  std::optional<std::string> privateVia;
  SearchEngine search = SearchEngine::google;
  double archiveAfterHours = 12;
  QuickBarKey quickBar = QuickBarKey::commandShiftSpace;
  std::optional<std::string> downloads;
  bool allowAgents = true;

  bool operator==(const VeskSettings&) const = default;

  /// Changes one setting from its text; a refusal leaves every setting as it was. "~" and
  /// "~/…" in `downloads` expand to `home`.
  std::optional<Invalid> set(std::string_view key, std::string_view value, const std::string& home);
  /// As above with the process's home folder.
  std::optional<Invalid> set(std::string_view key, std::string_view value);

  /// The listing form, keyed by setting key.
  boost::json::object json() const;

  /// The stored form, keyed by field name; optional fields only when set.
  boost::json::value toJson() const;
  /// Reads the stored form: forgiving keys fall back to their defaults, and `geo`,
  /// `privateVia` and `downloads` with a wrong type or a value `set` would refuse fail the
  /// whole read (`why` says which).
  static std::optional<VeskSettings> fromJson(const boost::json::value& json, std::string& why);

  /// `allowAgents` of a stored object as the forgiving read takes it: true, false, or a
  /// string `set` accepts for `agents`; any other present value is false; missing or null
  /// is true.
  static bool allowAgentsOf(const boost::json::object& stored);
  /// `allowAgents` for a file that did not read as a whole: from its object when the text
  /// was one, else false, so that damage never opens the browser to agents.
  static bool allowAgentsAfterFailedRead(std::string_view fileText);

  /// The host name when the text, trimmed of spaces and tabs, is not empty, does not begin
  /// with "-", has at most 253 characters and holds only ASCII letters, digits, ".", "-", "_"
  /// and "@".
  static std::optional<std::string> sshHost(std::string_view text);

  /// Hours from "12", "1.5h" or "7d" (days times 24); finite decimals only.
  static std::optional<double> hours(std::string_view text);

  /// The usage text of a key's values, as refusals quote it.
  static std::string usage(std::string_view key);
};

}  // namespace vesk::model
