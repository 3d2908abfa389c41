#pragma once
// The spaces file: every space with its pinned items and favorites, read leniently (a damaged
// entry costs only that entry, and the loss is remembered), the built-in profiles, the space
// colors, picking a space by what a user typed, and pinning Chromium's startup profile.

#include <array>
#include <boost/json/value.hpp>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/pinned.h"
#include "core/model/space_color.h"

namespace vesk::model {

/// A space as the rest of the browser passes it around.
struct Space {
  std::string id;
  std::string name;
  std::string profile;
  std::string color;
  bool operator==(const Space&) const = default;
};

struct SpacesFile {
  /// One space with its contents.
  struct Entry {
    std::string id;
    std::string name;
    std::string profile;
    std::string color;
    std::vector<PinnedItem> pinned;
    std::vector<Favorite> favorites;
    /// Reading fell back or dropped something; never written.
    bool droppedSome = false;

    Space space() const { return {id, name, profile, color}; }
    /// Absent only when "id" is not a string.
    static std::optional<Entry> fromJson(const boost::json::value& json, std::string& why);
    boost::json::value toJson() const;
    bool operator==(const Entry&) const = default;
  };

  std::int64_t version = 1;
  std::int64_t nextId = 1;
  std::int64_t nextFavoriteId = 1;
  std::int64_t nextSpaceId = 1;
  std::vector<Entry> spaces;
  /// Reading left something out; never written.
  bool droppedSome = false;

  /// Reads the current format (with "spaces") or the legacy one (with "profiles"); absent
  /// when the top level is not an object, or "spaces" not an array, or "profiles" not an
  /// object.
  static std::optional<SpacesFile> fromJson(const boost::json::value& json, std::string& why);
  boost::json::value toJson() const;
  /// The same text as the shared writer gives for `toJson()`, written directly: the file
  /// can hold thousands of items.
  std::string toJsonText() const;

  /// Each space's pinned items; of entries sharing an id, the first one's win.
  std::map<std::string, std::vector<PinnedItem>> pinnedBySpace() const;
  /// Replaces the items of each listed space.
  void setPinnedBySpace(const std::map<std::string, std::vector<PinnedItem>>& pinned);

  /// The entry for a profile: a built-in one's table name and color, else the id capitalised
  /// and "gray".
  static Entry entry(const std::string& profile, std::vector<PinnedItem> pinned);

  bool operator==(const SpacesFile&) const = default;
};

/// A built-in profile and its default space.
struct BuiltInProfile {
  std::string_view id;
  std::string_view name;
  std::string_view color;
};
extern const std::array<BuiltInProfile, 2> builtInProfiles;

/// Built-in profiles first, in table order, then the others in ascending byte order.
std::vector<std::string> profileOrder(std::vector<std::string> profiles);

/// Upper-cases the first letter of each white-space-separated word; the rest stays.
std::string capitalised(std::string_view text);

/// Trims Unicode white space from both ends.
std::string trimmed(std::string_view text);

/// Equal under Unicode case folding.
bool equalIgnoringCase(std::string_view a, std::string_view b);

namespace SpaceColor {

struct Rgb {
  double red;
  double green;
  double blue;
  bool operator==(const Rgb&) const = default;
};

/// The display values of a color; any name outside the palette shows as gray.
Rgb rgb(std::string_view color);

bool inPalette(std::string_view color);

}  // namespace SpaceColor

namespace SpacePick {

/// The space a user meant: a number is a position from 1 (nothing tried besides); otherwise
/// the space whose id is the query exactly, then the first whose name equals it ignoring
/// case. The query is trimmed first.
std::optional<Space> find(std::string_view query, const std::vector<Space>& spaces);

}  // namespace SpacePick

namespace StartupProfile {

inline constexpr std::string_view folder = "Default";

struct Result {
  /// The rewritten file; absent when no change is needed or on an error.
  std::optional<std::string> bytes;
  /// Why the bytes could not be read as a JSON object.
  std::optional<std::string> error;
};

/// Rewrites Chromium's local state so that it opens the Default profile at start; every other
/// key and value stays as it was.
Result pinned(std::string_view localState);

}  // namespace StartupProfile

}  // namespace vesk::model
