/*
 * Stateless functions that map a drag position to a drop target. `section` tries the rows, then
 * the divider, then the nearest row. `pinnedSpot` tries the folders' middle halves and falls back
 * on `index`. `gridSpot` picks the cell nearest by straight-line distance to its box. Skipped
 * frames are ignored everywhere.
 */
#include "core/sidebar/sidebar_drop.h"

#include <cmath>

namespace vesk::sidebar::SidebarDrop {

namespace {

// How far `value` lies outside `min` … `max`; 0 inside.
double gap(double value, double min, double max) {
  // Both tests are strict, so a value on either edge counts as inside and gives 0.
  if (value < min) return min - value;
  if (value > max) return value - max;
  return 0;
}

}  // namespace

SidebarSection section(double y, const std::vector<Row>& rows,
                       const std::optional<Divider>& divider) {
  for (const Row& row : rows) {
    if (y >= row.minY && y <= row.maxY) return row.section;
  }
  if (divider) {
    // The divider is consulted before any nearest-row search, so every y that lies outside all
    // rows is decided by the divider's middle. With a divider at 40…50, y = 45 is not below 45, so
    // it gives today.
    return y < (divider->minY + divider->maxY) / 2 ? SidebarSection::pinned : SidebarSection::today;
  }
  if (rows.empty()) return SidebarSection::today;
  // With a NaN y, every comparison in `gap` is false, so each distance is 0. The strict `<` below
  // then never replaces the first row, which also decides ties in favour of the earlier row.
  const Row* nearest = &rows.front();
  double best = gap(y, nearest->minY, nearest->maxY);
  for (const Row& row : rows) {
    double distance = gap(y, row.minY, row.maxY);
    if (distance < best) {
      best = distance;
      nearest = &row;
    }
  }
  return nearest->section;
}

std::size_t index(double y, const std::vector<RowFrame>& frames) {
  std::size_t afterLast = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (frames[i].skipped) continue;
    // A y exactly at the middle goes after the row: with a frame at 0…20, y = 10 answers 1, not 0.
    if (y < (frames[i].minY + frames[i].maxY) / 2) return i;
    // Only frames that are not skipped move `afterLast`, so trailing skipped frames are not
    // counted. With three frames and the last one skipped, a y below them all gives 2.
    afterLast = i + 1;
  }
  return afterLast;
}

PinnedSpot pinnedSpot(double y, const std::vector<RowFrame>& frames,
                      const std::set<std::int64_t>& folders) {
  for (std::int64_t folder : folders) {
    // Negative ids are excluded before the unsigned cast, so the size comparison never sees a
    // wrapped value.
    if (folder < 0 || static_cast<std::uint64_t>(folder) >= frames.size()) continue;
    const RowFrame& frame = frames[static_cast<std::size_t>(folder)];
    if (frame.skipped) continue;
    // For a frame at 20…60, the quarter is 10, so the middle half is 30…50, with both edges
    // inclusive.
    double quarter = (frame.maxY - frame.minY) / 4;
    if (y >= frame.minY + quarter && y <= frame.maxY - quarter) {
      return {static_cast<std::size_t>(folder), true};
    }
  }
  return {index(y, frames), false};
}

std::optional<GridSpot> gridSpot(double x, double y, const std::vector<GridFrame>& frames,
                                 double margin) {
  std::optional<std::size_t> nearest;
  double best = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const GridFrame& frame = frames[i];
    if (frame.skipped) continue;
    double distance = std::hypot(gap(x, frame.minX, frame.maxX), gap(y, frame.minY, frame.maxY));
    // `!nearest` takes the first frame that is not skipped whatever its distance, so the initial 0
    // in `best` is never compared.
    if (!nearest || distance < best) {
      nearest = i;
      best = distance;
    }
  }
  // The negated `<=` also rejects a NaN distance or a NaN margin.
  if (!nearest || !(best <= margin)) return std::nullopt;
  const GridFrame& frame = frames[*nearest];
  return GridSpot{*nearest, x >= (frame.minX + frame.maxX) / 2};
}

}  // namespace vesk::sidebar::SidebarDrop
