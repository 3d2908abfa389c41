#pragma once
// Ordering the omnibox's rows as the Owner types: how well a row matches, how much its page is
// used, what earlier picks for a similar query add, and where the typed address or search goes.
// Remembering the picks is picks.h's.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/model/omnibox.h"

namespace vesk::model {

/// One remembered choice: this query led to this address `count` times.
struct Pick {
  std::string query;  ///< trimmed and lowercased
  std::string url;
  std::string title;  ///< at the last pick
  std::optional<std::string> favicon;
  std::int64_t count = 0;
  double last = 0;  ///< milliseconds since 1970 UTC
  std::optional<std::string> profile;

  bool operator==(const Pick&) const = default;
};

namespace Omnibox {

/// Page key → the row a pick stands for and its boost, in the order keys entered.
class BoostTable {
 public:
  struct Entry {
    std::string key;
    Item item;
    double boost = 0;
  };
  /// Absent when the key has no boost (any more).
  const Entry* find(const std::string& key) const;
  /// Adds or replaces, keeping the key's first place.
  void store(const std::string& key, Item item, double boost);
  /// Takes the key's boost out: 0 when it had none.
  double take(const std::string& key);
  /// The entries still in the table, in the order their keys entered.
  std::vector<Entry> remaining() const;

 private:
  std::vector<Entry> entries_;
  std::vector<bool> taken_;
  std::unordered_map<std::string, std::size_t> index_;
};

/// How much the page is used: recent visits count most (a 14-day half-life); 0 without visits.
double usage(const Item& item, double now);

/// How well `text` matches the row (host, title, words of the title, address), plus the owner
/// bonus and usage; 0 when it doesn't match.
double score(std::string_view text, const Item& item, double now);

/// Boosts from the picks whose query starts with `text`: up to 70 per page, fading with a
/// 30-day half-life.
BoostTable pickBoosts(std::string_view text, const std::vector<Pick>& picks, double now);

/// At most `maxResults` rows for the typed text, the typed address or search placed among them.
std::vector<Item> buildResults(std::string_view text, const std::vector<Item>& tabs,
                               const std::vector<Item>& favorites, const std::vector<Item>& pinned,
                               const std::vector<Item>& extensions,
                               const std::vector<Item>& archived, const std::vector<Item>& history,
                               const std::vector<Pick>& picks, double now);

/// The rows before anything is typed: tabs, then history, leaving out favorites' pages and
/// pages already listed.
std::vector<Item> recents(const std::vector<Item>& tabs, const std::vector<Item>& history,
                          const std::vector<Item>& favorites, std::size_t limit);

}  // namespace Omnibox
}  // namespace vesk::model
