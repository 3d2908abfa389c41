/*
 * Tests for the omnibox model: how typed text is classified, how search addresses follow the
 * selected engine, the raw names of row kinds, the display, host and page-key forms of an address,
 * age and detail strings, and the parsing of suggestion replies. The engine is shared state across
 * tests. The engine test switches it and sets it back to Google, because the classify cases and
 * `kGoogle` expect the default engine.
 */
#include "core/model/omnibox.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vesk::model {
namespace {

using Omnibox::Destination;

// The search prefix of the default engine. `find` appends the expected encoded words to it.
constexpr const char* kGoogle = "https://www.google.com/search?q=";

// Each case gives typed text and its meaning. Absent means blank text.
TEST(Omnibox, Classify) {
  struct Case {
    const char* text;
    std::optional<Destination> expected;
  };
  // Expected navigations keep the address as classify should produce it. The test applies no
  // normalising of its own.
  auto go = [](const char* url) { return Destination::navigate(url); };
  // `query` is the trimmed text as typed. `encoded` is what encodeURIComponent should give for it,
  // written out by hand.
  auto find = [](const char* query, const char* encoded) {
    return Destination::search(query, std::string(kGoogle) + encoded);
  };
  const Case cases[] = {
      {"", std::nullopt},
      {" \t\n", std::nullopt},
      {"example.com", go("https://example.com")},
      {"  sub.example.co.uk/a?b#c \n", go("https://sub.example.co.uk/a?b#c")},
      {"Example.COM:8443/x", go("https://Example.COM:8443/x")},
      {"example.c", find("example.c", "example.c")},  // one-letter last label
      {"localhost", go("http://localhost")},
      {"localhost:3000", go("http://localhost:3000")},
      {"LOCALHOST:3000/a", go("http://LOCALHOST:3000/a")},
      {"127.0.0.1:8080/a", go("http://127.0.0.1:8080/a")},
      {"1.2.3.400", go("http://1.2.3.400")},
      {"HTTPS://Example.com/A", go("HTTPS://Example.com/A")},
      {"about:blank", go("about:blank")},
      {"view-source:https://a.b", go("view-source:https://a.b")},
      {"javascript:alert(1)", find("javascript:alert(1)", "javascript%3Aalert(1)")},
      {"mailto:someone@example.com", go("mailto:someone@example.com")},
      {"mailto:a b", go("mailto:a b")},
      {"tel:+1 555 0100", go("tel:+1 555 0100")},
      {"ssh://host/path", go("ssh://host/path")},
      {"ssh://host/a b", find("ssh://host/a b", "ssh%3A%2F%2Fhost%2Fa%20b")},
      {"https://example.com/a b",
       find("https://example.com/a b", "https%3A%2F%2Fexample.com%2Fa%20b")},
      {"[::1]:8080/", find("[::1]:8080/", "%5B%3A%3A1%5D%3A8080%2F")},
      {"kernel", find("kernel", "kernel")},
      {"what is 50% of 8?", find("what is 50% of 8?", "what%20is%2050%25%20of%208%3F")},
      {"caf\xC3\xA9 au lait", find("caf\xC3\xA9 au lait", "caf%C3%A9%20au%20lait")},
      {"example.com\xC2\xA0x", find("example.com\xC2\xA0x", "example.com%C2%A0x")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Omnibox::classify(c.text), c.expected);
  }
}

// This test also restores Google at its end, so tests that run after it see the default engine
// again.
TEST(Omnibox, SearchAddressesFollowTheEngine) {
  EXPECT_EQ(Omnibox::searchEngine(), SearchEngine::google);
  // Only the unreserved marks stay literal. The space becomes %20, not "+", and each byte of a
  // multi-byte character gets its own %XX.
  EXPECT_EQ(Omnibox::encodeURIComponent("a-_.!~*'()/?&= +\xE2\x82\xAC"),
            "a-_.!~*'()%2F%3F%26%3D%20%2B%E2%82%AC");
  Omnibox::setSearchEngine(SearchEngine::kagi);
  EXPECT_EQ(Omnibox::searchURL("a b"), "https://kagi.com/search?q=a%20b");
  // The Kagi engine has no suggestion endpoint, so the optional is empty.
  EXPECT_FALSE(Omnibox::suggestURL().has_value());
  Omnibox::setSearchEngine(SearchEngine::duckduckgo);
  EXPECT_EQ(Omnibox::classify("x y")->url, "https://duckduckgo.com/?q=x%20y");
  Omnibox::setSearchEngine(SearchEngine::google);
  EXPECT_EQ(Omnibox::suggestURL(), SearchEngines::suggestURL(SearchEngine::google));
}

TEST(Omnibox, KindsByRawValue) {
  for (const char* raw : {"tab", "favorite", "pinned", "archived", "history", "navigate", "search",
                          "suggest", "extension"}) {
    SCOPED_TRACE(raw);
    auto kind = Omnibox::kindFromRaw(raw);
    ASSERT_TRUE(kind.has_value());
    EXPECT_EQ(Omnibox::rawValue(*kind), raw);
  }
  // Raw names match exactly, so a capitalised name is not a kind.
  EXPECT_FALSE(Omnibox::kindFromRaw("Tab").has_value());
}

TEST(Omnibox, AddressForms) {
  struct Case {
    const char* address;
    const char* display;
    const char* host;
    const char* key;
  };
  const Case cases[] = {
      {"https://www.Example.com/", "Example.com", "Example.com", "example.com"},
      {"HTTP://WWW.example.com/Path/", "example.com/Path", "example.com", "example.com/path"},
      {"https://example.com/a?utm_source=x&v=42#top", "example.com/a?utm_source=x&v=42#top",
       "example.com", "example.com/a?v=42"},
      {"https://example.com/a?UTM=1&ref=2", "example.com/a?UTM=1&ref=2", "example.com",
       "example.com/a"},
      {"https://example.com/s?Q=Cats&page=2&x=1", "example.com/s?Q=Cats&page=2&x=1", "example.com",
       "example.com/s?q=cats&page=2"},
      {"https://www2.example.com//", "www2.example.com/", "www2.example.com", "www2.example.com/"},
      {"ftp://files.example.com/x", "ftp://files.example.com/x", "files.example.com",
       "ftp://files.example.com/x"},
      {"example.com/a", "example.com/a", "", "example.com/a"},
      {"about:blank", "about:blank", "", "about:blank"},
      {"not a url %zz", "not a url %zz", "", "not a url %zz"},
      {"ezampl/0q?#1a=x", "ezampl/0q?#1a=x", "", "ezampl/0q"},  // an empty query: found by fuzzing
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(Omnibox::displayURL(c.address), c.display);
    EXPECT_EQ(Omnibox::host(c.address), c.host);
    EXPECT_EQ(Omnibox::pageKey(c.address), c.key);
  }
  EXPECT_EQ(Omnibox::pageKey("http://example.com/a?v=1#x"),
            Omnibox::pageKey("https://WWW.example.com/a?v=1&utm=2"));
  // v and id are kept query items, so different values keep the pages apart.
  EXPECT_NE(Omnibox::pageKey("https://example.com/w?v=1"),
            Omnibox::pageKey("https://example.com/w?v=2"));
  EXPECT_NE(Omnibox::pageKey("https://example.com/w?id=1"),
            Omnibox::pageKey("https://example.com/w?id=2"));
}

TEST(Omnibox, Ago) {
  constexpr double kMinute = 60000;
  constexpr double kNow = 1.8e12;
  struct Case {
    double before;  // minutes
    const char* text;
  };
  // Ages round down: 59.9 minutes is "59m ago" and 90 minutes is "1h ago". Anything from 36 to
  // 47.98 hours is "yesterday". 43200 minutes (30 days) is the first "1mo ago". 364 days is still
  // months, and 400 days is "1y ago".
  const Case cases[] = {
      {0.5, "just now"},        {-10, "just now"},      {1, "1m ago"},          {59.9, "59m ago"},
      {90, "1h ago"},           {1439, "23h ago"},      {36 * 60, "yesterday"}, {2879, "yesterday"},
      {3 * 1440, "3d ago"},     {10079, "6d ago"},      {20 * 1440, "2w ago"},  {43200, "1mo ago"},
      {364 * 1440, "12mo ago"}, {400 * 1440, "1y ago"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    EXPECT_EQ(Omnibox::ago(kNow - c.before * kMinute, kNow), c.text);
  }
  // Out-of-range and non-numbers never reach an integer conversion.
  double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(Omnibox::ago(nan, kNow), "just now");
  EXPECT_EQ(Omnibox::ago(kNow, nan), "just now");
  // -1e300 and minus infinity give the same text, so extreme ages are bounded before they are
  // formatted.
  EXPECT_EQ(Omnibox::ago(-1e300, kNow), "1902587519y ago");
  EXPECT_EQ(Omnibox::ago(-std::numeric_limits<double>::infinity(), kNow), "1902587519y ago");
}

TEST(Omnibox, Detail) {
  constexpr double kNow = 1.8e12;
  struct Case {
    std::int64_t visits;
    double lastVisit;
    const char* text;
  };
  // The address shows in display form. A zero lastVisit leaves out the age, and a count of 1 or
  // less leaves out the visits. The largest int64 count prints in full, with nothing overflowing.
  const Case cases[] = {
      {0, 0, "example.com/a"},
      {1, kNow - 120000, "example.com/a \xC2\xB7 2m ago"},
      {4, kNow - 3 * 3600000.0, "example.com/a \xC2\xB7 3h ago \xC2\xB7 4 visits"},
      {2, 0, "example.com/a \xC2\xB7 2 visits"},
      {INT64_MAX, kNow, "example.com/a \xC2\xB7 just now \xC2\xB7 9223372036854775807 visits"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Omnibox::Item item;
    item.url = "https://www.example.com/a/";
    item.visits = c.visits;
    item.lastVisit = c.lastVisit;
    EXPECT_EQ(Omnibox::detail(item, kNow), c.text);
  }
}

TEST(Omnibox, ParseSuggestions) {
  struct Case {
    const char* reply;
    std::size_t limit;
    std::vector<std::string> titles;
  };
  // The typed text is trimmed and compared without letter case, so "Cat" and "cat" are dropped. "
  // CAT " is kept, so spaces in a suggestion are not trimmed. Elements that are not strings are
  // skipped. A reply without a second array element yields no rows. `limit` cuts the list after
  // the first two.
  const Case cases[] = {
      {"not json", 8, {}},
      {"", 8, {}},
      {"{}", 8, {}},
      {R"(["cat"])", 8, {}},
      {R"(["cat", "cats"])", 8, {}},
      {R"(["cat", ["Cat", "cats", 5, null, "cat food", ["x"]], []])", 8, {"cats", "cat food"}},
      {R"(["cat", ["cats", "cat food", "catalog"]])", 2, {"cats", "cat food"}},
      {R"(["cat", [" CAT ", "cat"]])", 8, {" CAT "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    // The padded, capitalised query checks that trimming and case folding apply before the
    // comparison.
    std::vector<Omnibox::Item> items = Omnibox::parseSuggestions(c.reply, "  Cat ", c.limit);
    std::vector<std::string> titles;
    for (const auto& item : items) {
      titles.push_back(item.title);
      EXPECT_EQ(item.kind, Omnibox::Kind::suggest);
      // Each suggestion's address is the current engine's search for its title.
      EXPECT_EQ(item.url, Omnibox::searchURL(item.title));
      EXPECT_FALSE(item.id || item.favicon);
      EXPECT_EQ(item.visits, 0);
      EXPECT_EQ(item.lastVisit, 0);
    }
    EXPECT_EQ(titles, c.titles);
  }
}

}  // namespace
}  // namespace vesk::model
