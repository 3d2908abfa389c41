#pragma once
// The browser's user settings; here only their keys, which the `vesk` command names.

#include <array>
#include <string_view>

namespace vesk::model {

struct VeskSettings {
  /// The setting keys, in the order the Settings window lists them.
  static constexpr std::array<std::string_view, 7> keys = {
      "geo", "private-via", "search", "archive-after", "quick-bar", "downloads", "agents"};
};

}  // namespace vesk::model
