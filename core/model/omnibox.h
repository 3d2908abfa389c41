#pragma once
// What typed text in the address bar means (an address or a search), the chosen engine's
// addresses, and the short forms of addresses used for display and for telling pages apart.
// Ranking the rows is ranking.h's.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/search_engine.h"

namespace vesk::model::Omnibox {

/// What a result row stands for.
enum class Kind { tab, favorite, pinned, archived, history, navigate, search, suggest, extension };

/// "tab", "favorite", …
std::string_view rawValue(Kind kind);
/// The kind with this raw text; absent for any other text.
std::optional<Kind> kindFromRaw(std::string_view raw);

/// One result row.
struct Item {
  Kind kind = Kind::history;
  std::optional<std::string> id;  ///< the tab, favorite, pinned tab or extension it came from
  std::string url;
  std::string title;
  std::optional<std::string> favicon;
  std::int64_t visits = 0;  ///< 0 for rows that are not pages
  double lastVisit = 0;     ///< milliseconds since 1970 UTC; 0 when never visited

  bool operator==(const Item&) const = default;
};

/// The meaning of typed text: open `url`, or search for `query` at `url`.
struct Destination {
  enum class Type { navigate, search };
  Type type = Type::navigate;
  std::string query;  ///< empty for navigate
  std::string url;

  static Destination navigate(std::string url) { return {Type::navigate, {}, std::move(url)}; }
  static Destination search(std::string query, std::string url) {
    return {Type::search, std::move(query), std::move(url)};
  }
  bool operator==(const Destination&) const = default;
};

/// The engine in use; starts as Google. Safe to read and set from any thread.
SearchEngine searchEngine();
void setSearchEngine(SearchEngine engine);

/// The engine's search address, to which encoded words are appended.
std::string_view searchURL();
/// The engine's suggestion endpoint; absent when it has none.
std::optional<std::string_view> suggestURL();

/// At most this many rows are shown.
inline constexpr std::size_t maxResults = 8;

/// An address to open or words to search for; absent for text that is empty once trimmed.
std::optional<Destination> classify(std::string_view text);

/// The search address for `words` at the current engine.
std::string searchURL(std::string_view words);

/// Every byte outside A-Z a-z 0-9 and "-_.!~*'()" as "%XX".
std::string encodeURIComponent(std::string_view text);

/// The address without "http(s)://", a leading "www." and one trailing "/"; case kept.
std::string displayURL(std::string_view address);

/// The address's host without a leading "www." (any letter case); empty when it doesn't
/// parse or has no host.
std::string host(std::string_view address);

/// Equal for addresses that differ only in scheme, "www.", a trailing "/", letter case, the
/// fragment and query items other than q, query, search, v, id, p and page.
std::string pageKey(std::string_view address);

/// "example.com/a · 3h ago · 4 visits": the address, the age when visited, the count above 1.
std::string detail(const Item& item, double now);

/// A short age: "just now", "5m ago", "yesterday", "2w ago"…; a time in the future (or not a
/// number) is "just now".
std::string ago(double time, double now);

/// The rows of a suggestion reply (`[query, [suggestion…], …]`), leaving out the typed text
/// itself; nothing for any other shape.
std::vector<Item> parseSuggestions(std::string_view bytes, std::string_view query,
                                   std::size_t limit);

}  // namespace vesk::model::Omnibox
