#pragma once
// Which item (a tab) each space showed last, so that returning to a space shows it again.
// What counts as still open is the caller's to say.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vesk::sidebar {

template <class Item>
struct SpaceMemory {
  /// Space id to the item last shown there.
  std::map<std::string, Item> last;

  /// Remembers what the space showed when it was left; none forgets the space.
  void leave(const std::string& space, std::optional<Item> showing) {
    if (showing) {
      last.insert_or_assign(space, std::move(*showing));
    } else {
      last.erase(space);
    }
  }

  std::optional<Item> showing(const std::string& space) const {
    auto found = last.find(space);
    if (found == last.end()) return std::nullopt;
    return found->second;
  }

  /// The remembered item while `open` accepts it, else the first of `fallback` it accepts.
  std::optional<Item> returning(const std::string& space,
                                const std::function<bool(const Item&)>& open,
                                const std::vector<Item>& fallback) const {
    if (auto item = showing(space); item && open(*item)) return item;
    for (const Item& item : fallback) {
      if (open(item)) return item;
    }
    return std::nullopt;
  }

  /// Removes every entry that holds `item`.
  void forget(const Item& item) {
    std::erase_if(last, [&](const auto& entry) { return entry.second == item; });
  }
};

}  // namespace vesk::sidebar
