/*
 * Keeps a window's closed tabs oldest first in one vector, trimming the oldest past `limit`, and
 * numbers entries from `nextId_`. The constructor repairs saved ids so each entry's id is unique
 * and new ids start past the largest usable one. Push and pushAll number new entries, while pop,
 * take and takeId remove them by recency, position or id.
 */
#include "core/model/closed_tabs.h"

#include <algorithm>
#include <unordered_set>

namespace vesk::model {

namespace {

// Negative ids pass as usable; only missing ids and ids above largestId are renumbered.
bool usableId(const std::optional<std::int64_t>& id) { return id && *id <= ClosedTabs::largestId; }

}  // namespace

ClosedTabs::ClosedTabs(std::vector<ClosedTab> items) : items_(std::move(items)) {
  if (items_.size() > limit) items_.erase(items_.begin(), items_.end() - limit);
  std::optional<std::int64_t> largest;
  for (const ClosedTab& tab : items_) {
    if (usableId(tab.id) && (!largest || *tab.id > *largest)) largest = tab.id;
  }
  std::int64_t next = largest ? *largest + 1 : 1;
  std::unordered_set<std::int64_t> seen;
  for (ClosedTab& tab : items_) {
    // Example: saved ids 7, none, 7 give largest 7 and next 8; the first 7 stays, the missing one
    // becomes 8 and the repeat 9, leaving nextId 10.
    if (!usableId(tab.id) || seen.count(*tab.id)) tab.id = next++;
    seen.insert(*tab.id);
  }
  nextId_ = next;
}

ClosedTab ClosedTabs::push(ClosedTab tab) {
  tab.id = nextId_++;
  items_.push_back(std::move(tab));
  if (items_.size() > limit) items_.erase(items_.begin(), items_.end() - limit);
  return items_.back();
}

std::vector<ClosedTab> ClosedTabs::pushAll(std::vector<ClosedTab> tabs) {
  // Pushed from the back so the list's first tab goes in last and ends newest.
  for (auto tab = tabs.rbegin(); tab != tabs.rend(); ++tab) *tab = push(std::move(*tab));
  return tabs;
}

std::optional<ClosedTab> ClosedTabs::pop() {
  if (items_.empty()) return std::nullopt;
  ClosedTab tab = std::move(items_.back());
  items_.pop_back();
  return tab;
}

std::optional<ClosedTab> ClosedTabs::takeId(std::int64_t id) {
  auto found = std::find_if(items_.begin(), items_.end(),
                            [id](const ClosedTab& tab) { return tab.id == id; });
  if (found == items_.end()) return std::nullopt;
  ClosedTab tab = std::move(*found);
  items_.erase(found);
  return tab;
}

std::optional<ClosedTab> ClosedTabs::take(std::int64_t index) {
  // Compared before any arithmetic, so that no index overflows.
  if (index < 0 || static_cast<std::uint64_t>(index) >= items_.size()) return std::nullopt;
  // Maps a newest-first index to the oldest-first vector: with 4 entries, index 1 is position 2.
  auto at = items_.begin() +
            static_cast<std::ptrdiff_t>(items_.size() - 1 - static_cast<std::size_t>(index));
  ClosedTab tab = std::move(*at);
  items_.erase(at);
  return tab;
}

std::vector<ClosedTab> ClosedTabs::newestFirst() const {
  return std::vector<ClosedTab>(items_.rbegin(), items_.rend());
}

}  // namespace vesk::model
