#pragma once
// The tab switcher's state: which of a window's recently used tabs it offers, most recent
// first, and which one is selected. Drawing it and switching tabs are the owner's business.

#include <cstdint>
#include <optional>
#include <vector>

namespace vesk::model {

class TabSwitcher {
 public:
  static constexpr std::size_t shown = 5;

  /// `recent` in the order of use (most recent last), `order` the tabs that may be offered in
  /// window order, `step` the index selected first, taken modulo the ids offered (-1: the
  /// last). None when fewer than two tabs can be offered.
  static std::optional<TabSwitcher> make(const std::vector<std::int64_t>& recent,
                                         const std::vector<std::int64_t>& order, std::int64_t step);

  /// Moves the selection by `offset` places, wrapping around; nothing on an empty switcher.
  void move(std::int64_t offset);
  /// None when nothing is offered.
  std::optional<std::int64_t> selectedId() const;
  /// Selects `id` when it is offered; otherwise nothing changes.
  void select(std::int64_t id);
  /// Takes `id` out of the offer; answers whether two or more tabs are still offered.
  bool remove(std::int64_t id);

  const std::vector<std::int64_t>& ids() const { return ids_; }
  std::size_t selected() const { return selected_; }

  bool operator==(const TabSwitcher&) const = default;

 private:
  TabSwitcher(std::vector<std::int64_t> ids, std::size_t selected)
      : ids_(std::move(ids)), selected_(selected) {}

  std::vector<std::int64_t> ids_;
  std::size_t selected_ = 0;
};

}  // namespace vesk::model
