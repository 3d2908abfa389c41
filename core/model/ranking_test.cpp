/*
 * Checks usage, score, pickBoosts, buildResults and recents against hand-worked numbers, mostly in
 * case tables, all at a fixed `kNow`. The helpers build items and picks with only the fields the
 * ranking reads, and `urls` reduces results to their addresses so whole orderings can be compared.
 */
#include "core/model/ranking.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vesk::model {
namespace {

using Omnibox::Item;
using Omnibox::Kind;

// A fixed now makes every age exact, so the expected scores can be worked by hand.
constexpr double kNow = 1.8e12;
constexpr double kDay = 86400000;

Item item(Kind kind, const std::string& url, const std::string& title, std::int64_t visits = 0,
          double lastVisit = 0) {
  Item made;
  made.kind = kind;
  made.url = url;
  made.title = title;
  made.visits = visits;
  made.lastVisit = lastVisit;
  return made;
}

Pick pick(const std::string& query, const std::string& url, std::int64_t count, double last) {
  Pick made;
  made.query = query;
  made.url = url;
  // The title marks rows made from picks, so a test can tell them from list rows.
  made.title = "Picked " + url;
  made.count = count;
  made.last = last;
  return made;
}

std::vector<std::string> urls(const std::vector<Item>& rows) {
  std::vector<std::string> out;
  for (const Item& row : rows) out.push_back(row.url);
  return out;
}

TEST(Ranking, Usage) {
  struct Case {
    const char* name;
    std::int64_t visits;
    double lastVisit;
    double expected;
  };
  // One visit at the assumed 90-day age: frequency 4·log2(2) = 4, recency 2^(-90/14).
  double never = 15 * std::exp2(-90.0 / 14) + 4 * (0.4 + 0.6 * std::exp2(-90.0 / 14));
  // "14 days": 3 visits give frequency 8 and recency 0.5, so 7.5 + 8·0.7. "Far past" and "not a
  // number" lead to near-zero recency and the 90-day age respectively. The int64 maximum converts
  // to a double and hits the cap of 20, giving 15 + 20 = 35.
  const Case cases[] = {
      {"no visits", 0, kNow, 0},
      {"one visit just now", 1, kNow, 15 + 4},
      {"in the future counts as now", 1, kNow + kDay, 19},
      {"14 days: half", 3, kNow - 14 * kDay, 7.5 + 8 * 0.7},
      {"frequency capped at 20", 1'000'000, kNow, 35},
      {"never visited: 90 days", 1, 0, never},
      {"2^63-1 visits", std::numeric_limits<std::int64_t>::max(), kNow, 35},
      {"not a number", 1, std::numeric_limits<double>::quiet_NaN(), never},
      {"far past", 1, 1, 4 * 0.4},
      {"before 1970: never", 1, -1e300, never},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(
        Omnibox::usage(item(Kind::history, "https://a.example/", "A", c.visits, c.lastVisit), kNow),
        c.expected, 1e-9);
  }
}

TEST(Ranking, ScoreByWhereTheTextMatches) {
  struct Case {
    const char* text;
    Item row;
    double expected;
  };
  const Item docs =
      item(Kind::history, "https://docs.example.com/guide", "Getting Started · Guide");
  const Item home = item(Kind::history, "https://www.Example.com/", "Home");
  const Item ext = item(Kind::extension, "chrome-extension://abc/", "Password Keeper");
  // Each case hits one tier of Haystack::base. The last case adds usage for one visit just now,
  // 19, to a host match of 100. "keeper" matches a title word, so an extension gets 60 + 25 rather
  // than 200.
  const Case cases[] = {
      {"docs", docs, 100},
      {"EXAMPLE", home, 120},  // the whole address is the host
      {"getting", docs, 80},
      {"guide", docs, 60},  // a word after "·"
      {"started", docs, 60},
      {"com/gu", docs, 40},      // inside the address
      {"ting", docs, 30},        // inside the title
      {"guide docs", docs, 60},  // each word matches: the weaker counts
      {"guide zzz", docs, 0},    // one word matches nothing
      {"nothing", docs, 0},
      {"pass", ext, 200},  // an extension whose title starts with the text
      {"keeper", ext, 60 + 25},
      {"abc", ext, 0},  // an extension's address doesn't count
      {"example", item(Kind::history, "https://ex%41mple.com/x", "t"), 100},  // decoded host
      {"docs", item(Kind::tab, "https://docs.example.com/guide", "x"), 100 + 25},
      {"docs", item(Kind::favorite, "https://docs.example.com/guide", "x"), 100 + 25},
      {"docs", item(Kind::pinned, "https://docs.example.com/guide", "x"), 100 + 25},
      {"docs", item(Kind::archived, "https://docs.example.com/guide", "x"), 100},
      {"docs", item(Kind::history, "https://docs.example.com/guide", "x", 1, kNow), 119},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_NEAR(Omnibox::score(c.text, c.row, kNow), c.expected, 1e-9);
  }
}

TEST(Ranking, PickBoosts) {
  // Both GitHub picks share one key, the lowercased display form, so their boosts add into one
  // entry.
  std::vector<Pick> picks = {
      pick("gith", "https://github.com/", 3, kNow),
      pick("github", "https://www.GitHub.com/", 1, kNow - 30 * kDay),  // same page, adds up
      pick("gitlab", "https://gitlab.com/", 5, kNow),
      pick("", "https://empty.example/", 3, kNow),  // no query: skipped, never 0/0
      pick("other", "https://other.example/", 3, kNow),
  };
  Omnibox::BoostTable table = Omnibox::pickBoosts("GITH", picks, kNow);
  std::vector<Omnibox::BoostTable::Entry> entries = table.remaining();
  // "gitlab" and "other" don't start with "gith", and the empty query is skipped, so one entry is
  // left.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].key, "github.com");
  // 70 for the exact query, capped: the second pick can't lift it above 70.
  EXPECT_DOUBLE_EQ(entries[0].boost, 70);
  // The entry holds the later pick's row, because store replaces the item but keeps the key's
  // place.
  EXPECT_EQ(entries[0].item.url, "https://www.GitHub.com/");
  EXPECT_EQ(entries[0].item.kind, Kind::history);

  table = Omnibox::pickBoosts("gi", picks, kNow);
  entries = table.remaining();
  ASSERT_EQ(entries.size(), 2u);
  // 3 picks of "gith" by "gi": half the query; then one of "github", a month old: 1/3 · 1/2 ·
  // 2/6 of 70.
  EXPECT_NEAR(entries[0].boost, 35 + 70.0 / 3 / 2 / 3, 1e-9);
  // For "gitlab", the count of 5 is clamped to 3, and the share is 2 of 6 code points.
  EXPECT_NEAR(entries[1].boost, 70.0 / 3, 1e-9);  // "gitlab": count capped at 3, 2 of 6
  // The first take returns the boost and the second returns 0.
  EXPECT_DOUBLE_EQ(table.take("gitlab.com"), entries[1].boost);
  EXPECT_EQ(table.take("gitlab.com"), 0);
}

// The tabs are built with the history kind, so the loop checks that buildResults relabels them as
// tabs.
TEST(Ranking, EmptyTextGivesTheFirstEightTabs) {
  std::vector<Item> tabs;
  for (int i = 0; i < 10; ++i) {
    tabs.push_back(item(Kind::history, "https://t" + std::to_string(i) + ".example/", "T"));
  }
  std::vector<Item> rows =
      Omnibox::buildResults("  ", tabs, {item(Kind::favorite, "https://f.example/", "T")}, {}, {},
                            {}, {item(Kind::history, "https://h.example/", "T")},
                            {pick("t", "https://p.example/", 3, kNow)}, kNow);
  // Whitespace-only text counts as empty, giving the first 8 of the 10 tabs and ignoring the
  // favorite, the history row and the pick.
  ASSERT_EQ(rows.size(), 8u);
  EXPECT_EQ(rows[7].url, "https://t7.example/");
  for (const Item& row : rows) EXPECT_EQ(row.kind, Kind::tab);
}

TEST(Ranking, BuildResultsOrdersMergesAndPlacesTheTypedRow) {
  const std::vector<Item> tabs = {item(Kind::tab, "https://news.example/", "Daily paper")};
  const std::vector<Item> favorites = {
      item(Kind::favorite, "https://www.mail.example/inbox", "Mail"),
      item(Kind::favorite, "https://news.example/", "News, again")};  // also a tab: two rows
  const std::vector<Item> archived = {
      item(Kind::archived, "https://news.example/#top", "Old news"),  // a key of its own
      item(Kind::archived, "http://NEWS.example", "News archived")};  // the tab's page
  const std::vector<Item> history = {
      item(Kind::history, "https://newsletter.example/", "Letters", 2, kNow - kDay),
      item(Kind::history, "https://newsletter.example", "Letters twice"),  // taken already
      item(Kind::history, "https://papers.example/news", "News papers")};
  std::vector<Item> rows =
      Omnibox::buildResults("news", tabs, favorites, {}, {}, archived, history, {}, kNow);
  // A host match above 100 puts the best row before the search row.
  EXPECT_EQ(urls(rows), (std::vector<std::string>{
                            "https://news.example/",  // tab: 120 + 25
                            "https://www.google.com/search?q=news",
                            "https://news.example/",        // favorite: 120 + 25
                            "https://newsletter.example/",  // 100 + usage
                            "https://news.example/#top",    // 100
                            "https://papers.example/news",  // title starts: 80
                        }));
  EXPECT_EQ(rows[0].kind, Kind::tab);
  EXPECT_EQ(rows[1].kind, Kind::search);
  EXPECT_EQ(rows[1].title, "news");
  EXPECT_EQ(rows[2].kind, Kind::favorite);

  // An address typed always comes first, shown in its display form.
  rows =
      Omnibox::buildResults("news.example", tabs, favorites, {}, {}, archived, history, {}, kNow);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0].kind, Kind::navigate);
  EXPECT_EQ(rows[0].url, "https://news.example");
  EXPECT_EQ(rows[0].title, "news.example");
  EXPECT_EQ(rows[1].url, "https://news.example/");

  // Weak matches leave the search row first.
  rows = Omnibox::buildResults("aily", tabs, favorites, {}, {}, archived, history, {}, kNow);
  EXPECT_EQ(urls(rows), (std::vector<std::string>{"https://www.google.com/search?q=aily",
                                                  "https://news.example/"}));
}

TEST(Ranking, ExtensionsAndTheSecondRow) {
  const std::vector<Item> extensions = {
      item(Kind::extension, "chrome-extension://pw/", "Passwords")};
  const std::vector<Item> tabs = {item(Kind::tab, "https://passwords.example/a", "Vault")};
  // The extension's title prefix gives 200. The tab's host match gives 125, and since it is not an
  // extension it also goes ahead of the search row.
  std::vector<Item> rows =
      Omnibox::buildResults("pass", tabs, {}, {}, extensions, {}, {}, {}, kNow);
  EXPECT_EQ(urls(rows),
            (std::vector<std::string>{"chrome-extension://pw/", "https://passwords.example/a",
                                      "https://www.google.com/search?q=pass"}));
}

TEST(Ranking, PicksLiftRowsOnceAndBringBackAbsentPages) {
  const std::vector<Item> history = {item(Kind::history, "https://a.example/docs", "Docs A"),
                                     item(Kind::history, "https://b.example/docs", "Docs B")};
  std::vector<Pick> picks = {pick("docs", "https://b.example/docs", 3, kNow),
                             pick("docs", "https://gone.example/", 1, kNow),  // 23.3: shown
                             pick("docs old", "https://faint.example/", 1, kNow - 200 * kDay)};
  // The faint pick matches "docs" but is 200 days old at half share, so its boost is far under 10
  // and it stays out.
  std::vector<Item> rows = Omnibox::buildResults("docs", {}, {}, {}, {}, {}, history, picks, kNow);
  // b: 80 + 70 = 150, first; a: 80; the absent page: 23.3 + 50; the faint pick stays out.
  EXPECT_EQ(urls(rows), (std::vector<std::string>{
                            "https://b.example/docs", "https://www.google.com/search?q=docs",
                            "https://a.example/docs", "https://gone.example/"}));
  // A leftover pick's row is always of the history kind, and it carries the pick's title.
  EXPECT_EQ(rows[3].kind, Kind::history);
  EXPECT_EQ(rows[3].title, "Picked https://gone.example/");
}

TEST(Ranking, NeverMoreThanEightRows) {
  std::vector<Item> history;
  for (int i = 0; i < 20; ++i) {
    history.push_back(item(Kind::history, "https://h" + std::to_string(i) + ".example/", "Match"));
  }
  // Twenty title matches of 80 each are cut to the cap, with the search row counted among them.
  EXPECT_EQ(Omnibox::buildResults("match", {}, {}, {}, {}, {}, history, {}, kNow).size(),
            Omnibox::maxResults);
}

TEST(Ranking, RecentsSkipFavoritesAndRepeats) {
  // With a limit of 3: the favorite hides the fav tab, the tests expect the
  // www/http/trailing-slash variant to share the first tab's key, and the two b queries stay
  // distinct, so c is cut.
  std::vector<Item> rows =
      Omnibox::recents({item(Kind::history, "https://a.example/x#1", "A"),
                        item(Kind::history, "https://fav.example/", "Fav tab")},
                       {item(Kind::history, "http://www.A.example/x/", "A again"),
                        item(Kind::history, "https://b.example/?v=1", "B1"),
                        item(Kind::history, "https://b.example/?v=2&utm=x", "B2"),
                        item(Kind::history, "https://c.example/", "C")},
                       {item(Kind::favorite, "https://FAV.example", "Fav")}, 3);
  EXPECT_EQ(urls(rows), (std::vector<std::string>{"https://a.example/x#1", "https://b.example/?v=1",
                                                  "https://b.example/?v=2&utm=x"}));
  EXPECT_EQ(rows[0].kind, Kind::tab);
  EXPECT_EQ(rows[1].kind, Kind::history);
}

}  // namespace
}  // namespace vesk::model
