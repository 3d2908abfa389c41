/*
 * Checks ClosedTabs through small table-driven cases: rebuilding from saved ids, pushing single
 * and grouped tabs past the limit, and taking entries by newest-first index or by id. Helpers
 * build tabs from a url and an optional id, and pull ids or urls out of a list for comparison.
 */
#include "core/model/closed_tabs.h"

#include <gtest/gtest.h>

#include <limits>

namespace vesk::model {
namespace {

ClosedTab tab(const std::string& url, std::optional<std::int64_t> id = std::nullopt) {
  // The title repeats the url and index stays 0; only url and id vary between tests.
  return ClosedTab{.url = url, .title = url, .index = 0, .id = id};
}

std::vector<std::optional<std::int64_t>> ids(const std::vector<ClosedTab>& tabs) {
  std::vector<std::optional<std::int64_t>> found;
  for (const ClosedTab& one : tabs) found.push_back(one.id);
  return found;
}

std::vector<std::string> urls(const std::vector<ClosedTab>& tabs) {
  std::vector<std::string> found;
  for (const ClosedTab& one : tabs) found.push_back(one.url);
  return found;
}

constexpr std::int64_t maxInt = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t minInt = std::numeric_limits<std::int64_t>::min();

TEST(ClosedTabsTest, RebuildRenumbersMissingRepeatedAndOversizedIds) {
  using Ids = std::vector<std::optional<std::int64_t>>;
  struct Case {
    const char* name;
    Ids saved;
    Ids rebuilt;
    std::int64_t nextId;
  };
  const std::int64_t big = ClosedTabs::largestId;
  // In "negative", -5 is the largest usable id, so the missing one becomes -4 and nextId -3; in
  // "above 2^53 - 1", maxInt is renumbered to 4, after 3, the largest usable id.
  const Case cases[] = {
      {"empty", {}, {}, 1},
      {"repeated and missing", {7, std::nullopt, 7}, {7, 8, 9}, 10},
      {"none has an id", {std::nullopt, std::nullopt}, {1, 2}, 3},
      {"the largest exact id stays", {big, 3}, {big, 3}, big + 1},
      {"above 2^53 - 1 counts as none", {maxInt, 3}, {4, 3}, 5},
      {"only oversized", {big + 1, maxInt}, {1, 2}, 3},
      {"negative", {-5, std::nullopt}, {-5, -4}, -3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ClosedTab> saved;
    for (const auto& id : c.saved) saved.push_back(tab("u", id));
    ClosedTabs list(saved);
    EXPECT_EQ(ids(list.items()), c.rebuilt);
    EXPECT_EQ(list.nextId(), c.nextId);
  }

  std::vector<ClosedTab> sixty;
  // Ids 1 to 60 with urls 0 to 59: trimming keeps the newest 50, so url 10 leads, and the largest
  // kept id, 60, gives nextId 61.
  for (int i = 0; i < 60; ++i) sixty.push_back(tab(std::to_string(i), i + 1));
  ClosedTabs kept(sixty);
  ASSERT_EQ(kept.items().size(), 50u);
  EXPECT_EQ(kept.items().front().url, "10");
  EXPECT_EQ(kept.nextId(), 61);
}

TEST(ClosedTabsTest, PushNumbersAndDropsTheOldest) {
  ClosedTabs list;
  EXPECT_TRUE(list.isEmpty());
  for (int i = 0; i < 50; ++i) list.push(tab(std::to_string(i)));
  EXPECT_EQ(list.items().front().id, 1);
  // The 999 it came with is ignored: it gets 51, and url 0, the first pushed, is dropped.
  ClosedTab stored = list.push(tab("new", 999));
  EXPECT_EQ(stored.id, 51);
  ASSERT_EQ(list.items().size(), 50u);
  EXPECT_EQ(list.items().front().url, "1");
  EXPECT_EQ(list.items().back(), stored);
  EXPECT_EQ(list.nextId(), 52);
}

TEST(ClosedTabsTest, PushAllNumbersInReverseAndAnswersInInputOrder) {
  ClosedTabs list({tab("a", 1), tab("b", 2), tab("c", 3)});
  ASSERT_EQ(list.nextId(), 4);
  auto stored = list.pushAll({tab("x"), tab("y"), tab("z")});
  EXPECT_EQ(urls(stored), (std::vector<std::string>{"x", "y", "z"}));
  // z is pushed first and gets 4, then y 5 and x 6, so x ends newest.
  EXPECT_EQ(ids(stored), (std::vector<std::optional<std::int64_t>>{6, 5, 4}));
  EXPECT_EQ(urls(list.newestFirst()), (std::vector<std::string>{"x", "y", "z", "c", "b", "a"}));
  EXPECT_EQ(list.pop()->url, "x");

  ClosedTabs before = list;
  EXPECT_TRUE(list.pushAll({}).empty());
  EXPECT_EQ(list, before);

  // More than the limit at once: every tab is answered, the oldest are already gone.
  ClosedTabs full;
  std::vector<ClosedTab> many;
  // Tab 51 is pushed first with id 1 and tab 0 last with id 52; tabs 51 and 50 fall out, leaving
  // 49 oldest and 0 newest.
  for (int i = 0; i < 52; ++i) many.push_back(tab(std::to_string(i)));
  auto answered = full.pushAll(many);
  ASSERT_EQ(answered.size(), 52u);
  EXPECT_EQ(answered.front().id, 52);
  EXPECT_EQ(answered.back().id, 1);
  ASSERT_EQ(full.items().size(), 50u);
  EXPECT_EQ(full.items().front().url, "49");
  EXPECT_EQ(full.items().back().url, "0");
}

TEST(ClosedTabsTest, TakeByPositionAndById) {
  const ClosedTabs start({tab("a", 1), tab("b", 2), tab("c", 2), tab("d", 4)});  // c becomes 5
  struct Case {
    std::int64_t index;
    std::optional<std::string> taken;
  };
  // Newest first the list reads d, c, b, a; indexes outside 0 to 3, the extremes of int64
  // included, take nothing and leave four entries.
  for (const Case& c :
       {Case{0, "d"}, Case{3, "a"}, Case{1, "c"}, Case{4, std::nullopt}, Case{-1, std::nullopt},
        Case{maxInt, std::nullopt}, Case{minInt, std::nullopt}}) {
    SCOPED_TRACE(c.index);
    ClosedTabs list = start;
    auto taken = list.take(c.index);
    EXPECT_EQ(taken ? std::optional<std::string>(taken->url) : std::nullopt, c.taken);
    EXPECT_EQ(list.items().size(), taken ? 3u : 4u);
  }
  ClosedTabs list = start;
  ClosedTabs other = start;
  // Taking index 0 and popping remove the same newest entry and leave equal lists.
  EXPECT_EQ(list.take(0), other.pop());
  EXPECT_EQ(list, other);

  for (const auto& [id, url] : std::vector<std::pair<std::int64_t, std::optional<std::string>>>{
           {2, "b"}, {5, "c"}, {3, std::nullopt}, {maxInt, std::nullopt}}) {
    SCOPED_TRACE(id);
    ClosedTabs byId = start;
    auto taken = byId.takeId(id);
    EXPECT_EQ(taken ? std::optional<std::string>(taken->url) : std::nullopt, url);
  }
  ClosedTabs empty;
  EXPECT_FALSE(empty.pop());
  EXPECT_FALSE(empty.take(0));
}

}  // namespace
}  // namespace vesk::model
