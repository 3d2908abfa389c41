/*
 * Tests of the swipe, the space memory, the transition generation and the slide geometry. Table
 * cases are run under SCOPED_TRACE so a failure names its case.
 */
#include "core/sidebar/space_swipe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/sidebar/sidebar_slide.h"
#include "core/sidebar/space_memory.h"
#include "core/sidebar/space_transition.h"

namespace vesk::sidebar {
namespace {

using Axis = SpaceSwipe::Axis;

TEST(SpaceSwipeTest, MoveLocksTheAxisOnce) {
  struct Case {
    const char* name;
    std::vector<std::pair<double, double>> moves;
    std::vector<bool> answers;
    std::optional<Axis> axis;
  };
  // (4, 5) stays below 6, so nothing locks. The total (7, 5) then locks horizontal. Once locked,
  // even a move of 100 on the other axis does not change the axis. Totals of (5.4, 5.9) never
  // reach 6, so the axis stays unset.
  const Case cases[] = {
      {"undecided, then horizontal", {{4, 5}, {3, 0}}, {false, true}, Axis::horizontal},
      {"a tie is vertical", {{6, 6}}, {false}, Axis::vertical},
      {"vertical stays vertical", {{0, -7}, {100, 0}}, {false, false}, Axis::vertical},
      {"horizontal stays horizontal", {{-7, 0}, {0, 100}}, {true, true}, Axis::horizontal},
      {"under the lock distance", {{5.9, 0}, {-0.5, 5.9}}, {false, false}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpaceSwipe swipe(1, 3);
    std::vector<bool> answers;
    for (auto [dx, dy] : c.moves) answers.push_back(swipe.move(dx, dy));
    EXPECT_EQ(answers, c.answers);
    EXPECT_EQ(swipe.axis, c.axis);
  }
}

TEST(SpaceSwipeTest, TargetOffsetAndEnd) {
  const std::int64_t maxInt = std::numeric_limits<std::int64_t>::max();
  const std::int64_t minInt = std::numeric_limits<std::int64_t>::min();
  struct Case {
    const char* name;
    std::int64_t index;
    std::int64_t count;
    double dx;
    double dy;
    std::optional<std::int64_t> target;
    double offset;
    std::optional<std::int64_t> end;
  };
  // Rightward from maxInt with count maxInt passes `index <= count` and gives maxInt − 1. Leftward
  // from maxInt is rejected by the range check before any `index + 1` is computed. minInt fails
  // `index >= 1`. A vertical swipe still has a target from `dx` alone, but its offset and end need
  // the horizontal axis. With one space, `count - 1` is 0, so there is no next space.
  const Case cases[] = {
      {"left on the last space resists", 2, 3, -80, 0, std::nullopt, -20, std::nullopt},
      {"left on the first space", 0, 3, -80, 0, 1, -80, 1},
      {"right on the first space resists", 0, 3, 80, 0, std::nullopt, 20, std::nullopt},
      {"right from the middle", 1, 3, 80, 0, 0, 80, 0},
      {"short of the commit distance", 0, 3, -69, 0, 1, -69, std::nullopt},
      {"exactly the commit distance", 0, 3, -70, 0, 1, -70, 1},
      {"vertical swipe", 0, 3, -10, 80, 1, 0, std::nullopt},
      {"one space", 0, 1, -80, 0, std::nullopt, -20, std::nullopt},
      {"no spaces", 0, 0, -80, 0, std::nullopt, -20, std::nullopt},
      {"index at the limit", maxInt, maxInt, 80, 0, maxInt - 1, 80, maxInt - 1},
      {"index past the end", maxInt, 3, -80, 0, std::nullopt, -20, std::nullopt},
      {"negative index", minInt, 3, 80, 0, std::nullopt, 20, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpaceSwipe swipe(c.index, c.count);
    // A single move carries both deltas. Every case's larger delta is at least 6, so the axis
    // locks at once, and "vertical swipe" locks vertical.
    swipe.move(c.dx, c.dy);
    EXPECT_EQ(swipe.target(c.dx), c.target);
    // An exact equality on doubles holds because -80 × 0.25 = -20 is exact.
    EXPECT_EQ(swipe.offset(), c.offset);
    EXPECT_EQ(swipe.end(), c.end);
  }
  // A fresh swipe has no axis, so its offset is 0, and a movement of 0 has no target.
  EXPECT_EQ(SpaceSwipe(1, 3).target(0), std::nullopt);
  EXPECT_EQ(SpaceSwipe(1, 3).offset(), 0);
}

TEST(SpaceMemoryTest, RemembersReturnsAndForgets) {
  SpaceMemory<int> memory;
  memory.leave("a", 1);
  memory.leave("b", 2);
  // "a" and "c" both hold 1, so the `forget(1)` below must remove two entries.
  memory.leave("c", 1);
  EXPECT_EQ(memory.showing("a"), 1);
  EXPECT_EQ(memory.showing("z"), std::nullopt);

  auto open = [](const int& tab) { return tab != 2; };
  struct Case {
    const char* space;
    std::vector<int> fallback;
    std::optional<int> shown;
  };
  // "b" remembers 2, which `open` rejects, so the fallback is searched: 2 is rejected and 7 is
  // returned. With only 2 as fallback, nothing is returned. The unknown "z" takes its first
  // fallback.
  for (const Case& c : {Case{"a", {5}, 1}, Case{"b", {2, 7, 8}, 7}, Case{"b", {2}, std::nullopt},
                        Case{"z", {4}, 4}, Case{"z", {}, std::nullopt}}) {
    SCOPED_TRACE(c.space);
    EXPECT_EQ(memory.returning(c.space, open, c.fallback), c.shown);
  }

  memory.forget(1);
  EXPECT_EQ(memory.last, (std::map<std::string, int>{{"b", 2}}));
  // Leaving with no item erases the space's entry instead of storing an empty one.
  memory.leave("b", std::nullopt);
  EXPECT_TRUE(memory.last.empty());
}

TEST(SpaceTransitionTest, OnlyTheLatestSwitchFinishes) {
  SpaceTransition transition;
  EXPECT_EQ(transition.heading("home"), "home");
  // A fresh transition's generation is 0, yet finish(0) fails because nothing is pending.
  EXPECT_FALSE(transition.finish(0));  // nothing pending

  std::int64_t first = transition.start("s1");
  std::int64_t second = transition.start("s2");
  // The second start moved the generation past `first`, so `first` is stale and "s2" stays
  // pending.
  EXPECT_FALSE(transition.finish(first));
  EXPECT_EQ(transition.pending(), "s2");
  EXPECT_EQ(transition.heading("home"), "s2");
  EXPECT_TRUE(transition.finish(second));
  EXPECT_EQ(transition.pending(), std::nullopt);
  // The same generation cannot finish twice, because the pending space was cleared.
  EXPECT_FALSE(transition.finish(second));

  std::int64_t third = transition.start("s3");
  transition.cancel();
  // `cancel` moves the generation to third + 1. That value then matches, but with nothing pending
  // it still fails.
  for (std::int64_t earlier : {first, second, third, third + 1}) {
    SCOPED_TRACE(earlier);
    EXPECT_FALSE(transition.finish(earlier));
  }
  EXPECT_EQ(transition.heading("home"), "home");
}

TEST(SidebarSlideTest, PageFrameAndSliding) {
  EXPECT_TRUE(SidebarSlide::pageLeavesRoom(true, false));
  EXPECT_FALSE(SidebarSlide::pageLeavesRoom(true, true));
  EXPECT_FALSE(SidebarSlide::pageLeavesRoom(false, false));

  struct XCase {
    double shown;
    double x;
  };
  for (const XCase& c : {XCase{1, 0}, XCase{0, -240}, XCase{0.25, -180}}) {
    SCOPED_TRACE(c.shown);
    double x = SidebarSlide::sidebarX(c.shown, 240);
    EXPECT_EQ(x, c.x);
    // Checks that a fully shown sidebar yields +0 and not -0.
    EXPECT_FALSE(std::signbit(x) && x == 0);
  }

  struct Case {
    const char* name;
    Rect bounds;
    bool leavesRoom;
    bool fullScreen;
    Rect page;
  };
  // In the last case, 100 − 240 − 8 and 10 − 16 are both negative, so both sizes are clamped to 1.
  const Case cases[] = {
      {"room for the sidebar", {0, 0, 1000, 800}, true, false, {240, 8, 752, 784}},
      {"no room", {0, 0, 1000, 800}, false, false, {8, 8, 984, 784}},
      {"full screen, no room: no gutter", {0, 0, 1000, 800}, false, true, {0, 0, 1000, 800}},
      {"full screen with room keeps the gutter", {0, 0, 1000, 800}, true, true, {240, 8, 752, 784}},
      {"offset bounds", {100, 50, 1000, 800}, true, false, {340, 58, 752, 784}},
      {"too small: at least 1", {0, 0, 100, 10}, true, false, {240, 8, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SidebarSlide::pageFrame(c.bounds, c.leavesRoom, c.fullScreen, 240, 8), c.page);
  }

  Rect from{0, 0, 100, 200};
  Rect to{100, 50, 300, 0};
  EXPECT_EQ(SidebarSlide::frame(from, to, 0), from);
  EXPECT_EQ(SidebarSlide::frame(from, to, 1), to);
  // Halfway, the height goes from 200 to 0 and gives 100.
  EXPECT_EQ(SidebarSlide::frame(from, to, 0.5), (Rect{50, 25, 200, 100}));
}

}  // namespace
}  // namespace vesk::sidebar
