#pragma once
// The spaces store: the spaces file held in a JSON file store, its repair at opening, the
// pinned trees of every space (pure views and edits), the list of spaces with removal and
// undo, and each space's favorites. Every edit asks the file store to save soon.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/base/scheduler.h"
#include "core/model/json_file.h"
#include "core/model/pinned.h"
#include "core/model/spaces_file.h"

namespace vesk::model {

/// What undoing the removal of a space needs.
struct RemovedSpace {
  Space space;
  /// The space's place in the list.
  long index = 0;
  std::vector<PinnedItem> pinned;
  std::vector<Favorite> favorites;
  /// Filled and used by the browser when it undoes the removal.
  std::vector<std::string> archived;
  std::vector<std::string> today;
};

class Spaces {
 public:
  /// Seconds from an edit to its write.
  static constexpr double writeDelay = 0.5;

  /// Opens the store over the spaces file and repairs it.
  Spaces(std::filesystem::path url, double retryDelay, base::Scheduler& scheduler);
  /// The store over `url` (a damaged file there is still kept aside), holding `file`,
  /// repaired, written `writeDelay` seconds later.
  Spaces(SpacesFile file, std::filesystem::path url, double retryDelay, base::Scheduler& scheduler);
  Spaces(const Spaces&) = delete;
  Spaces& operator=(const Spaces&) = delete;

  // Pure views of one pinned list. All walks are iterative and linear.

  /// The list in tree order with its parents repaired: a parent that is not a folder of the
  /// list, or the item itself, is dropped; a cycle is broken at its first item in list order.
  /// Items are tracked by position, so duplicate ids lose nothing.
  static std::vector<PinnedItem> ordered(const std::vector<PinnedItem>& items);
  /// An item and everything under it (items in tree order); empty for an unknown id.
  static std::vector<PinnedItem> subtree(const std::string& id,
                                         const std::vector<PinnedItem>& items);
  struct TreeRow {
    PinnedRow row;
    PinnedPosition position;
  };
  /// Every item with its depth and its position among its siblings.
  static std::vector<TreeRow> tree(const std::vector<PinnedItem>& items);
  /// The rows the sidebar draws: those outside collapsed folders, and those in `showing`.
  static std::vector<PinnedRow> visible(const std::vector<PinnedItem>& items,
                                        const std::unordered_set<std::string>& showing);
  /// Where a drop on drawn row `dropAt` goes: into a folder row's end with `into`, else
  /// before the row's item; outside the rows, the end.
  static PinnedPlace place(long dropAt, bool into, const std::vector<PinnedRow>& visible);
  /// The place for a position among a folder's children, leaving out the item `moving`.
  static PinnedPlace place(const PinnedPosition& position, const std::optional<std::string>& moving,
                           const std::vector<PinnedItem>& items);

  // Pinned items.

  /// The space's pinned list; empty for an unknown space.
  std::vector<PinnedItem> items(const std::string& space) const;
  /// The space's pinned tabs only, in list order.
  std::vector<PinnedTab> list(const std::string& space) const;
  std::map<std::string, std::vector<PinnedTab>> all() const;
  std::map<std::string, std::vector<PinnedItem>> allItems() const;
  std::optional<PinnedItem> item(const std::string& id) const;
  std::optional<PinnedTab> get(const std::string& id) const;
  std::optional<PinnedFolder> folder(const std::string& id) const;
  /// The space that holds the item.
  std::optional<std::string> spaceOf(const std::string& id) const;
  /// The item's folder and its index among that folder's children.
  std::optional<PinnedPosition> position(const std::string& id) const;

  /// Pins a new tab at an index of the drawn order (none: the end); none for an unknown
  /// space. An absent or empty title is the URL; an empty favicon is none.
  std::optional<PinnedTab> add(const std::string& space, const std::string& url,
                               const std::optional<std::string>& title,
                               const std::optional<std::string>& favicon, std::optional<long> at);
  std::optional<PinnedTab> add(const std::string& space, const std::string& url,
                               const std::optional<std::string>& title,
                               const std::optional<std::string>& favicon, const PinnedPlace& place);
  /// The same, written to disk at once; none (and unpinned again) when the write fails.
  std::optional<PinnedTab> addSaved(const std::string& space, const std::string& url,
                                    const std::optional<std::string>& title,
                                    const std::optional<std::string>& favicon,
                                    std::optional<long> at);
  std::optional<PinnedTab> addSaved(const std::string& space, const std::string& url,
                                    const std::optional<std::string>& title,
                                    const std::optional<std::string>& favicon,
                                    const PinnedPlace& place);
  /// A new, open folder; none for an unknown space.
  std::optional<PinnedFolder> addFolder(const std::string& space, const std::string& name,
                                        const PinnedPlace& place);
  /// Unpins a tab, or deletes a folder whose contents move up one level in place.
  void remove(const std::string& id);
  /// Changes a pinned tab in place; its id and parent stay. Folders and unknown ids: nothing.
  void update(const std::string& id, const std::function<void(PinnedTab&)>& body);
  /// A name of only white space keeps the old one.
  void rename(const std::string& folder, const std::string& name);
  void setOpen(const std::string& folder, bool open);
  /// Opens every folder above the item.
  void reveal(const std::string& id);
  /// Moves an item with its contents; false when the place is inside the block, not a folder
  /// of the same space, or before an item inside the block other than the item itself.
  bool move(const std::string& id, const PinnedPlace& place);
  /// Moves an item to an index of its space's drawn order.
  void move(const std::string& id, std::optional<long> index);

  // The list of spaces.

  std::vector<Space> list() const;
  std::optional<Space> space(const std::string& id) const;
  std::optional<Space> first(const std::string& profile) const;
  Space addSpace(const std::string& name, const std::string& profile, const std::string& color);
  /// Takes the new name (trimmed, when something is left) and color (from the palette);
  /// never the id or the profile.
  void updateSpace(const std::string& id, const std::function<void(Space&)>& body);
  bool moveSpace(const std::string& id, long offset);
  /// The nearest space with the same profile, the earlier one at equal distance.
  std::optional<Space> heir(const std::string& id) const;
  /// Deletes a space, passing its pinned items and favorites to its heir; none (and nothing
  /// changes) when held, without an heir, or when `expected` is not the heir.
  std::optional<std::string> removeSpace(const std::string& id,
                                         const std::optional<std::string>& expected);
  std::optional<RemovedSpace> removal(const std::string& id) const;
  bool restore(const RemovedSpace& removed);

  // Favorites.

  std::vector<Favorite> favorites(const std::string& space) const;
  std::map<std::string, std::vector<Favorite>> allFavorites() const;
  std::optional<Favorite> favorite(const std::string& id) const;
  std::optional<std::string> spaceOfFavorite(const std::string& id) const;
  std::optional<Favorite> addFavorite(const std::string& space, const std::string& url,
                                      const std::optional<std::string>& title,
                                      const std::optional<std::string>& favicon);
  void updateFavorite(const std::string& id, const std::function<void(Favorite&)>& body);
  void removeFavorite(const std::string& id);
  bool moveFavorite(const std::string& id, long index);
  /// The id under which the favorite `legacy` is found in `space`: itself, or the first
  /// favorite there with the same address key.
  std::optional<std::string> favorite(const std::string& legacy, const std::string& space) const;

  // Saving.

  bool held() const { return held_; }
  /// Writes now; true on success.
  bool flush() { return file_.flush(); }
  /// Stops all writing for the rest of the run.
  void hold();
  /// Drops a pending write.
  void cancel() { file_.cancel(); }

  const SpacesFile& file() const { return file_.value; }
  JSONFile<SpacesFile>& store() { return file_; }

 private:
  void repair();
  std::string newId();
  SpacesFile::Entry* entry(const std::string& space);
  const SpacesFile::Entry* entry(const std::string& space) const;
  /// The entry and index of a pinned item.
  std::pair<SpacesFile::Entry*, std::size_t> find(const std::string& id);
  std::pair<const SpacesFile::Entry*, std::size_t> find(const std::string& id) const;
  PinnedPlace place(std::optional<long> index, const std::string& space) const;
  void insert(std::vector<PinnedItem> block, PinnedPlace place, SpacesFile::Entry& entry);
  void changed() { file_.changed(); }

  JSONFile<SpacesFile> file_;
  bool held_ = false;
};

/// The key under which two favorite addresses count as one page: scheme and host lower-cased,
/// an empty path made "/"; a text that is not a URL is its own key.
std::string favoriteKey(const std::string& url);

}  // namespace vesk::model
