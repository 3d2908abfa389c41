/*
 * Keeps the spaces file: an ordered list of spaces, each with favorites and a pinned tree. The
 * tree is stored as one flat list in which every item names its parent folder and every folder is
 * followed by its descendants, so a folder together with what follows under it forms a contiguous
 * block. Opening repairs the data: it gives every pinned and favorite id a unique value, moves the
 * id counters past every id in use, and restores the block order through `ordered`. Each edit
 * changes `file_.value` in place and then calls `changed()` so the `JSONFile` store writes it
 * later. The static views turn a list into rows, depths and drop places without touching the
 * store. After `hold()`, spaces can no longer be removed or restored.
 */
#include "core/model/spaces.h"

#include <algorithm>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <charconv>
#include <cstdint>
#include <limits>
#include <unordered_map>

namespace vesk::model {
namespace fs = std::filesystem;
namespace {

// The largest id number; counters wrap from here back to 1.
constexpr std::int64_t maxId = std::numeric_limits<std::int64_t>::max();

// Counting up wraps to 1 after the largest integer instead of overflowing.
std::int64_t nextNumber(std::int64_t n) { return n == maxId ? 1 : n + 1; }

// The number of an id made of `prefix` and decimal digits that fit an int64.
std::optional<std::int64_t> idNumber(std::string_view id, char prefix) {
  // At least one digit must follow the prefix, so "p" alone is not a number. The loop rejects any
  // sign that `from_chars` would otherwise accept, and `from_chars` itself rejects overflow. For
  // example, "p12" gives 12, while "p-1", "q12" and a 20-digit "p…" all give nullopt.
  if (id.size() < 2 || id[0] != prefix) return std::nullopt;
  std::string_view digits = id.substr(1);
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// The first `prefix`+n, counting up from max(counter, 1), not in `used`; the counter moves
// past it.
std::string unusedId(char prefix, std::int64_t& counter,
                     const std::unordered_set<std::string>& used) {
  // For example, with counter 0 and `used` holding {"p1","p2"}, the search starts at 1 and returns
  // "p3", leaving the counter at 4.
  std::int64_t n = std::max<std::int64_t>(counter, 1);
  std::string id = prefix + std::to_string(n);
  while (used.count(id)) {
    n = nextNumber(n);
    id = prefix + std::to_string(n);
  }
  counter = nextNumber(n);
  return id;
}

// An empty string counts as absent, so callers fall back to the url for the title.
std::optional<std::string> nonEmpty(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  return text;
}

// Gives every item of the walk an id not seen before in it: duplicates get unused ids from
// the counter. The counter first moves past the largest id of the form.
template <class List, class IdOf>
bool makeUnique(std::vector<List*> lists, char prefix, std::int64_t& counter, IdOf idOf) {
  // Returns true when the counter moved or any id was replaced, so the caller knows the file must
  // be written.
  bool changed = false;
  std::optional<std::int64_t> largest;
  std::unordered_set<std::string> used;
  for (List* list : lists) {
    for (auto& element : *list) {
      const std::string& id = idOf(element);
      used.insert(id);
      // Only ids of exactly the form prefix plus digits raise `largest`; other ids count only as
      // taken.
      if (auto number = idNumber(id, prefix))
        largest = std::max(largest.value_or(*number), *number);
    }
  }
  std::int64_t before = counter;
  if (largest) {
    // For example, ids p1 and p5 with counter 3 raise the counter to 6. A counter already past
    // every id is left where it is, and at `maxId` there is nothing higher to move to.
    if (*largest >= counter && *largest != maxId) counter = *largest + 1;
  } else if (counter < 1) {
    counter = 1;
  }
  changed = counter != before;
  std::unordered_set<std::string> seen;
  for (List* list : lists) {
    for (auto& element : *list) {
      // The first occurrence in walk order keeps its id, so the order of `lists` decides which
      // copy is renamed.
      if (seen.insert(idOf(element)).second) continue;
      std::string fresh = unusedId(prefix, counter, used);
      used.insert(fresh);
      seen.insert(fresh);
      idOf(element) = fresh;
      changed = true;
    }
  }
  return changed;
}

// Lowers ASCII letters only; other bytes pass through unchanged.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Pure views

std::vector<PinnedItem> Spaces::ordered(const std::vector<PinnedItem>& items) {
  // The children of each folder id, by position, with one cursor per id: a folder that
  // shares an id, or is met again, goes on where the walk of that id stopped, so every list
  // is walked once however the ids repeat.
  struct Children {
    // Item indexes of this id's children, in list order.
    std::vector<std::size_t> list;
    // Where the walk of `list` stopped; it is shared by every folder that has this id.
    std::size_t next = 0;
  };
  // The keys view ids inside `items`, so `items` must stay unchanged while the map is in use.
  std::unordered_map<std::string_view, Children> children;
  children.reserve(items.size() / 4 + 1);
  std::vector<Children*> childrenOf(items.size(), nullptr);
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].isFolder()) childrenOf[i] = &children[items[i].id()];
  }
  std::vector<bool> hasParent(items.size(), false);
  std::vector<std::size_t> top;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto& parent = items[i].parent();
    // An item that is its own parent, or whose parent id names no folder, goes to the top level.
    if (parent && *parent != items[i].id()) {
      auto found = children.find(*parent);
      if (found != children.end()) {
        hasParent[i] = true;
        found->second.list.push_back(i);
        continue;
      }
    }
    top.push_back(i);
  }
  std::vector<bool> emitted(items.size(), false);
  std::vector<bool> cleared(items.size(), false);
  std::vector<std::size_t> order;
  order.reserve(items.size());
  // Depth first without recursion.
  std::vector<Children*> stack;
  auto emit = [&](std::size_t index) {
    emitted[index] = true;
    order.push_back(index);
    // Emitting a folder pushes its children's walk, which makes the walk depth first.
    if (childrenOf[index]) stack.push_back(childrenOf[index]);
  };
  auto drain = [&] {
    while (!stack.empty()) {
      Children& walk = *stack.back();
      if (walk.next >= walk.list.size()) {
        stack.pop_back();
        continue;
      }
      // The cursor moves before `emit`, so a walk that is met again picks up after this child.
      std::size_t index = walk.list[walk.next++];
      if (!emitted[index]) emit(index);
    }
  };
  for (std::size_t index : top) {
    if (emitted[index]) continue;
    emit(index);
    drain();
  }
  // What is left sits in cycles: lift the first of them to the top level and go on.
  for (std::size_t index = 0; index < items.size(); ++index) {
    if (emitted[index]) continue;
    // Marks a lifted item, so its parent link is dropped below.
    cleared[index] = true;
    emit(index);
    drain();
  }
  std::vector<PinnedItem> result;
  result.reserve(items.size());
  for (std::size_t index : order) {
    result.push_back(items[index]);
    // Top-level items keep no parent. For example, folders A with parent B and B with parent A
    // never reach the top, so A is lifted with its parent cleared, and B is then emitted under it.
    if ((!hasParent[index] || cleared[index]) && result.back().parent()) {
      result.back().setParent(std::nullopt);
    }
  }
  return result;
}

// Returns the block of the item with `id`: the item, then each following item whose parent lies in
// the block so far, stopping at the first that does not. This relies on the order that `ordered`
// gives; an unknown id yields an empty list.
std::vector<PinnedItem> Spaces::subtree(const std::string& id,
                                        const std::vector<PinnedItem>& items) {
  auto start = std::find_if(items.begin(), items.end(),
                            [&](const PinnedItem& item) { return item.id() == id; });
  if (start == items.end()) return {};
  std::vector<PinnedItem> block{*start};
  std::unordered_set<std::string_view> taken{start->id()};
  for (auto it = start + 1; it != items.end(); ++it) {
    if (!it->parent() || !taken.count(*it->parent())) break;
    block.push_back(*it);
    taken.insert(it->id());
  }
  return block;
}

namespace {

// The length of the block that starts at `start`: the item and what follows it under it.
std::size_t blockLength(const std::vector<PinnedItem>& items, std::size_t start) {
  std::unordered_set<std::string_view> taken{items[start].id()};
  std::size_t end = start + 1;
  for (; end < items.size(); ++end) {
    const auto& parent = items[end].parent();
    if (!parent || !taken.count(*parent)) break;
    taken.insert(items[end].id());
  }
  return end - start;
}

}  // namespace

// Gives each item its depth and its index among its parent's children, in one pass in list order.
// A parent id that names no folder seen earlier gives depth 0, but the index still counts within
// that parent id. For example, [F, a under F, b under F, c] yields positions (none,0), (F,0),
// (F,1) and (none,1).
std::vector<Spaces::TreeRow> Spaces::tree(const std::vector<PinnedItem>& items) {
  std::unordered_map<std::string_view, int> depths;
  std::unordered_map<std::string_view, long> counts;
  long topCount = 0;
  std::vector<TreeRow> rows;
  rows.reserve(items.size());
  for (const auto& item : items) {
    const auto& parent = item.parent();
    int depth = 0;
    long index = 0;
    if (parent) {
      auto found = depths.find(*parent);
      if (found != depths.end()) depth = found->second + 1;
      index = counts[*parent]++;
    } else {
      index = topCount++;
    }
    if (item.isFolder()) depths[item.id()] = depth;
    rows.push_back({PinnedRow{item, depth}, PinnedPosition{parent, index}});
  }
  return rows;
}

// Drops items that sit under a closed folder at any depth, unless their id is in `showing`. A
// shown item's own children stay hidden while an open ancestor is closed, because a folder passes
// on its parent's hiding. Depths are the same as in `tree`.
std::vector<PinnedRow> Spaces::visible(const std::vector<PinnedItem>& items,
                                       const std::unordered_set<std::string>& showing) {
  struct FolderState {
    int depth;
    bool hides;
  };
  std::unordered_map<std::string_view, FolderState> folders;
  std::vector<PinnedRow> rows;
  for (const auto& item : items) {
    const auto& parent = item.parent();
    int depth = 0;
    bool hidden = false;
    if (parent) {
      auto found = folders.find(*parent);
      if (found != folders.end()) {
        depth = found->second.depth + 1;
        hidden = found->second.hides;
      }
    }
    if (const PinnedFolder* folder = item.folder()) {
      folders[item.id()] = {depth, !folder->open || hidden};
    }
    if (!hidden || showing.count(item.id())) rows.push_back({item, depth});
  }
  return rows;
}

// Turns a drop on a visible row into a place. An out-of-range row gives the end of the list.
// Dropping into a folder gives the end of that folder. Otherwise the place is just before the row,
// under the row's parent.
PinnedPlace Spaces::place(long dropAt, bool into, const std::vector<PinnedRow>& visible) {
  if (dropAt < 0 || static_cast<std::size_t>(dropAt) >= visible.size()) return PinnedPlace::end();
  const PinnedRow& row = visible[static_cast<std::size_t>(dropAt)];
  if (into && row.item.isFolder()) return {row.id(), std::nullopt};
  return {row.item.parent(), row.id()};
}

// Finds the `index`-th sibling under `position.folder`, skipping the item being moved, and places
// before it. For example, with siblings a, b and c, moving a and index 1, the place is before c;
// an index past the last sibling gives the end of the folder.
PinnedPlace Spaces::place(const PinnedPosition& position, const std::optional<std::string>& moving,
                          const std::vector<PinnedItem>& items) {
  long index = 0;
  for (const auto& item : items) {
    if (item.parent() != position.folder) continue;
    if (moving && item.id() == *moving) continue;
    if (index == position.index) return {position.folder, item.id()};
    ++index;
  }
  return {position.folder, std::nullopt};
}

// ---------------------------------------------------------------------------------------
// Opening and repair

Spaces::Spaces(fs::path url, double retryDelay, base::Scheduler& scheduler)
    : file_(std::move(url), SpacesFile{}, writeDelay, retryDelay, scheduler) {
  // Repair writes only when it changed something.
  repair();
}

// The given file takes the place of the default value, and the store is marked changed even when
// repair found nothing, so the given data is always written.
Spaces::Spaces(SpacesFile file, fs::path url, double retryDelay, base::Scheduler& scheduler)
    : file_(std::move(url), SpacesFile{}, writeDelay, retryDelay, scheduler) {
  file_.value = std::move(file);
  repair();
  changed();
}

void Spaces::repair() {
  SpacesFile& file = file_.value;
  bool changedSomething = false;
  // An empty file gets one space for each built-in profile, each named after that profile's id.
  if (file.spaces.empty()) {
    for (const auto& profile : builtInProfiles) {
      file.spaces.push_back(SpacesFile::entry(std::string(profile.id), {}));
    }
    changedSomething = true;
  }
  // Pinned ids: spaces in the order of their ids, so the result does not depend on the
  // order the Owner gave them.
  std::vector<SpacesFile::Entry*> byId;
  for (auto& entry : file.spaces) byId.push_back(&entry);
  // `stable_sort` keeps entries that share an id in file order. Favorites below are walked in
  // plain file order instead.
  std::stable_sort(byId.begin(), byId.end(),
                   [](const auto* a, const auto* b) { return a->id < b->id; });
  std::vector<std::vector<PinnedItem>*> pinnedLists;
  for (auto* entry : byId) pinnedLists.push_back(&entry->pinned);
  struct EditableId {
    // Returns a reference to the id inside the tab or folder, so that `makeUnique` can rewrite it.
    std::string& operator()(PinnedItem& item) const {
      if (PinnedTab* tab = item.tab()) return tab->id;
      return item.folder()->id;
    }
  };
  changedSomething |= makeUnique(pinnedLists, 'p', file.nextId, EditableId{});

  std::vector<std::vector<Favorite>*> favoriteLists;
  for (auto& entry : file.spaces) favoriteLists.push_back(&entry.favorites);
  changedSomething |= makeUnique(favoriteLists, 'f', file.nextFavoriteId,
                                 [](Favorite& favorite) -> std::string& { return favorite.id; });

  for (auto& entry : file.spaces) {
    // This runs after the ids are made unique, so that `ordered` keys its folders by distinct ids.
    std::vector<PinnedItem> repaired = ordered(entry.pinned);
    if (repaired != entry.pinned) {
      entry.pinned = std::move(repaired);
      changedSomething = true;
    }
  }
  if (changedSomething) changed();
}

// Pinned ids are unique across all spaces, not only within one.
std::string Spaces::newId() {
  // Usually the counter's own id is free: one pass of comparisons settles it.
  std::int64_t start = std::max<std::int64_t>(file_.value.nextId, 1);
  std::string candidate = "p" + std::to_string(start);
  bool taken = false;
  for (const auto& entry : file_.value.spaces) {
    for (const auto& item : entry.pinned) taken = taken || item.id() == candidate;
  }
  if (!taken) {
    file_.value.nextId = nextNumber(start);
    return candidate;
  }
  std::unordered_set<std::string> used;
  for (const auto& entry : file_.value.spaces) {
    for (const auto& item : entry.pinned) used.insert(item.id());
  }
  // Slow path: collects every id in use and searches from the counter.
  return unusedId('p', file_.value.nextId, used);
}

// ---------------------------------------------------------------------------------------
// Lookup

SpacesFile::Entry* Spaces::entry(const std::string& space) {
  for (auto& entry : file_.value.spaces) {
    if (entry.id == space) return &entry;
  }
  return nullptr;
}

const SpacesFile::Entry* Spaces::entry(const std::string& space) const {
  for (const auto& entry : file_.value.spaces) {
    if (entry.id == space) return &entry;
  }
  return nullptr;
}

// Delegates to the const overload and removes const from its result; `*this` is non-const here.
std::pair<SpacesFile::Entry*, std::size_t> Spaces::find(const std::string& id) {
  auto [entry, index] = std::as_const(*this).find(id);
  return {const_cast<SpacesFile::Entry*>(entry), index};
}

std::pair<const SpacesFile::Entry*, std::size_t> Spaces::find(const std::string& id) const {
  // Returns the first match in file order; an unknown id gives {nullptr, 0}, so callers must test
  // the pointer before using the index.
  for (const auto& entry : file_.value.spaces) {
    for (std::size_t i = 0; i < entry.pinned.size(); ++i) {
      if (entry.pinned[i].id() == id) return {&entry, i};
    }
  }
  return {nullptr, 0};
}

std::vector<PinnedItem> Spaces::items(const std::string& space) const {
  const auto* found = entry(space);
  return found ? found->pinned : std::vector<PinnedItem>{};
}

std::vector<PinnedTab> Spaces::list(const std::string& space) const {
  std::vector<PinnedTab> tabs;
  if (const auto* found = entry(space)) {
    for (const auto& item : found->pinned) {
      if (const PinnedTab* tab = item.tab()) tabs.push_back(*tab);
    }
  }
  return tabs;
}

std::map<std::string, std::vector<PinnedTab>> Spaces::all() const {
  std::map<std::string, std::vector<PinnedTab>> tabs;
  for (const auto& entry : file_.value.spaces) {
    // When two entries share an id, the first one's tabs are kept.
    if (!tabs.count(entry.id)) tabs[entry.id] = list(entry.id);
  }
  return tabs;
}

std::map<std::string, std::vector<PinnedItem>> Spaces::allItems() const {
  return file_.value.pinnedBySpace();
}

std::optional<PinnedItem> Spaces::item(const std::string& id) const {
  auto [found, index] = find(id);
  if (!found) return std::nullopt;
  return found->pinned[index];
}

std::optional<PinnedTab> Spaces::get(const std::string& id) const {
  auto found = item(id);
  if (!found || !found->tab()) return std::nullopt;
  return *found->tab();
}

std::optional<PinnedFolder> Spaces::folder(const std::string& id) const {
  auto found = item(id);
  if (!found || !found->folder()) return std::nullopt;
  return *found->folder();
}

std::optional<std::string> Spaces::spaceOf(const std::string& id) const {
  auto [found, index] = find(id);
  (void)index;
  if (!found) return std::nullopt;
  return found->id;
}

std::optional<PinnedPosition> Spaces::position(const std::string& id) const {
  auto [found, index] = find(id);
  if (!found) return std::nullopt;
  const auto& parent = found->pinned[index].parent();
  long count = 0;
  // The item's index among the siblings that come before it and share its parent.
  for (std::size_t i = 0; i < index; ++i) {
    if (found->pinned[i].parent() == parent) ++count;
  }
  return PinnedPosition{parent, count};
}

// ---------------------------------------------------------------------------------------
// Pinned edits

PinnedPlace Spaces::place(std::optional<long> index, const std::string& space) const {
  // Maps a flat index in one space to a place before the item at that index, under that item's
  // parent. A missing space or index, an empty list, or an index past the end gives the end of the
  // list. A negative index counts as 0.
  const auto* found = entry(space);
  if (!found || !index) return PinnedPlace::end();
  const auto& list = found->pinned;
  if (list.empty()) return PinnedPlace::end();
  long at = std::max(*index, 0L);
  if (static_cast<std::size_t>(at) >= list.size()) return PinnedPlace::end();
  const PinnedItem& item = list[static_cast<std::size_t>(at)];
  return {item.parent(), item.id()};
}

void Spaces::insert(std::vector<PinnedItem> block, PinnedPlace place, SpacesFile::Entry& entry) {
  auto& list = entry.pinned;
  // A parent that is not a folder of this space falls back to the end of the top level.
  if (place.parent) {
    bool isFolder = std::any_of(list.begin(), list.end(), [&](const PinnedItem& item) {
      return item.isFolder() && item.id() == *place.parent;
    });
    if (!isFolder) place = PinnedPlace::end();
  }
  // Only the block's first item is re-parented; the items below it keep their links to it.
  block.front().setParent(place.parent);
  std::size_t at = list.size();
  bool placed = false;
  if (place.before) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      // `before` counts only when it names a sibling under the same parent; otherwise the block
      // goes to the end of the parent.
      if (list[i].id() == *place.before && list[i].parent() == place.parent) {
        at = i;
        placed = true;
        break;
      }
    }
  }
  if (!placed && place.parent) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (list[i].id() == *place.parent) {
        // The end of a folder is the end of its block, so the new item becomes its last
        // descendant. With no parent, `at` stays at the end of the list.
        at = i + blockLength(list, i);
        break;
      }
    }
  }
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(at),
              std::make_move_iterator(block.begin()), std::make_move_iterator(block.end()));
  changed();
}

std::optional<PinnedTab> Spaces::add(const std::string& space, const std::string& url,
                                     const std::optional<std::string>& title,
                                     const std::optional<std::string>& favicon,
                                     std::optional<long> at) {
  return add(space, url, title, favicon, place(at, space));
}

std::optional<PinnedTab> Spaces::add(const std::string& space, const std::string& url,
                                     const std::optional<std::string>& title,
                                     const std::optional<std::string>& favicon,
                                     const PinnedPlace& place) {
  SpacesFile::Entry* target = entry(space);
  if (!target) return std::nullopt;
  // An empty or missing title falls back to the url.
  PinnedTab tab{newId(), url, nonEmpty(title).value_or(url), nonEmpty(favicon), std::nullopt};
  std::string id = tab.id;
  insert({PinnedItem(std::move(tab))}, place, *target);
  // Returns the copy as stored, looked up again by id.
  return get(id);
}

std::optional<PinnedTab> Spaces::addSaved(const std::string& space, const std::string& url,
                                          const std::optional<std::string>& title,
                                          const std::optional<std::string>& favicon,
                                          std::optional<long> at) {
  return addSaved(space, url, title, favicon, place(at, space));
}

std::optional<PinnedTab> Spaces::addSaved(const std::string& space, const std::string& url,
                                          const std::optional<std::string>& title,
                                          const std::optional<std::string>& favicon,
                                          const PinnedPlace& place) {
  auto tab = add(space, url, title, favicon, place);
  if (!tab) return std::nullopt;
  // If the write fails, the tab is removed again and nullopt is returned, so the caller knows the
  // tab was not saved.
  if (flush()) return tab;
  remove(tab->id);
  return std::nullopt;
}

std::optional<PinnedFolder> Spaces::addFolder(const std::string& space, const std::string& name,
                                              const PinnedPlace& place) {
  SpacesFile::Entry* target = entry(space);
  if (!target) return std::nullopt;
  PinnedFolder folder{newId(), name, true, std::nullopt, "folder"};
  std::string id = folder.id;
  insert({PinnedItem(std::move(folder))}, place, *target);
  return this->folder(id);
}

void Spaces::remove(const std::string& id) {
  auto [found, index] = find(id);
  if (!found) return;
  auto& list = found->pinned;
  // A folder's descendants stay where they are in the list; only its direct children are
  // re-parented, to the folder's own parent, which keeps the block order intact.
  PinnedItem removed = std::move(list[index]);
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
  if (removed.isFolder()) {
    for (auto& item : list) {
      if (item.parent() == removed.id()) item.setParent(removed.parent());
    }
  }
  changed();
}

void Spaces::update(const std::string& id, const std::function<void(PinnedTab&)>& body) {
  auto [found, index] = find(id);
  if (!found) return;
  PinnedTab* tab = found->pinned[index].tab();
  if (!tab) return;
  PinnedTab edited = *tab;
  // `body` edits a copy; the stored tab is replaced only after `id` and `parent` are put back.
  body(edited);
  // The id and the place in the tree are the store's, not the editor's.
  edited.id = tab->id;
  edited.parent = tab->parent;
  *tab = std::move(edited);
  changed();
}

void Spaces::rename(const std::string& folderId, const std::string& name) {
  // Names that are blank after trimming are ignored.
  std::string clean = trimmed(name);
  if (clean.empty()) return;
  auto [found, index] = find(folderId);
  if (!found) return;
  PinnedFolder* folder = found->pinned[index].folder();
  if (!folder) return;
  folder->name = std::move(clean);
  changed();
}

void Spaces::setOpen(const std::string& folderId, bool open) {
  auto [found, index] = find(folderId);
  if (!found) return;
  PinnedFolder* folder = found->pinned[index].folder();
  if (!folder) return;
  // The store is marked changed even when `open` already had this value.
  folder->open = open;
  changed();
}

void Spaces::reveal(const std::string& id) {
  auto [found, index] = find(id);
  if (!found) return;
  auto& list = found->pinned;
  // One index of the space's folders keeps a deep chain linear.
  std::unordered_map<std::string_view, std::size_t> folders;
  for (std::size_t i = 0; i < list.size(); ++i) {
    // `try_emplace` keeps the first index of a repeated folder id.
    if (list[i].isFolder()) folders.try_emplace(list[i].id(), i);
  }
  std::unordered_set<std::size_t> visited;
  bool opened = false;
  std::optional<std::string> next = list[index].parent();
  while (next) {
    auto above = folders.find(*next);
    // `visited` stops a parent cycle, and a parent that is not a folder ends the climb.
    if (above == folders.end() || !visited.insert(above->second).second) break;
    PinnedFolder* folder = list[above->second].folder();
    folder->open = true;
    opened = true;
    next = folder->parent;
  }
  if (opened) changed();
}

// Moves the item and its whole block within its own space. It returns false for an unknown id, a
// parent inside the block (which would make a cycle), a parent that is not a folder of that space,
// or a `before` that is some other item of the block.
bool Spaces::move(const std::string& id, const PinnedPlace& requested) {
  auto [found, index] = find(id);
  if (!found) return false;
  auto& list = found->pinned;
  std::size_t length = blockLength(list, index);
  std::unordered_set<std::string_view> block;
  for (std::size_t i = index; i < index + length; ++i) block.insert(list[i].id());
  PinnedPlace place = requested;
  if (place.parent) {
    if (block.count(*place.parent)) return false;
    bool isFolder = std::any_of(list.begin(), list.end(), [&](const PinnedItem& item) {
      return item.isFolder() && item.id() == *place.parent;
    });
    if (!isFolder) return false;
  }
  if (place.before && block.count(*place.before)) {
    if (*place.before != id) return false;
    // Stay put within the new parent: before the next item after the block that shares it.
    place.before.reset();
    for (std::size_t i = index + length; i < list.size(); ++i) {
      if (list[i].parent() == place.parent) {
        place.before = list[i].id();
        break;
      }
    }
  }
  // The block is taken out before `insert` runs, so `insert` searches the list without it.
  std::vector<PinnedItem> moving(
      std::make_move_iterator(list.begin() + static_cast<long>(index)),
      std::make_move_iterator(list.begin() + static_cast<long>(index + length)));
  list.erase(list.begin() + static_cast<long>(index),
             list.begin() + static_cast<long>(index + length));
  insert(std::move(moving), place, *found);
  return true;
}

// `index` is a flat index into the list as it is before the move.
void Spaces::move(const std::string& id, std::optional<long> index) {
  auto space = spaceOf(id);
  if (!space) return;
  move(id, place(index, *space));
}

// ---------------------------------------------------------------------------------------
// The list of spaces

std::vector<Space> Spaces::list() const {
  std::vector<Space> spaces;
  spaces.reserve(file_.value.spaces.size());
  for (const auto& entry : file_.value.spaces) spaces.push_back(entry.space());
  return spaces;
}

std::optional<Space> Spaces::space(const std::string& id) const {
  if (const auto* found = entry(id)) return found->space();
  return std::nullopt;
}

std::optional<Space> Spaces::first(const std::string& profile) const {
  for (const auto& entry : file_.value.spaces) {
    if (entry.profile == profile) return entry.space();
  }
  return std::nullopt;
}

// Returns the new space as stored.
Space Spaces::addSpace(const std::string& name, const std::string& profile,
                       const std::string& color) {
  SpacesFile& file = file_.value;
  std::unordered_set<std::string> used;
  for (const auto& entry : file.spaces) used.insert(entry.id);
  auto count = static_cast<std::int64_t>(file.spaces.size());
  // The search starts at no less than the count plus one. For example, three spaces and
  // `nextSpaceId` 2 try s4 first, then s5 and upward if those are taken.
  std::int64_t counter = std::max(file.nextSpaceId, count + 1);
  std::string id = unusedId('s', counter, used);
  file.nextSpaceId = counter;
  SpacesFile::Entry entry;
  entry.id = id;
  entry.name = trimmed(name);
  // A blank name becomes "Space N", where N is the count plus one.
  if (entry.name.empty()) entry.name = "Space " + std::to_string(count + 1);
  entry.profile = profile;
  // A colour outside the palette is stored as "gray".
  entry.color = SpaceColor::inPalette(color) ? color : "gray";
  file.spaces.push_back(entry);
  changed();
  return entry.space();
}

void Spaces::updateSpace(const std::string& id, const std::function<void(Space&)>& body) {
  SpacesFile::Entry* found = entry(id);
  if (!found) return;
  // Only a changed name that is not blank and a palette colour are taken from the edit; anything
  // else `body` changes is ignored.
  Space edited = found->space();
  body(edited);
  bool differs = false;
  std::string name = trimmed(edited.name);
  if (!name.empty() && name != found->name) {
    found->name = std::move(name);
    differs = true;
  }
  if (SpaceColor::inPalette(edited.color) && edited.color != found->color) {
    found->color = edited.color;
    differs = true;
  }
  if (differs) changed();
}

bool Spaces::moveSpace(const std::string& id, long offset) {
  auto& spaces = file_.value.spaces;
  auto found =
      std::find_if(spaces.begin(), spaces.end(), [&](const auto& entry) { return entry.id == id; });
  if (found == spaces.end() || offset == 0) return false;
  long from = found - spaces.begin();
  long to = 0;
  // An offset that overflows `long` is refused, like one that lands outside the list.
  if (__builtin_add_overflow(from, offset, &to)) return false;
  if (to < 0 || static_cast<std::size_t>(to) >= spaces.size()) return false;
  SpacesFile::Entry moving = std::move(*found);
  spaces.erase(found);
  spaces.insert(spaces.begin() + to, std::move(moving));
  changed();
  return true;
}

// Picks the nearest other space with the same profile, testing the earlier side first at each
// distance. For example, given [a:P, b:Q, c:P, d:P], the heir of c is d, because b fails and d is
// at the same distance. The last space of a profile has no heir.
std::optional<Space> Spaces::heir(const std::string& id) const {
  const auto& spaces = file_.value.spaces;
  auto found =
      std::find_if(spaces.begin(), spaces.end(), [&](const auto& entry) { return entry.id == id; });
  if (found == spaces.end()) return std::nullopt;
  long at = found - spaces.begin();
  long count = static_cast<long>(spaces.size());
  for (long distance = 1; distance < count; ++distance) {
    for (long candidate : {at - distance, at + distance}) {
      if (candidate < 0 || candidate >= count) continue;
      if (spaces[static_cast<std::size_t>(candidate)].profile == found->profile) {
        return spaces[static_cast<std::size_t>(candidate)].space();
      }
    }
  }
  return std::nullopt;
}

std::optional<std::string> Spaces::removeSpace(const std::string& id,
                                               const std::optional<std::string>& expected) {
  // Removal is refused while held, when the space has no heir, or when the heir differs from the
  // one the caller expects.
  if (held_) return std::nullopt;
  auto successor = heir(id);
  if (!successor) return std::nullopt;
  if (expected && *expected != successor->id) return std::nullopt;
  auto& spaces = file_.value.spaces;
  auto found =
      std::find_if(spaces.begin(), spaces.end(), [&](const auto& entry) { return entry.id == id; });
  SpacesFile::Entry removed = std::move(*found);
  spaces.erase(found);
  // `entry` looks the heir up again after the erase, because the erase moves the entries that
  // follow it.
  SpacesFile::Entry* target = entry(successor->id);
  // The removed space's pinned items and favorites are appended to its heir's lists, keeping their
  // order and parent links.
  target->pinned.insert(target->pinned.end(), std::make_move_iterator(removed.pinned.begin()),
                        std::make_move_iterator(removed.pinned.end()));
  target->favorites.insert(target->favorites.end(),
                           std::make_move_iterator(removed.favorites.begin()),
                           std::make_move_iterator(removed.favorites.end()));
  changed();
  return successor->id;
}

// A snapshot of the space, its index, its pinned items and its favorites, for `restore`.
std::optional<RemovedSpace> Spaces::removal(const std::string& id) const {
  const auto& spaces = file_.value.spaces;
  for (std::size_t i = 0; i < spaces.size(); ++i) {
    if (spaces[i].id != id) continue;
    RemovedSpace removed;
    removed.space = spaces[i].space();
    removed.index = static_cast<long>(i);
    removed.pinned = spaces[i].pinned;
    removed.favorites = spaces[i].favorites;
    return removed;
  }
  return std::nullopt;
}

bool Spaces::restore(const RemovedSpace& removed) {
  // Refused while held, or when a space with this id exists again.
  if (held_ || entry(removed.space.id)) return false;
  struct Was {
    std::optional<std::string> parent;
    std::size_t position;
  };
  std::unordered_map<std::string, Was> pinnedWas;
  for (std::size_t i = 0; i < removed.pinned.size(); ++i) {
    pinnedWas.try_emplace(removed.pinned[i].id(), Was{removed.pinned[i].parent(), i});
  }
  std::unordered_map<std::string, std::size_t> favoriteWas;
  for (std::size_t i = 0; i < removed.favorites.size(); ++i) {
    favoriteWas.try_emplace(removed.favorites[i].id, i);
  }

  std::vector<PinnedItem> taken;
  for (auto& entry : file_.value.spaces) {
    std::unordered_set<std::string> takenHere;
    std::vector<PinnedItem> kept;
    for (auto& item : entry.pinned) {
      // An item is taken back when its id was in the snapshot, or when its parent was taken
      // earlier in the same list, so its descendants come along.
      bool take = pinnedWas.count(item.id()) || (item.parent() && takenHere.count(*item.parent()));
      if (take) {
        takenHere.insert(item.id());
        taken.push_back(std::move(item));
      } else {
        kept.push_back(std::move(item));
      }
    }
    if (!takenHere.empty()) entry.pinned = std::move(kept);
  }
  std::vector<Favorite> favorites;
  for (auto& entry : file_.value.spaces) {
    // The favorites to take back move to the end while the rest keep their order.
    auto split = std::stable_partition(entry.favorites.begin(), entry.favorites.end(),
                                       [&](const Favorite& f) { return !favoriteWas.count(f.id); });
    favorites.insert(favorites.end(), std::make_move_iterator(split),
                     std::make_move_iterator(entry.favorites.end()));
    entry.favorites.erase(split, entry.favorites.end());
  }

  // Items not in the snapshot sort after every item that is, in the order they were taken.
  constexpr std::size_t later = std::numeric_limits<std::size_t>::max();
  auto positionOf = [&](const PinnedItem& item) {
    auto found = pinnedWas.find(item.id());
    return found == pinnedWas.end() ? later : found->second.position;
  };
  std::stable_sort(taken.begin(), taken.end(),
                   [&](const auto& a, const auto& b) { return positionOf(a) < positionOf(b); });
  std::unordered_set<std::string> takenIds;
  for (const auto& item : taken) takenIds.insert(item.id());
  for (auto& item : taken) {
    auto found = pinnedWas.find(item.id());
    if (found == pinnedWas.end()) continue;
    const auto& parent = found->second.parent;
    // Snapshot items get their old parent back only when that parent was also taken back;
    // otherwise they move to the top level. Descendants that came along keep their current parent.
    item.setParent(parent && takenIds.count(*parent) ? parent : std::nullopt);
  }
  std::stable_sort(favorites.begin(), favorites.end(), [&](const auto& a, const auto& b) {
    // `at` cannot throw, because only favorites whose ids are in `favoriteWas` were moved here.
    return favoriteWas.at(a.id) < favoriteWas.at(b.id);
  });

  SpacesFile::Entry entry;
  entry.id = removed.space.id;
  entry.name = removed.space.name;
  entry.profile = removed.space.profile;
  entry.color = removed.space.color;
  // `ordered` rebuilds the folder blocks, which the sort by old position may have split.
  entry.pinned = ordered(taken);
  entry.favorites = std::move(favorites);
  auto& spaces = file_.value.spaces;
  // The old index is clamped to the current list, so the space goes back as close to its old
  // position as it can.
  long at = std::clamp(removed.index, 0L, static_cast<long>(spaces.size()));
  spaces.insert(spaces.begin() + at, std::move(entry));
  changed();
  return true;
}

// ---------------------------------------------------------------------------------------
// Favorites

std::vector<Favorite> Spaces::favorites(const std::string& space) const {
  const auto* found = entry(space);
  return found ? found->favorites : std::vector<Favorite>{};
}

std::map<std::string, std::vector<Favorite>> Spaces::allFavorites() const {
  std::map<std::string, std::vector<Favorite>> byId;
  // When two entries share an id, the first one's favorites are kept.
  for (const auto& entry : file_.value.spaces) byId.try_emplace(entry.id, entry.favorites);
  return byId;
}

std::optional<Favorite> Spaces::favorite(const std::string& id) const {
  for (const auto& entry : file_.value.spaces) {
    for (const auto& favorite : entry.favorites) {
      if (favorite.id == id) return favorite;
    }
  }
  return std::nullopt;
}

std::optional<std::string> Spaces::spaceOfFavorite(const std::string& id) const {
  for (const auto& entry : file_.value.spaces) {
    for (const auto& favorite : entry.favorites) {
      if (favorite.id == id) return entry.id;
    }
  }
  return std::nullopt;
}

std::optional<Favorite> Spaces::addFavorite(const std::string& space, const std::string& url,
                                            const std::optional<std::string>& title,
                                            const std::optional<std::string>& favicon) {
  SpacesFile::Entry* target = entry(space);
  if (!target) return std::nullopt;
  std::unordered_set<std::string> used;
  for (const auto& entry : file_.value.spaces) {
    for (const auto& favorite : entry.favorites) used.insert(favorite.id);
  }
  // Favorite ids are made unique across all spaces.
  Favorite favorite{unusedId('f', file_.value.nextFavoriteId, used), url,
                    nonEmpty(title).value_or(url), nonEmpty(favicon)};
  target->favorites.push_back(favorite);
  changed();
  return favorite;
}

void Spaces::updateFavorite(const std::string& id, const std::function<void(Favorite&)>& body) {
  for (auto& entry : file_.value.spaces) {
    for (auto& favorite : entry.favorites) {
      if (favorite.id != id) continue;
      // `body` edits the stored favorite directly, id included, and the store is always marked
      // changed.
      body(favorite);
      changed();
      return;
    }
  }
}

void Spaces::removeFavorite(const std::string& id) {
  for (auto& entry : file_.value.spaces) {
    auto& list = entry.favorites;
    // Every match in the first space that holds the id is removed.
    auto end = std::remove_if(list.begin(), list.end(), [&](const auto& f) { return f.id == id; });
    if (end == list.end()) continue;
    list.erase(end, list.end());
    changed();
    return;
  }
}

bool Spaces::moveFavorite(const std::string& id, long index) {
  for (auto& entry : file_.value.spaces) {
    auto& list = entry.favorites;
    auto found = std::find_if(list.begin(), list.end(), [&](const auto& f) { return f.id == id; });
    if (found == list.end()) continue;
    long from = found - list.begin();
    Favorite moving = std::move(*found);
    list.erase(found);
    // The index is clamped to the list after removal, and the store is marked changed only if the
    // favorite actually moved.
    long to = std::clamp(index, 0L, static_cast<long>(list.size()));
    list.insert(list.begin() + to, std::move(moving));
    if (to != from) changed();
    return true;
  }
  return false;
}

// Maps a favorite id to one in `space`. The same id is returned when that space holds it;
// otherwise the first favorite there whose url has the same `favoriteKey` is chosen. An id found
// in no space gives nullopt.
std::optional<std::string> Spaces::favorite(const std::string& legacy,
                                            const std::string& space) const {
  auto remembered = favorite(legacy);
  if (!remembered) return std::nullopt;
  const auto* target = entry(space);
  if (!target) return std::nullopt;
  for (const auto& favorite : target->favorites) {
    if (favorite.id == legacy) return legacy;
  }
  std::string key = favoriteKey(remembered->url);
  for (const auto& favorite : target->favorites) {
    if (favoriteKey(favorite.url) == key) return favorite.id;
  }
  return std::nullopt;
}

std::string favoriteKey(const std::string& text) {
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) return text;
  const boost::urls::url_view& url = *parsed;
  std::string key = lower(url.scheme()) + ":";
  if (url.has_authority()) {
    key += "//";
    if (url.has_userinfo()) key += std::string(url.encoded_userinfo()) + "@";
    key += lower(url.encoded_host_and_port());
  }
  key += url.encoded_path().empty() ? std::string("/") : std::string(url.encoded_path());
  if (url.has_query()) key += "?" + std::string(url.encoded_query());
  if (url.has_fragment()) key += "#" + std::string(url.encoded_fragment());
  return key;
}

// ---------------------------------------------------------------------------------------
// Saving

void Spaces::hold() {
  // `held_` blocks `removeSpace` and `restore`, and the store refuses all further writes.
  held_ = true;
  file_.refuseWrites();
}

}  // namespace vesk::model
