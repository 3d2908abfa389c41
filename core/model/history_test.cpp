#include "core/model/history.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/model/omnibox.h"
#include "core/model/omnibox_text.h"

namespace vesk::model {
namespace {

namespace fs = std::filesystem;
using base::sqlite::Database;

class HistoryTest : public ::testing::Test {
 protected:
  // mkdtemp replaces the X's in place, so `pattern` names the created folder afterwards; a null
  // result fails the test before any database is made.
  void SetUp() override {
    char pattern[] = "/tmp/vesk-history-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { fs::remove_all(folder_); }

  // The database sits one folder below the temporary one, and that folder doesn't exist yet:
  // History opens there without help, while the tests that open the file directly first create the
  // folder themselves.
  fs::path db() const { return folder_ / "deep" / "history.db"; }
  fs::path oldFile() const { return folder_ / "history.json"; }

  // Binary mode writes the text byte for byte, with no line-ending changes.
  void write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }

  // A statement on a connection of the test's own, beside the history's.
  std::int64_t query(const std::string& sql) {
    // A new connection on each call, so the count reflects whatever the history has committed; -1
    // when the statement fails to prepare or gives no row.
    auto opened = Database::open(db().string());
    auto statement = opened.value->prepare(sql);
    EXPECT_TRUE(statement.value) << statement.error.message;
    if (!statement.value || !statement.value->step().row) return -1;
    return statement.value->columnInt64(0);
  }

  static std::vector<std::string> urls(const std::vector<HistoryEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& entry : entries) out.push_back(entry.url);
    return out;
  }

  fs::path folder_;
};

// Both objects use one file, so each counts the other's row; after both close, a third opening
// still counts two rows, and the index table exists exactly once.
TEST_F(HistoryTest, OpensTwiceOnOneFileAndKeepsRows) {
  {
    History first(db());
    ASSERT_TRUE(first.isOpen());
    History second(db());
    first.visit("https://a.example/", "A", 1000);
    second.visit("https://b.example/", "B", 2000);
    EXPECT_EQ(first.count(), 2);
    EXPECT_EQ(second.count(), 2);
  }
  History again(db());
  EXPECT_EQ(again.count(), 2);
  EXPECT_EQ(query("SELECT count(*) FROM sqlite_master WHERE name = 'urls_text'"), 1);
}

// A folder standing where the file should be makes opening fail; afterwards visit writes nothing
// and count, search and contains answer 0, empty and false.
TEST_F(HistoryTest, AnUnopenableDatabaseLeavesTheHistoryInert) {
  fs::create_directories(db());  // a folder where the file should be
  History history(db());
  EXPECT_FALSE(history.isOpen());
  history.visit("https://a.example/", "A", 1);
  EXPECT_EQ(history.count(), 0);
  EXPECT_TRUE(history.search("a", 10).empty());
  EXPECT_FALSE(history.contains("https://a.example/"));
}

// Every case runs on the same history, in order, each with its own address so that earlier cases
// can't change later ones; an absent expected entry means no row exists for that address.
TEST_F(HistoryTest, VisitRules) {
  struct Visit {
    const char* url;
    const char* title;
    double now;
  };
  struct Case {
    const char* name;
    std::vector<Visit> visits;
    const char* url;
    std::optional<HistoryEntry> expected;
  };
  // In "two visits, later time", visits at 5 and then 9 give visits 2, lastVisit 9 and the second
  // title; in the empty-title case the row keeps "Kept" and still counts both visits.
  const Case cases[] = {
      {"file address ignored", {{"file:///etc/passwd", "x", 1}}, "file:///etc/passwd", {}},
      {"about address ignored", {{"about:blank", "", 1}}, "about:blank", {}},
      {"scheme in capitals kept",
       {{"HTTPS://Up.example/", "Up", 5}},
       "HTTPS://Up.example/",
       HistoryEntry{"HTTPS://Up.example/", "Up", 1, 5, {}}},
      {"two visits, later time",
       {{"https://t.example/", "One", 5}, {"https://t.example/", "Two", 9}},
       "https://t.example/",
       HistoryEntry{"https://t.example/", "Two", 2, 9, {}}},
      {"empty title keeps the first",
       {{"https://k.example/", "Kept", 5}, {"https://k.example/", "", 7}},
       "https://k.example/",
       HistoryEntry{"https://k.example/", "Kept", 2, 7, {}}},
      {"first visit without title takes the address",
       {{"http://n.example/p", "", 3}},
       "http://n.example/p",
       HistoryEntry{"http://n.example/p", "http://n.example/p", 1, 3, {}}},
  };
  History history(db());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Visit& v : c.visits) history.visit(v.url, v.title, v.now);
    EXPECT_EQ(history.entry(c.url), c.expected);
    EXPECT_EQ(history.contains(c.url), c.expected.has_value());
  }
}

TEST_F(HistoryTest, TitlesAndIconsByHost) {
  History history(db());
  history.visit("https://www.Site.example/a", "A", 1);
  history.visit("https://site.example/b", "B", 2);
  history.visit("https://other.example/", "O", 3);
  // An empty title is ignored, so the row keeps "B".
  history.setTitle("https://site.example/b", "");
  history.setTitle("https://www.Site.example/a", "Alpha");
  history.setIcon("https://www.Site.example/a", "icon-a");
  history.setIcon("not an address", "lost");

  EXPECT_EQ(history.entry("https://site.example/b")->title, "B");
  EXPECT_EQ(history.entry("https://www.Site.example/a")->title, "Alpha");
  std::vector<HistoryEntry> found = history.search("site", 10);
  ASSERT_EQ(found.size(), 2u);
  // The icon is kept under the host without "www.", which the other page's host is not in
  // the same letter case: it borrows nothing.
  EXPECT_EQ(found[0].url, "https://site.example/b");
  EXPECT_EQ(found[0].icon, std::nullopt);
  EXPECT_EQ(found[1].icon, "icon-a");

  // Although no row exists for this address, the icon is still stored for host site.example, and
  // page b borrows it.
  history.setIcon("https://site.example/c", "icon-c");  // no such row: only the host's icon
  found = history.search("site.example/b", 10);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].icon, "icon-c");
  EXPECT_EQ(history.search("other", 10)[0].icon, std::nullopt);
}

TEST_F(HistoryTest, SearchMatchesLiterallyInAnyPartAndOrdersByUse) {
  History history(db());
  history.visit("https://shop.example/50%25-off", "Sale 50% off", 1);
  history.visit("https://shop.example/500-off", "Sale 500 off", 2);
  history.visit("https://code.example/my_var", "my_var docs", 3);
  history.visit("https://code.example/myXvar", "myXvar docs", 4);
  history.visit("https://news.example/kernel", "Kernel news", 5);
  history.visit("https://news.example/kernel", "Kernel news", 6);
  history.visit("https://blog.example/x", "On the kernel of things", 7);

  struct Case {
    const char* text;
    std::vector<std::string> urls;
  };
  // "50%" and "my_var" match literally, so "500" and "myXvar" don't; the padded, capitalised
  // "Kernel" is trimmed and folded, and the page visited twice ranks first; "el" has no trigram
  // yet still matches; every word of "kernel zq" must match, so nothing does.
  const Case cases[] = {
      {"50%", {"https://shop.example/50%25-off"}},
      {"my_var", {"https://code.example/my_var"}},
      {"  Kernel\n", {"https://news.example/kernel", "https://blog.example/x"}},
      {"el", {"https://news.example/kernel", "https://blog.example/x"}},  // two characters
      {"things kernel", {"https://blog.example/x"}},                      // words apart
      {"kernel zq", {}},
      {"", {}},
      {"   ", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(urls(history.search(c.text, 10)), c.urls);
  }
  // The limit caps the two kernel matches at one.
  EXPECT_EQ(history.search("kernel", 1).size(), 1u);
}

TEST_F(HistoryTest, PrefixMatchesComeFirstAndAreNotRepeated) {
  History history(db());
  history.visit("https://example.org/popular", "Popular", 1);
  for (int i = 0; i < 5; ++i) history.visit("https://example.org/popular", "Popular", 2 + i);
  history.visit("https://www.Ex.example/", "Rare", 1);
  history.visit("http://exa.example/", "Other", 1);

  std::vector<HistoryEntry> found = history.search("EX", 10);
  // Prefix matches first (by use), then the substring match, each address once.
  EXPECT_EQ(urls(found),
            (std::vector<std::string>{"https://example.org/popular", "http://exa.example/",
                                      "https://www.Ex.example/"}));
}

TEST_F(HistoryTest, CommonTextsAreFoundWithoutTheFilterAndRareOnesBeyondTheRankWalk) {
  History history(db());
  // 2,600 rows of "common"; the rare page has the fewest visits, so the rank walk over the
  // first rows misses it and the table scan must find it.
  {
    auto opened = Database::open(db().string());
    // A recursive query inserts 2600 rows over a second connection: even i gets 2 visits and
    // last_visit 5000+i, odd i gets 1 visit and 1000+i; ranked by visits and then last visit, the
    // top five are pages 2598, 2596, 2594, 2592 and 2590.
    ASSERT_FALSE(opened.value->execute(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 2599) "
        "INSERT INTO urls (url, title, visits, last_visit) SELECT "
        "'https://common.example/page' || i, 'Common page', 1 + (i % 2 = 0), "
        "CASE WHEN i % 2 = 0 THEN 5000 + i ELSE 1000 + i END FROM n"));
  }
  history.visit("https://zzq.example/", "Rare page", 1);

  // "ommon" occurs in every seeded row's title and address but begins no address, so all five
  // results come from the substring step.
  std::vector<HistoryEntry> common = history.search("ommon", 5);
  ASSERT_EQ(common.size(), 5u);
  EXPECT_EQ(common[0].url, "https://common.example/page2598");
  EXPECT_EQ(common[0].visits, 2);
  EXPECT_EQ(common[4].url, "https://common.example/page2590");

  // Two characters give no trigram, yet the rare row is still found.
  EXPECT_EQ(urls(history.search("zq", 5)), std::vector<std::string>{"https://zzq.example/"});
  EXPECT_EQ(urls(history.search("rare page", 5)), std::vector<std::string>{"https://zzq.example/"});
  // "page" is common, "rare" is not: the rarer term filters.
  EXPECT_EQ(urls(history.search("page rare", 5)), std::vector<std::string>{"https://zzq.example/"});
}

TEST_F(HistoryTest, TheIndexFilterUsesTheTrigramIndex) {
  { History history(db()); }
  auto opened = Database::open(db().string());
  // Parameter 1 is the trigram query and parameter 2 the LIKE pattern; the plan must contain
  // exactly one step on the virtual table, and that step must look trigrams up rather than scan
  // the index, while the rows are reached by primary key.
  auto plan = opened.value->prepare("EXPLAIN QUERY PLAN SELECT url FROM urls WHERE id IN (" +
                                    History::indexFilter(1) +
                                    ") AND (url LIKE ?2 ESCAPE '\\' OR title LIKE ?2 ESCAPE '\\')");
  ASSERT_TRUE(plan.value) << plan.error.message;
  // Two quoted phrases, the form that `phrase` produces for "ker" and "nel".
  plan.value->bindText(1, "\"ker\" \"nel\"");
  plan.value->bindText(2, "%kernel%");
  std::vector<std::string> steps;
  while (plan.value->step().row) steps.push_back(plan.value->columnText(3));
  int indexed = 0;
  for (const std::string& step : steps) {
    SCOPED_TRACE(step);
    if (step.find("VIRTUAL TABLE") == std::string::npos) continue;
    // "INDEX 0:" alone is a full scan of the index; "0:M" is a lookup of its trigrams.
    EXPECT_FALSE(step.ends_with("INDEX 0:"));
    ++indexed;
  }
  EXPECT_EQ(indexed, 1);
  EXPECT_NE(
      std::find(steps.begin(), steps.end(), "SEARCH urls USING INTEGER PRIMARY KEY (rowid=?)"),
      steps.end());
}

TEST_F(HistoryTest, TrigramsAreWholeCodePointsAndQuotedForTheIndex) {
  struct Case {
    std::string term;
    std::vector<std::string> trigrams;
  };
  // A trigram is a window of three code points, so a multibyte character counts as one: the five
  // code points of the third term give three trigrams of different byte lengths, and three
  // multibyte characters give exactly one.
  const Case cases[] = {
      {"ab", {}},
      {"abcab", {"abc", "bca", "cab"}},  // each once
      {"caf\xC3\xA9s", {"caf", "af\xC3\xA9", "f\xC3\xA9s"}},
      {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"}},
      // No trigram spans a byte that is no character, or a NUL.
      {"ab\xC3(cd", {"(cd"}},
      {std::string("ab\0cde", 6), {"cde"}},
      {"50% a_b", {"50%", "0% ", "% a", " a_", "a_b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.term);
    std::vector<std::string> found;
    for (std::string_view trigram : History::trigrams({c.term})) found.emplace_back(trigram);
    EXPECT_EQ(found, c.trigrams);
  }
  // The trigram is wrapped in double quotes, and an inner quote is doubled.
  EXPECT_EQ(History::phrase("a\"b"), "\"a\"\"b\"");
}

// Searches a generated history both ways: through `search`, and with the plain statements
// that define its rows (prefix ranges, then the whole text, then the words, each a scan of
// the table). The fixture is large enough for every way `search` takes: the filter, the walk
// by rank that finds enough, the walk that gives up for the filter or for a scan, and prefix
// ranges walked by rank.
class HistorySearchTest : public HistoryTest {
 protected:
  // A History opened and closed once creates the schema; the rows are then inserted over a plain
  // connection within a single transaction.
  void SetUp() override {
    HistoryTest::SetUp();
    { History made(db()); }
    auto opened = Database::open(db().string());
    Database& database = *opened.value;
    auto transaction = database.begin();
    auto insert = database.prepare(
        "INSERT OR IGNORE INTO urls (url, title, visits, last_visit) VALUES (?1, ?2, ?3, ?4)");
    ASSERT_TRUE(insert.value) << insert.error.message;
    // A fixed seed, so every run generates the same rows.
    std::mt19937 random(7);
    const std::vector<std::string> words = {"common",
                                            "kernel",
                                            "news",
                                            "caf\xC3\xA9",
                                            "Z\xC3\xBCrich",
                                            "\xC3\x89"
                                            "COLE",
                                            "stra\xC3\x9F"
                                            "e",
                                            "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
                                            "50%",
                                            "my_var",
                                            "a\\b",
                                            "say \"hi\"",
                                            "rust",
                                            "linux",
                                            "python",
                                            "garden",
                                            "recipe",
                                            "weather",
                                            "ab\xC3(cd",
                                            "zebra",
                                            "quartz"};
    std::uniform_real_distribution<double> unit(0, 1);
    // The product of two uniform values leans toward 0, so low indexes (the first words, low host
    // numbers) appear most often; std::min keeps the index at most size - 1.
    auto skewed = [&](std::size_t size) {
      return std::min(size - 1, static_cast<std::size_t>(unit(random) * unit(random) * size));
    };
    // With p 0.4 the draw is most often 0, so after the 1 added below most rows have one or two
    // visits.
    std::geometric_distribution<int> visits(0.4);
    for (int i = 0; i < kRows; ++i) {
      // Hosts run from h0 to h299, and every seventh row uses ".test" in place of ".example".
      std::string host = "h" + std::to_string(skewed(300)) + (i % 7 ? ".example" : ".test");
      std::string url = std::string(i % 5 ? "https://" : "http://") + (i % 3 ? "" : "www.") + host +
                        "/" + words[skewed(words.size())] + "/" + std::to_string(i);
      std::string title;
      int count = 1 + static_cast<int>(unit(random) * 5);
      for (int w = 0; w < count; ++w) {
        if (!title.empty()) title += ' ';
        title += words[skewed(words.size())];
      }
      // Every 97th row gets a tag rare0 to rare4 chosen by i % 5; row 0, for example, gets
      // "rare0".
      if (i % 97 == 0) title += " rare" + std::to_string(i % 5);
      if (i % 2 == 0) title += " common";  // common enough that no filter helps
      // Many rows hold the trigrams of "abcde", a few the word itself.
      if (i % 12 == 1) title += " abc-bcd-cde";
      if (i % 2000 == 3) title += " abcde";
      insert.value->reset();
      insert.value->bindText(1, url);
      insert.value->bindText(2, title);
      insert.value->bindInt64(3, 1 + visits(random));
      insert.value->bindDouble(4, 1000.0 + i);  // distinct: no ties in the order
      ASSERT_FALSE(insert.value->run());
    }
    // Icons for two hosts, so that the comparison also covers icons borrowed from a host.
    ASSERT_FALSE(database.execute(
        "INSERT INTO icons (host, icon) VALUES ('h1.example', 'i1'), ('h2.test', 'i2')"));
    ASSERT_FALSE(transaction.value->commit());
  }

  static constexpr int kRows = 8000;
};

// The reference: up to 20 prefix matches, then a scan for the whole text, then, while still short
// and when more than one word was typed, a scan for all the words; duplicates by address are
// dropped, the list is cut to `limit`, and rows without an icon take their host's.
std::vector<HistoryEntry> plainSearch(Database& db, std::string_view typed, std::int64_t limit) {
  constexpr std::string_view kColumns = "SELECT url, title, visits, last_visit, icon FROM urls";
  constexpr std::string_view kOrder = " ORDER BY visits DESC, last_visit DESC LIMIT ";
  // Binds `texts` to ?1, ?2 and onward in order; a null icon column leaves the entry without an
  // icon.
  auto read = [&](const std::string& sql, const std::vector<std::string>& texts) {
    std::vector<HistoryEntry> out;
    auto statement = db.prepare(sql);
    EXPECT_TRUE(statement.value) << statement.error.message;
    if (!statement.value) return out;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      statement.value->bindText(static_cast<int>(i) + 1, texts[i]);
    }
    while (statement.value->step().row) {
      HistoryEntry entry{statement.value->columnText(0), statement.value->columnText(1),
                         statement.value->columnInt64(2), statement.value->columnDouble(3),
                         std::nullopt};
      if (!statement.value->isNull(4)) entry.icon = statement.value->columnText(4);
      out.push_back(std::move(entry));
    }
    return out;
  };
  // Each term gets its own parameter, checked against both the address and the title; backslash, %
  // and _ are escaped with a backslash, so "50%" becomes "%50\%%"; NOT INDEXED makes the statement
  // scan the table.
  auto matching = [&](const std::vector<std::string_view>& terms) {
    std::string conditions;
    std::vector<std::string> patterns;
    for (std::string_view term : terms) {
      std::string p = "?" + std::to_string(patterns.size() + 1);
      if (!conditions.empty()) conditions += " AND ";
      conditions += "(url LIKE " + p + " ESCAPE '\\' OR title LIKE " + p + " ESCAPE '\\')";
      std::string pattern = "%";
      for (char c : term) {
        if (c == '\\' || c == '%' || c == '_') pattern += '\\';
        pattern += c;
      }
      patterns.push_back(pattern + "%");
    }
    return read(std::string(kColumns) + " NOT INDEXED WHERE " + conditions + std::string(kOrder) +
                    std::to_string(limit),
                patterns);
  };

  std::string_view text = OmniboxText::trimmed(typed);
  // Blank text or a limit of zero or less gives nothing, as `search` does (RecentByLastVisit
  // checks -1).
  if (text.empty() || limit <= 0) return {};
  std::string lowered = OmniboxText::lowercased(text);
  std::vector<HistoryEntry> found =
      read(std::string(kColumns) +
               " WHERE (url >= ?1 AND url < ?1 || ?5) OR (url >= ?2 AND url < ?2 || ?5)"
               " OR (url >= ?3 AND url < ?3 || ?5) OR (url >= ?4 AND url < ?4 || ?5)" +
               std::string(kOrder) + "20",
           {"https://" + lowered, "https://www." + lowered, "http://" + lowered,
            "http://www." + lowered, "\xF4\x8F\xBF\xBF"});
  std::unordered_set<std::string> taken;
  for (const HistoryEntry& entry : found) taken.insert(entry.url);
  auto append = [&](std::vector<HistoryEntry> more) {
    for (HistoryEntry& entry : more) {
      if (taken.insert(entry.url).second) found.push_back(std::move(entry));
    }
  };
  append(matching({text}));
  std::vector<std::string_view> words = OmniboxText::words(text);
  // The words step runs only when more than one word was typed and the list is still below
  // `limit`.
  if (words.size() > 1 && static_cast<std::int64_t>(found.size()) < limit) {
    append(matching(words));
  }
  if (static_cast<std::int64_t>(found.size()) > limit) {
    found.resize(static_cast<std::size_t>(limit));
  }
  // The icons query reuses read's five-column shape with placeholder columns; only its last
  // column, the host's icon, is used.
  for (HistoryEntry& entry : found) {
    if (entry.icon) continue;
    std::vector<HistoryEntry> icon = read(
        "SELECT host, host, 0, 0, icon FROM icons WHERE host = ?1", {Omnibox::host(entry.url)});
    if (!icon.empty()) entry.icon = icon.front().icon;
  }
  return found;
}

TEST_F(HistorySearchTest, GivesTheRowsOfThePlainStatements) {
  History history(db());
  auto opened = Database::open(db().string());
  // Typed letter by letter, as in the address bar.
  const std::vector<std::string> texts = {"h1",
                                          "h12.example/common",
                                          "https://www.h3",
                                          "HTTP://H4",
                                          "kernel news",
                                          "common",
                                          "common kernel",
                                          "news common zebra",
                                          "caf\xC3\xA9",
                                          "CAF\xC3\x89",
                                          "z\xC3\xBCrich",
                                          "\xC3\xA9"
                                          "cole",
                                          "\xE6\x97\xA5\xE6\x9C\xAC",
                                          "stra\xC3\x9F"
                                          "e",
                                          "50% my_var",
                                          "a\\b",
                                          "say \"hi\"",
                                          "\"",
                                          "ab\xC3(c",
                                          "rare3",
                                          "rare3 quartz",
                                          "e r",
                                          "xyzzy nothing",
                                          "quartz zebra garden recipe weather",
                                          "  padded  "};
  for (const std::string& text : texts) {
    // Every byte prefix of the text is compared at limit 10, including prefixes that end partway
    // through a multibyte character; the whole text is then compared at limits 1 and 40.
    for (std::size_t n = 1; n <= text.size(); ++n) {
      std::string typed = text.substr(0, n);
      SCOPED_TRACE(typed);
      ASSERT_EQ(history.search(typed, 10), plainSearch(*opened.value, typed, 10));
    }
    for (std::int64_t limit : {1, 40}) {
      SCOPED_TRACE(text + " limit " + std::to_string(limit));
      ASSERT_EQ(history.search(text, limit), plainSearch(*opened.value, text, limit));
    }
  }
  // The fixture finds rows: the comparison above is not of empty lists alone.
  EXPECT_EQ(history.search("abcde", 10).size(), 4u);
  // Every even row's title holds "common", so 40 is a full page of results.
  EXPECT_EQ(history.search("common", 40).size(), 40u);
}

TEST_F(HistoryTest, RecentByLastVisit) {
  History history(db());
  history.visit("https://a.example/", "Alpha", 30);
  history.visit("https://b.example/", "Beta", 10);
  history.visit("https://b.example/", "Beta", 20);
  history.visit("https://c.example/alpha", "C", 40);
  history.setIcon("https://a.example/", "ia");
  // A negative limit gives nothing for either list.
  EXPECT_TRUE(history.recent("", -1).empty());
  EXPECT_TRUE(history.search("alpha", -1).empty());
  // Blank text gives recent pages by last visit: c at 40, then a at 30; b, last visited at 20,
  // falls beyond the limit.
  EXPECT_EQ(urls(history.recent(" ", 2)),
            (std::vector<std::string>{"https://c.example/alpha", "https://a.example/"}));
  // "alpha" matches a's title and c's address; c's later visit puts it first, and a keeps its own
  // icon.
  std::vector<HistoryEntry> found = history.recent("alpha", 10);
  EXPECT_EQ(urls(found),
            (std::vector<std::string>{"https://c.example/alpha", "https://a.example/"}));
  EXPECT_EQ(found[1].icon, "ia");
}

TEST_F(HistoryTest, OldFileImportedOnceAddingVisitsAndKeepingTheLaterTime) {
  {
    History history(db());
    history.visit("https://kept.example/", "Kept", 5000);
    history.visit("https://both.example/", "Both", 100);
  }
  // Expected merge: both.example has 1 + 3 = 4 visits and keeps its title and the later time, 100;
  // kept.example has 1 + 2 = 3 visits and takes the later 9000.5; the two new.example entries sum
  // to 5 visits and keep the first title and the latest time; the file's icon is not imported.
  write(oldFile(), R"({"entries": [
    {"url": "https://both.example/", "title": "Old", "visits": 3, "lastVisit": 50},
    {"url": "https://kept.example/", "title": "Old", "visits": 2, "lastVisit": 9000.5},
    {"url": "https://new.example/", "title": "New", "visits": 4, "lastVisit": 1.7e12,
     "icon": "dropped"},
    {"url": "https://new.example/", "title": "Again", "visits": 1, "lastVisit": 7}]})");
  {
    History history(db(), oldFile());
    EXPECT_EQ(history.count(), 3);
    EXPECT_EQ(history.entry("https://both.example/"),
              (HistoryEntry{"https://both.example/", "Both", 4, 100, {}}));
    EXPECT_EQ(history.entry("https://kept.example/"),
              (HistoryEntry{"https://kept.example/", "Kept", 3, 9000.5, {}}));
    EXPECT_EQ(history.entry("https://new.example/"),
              (HistoryEntry{"https://new.example/", "New", 5, 1.7e12, {}}));
    // The imported row can be found by search as well.
    EXPECT_EQ(urls(history.search("new.ex", 5)), std::vector<std::string>{"https://new.example/"});
  }
  EXPECT_FALSE(fs::exists(oldFile()));
  EXPECT_TRUE(fs::exists(oldFile().string() + ".migrated"));

  // The same file again (copied back): the database says it is done, so nothing doubles.
  fs::copy_file(oldFile().string() + ".migrated", oldFile());
  History again(db(), oldFile());
  EXPECT_EQ(again.entry("https://both.example/")->visits, 4);
  EXPECT_TRUE(fs::exists(oldFile())) << "the earlier .migrated is never replaced";
}

// The five files hold: text that isn't JSON, entries that aren't an array, an entry without
// lastVisit, fractional visits, and a bad entry after a good one; each imports nothing and leaves
// the file in place, and a missing file changes nothing.
TEST_F(HistoryTest, BadOldFilesAreKeptAndNothingImported) {
  const char* files[] = {
      "not json",
      R"({"entries": {}})",
      R"({"entries": [{"url": "https://a.example/", "title": "A", "visits": 1}]})",
      R"({"entries": [{"url": "https://a.example/", "title": "A", "visits": 1.5, "lastVisit": 1}]})",
      R"({"entries": [{"url": "https://a.example/", "title": "A", "visits": 1, "lastVisit": 1},
                      {"url": 5, "title": "B", "visits": 1, "lastVisit": 1}]})",
  };
  for (const char* content : files) {
    SCOPED_TRACE(content);
    write(oldFile(), content);
    History history(db(), oldFile());
    EXPECT_EQ(history.count(), 0);
    EXPECT_TRUE(fs::exists(oldFile()));
  }
  History missing(db(), folder_ / "absent.json");
  EXPECT_EQ(missing.count(), 0);
}

TEST_F(HistoryTest, AFailedImportRollsBackAndIsRepeatedCleanly) {
  { History history(db()); }
  {
    auto opened = Database::open(db().string());
    // The trigger aborts the insert of b only, so the import fails partway through its entries.
    ASSERT_FALSE(opened.value->execute(
        "CREATE TRIGGER refuse BEFORE INSERT ON urls WHEN new.url = 'https://b.example/' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  }
  write(oldFile(), R"({"entries": [
    {"url": "https://a.example/", "title": "A", "visits": 2, "lastVisit": 1},
    {"url": "https://b.example/", "title": "B", "visits": 1, "lastVisit": 2}]})");
  {
    History history(db(), oldFile());
    EXPECT_EQ(history.count(), 0) << "no partial import";
  }
  EXPECT_TRUE(fs::exists(oldFile()));
  // The failed import also leaves user_version at 0.
  EXPECT_EQ(query("PRAGMA user_version"), 0);
  {
    auto opened = Database::open(db().string());
    ASSERT_FALSE(opened.value->execute("DROP TRIGGER refuse"));
  }
  // With the trigger gone, the next opening imports both entries and then moves the file away.
  History history(db(), oldFile());
  EXPECT_EQ(history.count(), 2);
  EXPECT_EQ(history.entry("https://a.example/")->visits, 2);
  EXPECT_FALSE(fs::exists(oldFile()));
}

// A table from before the icon column and the index: opening adds the column and indexes the
// existing rows, and later title changes and visits keep the index current, which its
// integrity-check command confirms.
TEST_F(HistoryTest, ADatabaseFromBeforeTheIndexIsRebuiltAndSurvivesATitleChange) {
  fs::create_directories(db().parent_path());
  {
    auto opened = Database::open(db().string());
    ASSERT_FALSE(opened.value->execute(
        "CREATE TABLE urls (id INTEGER PRIMARY KEY, url TEXT NOT NULL UNIQUE, title TEXT NOT "
        "NULL, visits INTEGER NOT NULL, last_visit REAL NOT NULL);"
        "INSERT INTO urls (url, title, visits, last_visit) VALUES "
        "('https://old.example/kernel', 'Old kernel page', 3, 10),"
        "('https://old.example/other', 'Other', 1, 5);"));
  }
  History history(db());
  EXPECT_EQ(urls(history.search("kernel", 5)),
            std::vector<std::string>{"https://old.example/kernel"});
  history.setTitle("https://old.example/kernel", "Renamed");
  history.visit("https://old.example/other", "Other kernel", 20);
  EXPECT_EQ(urls(history.search("kernel", 5)),
            (std::vector<std::string>{"https://old.example/kernel", "https://old.example/other"}));
  EXPECT_EQ(urls(history.search("renamed", 5)),
            std::vector<std::string>{"https://old.example/kernel"});
  EXPECT_EQ(query("SELECT count(*) FROM pragma_table_info('urls') WHERE name = 'icon'"), 1);
  auto opened = Database::open(db().string());
  EXPECT_FALSE(
      opened.value->execute("INSERT INTO urls_text(urls_text, rank) VALUES('integrity-check', 1)"));
}

// The history opens twice over a table without the icon column; the second opening must find the
// column already there and still work.
TEST_F(HistoryTest, TheIconColumnIsAddedOnce) {
  fs::create_directories(db().parent_path());
  {
    auto opened = Database::open(db().string());
    ASSERT_FALSE(opened.value->execute(
        "CREATE TABLE urls (id INTEGER PRIMARY KEY, url TEXT NOT NULL UNIQUE, title TEXT NOT "
        "NULL, visits INTEGER NOT NULL, last_visit REAL NOT NULL)"));
  }
  { History history(db()); }
  History history(db());
  EXPECT_EQ(query("SELECT count(*) FROM pragma_table_info('urls') WHERE name = 'icon'"), 1);
  history.visit("https://a.example/", "A", 1);
  history.setIcon("https://a.example/", "i");
  EXPECT_EQ(history.entry("https://a.example/")->icon, "i");
}

}  // namespace
}  // namespace vesk::model
