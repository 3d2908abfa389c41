/*
 * Scores omnibox candidates and builds the shown list. buildResults lowercases the query once and
 * turns remembered picks into a BoostTable keyed by the lowercased display URL. It then scores the
 * source lists in a fixed order (tabs, favorites, pinned, extensions, archived, history) through
 * Haystack, and the first positive-scoring row with a key takes that key's boost. Archived and
 * history rows are dropped when a tab, favorite or pinned row already owns their key, or when an
 * earlier archived or history row took it. Boosts left over at 10 or more come back as history
 * rows, everything is sorted by score and then by insertion order, and the typed search or
 * navigate row is placed first or after one or two strong matches.
 */
#include "core/model/ranking.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "core/model/omnibox_text.h"

namespace vesk::model::Omnibox {
namespace {

// Milliseconds in a day, matching the millisecond timestamps of visits and picks.
constexpr double kDay = 86400000;
// The ceiling of a page's summed pick boost.
constexpr double kFullBoost = 70;

// Archived and history rows get no 25-point bonus.
bool earnsOwnerBonus(Kind kind) {
  return kind == Kind::tab || kind == Kind::favorite || kind == Kind::pinned ||
         kind == Kind::extension;
}

// The key rows and boosts share: the display form, lowercased.
std::string rowKey(const Item& item) {
  std::string key = displayURL(item.url);
  OmniboxText::lowercase(key);
  return key;
}

// The item's texts, lowercased once per row and only as far as a match needs them.
class Haystack {
 public:
  /// `key` is the row's key when the caller has it (the lowercased display form).
  Haystack(const Item& item, Kind kind, const std::string* key)
      : item_(item), kind_(kind), key_(key) {}

  // Tiers: 120 when the host starts with the needle and is the whole address key, 100 for a host
  // prefix, 80 for a title prefix, 60 for a title-word prefix, 40 for anywhere in the address, 30
  // for anywhere in the title. Extensions skip both address tiers.
  int base(std::string_view needle) {
    bool extension = kind_ == Kind::extension;
    // The host is a part of the address key unless percent-encoding hides it: a needle the
    // address lacks spares parsing the address for its host.
    bool inAddress = !extension && (address().find(needle) != std::string::npos ||
                                    address().find('%') != std::string::npos);
    if (inAddress && host().starts_with(needle)) return address() == host() ? 120 : 100;
    if (title().starts_with(needle)) return 80;
    for (std::string_view word : titleWords()) {
      if (word.starts_with(needle)) return 60;
    }
    if (inAddress && address().find(needle) != std::string::npos) return 40;
    if (title().find(needle) != std::string::npos) return 30;
    return 0;
  }

 private:
  // Each of these getters computes its text at most once per Haystack, so a multi-word query
  // lowercases the title only once.
  const std::string& host() {
    if (!host_) host_ = OmniboxText::lowercased(Omnibox::host(item_.url));
    return *host_;
  }
  const std::string& address() {
    // The caller's key saves recomputing rowKey. It must be that same row's lowercased display
    // form.
    if (key_) return *key_;
    if (!address_) address_ = rowKey(item_);
    return *address_;
  }
  const std::string& title() {
    if (!title_) title_ = OmniboxText::lowercased(item_.title);
    return *title_;
  }
  // Words of the title split at space, tab, line feed, "-", "|", ":", "·" and "/".
  const std::vector<std::string_view>& titleWords() {
    // The views point into `title_`, which is set once and never reassigned, so they stay valid as
    // long as the Haystack does.
    if (words_) return *words_;
    words_.emplace();
    std::string_view rest = title();
    std::size_t start = 0;
    auto cut = [&](std::size_t end) {
      if (end > start) words_->push_back(rest.substr(start, end - start));
    };
    for (std::size_t i = 0; i < rest.size();) {
      char c = rest[i];
      if (c == ' ' || c == '\t' || c == '\n' || c == '-' || c == '|' || c == ':' || c == '/') {
        cut(i);
        start = ++i;
      } else if (rest.compare(i, 2, "\xC2\xB7") == 0) {
        cut(i);
        start = i += 2;
      } else {
        ++i;
      }
    }
    // Emits the word after the last separator. A title ending in a separator adds nothing, because
    // cut ignores empty spans.
    cut(rest.size());
    return *words_;
  }

  const Item& item_;
  Kind kind_;
  const std::string* key_;
  std::optional<std::string> host_, address_, title_;
  std::optional<std::vector<std::string_view>> words_;
};

// The score of a row for a query already lowercased and split into its words.
// The row is scored as one of `kind`.
double scoreLowered(const std::string& query, const std::vector<std::string_view>& words,
                    const Item& item, Kind kind, const std::string* key, double now) {
  if (query.empty()) return 0;
  Haystack haystack(item, kind, key);
  int base = haystack.base(query);
  // A fallback for when the whole query misses: every word must match, and the weakest counts. For
  // "guide docs" on the docs row, docs gives 100 and guide gives 60, so the result is 60. The
  // starting value of 120 is the highest tier.
  if (base == 0 && words.size() > 1) {
    base = 120;
    for (std::string_view word : words) {
      base = std::min(base, haystack.base(word));
      if (base == 0) break;
    }
  }
  if (base == 0) return 0;
  // Only a base of exactly 80 (a title prefix, or a multi-word minimum of 80) lifts an extension
  // to 200, and then neither the bonus nor usage is added.
  if (kind == Kind::extension && base == 80) return 200;
  return base + (earnsOwnerBonus(kind) ? 25 : 0) + usage(item, now);
}

// A kept row: the item stays where it is until it is one of the few shown.
struct Scored {
  const Item* item;
  Kind kind;
  double score = 0;
  // Used as the sort's tie-breaker, because std::sort is not stable.
  std::size_t order = 0;  // equal scores keep the order rows were added in
};

Item withKind(Item item, Kind kind) {
  item.kind = kind;
  return item;
}

}  // namespace

// Entries already taken are hidden, even though they keep their slot.
const BoostTable::Entry* BoostTable::find(const std::string& key) const {
  auto found = index_.find(key);
  if (found == index_.end() || taken_[found->second]) return nullptr;
  return &entries_[found->second];
}

void BoostTable::store(const std::string& key, Item item, double boost) {
  // try_emplace keeps the key's first index, so a replaced entry keeps its place in remaining().
  auto [found, added] = index_.try_emplace(key, entries_.size());
  if (added) {
    entries_.push_back({key, std::move(item), boost});
    taken_.push_back(false);
    return;
  }
  entries_[found->second].item = std::move(item);
  entries_[found->second].boost = boost;
  // Storing again makes the boost available again, even after it was taken.
  taken_[found->second] = false;
}

// Each stored boost can be taken only once, so a page's boost lifts a single row.
double BoostTable::take(const std::string& key) {
  auto found = index_.find(key);
  if (found == index_.end() || taken_[found->second]) return 0;
  taken_[found->second] = true;
  return entries_[found->second].boost;
}

std::vector<BoostTable::Entry> BoostTable::remaining() const {
  std::vector<Entry> out;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (!taken_[i]) out.push_back(entries_[i]);
  }
  return out;
}

double usage(const Item& item, double now) {
  if (item.visits < 1) return 0;
  // With no last visit, the age is taken as 90 days. A NaN lastVisit also fails the > 0 test and
  // lands here.
  double age = item.lastVisit > 0 ? (now - item.lastVisit) / kDay : 90;
  // A visit in the future gives a negative age, which becomes 0 and so counts as now.
  if (!(age > 0)) age = 0;  // also a time that is not a number
  double recency = std::exp2(-age / 14);
  // The cap of 20 is reached at 31 visits, since 4·log2(32) = 20. Example: one visit just now
  // gives recency 1 and frequency 4, so 15 + 4·1 = 19.
  double frequency = std::min(4 * std::log2(static_cast<double>(item.visits) + 1), 20.0);
  return 15 * recency + frequency * (0.4 + 0.6 * recency);
}

double score(std::string_view text, const Item& item, double now) {
  std::string query = OmniboxText::lowercased(text);
  return scoreLowered(query, OmniboxText::words(query), item, item.kind, nullptr, now);
}

BoostTable pickBoosts(std::string_view text, const std::vector<Pick>& picks, double now) {
  BoostTable table;
  std::string typed = OmniboxText::lowercased(text);
  // Share is measured in code points rather than bytes.
  double typedLength = static_cast<double>(OmniboxText::codePoints(typed));
  for (const Pick& pick : picks) {
    // A pick without a query would divide by nothing.
    if (pick.query.empty() || !pick.query.starts_with(typed)) continue;
    double elapsed = now - pick.last;
    if (!(elapsed > 0)) elapsed = 0;
    // The boost halves every 30 days since the last pick. A future pick counts as now.
    double decay = std::exp2(-elapsed / kDay / 30);
    // Three picks give the full share, so counts above 3 add nothing.
    double count = static_cast<double>(std::clamp<std::int64_t>(pick.count, 0, 3));
    // Typing "gi" against a pick of "gith" gives a share of 2/4.
    double share = typedLength / static_cast<double>(OmniboxText::codePoints(pick.query));
    std::string key = OmniboxText::lowercased(displayURL(pick.url));
    const BoostTable::Entry* earlier = table.find(key);
    // Picks for the same page add up and are capped at 70. For "gith" typed, a pick of "gith" made
    // 3 times just now already gives 1·3·1/3·70 = 70.
    double boost = std::min(decay * count * share / 3 * kFullBoost + (earlier ? earlier->boost : 0),
                            kFullBoost);
    Item item;
    item.kind = Kind::history;
    item.url = pick.url;
    item.title = pick.title;
    item.favicon = pick.favicon;
    table.store(key, std::move(item), boost);
  }
  return table;
}

std::vector<Item> buildResults(std::string_view typed, const std::vector<Item>& tabs,
                               const std::vector<Item>& favorites, const std::vector<Item>& pinned,
                               const std::vector<Item>& extensions,
                               const std::vector<Item>& archived, const std::vector<Item>& history,
                               const std::vector<Pick>& picks, double now) {
  std::string_view text = OmniboxText::trimmed(typed);
  std::vector<Item> rows;
  if (text.empty()) {
    // With nothing typed, only the first maxResults tabs are shown, and picks and the other lists
    // are ignored.
    for (std::size_t i = 0; i < tabs.size() && i < maxResults; ++i) {
      rows.push_back(withKind(tabs[i], Kind::tab));
    }
    return rows;
  }
  BoostTable boosts = pickBoosts(text, picks, now);
  std::string query = OmniboxText::lowercased(text);
  std::vector<std::string_view> words = OmniboxText::words(query);

  // Every row's key, made once; the sets look at them in place.
  std::vector<std::string> keys;
  // This reservation must cover every row so that `keys` never reallocates. The sets hold views
  // into its strings, and `consider` keeps a reference to each key.
  keys.reserve(tabs.size() + favorites.size() + pinned.size() + extensions.size() +
               archived.size() + history.size());
  std::unordered_set<std::string_view> ownedKeys;
  std::unordered_set<std::string_view> takenKeys;
  std::vector<Scored> kept;
  kept.reserve(keys.capacity() + 16);
  auto consider = [&](const std::vector<Item>& list, Kind kind, bool filtered) {
    for (const Item& original : list) {
      const std::string& key = keys.emplace_back(rowKey(original));
      // Views into `keys` are the only way a key gets into the sets. A key owned by a tab,
      // favorite or pinned row is never inserted into takenKeys, because the || stops first.
      // Unfiltered lists may repeat a key, so a page can show as both a tab and a favorite.
      if (filtered && (ownedKeys.contains(key) || !takenKeys.insert(key).second)) continue;
      if (kind == Kind::tab || kind == Kind::favorite || kind == Kind::pinned) {
        ownedKeys.insert(key);
      }
      double value = scoreLowered(query, words, original, kind, &key, now);
      if (!(value > 0)) continue;
      // A row that scores 0 takes no boost, so that page's boost can still come back as a leftover
      // row.
      kept.push_back({&original, kind, value + boosts.take(key), kept.size()});
    }
  };
  consider(tabs, Kind::tab, false);
  consider(favorites, Kind::favorite, false);
  consider(pinned, Kind::pinned, false);
  consider(extensions, Kind::extension, false);
  // Archived comes before history, so an archived row wins a shared key.
  consider(archived, Kind::archived, true);
  consider(history, Kind::history, true);

  std::vector<BoostTable::Entry> left = boosts.remaining();
  std::stable_sort(left.begin(), left.end(),
                   [](const auto& a, const auto& b) { return a.boost > b.boost; });
  for (BoostTable::Entry& entry : left) {
    // Leftovers rank at their boost plus 50. A single pick just now gives 70/3 ≈ 23.3, which ranks
    // at 73.3.
    if (entry.boost >= 10) {
      // `entry.item` points into `left`, which outlives every use of `kept`.
      kept.push_back({&entry.item, entry.item.kind, entry.boost + 50, kept.size()});
    }
  }
  std::sort(kept.begin(), kept.end(), [](const Scored& a, const Scored& b) {
    return a.score != b.score ? a.score > b.score : a.order < b.order;
  });

  Item typedRow;
  std::optional<Destination> destination = classify(text);
  // Text that classify can't place counts as a search, with searchURL building its address.
  bool search = !destination || destination->type == Destination::Type::search;
  if (search) {
    typedRow.kind = Kind::search;
    typedRow.url = destination ? destination->url : searchURL(text);
    typedRow.title = std::string(text);
  } else {
    typedRow.kind = Kind::navigate;
    typedRow.url = destination->url;
    typedRow.title = displayURL(destination->url);
  }

  std::size_t next = 0;
  auto shown = [](const Scored& row) { return withKind(*row.item, row.kind); };
  // Only a search can be preceded, and only by a match scoring 100 or more. A navigate row always
  // comes first.
  if (search && !kept.empty() && kept[0].score >= 100) {
    rows.push_back(shown(kept[0]));
    next = 1;
    // When the top row is an extension, a strong non-extension row also goes ahead of the search
    // row.
    if (kept[0].kind == Kind::extension && kept.size() > 1 && kept[1].score >= 100 &&
        kept[1].kind != Kind::extension) {
      rows.push_back(shown(kept[1]));
      next = 2;
    }
  }
  rows.push_back(std::move(typedRow));
  for (; next < kept.size() && rows.size() < maxResults; ++next) rows.push_back(shown(kept[next]));
  // This cut only matters when maxResults is below the two or three rows pushed before the loop.
  if (rows.size() > maxResults) rows.resize(maxResults);
  return rows;
}

std::vector<Item> recents(const std::vector<Item>& tabs, const std::vector<Item>& history,
                          const std::vector<Item>& favorites, std::size_t limit) {
  std::unordered_set<std::string> seen;
  // Favorites' pages are marked seen before any row is added, so they never appear here.
  for (const Item& favorite : favorites) seen.insert(pageKey(favorite.url));
  std::vector<Item> rows;
  auto add = [&](const std::vector<Item>& list, Kind kind) {
    for (const Item& item : list) {
      // The limit is checked before each item, so history adds nothing once the tabs fill it.
      if (rows.size() >= limit) return;
      if (seen.insert(pageKey(item.url)).second) rows.push_back(withKind(item, kind));
    }
  };
  add(tabs, Kind::tab);
  add(history, Kind::history);
  return rows;
}

}  // namespace vesk::model::Omnibox
