#pragma once
// The move to spaces: at the first start without "spaces.json", the spaces file is built from
// the older "pinned.json" and "favorites.json", with Arc's sidebar telling in which profile
// each favorite lived. The old files are backed up first and never changed; when anything
// needed failed to read, the new store is held in memory and nothing is written that run.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/scheduler.h"
#include "core/model/pinned.h"
#include "core/model/spaces.h"
#include "core/model/spaces_file.h"

namespace vesk::model {

namespace ArcFavorites {

/// Arc profile directory name ("default", "Profile 1", ...) to the keys of its favorites.
using ByProfile = std::map<std::string, std::set<std::string>>;

/// The favorites of each Arc profile in the bytes of Arc's "StorableSidebar.json"; none when
/// it is not a sidebar this reader understands. The walk is iterative: a deep or cyclic
/// sidebar cannot overflow the stack.
std::optional<ByProfile> byProfile(std::string_view bytes);

/// The key under which two URLs are the same favorite: scheme and host lower-cased, an empty
/// path made "/"; a text that does not parse is its own key.
std::string sameURLKey(const std::string& url);

}  // namespace ArcFavorites

namespace SpacesMigration {

struct Report {
  /// Pinned items placed, over all spaces.
  std::int64_t pinnedRows = 0;
  /// Favorites read from "favorites.json".
  std::int64_t favorites = 0;
  /// Extra copies made for favorites of more than one space.
  std::int64_t favoritesCopied = 0;
  /// Files that failed to read, or read only in part.
  std::vector<std::string> unreadable;
  /// Backup files made.
  std::vector<std::string> backups;
  /// From `build`: Arc's favorites were not placed. From `open`: nothing is written this run.
  bool held = false;

  /// The fields in order, under their own names.
  std::string toJsonText() const;
  bool operator==(const Report&) const = default;
};

/// "favorites.json" read element by element.
struct LenientFavorites {
  std::optional<std::int64_t> nextId;
  std::vector<Favorite> items;
  bool droppedSome = false;

  /// Absent when the text is not JSON, not an object, or "items" is not an array.
  static std::optional<LenientFavorites> read(std::string_view bytes);
};

/// Copies a file to a new name (never replacing one); absent on success, else why it failed.
using Copy = std::function<std::optional<std::string>(const std::filesystem::path& from,
                                                      const std::filesystem::path& to)>;

/// Copies through links, keeping the mode, never over an existing file.
Copy defaultCopy();

struct Built {
  SpacesFile file;
  Report report;
};

/// The spaces file built from the old files' bytes (each absent when missing). `arcFailed`:
/// Arc's file existed but could not be read.
Built build(const std::optional<std::string>& pinned, const std::optional<std::string>& favorites,
            const std::optional<std::string>& arc, bool arcFailed);

struct BackUp {
  std::vector<std::string> made;
  bool failed = false;
};

/// Copies each named file of `folder` that exists to "<name>.pre-spaces-<local date>", or the
/// first free "-2", "-3", ... after it. `now` is seconds since 1970.
BackUp backUp(const std::vector<std::string>& names, const std::filesystem::path& folder,
              double now, const Copy& copy);

/// The profile ids where the URL was an Arc favorite, in profile table order; ["personal"]
/// when none.
std::vector<std::string> favoriteSpaces(const std::string& url,
                                        const ArcFavorites::ByProfile& origins);

struct Opened {
  std::unique_ptr<Spaces> spaces;
  /// Absent when "spaces.json" already existed.
  std::optional<Report> report;
};

/// Opens the spaces store of `folder`, moving the older files into it the first time.
Opened open(const std::filesystem::path& folder,
            const std::optional<std::filesystem::path>& arcSidebar, double now, double retryDelay,
            base::Scheduler& scheduler, const Copy& copy = defaultCopy());

}  // namespace SpacesMigration

}  // namespace vesk::model
