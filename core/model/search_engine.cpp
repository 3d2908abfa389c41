/*
 * Maps each SearchEngine value to its id, display name, results address and suggestion address
 * through the one constant table kRows, which every lookup scans in order. The accessors go from
 * enum to row through row(), while fromId goes from id text back to enum over the same table.
 * Adding an engine therefore means one enum value and one row here.
 */
#include "core/model/search_engine.h"

namespace vesk::model::SearchEngines {
namespace {

struct Row {
  SearchEngine engine;
  std::string_view id;
  std::string_view name;
  std::string_view search;
  std::string_view suggest;  // empty when the engine has none
};

// Rows are found by their engine field, not by position, so their order here need not follow
// allCases.
constexpr Row kRows[] = {
    {SearchEngine::google, "google", "Google", "https://www.google.com/search?q=",
     "https://www.google.com/complete/search?client=firefox&q="},
    {SearchEngine::duckduckgo, "duckduckgo", "DuckDuckGo",
     "https://duckduckgo.com/?q=", "https://duckduckgo.com/ac/?type=list&q="},
    {SearchEngine::kagi, "kagi", "Kagi", "https://kagi.com/search?q=", ""},
    {SearchEngine::bing, "bing", "Bing",
     "https://www.bing.com/search?q=", "https://www.bing.com/osjson.aspx?query="},
};

const Row& row(SearchEngine engine) {
  for (const Row& r : kRows) {
    if (r.engine == engine) return r;
  }
  // Reached only for a value that has no row. It then answers as the first row rather than
  // failing.
  return kRows[0];
}

}  // namespace

std::string_view id(SearchEngine engine) { return row(engine).id; }

std::string_view name(SearchEngine engine) { return row(engine).name; }

std::string_view searchURL(SearchEngine engine) { return row(engine).search; }

std::optional<std::string_view> suggestURL(SearchEngine engine) {
  std::string_view url = row(engine).suggest;
  // An empty suggest string is how the table marks an engine with no suggestion service, so it
  // becomes none.
  if (url.empty()) return std::nullopt;
  return url;
}

std::optional<SearchEngine> fromId(std::string_view text) {
  for (const Row& r : kRows) {
    // The comparison is exact and byte-wise, so "Google" or " bing" match no row.
    if (r.id == text) return r.engine;
  }
  return std::nullopt;
}

}  // namespace vesk::model::SearchEngines
