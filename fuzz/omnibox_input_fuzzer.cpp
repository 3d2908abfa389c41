// Text typed into the address bar or opened by an agent, and a search engine's suggestion
// reply: classified, shortened, keyed and scored.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/model/omnibox.h"
#include "core/model/ranking.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace Omnibox = vesk::model::Omnibox;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Omnibox::classify(text);
  Omnibox::displayURL(text);
  Omnibox::host(text);
  Omnibox::pageKey(text);
  Omnibox::Item item;
  item.url = std::string(text);
  item.title = std::string(text);
  item.visits = static_cast<std::int64_t>(size) << 50;
  Omnibox::detail(item, 1.8e12);
  Omnibox::score(text.substr(0, 8), item, 1.8e12);
  Omnibox::parseSuggestions(text, text.substr(0, 4), 8);
  return 0;
}
