/*
 * Table-driven tests of the drop functions. Each case names itself through SCOPED_TRACE, so a
 * failure reports the case that broke.
 */
#include "core/sidebar/sidebar_drop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vesk::sidebar {
namespace {

using namespace SidebarDrop;
constexpr SidebarSection pinned = SidebarSection::pinned;
constexpr SidebarSection today = SidebarSection::today;

TEST(SidebarDropTest, Section) {
  // Pinned rows at 0…20 and 20…40, the divider at 40…50, Today rows at 50…70 and 70…90.
  const std::vector<Row> rows = {
      {pinned, 0, 20}, {pinned, 20, 40}, {today, 50, 70}, {today, 70, 90}};
  struct Case {
    const char* name;
    double y;
    std::vector<Row> rows;
    std::optional<Divider> divider;
    SidebarSection section;
  };
  // y = 50 lies on the Today row's top edge and is matched before the divider is looked at. y =
  // -30 is above the divider's middle, so it gives pinned. y = 45 without a divider is 5 from both
  // 40 and 50, and the earlier pinned row wins. With no rows, a divider still decides, while no
  // divider gives today. A NaN y makes every gap 0, so the first row, which is pinned, wins.
  const Case cases[] = {
      {"inside a pinned row", 10, rows, Divider{40, 50}, pinned},
      {"on a row's edge", 50, rows, Divider{40, 50}, today},
      {"above the divider's middle", 44.9, rows, Divider{40, 50}, pinned},
      {"at the divider's middle", 45, rows, Divider{40, 50}, today},
      {"below every row, divider known", 200, rows, Divider{40, 50}, today},
      {"above every row, divider known", -30, rows, Divider{40, 50}, pinned},
      {"no divider, nearer the pinned row", 44, rows, std::nullopt, pinned},
      {"no divider, nearer the Today row", 46, rows, std::nullopt, today},
      {"no divider, equally near: the earlier", 45, rows, std::nullopt, pinned},
      {"no divider, far below", 500, rows, std::nullopt, today},
      {"no rows, no divider", 10, {}, std::nullopt, today},
      {"no rows, divider", 10, {}, Divider{40, 50}, pinned},
      {"not a number", std::nan(""), rows, std::nullopt, pinned},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(section(c.y, c.rows, c.divider), c.section);
  }
}

TEST(SidebarDropTest, IndexSkipsSkippedRows) {
  const std::vector<RowFrame> three = {{0, 20}, {20, 40}, {40, 60}};
  struct Case {
    const char* name;
    double y;
    std::vector<RowFrame> frames;
    std::size_t index;
  };
  // y = 10 is not below the first middle, so it passes to 1. When every frame is skipped,
  // `afterLast` never moves and the result is 0. For "dragged row skipped", y = 25 passes the
  // first middle at 10, the skipped frame is ignored, and the third frame's middle at 50 takes it,
  // giving 2.
  const Case cases[] = {
      {"above the first middle", 9, three, 0},
      {"at the first middle", 10, three, 1},
      {"below every row", 100, three, 3},
      {"no rows", 5, {}, 0},
      {"all skipped, below", 100, {{0, 20, true}, {20, 40, true}}, 0},
      {"all skipped, above", -5, {{0, 20, true}, {20, 40, true}}, 0},
      {"only the last skipped, below", 100, {{0, 20}, {20, 40}, {40, 60, true}}, 2},
      {"dragged row skipped", 25, {{0, 20}, {20, 40, true}, {40, 60}}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(index(c.y, c.frames), c.index);
  }
}

TEST(SidebarDropTest, PinnedSpotGoesIntoTheMiddleHalfOfAFolder) {
  // A folder at 20…60: its middle half is 30…50.
  const std::vector<RowFrame> frames = {{0, 20}, {20, 60}, {60, 80}};
  // An id far past the frame count checks the range test without the index cast misbehaving.
  const std::int64_t huge = std::numeric_limits<std::int64_t>::max();
  struct Case {
    const char* name;
    double y;
    std::set<std::int64_t> folders;
    std::vector<RowFrame> frames;
    PinnedSpot spot;
  };
  // y = 25 falls above the middle half 30…50, so `index` answers 1, before the folder. y = 55
  // passes that frame's middle at 40 and stops at the third frame's middle at 70, giving 2. A
  // skipped folder falls back on `index` too, which skips the folder's frame and gives 2.
  const Case cases[] = {
      {"middle half", 40, {1}, frames, {1, true}},
      {"top edge of the middle half", 30, {1}, frames, {1, true}},
      {"bottom edge of the middle half", 50, {1}, frames, {1, true}},
      {"top quarter: before the row", 25, {1}, frames, {1, false}},
      {"bottom quarter: after the row", 55, {1}, frames, {2, false}},
      {"not a folder", 35, {}, frames, {1, false}},
      {"folder without a frame", 35, {-1, 7, huge}, frames, {1, false}},
      {"skipped folder", 40, {1}, {{0, 20}, {20, 60, true}, {60, 80}}, {2, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pinnedSpot(c.y, c.frames, c.folders), c.spot);
  }
}

TEST(SidebarDropTest, GridSpotTakesTheNearestCellWithinTheMargin) {
  // Two cells side by side, 0…40 and 50…90, rows 0…40.
  const std::vector<GridFrame> cells = {{0, 0, 40, 40}, {50, 0, 90, 40}};
  struct Case {
    const char* name;
    double x;
    double y;
    std::vector<GridFrame> frames;
    double margin;
    std::optional<GridSpot> spot;
  };
  // x = 46 is 6 from the first cell's edge at 40 and 4 from the second's at 50, so the second cell
  // wins, left of its middle at 70. x = 45 ties at 5, the first cell is kept, and x is past its
  // middle at 20, so `after` is set. At (93, 44) the gaps are 3 and 4, a distance of exactly 5. At
  // (94, 45) the distance is about 6.4, past the margin. When the first cell is skipped, the
  // second is 40 away, which equals the margin.
  const Case cases[] = {
      {"left half of a cell", 10, 10, cells, 0, GridSpot{0, false}},
      {"at the middle: after", 20, 10, cells, 0, GridSpot{0, true}},
      {"in the gap, nearer the second", 46, 10, cells, 8, GridSpot{1, false}},
      {"in the gap, equally near: the first", 45, 10, cells, 8, GridSpot{0, true}},
      {"diagonal, within the margin", 93, 44, cells, 5, GridSpot{1, true}},
      {"diagonal, past the margin", 94, 45, cells, 5, std::nullopt},
      {"nearest skipped", 10, 10, {{0, 0, 40, 40, true}, {50, 0, 90, 40}}, 40, GridSpot{1, false}},
      {"no cells", 10, 10, {}, 100, std::nullopt},
      {"all skipped", 10, 10, {{0, 0, 40, 40, true}}, 100, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(gridSpot(c.x, c.y, c.frames, c.margin), c.spot);
  }
}

}  // namespace
}  // namespace vesk::sidebar
