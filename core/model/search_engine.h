#pragma once
// The search engines the Owner can choose: their ids, names and the fixed addresses that
// typed words are appended to. Which one is in use is the settings' and the omnibox's.

#include <array>
#include <optional>
#include <string_view>

namespace vesk::model {

enum class SearchEngine { google, duckduckgo, kagi, bing };

namespace SearchEngines {

/// Every engine, in the order they are listed to the Owner.
inline constexpr std::array<SearchEngine, 4> allCases = {
    SearchEngine::google, SearchEngine::duckduckgo, SearchEngine::kagi, SearchEngine::bing};

/// The raw value: "google", "duckduckgo", "kagi" or "bing".
std::string_view id(SearchEngine engine);

/// The name shown to the Owner ("DuckDuckGo").
std::string_view name(SearchEngine engine);

/// The results page, ending in its query key; the encoded words are appended.
std::string_view searchURL(SearchEngine engine);

/// The suggestion service, ending in its query key; absent for an engine without one (Kagi).
std::optional<std::string_view> suggestURL(SearchEngine engine);

/// The engine with exactly this id; absent for any other text, in any other letter case.
std::optional<SearchEngine> fromId(std::string_view id);

}  // namespace SearchEngines
}  // namespace vesk::model
