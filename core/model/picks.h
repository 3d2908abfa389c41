#pragma once
// The omnibox's memory of what the Owner picked for what he typed, kept in a JSON file and
// written a moment after each change. Turning picks into boosts is ranking.h's.

#include <boost/json/value.hpp>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/scheduler.h"
#include "core/model/json_file.h"
#include "core/model/ranking.h"

namespace vesk::model {

/// The picks file: an array of picks, each read on its own.
struct PickList {
  std::vector<Pick> picks;
  bool droppedSome = false;  ///< an element of the file didn't read

  static std::optional<PickList> fromJson(const boost::json::value& json, std::string& why);
  boost::json::value toJson() const;
};

/// One pick from its JSON object; absent (with the reason in `why`) when a key is missing or
/// of the wrong type.
std::optional<Pick> pickFromJson(const boost::json::value& json, std::string& why);
boost::json::value pickToJson(const Pick& pick);

class Picks {
 public:
  /// At most this many picks are kept; the least recently picked go first.
  static constexpr std::size_t limit = 500;

  /// Loads the file (none when it is missing); saves go through `scheduler`, 0.5 s after a
  /// change, again 5 s after a failed write.
  Picks(const std::filesystem::path& url, base::Scheduler& scheduler);

  const std::vector<Pick>& list() const { return store.value.picks; }
  /// The picks made in `profile` (none: made outside any profile).
  std::vector<Pick> list(const std::optional<std::string>& profile) const;

  /// One more pick of `url` for the typed text (trimmed and lowercased); nothing for an empty
  /// text or address. Saved later.
  void record(std::string_view typed, std::string_view url, std::string_view title,
              const std::optional<std::string>& favicon, const std::optional<std::string>& profile,
              double now);

  /// Writes pending changes now; false when the write failed.
  bool flush() { return store.flush(); }

  JSONFile<PickList> store;
};

}  // namespace vesk::model
