#pragma once
// A window's Recently Closed list: the last 50 tabs closed in it, each with a number by which
// it can be brought back. Saved with the window as its `closed` rows; the owner decides when
// a tab counts as closed and what reopening it means.

#include <cstdint>
#include <optional>
#include <vector>

#include "core/model/session.h"

namespace vesk::model {

class ClosedTabs {
 public:
  static constexpr std::size_t limit = 50;
  /// Saved ids above this count as none and are renumbered: it keeps `nextId` far from
  /// overflowing and every id exact for readers that hold numbers as doubles.
  static constexpr std::int64_t largestId = (std::int64_t{1} << 53) - 1;

  /// Empty, `nextId` 1.
  ClosedTabs() = default;
  /// Rebuilt from saved entries: the newest 50, each missing or repeated id renumbered.
  explicit ClosedTabs(std::vector<ClosedTab> items);

  /// Records a closed tab under the next number (whatever id it came with); the oldest entry
  /// goes past the limit. Answers the stored tab.
  ClosedTab push(ClosedTab tab);
  /// Records tabs closed together, the first of the list as the newest. Answers every tab with
  /// its id, in input order, even one that the limit pushed out at once.
  std::vector<ClosedTab> pushAll(std::vector<ClosedTab> tabs);
  /// Takes out the newest entry.
  std::optional<ClosedTab> pop();
  /// Takes out the oldest entry with that id.
  std::optional<ClosedTab> takeId(std::int64_t id);
  /// Takes out the entry at `index` counted from the newest (0); none for any index outside.
  std::optional<ClosedTab> take(std::int64_t index);

  std::vector<ClosedTab> newestFirst() const;
  bool isEmpty() const { return items_.empty(); }
  /// Oldest first.
  const std::vector<ClosedTab>& items() const { return items_; }
  std::int64_t nextId() const { return nextId_; }

  bool operator==(const ClosedTabs&) const = default;

 private:
  std::vector<ClosedTab> items_;
  std::int64_t nextId_ = 1;
};

}  // namespace vesk::model
