#include "core/model/search_engine.h"

#include <gtest/gtest.h>

#include <string>

namespace vesk::model {
namespace {

TEST(SearchEngine, IdsNamesAndAddressesInListOrder) {
  struct Case {
    SearchEngine engine;
    const char* id;
    const char* name;
    const char* searchTail;
    const char* suggestTail;  // null: no suggestions
  };
  const Case cases[] = {
      {SearchEngine::google, "google", "Google",
       "/search?q=", "/complete/search?client=firefox&q="},
      {SearchEngine::duckduckgo, "duckduckgo", "DuckDuckGo", "/?q=", "/ac/?type=list&q="},
      {SearchEngine::kagi, "kagi", "Kagi", "/search?q=", nullptr},
      {SearchEngine::bing, "bing", "Bing", "/search?q=", "/osjson.aspx?query="},
  };
  // Guards the index loop: allCases[i] is unchecked and would read past the end if the table
  // outgrew allCases.
  ASSERT_EQ(SearchEngines::allCases.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    // Tags every expectation message in this iteration with the engine's id.
    SCOPED_TRACE(c.id);
    EXPECT_EQ(SearchEngines::allCases[i], c.engine);
    EXPECT_EQ(SearchEngines::id(c.engine), c.id);
    EXPECT_EQ(SearchEngines::name(c.engine), c.name);
    // Round trip: the id just checked must read back as the same engine.
    EXPECT_EQ(SearchEngines::fromId(c.id), c.engine);
    std::string search(SearchEngines::searchURL(c.engine));
    EXPECT_TRUE(search.starts_with("https://")) << search;
    EXPECT_TRUE(search.ends_with(c.searchTail)) << search;
    auto suggest = SearchEngines::suggestURL(c.engine);
    // A null tail means the engine must report no suggestion service. ASSERT ends the whole test
    // on a mismatch, so the dereference below never sees an absent value.
    ASSERT_EQ(suggest.has_value(), c.suggestTail != nullptr);
    if (suggest) {
      EXPECT_TRUE(suggest->starts_with("https://")) << *suggest;
      EXPECT_TRUE(suggest->ends_with(c.suggestTail)) << *suggest;
    }
  }
}

TEST(SearchEngine, OnlyExactIdsRead) {
  // Covers another letter case, empty text, a leading space and an unknown name.
  for (const char* text : {"Google", "KAGI", "", " bing", "yahoo"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(SearchEngines::fromId(text).has_value());
  }
}

}  // namespace
}  // namespace vesk::model
