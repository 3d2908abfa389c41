/*
 * Builds the switcher's offer and then edits it: make ranks tabs by recent use, then by window
 * order, cuts the list to `shown` and wraps the first step. After that, move, select and remove
 * change only that list and its selected index.
 */
#include "core/model/tab_switcher.h"

#include <algorithm>
#include <unordered_set>

namespace vesk::model {

namespace {

// `value` modulo `count`, in 0 … count - 1 for any sign (C++'s % keeps the sign).
std::size_t wrapped(std::int64_t value, std::size_t count) {
  auto n = static_cast<std::int64_t>(count);
  std::int64_t rest = value % n;
  return static_cast<std::size_t>(rest < 0 ? rest + n : rest);
}

}  // namespace

std::optional<TabSwitcher> TabSwitcher::make(const std::vector<std::int64_t>& recent,
                                             const std::vector<std::int64_t>& order,
                                             std::int64_t step) {
  std::unordered_set<std::int64_t> offered(order.begin(), order.end());
  std::vector<std::int64_t> ids;
  std::unordered_set<std::int64_t> taken;
  // Walking backwards puts the most recent first and skips repeats and ids not in `order`: recent
  // {1, 2, 3} with order {3, 1, 4, 2} gives 3, 2, 1, then 4.
  for (auto id = recent.rbegin(); id != recent.rend(); ++id) {
    if (offered.count(*id) && taken.insert(*id).second) ids.push_back(*id);
  }
  for (std::int64_t id : order) {
    if (taken.insert(id).second) ids.push_back(id);
  }
  if (ids.size() < 2) return std::nullopt;
  // The cut comes before wrapping, so the step is taken modulo at most five: seven tabs with step
  // 6 select index 1.
  if (ids.size() > shown) ids.resize(shown);
  std::size_t selected = wrapped(step, ids.size());
  return TabSwitcher(std::move(ids), selected);
}

void TabSwitcher::move(std::int64_t offset) {
  if (ids_.empty()) return;
  // Reduced first: `selected_ + offset` could overflow near the limits.
  selected_ = (selected_ + wrapped(offset, ids_.size())) % ids_.size();
}

std::optional<std::int64_t> TabSwitcher::selectedId() const {
  if (selected_ >= ids_.size()) return std::nullopt;
  return ids_[selected_];
}

void TabSwitcher::select(std::int64_t id) {
  auto found = std::find(ids_.begin(), ids_.end(), id);
  if (found != ids_.end()) selected_ = static_cast<std::size_t>(found - ids_.begin());
}

bool TabSwitcher::remove(std::int64_t id) {
  auto found = std::find(ids_.begin(), ids_.end(), id);
  if (found == ids_.end()) return ids_.size() > 1;
  ids_.erase(found);
  if (selected_ >= ids_.size()) selected_ = ids_.empty() ? 0 : ids_.size() - 1;
  if (ids_.size() < 2) return false;
  // With two or more ids left, index 0 is never kept: removing 3 from [3, 2, 1, 4] while index 0
  // is selected leaves [2, 1, 4] with index 1.
  if (selected_ == 0) selected_ = 1;
  return true;
}

}  // namespace vesk::model
