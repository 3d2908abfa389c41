/*
 * Checks TabSwitcher only through its public calls. Table cases cover make, a fixed four-tab
 * switcher covers move, and sequences of select and remove go down to an empty list. Each case
 * rebuilds its switcher, so no state carries between cases.
 */
#include "core/model/tab_switcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

namespace vesk::model {
namespace {

constexpr std::int64_t maxInt = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t minInt = std::numeric_limits<std::int64_t>::min();

struct Switcher {
  std::vector<std::int64_t> ids;
  std::size_t selected;
};

void expectSwitcher(const TabSwitcher& switcher, const Switcher& expected) {
  EXPECT_EQ(switcher.ids(), expected.ids);
  EXPECT_EQ(switcher.selected(), expected.selected);
}

TEST(TabSwitcherTest, MakeOrdersByUseThenWindowAndWrapsTheStep) {
  struct Case {
    const char* name;
    std::vector<std::int64_t> recent;
    std::vector<std::int64_t> order;
    std::int64_t step;
    std::optional<Switcher> made;
  };
  // Recent {1, 2, 3} with order {3, 1, 4, 2} gives [3, 2, 1, 4]. Step -9 wraps to 3, minInt wraps
  // to 0 because it is a multiple of 4, and maxInt over three ids leaves 1. Repeats and ids absent
  // from order are dropped, and fewer than two ids give no switcher.
  const Case cases[] = {
      {"step 1", {1, 2, 3}, {3, 1, 4, 2}, 1, Switcher{{3, 2, 1, 4}, 1}},
      {"step -1", {1, 2, 3}, {3, 1, 4, 2}, -1, Switcher{{3, 2, 1, 4}, 3}},
      {"step -9", {1, 2, 3}, {3, 1, 4, 2}, -9, Switcher{{3, 2, 1, 4}, 3}},
      {"step at the limits", {1, 2, 3}, {3, 1, 4, 2}, minInt, Switcher{{3, 2, 1, 4}, 0}},
      {"step max", {1, 2, 3}, {1, 2, 3}, maxInt, Switcher{{3, 2, 1}, 1}},
      {"one tab", {5}, {5}, 1, std::nullopt},
      {"nothing", {}, {}, 0, std::nullopt},
      {"recent not in order", {9, 8}, {1}, 0, std::nullopt},
      {"repeats", {1, 2, 1}, {2, 2, 1}, 0, Switcher{{1, 2}, 0}},
      {"seven cut to five", {}, {1, 2, 3, 4, 5, 6, 7}, 6, Switcher{{1, 2, 3, 4, 5}, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto switcher = TabSwitcher::make(c.recent, c.order, c.step);
    ASSERT_EQ(switcher.has_value(), c.made.has_value());
    if (switcher) {
      expectSwitcher(*switcher, *c.made);
    }
  }
}

TEST(TabSwitcherTest, MoveWrapsForAnyOffset) {
  struct Case {
    std::int64_t offset;
    std::size_t selected;
  };
  // Four ids, index 1 selected.
  for (const Case& c : {Case{1, 2}, Case{3, 0}, Case{-1, 0}, Case{-2, 3}, Case{-9, 0},
                        Case{maxInt, 0}, Case{minInt, 1}, Case{0, 1}}) {
    SCOPED_TRACE(c.offset);
    // The switcher is rebuilt on each pass as [3, 2, 1, 4] at index 1. maxInt is 3 modulo 4 and
    // minInt is 0, so they select 0 and 1.
    auto switcher = TabSwitcher::make({1, 2, 3}, {3, 1, 4, 2}, 1);
    ASSERT_TRUE(switcher);
    switcher->move(c.offset);
    EXPECT_EQ(switcher->selected(), c.selected);
  }
}

TEST(TabSwitcherTest, SelectAndRemove) {
  auto made = TabSwitcher::make({1, 2, 3}, {3, 2, 1}, 2);  // [3, 2, 1], index 2
  ASSERT_TRUE(made);
  TabSwitcher switcher = *made;
  switcher.select(9);
  EXPECT_EQ(switcher.selectedId(), 1);
  switcher.select(2);
  EXPECT_EQ(switcher.selected(), 1u);

  struct Case {
    const char* name;
    std::vector<std::int64_t> recent;
    std::size_t step;
    std::int64_t removed;
    bool answer;
    Switcher left;
  };
  // Removing the selected id keeps its index while that index is still in range; otherwise the
  // index steps back to the new last one. Going down to one id answers false.
  const Case cases[] = {
      {"selected last, removed", {4, 1, 2, 3}, 2, 1, true, {{3, 2, 4}, 2}},
      {"past the end moves back", {1, 2, 3}, 2, 1, true, {{3, 2}, 1}},
      {"two left to one", {2, 3}, 1, 2, false, {{3}, 0}},
      {"the next id takes the place", {4, 1, 2, 3}, 1, 3, true, {{2, 1, 4}, 1}},
      {"selection at 0 goes to 1", {4, 1, 2, 3}, 0, 3, true, {{2, 1, 4}, 1}},
      {"not offered", {1, 2, 3}, 0, 9, true, {{3, 2, 1}, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Order is recent sorted, so every id is recent and the list is recent reversed: {4, 1, 2, 3}
    // gives [3, 2, 1, 4].
    std::vector<std::int64_t> order = c.recent;
    std::sort(order.begin(), order.end());
    auto one = TabSwitcher::make(c.recent, order, static_cast<std::int64_t>(c.step));
    ASSERT_TRUE(one);
    EXPECT_EQ(one->remove(c.removed), c.answer);
    expectSwitcher(*one, c.left);
  }
}

TEST(TabSwitcherTest, AnEmptySwitcherStaysSafe) {
  // Starts as [2, 1] at index 0, and each removal answers false because fewer than two ids then
  // remain. Afterwards every call must leave index 0 with no selected id.
  auto switcher = TabSwitcher::make({1, 2}, {1, 2}, 0);
  ASSERT_TRUE(switcher);
  EXPECT_FALSE(switcher->remove(1));
  EXPECT_FALSE(switcher->remove(2));
  EXPECT_FALSE(switcher->remove(2));  // not offered, nothing left
  EXPECT_TRUE(switcher->ids().empty());
  switcher->move(1);  // divided by zero before
  switcher->move(minInt);
  EXPECT_EQ(switcher->selected(), 0u);
  EXPECT_EQ(switcher->selectedId(), std::nullopt);
  switcher->select(1);
  EXPECT_EQ(switcher->selectedId(), std::nullopt);
}

}  // namespace
}  // namespace vesk::model
