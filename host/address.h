#pragma once
// What `open` makes of the agent's text: a URL as given, a bare host name made into one,
// or words to search for.

#include <string>
#include <string_view>

namespace vesk::host {

/// The address to load for `text`; words that are not an address become a search.
std::string addressFor(std::string_view text);

/// The search page for `words`, with the words percent-encoded.
std::string searchAddress(std::string_view words);

}  // namespace vesk::host
