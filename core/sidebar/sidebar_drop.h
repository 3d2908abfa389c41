#pragma once
// Where a row dragged in the sidebar lands: its section, its index among rows, a pinned folder
// it drops into, and its cell in the favorites grid. Coordinates are the sidebar's, y growing
// downward. Measuring rows and acting on a spot are the application's.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

namespace vesk::sidebar {

enum class SidebarSection { pinned, today };

namespace SidebarDrop {

/// A row's vertical extent and section.
struct Row {
  SidebarSection section = SidebarSection::today;
  double minY = 0;
  double maxY = 0;
};

/// The divider between Pinned and Today.
struct Divider {
  double minY = 0;
  double maxY = 0;
};

/// A row for the index search; a skipped one (the row being dragged) never takes a drop.
struct RowFrame {
  double minY = 0;
  double maxY = 0;
  bool skipped = false;
};

/// A cell of the favorites grid.
struct GridFrame {
  double minX = 0;
  double minY = 0;
  double maxX = 0;
  double maxY = 0;
  bool skipped = false;
};

struct PinnedSpot {
  std::size_t index = 0;
  bool into = false;
  bool operator==(const PinnedSpot&) const = default;
};

struct GridSpot {
  std::size_t index = 0;
  bool after = false;
  bool operator==(const GridSpot&) const = default;
};

/// The row under `y`; else the divider's side (above its middle: pinned); else the nearest
/// row's section (the earlier of equally near ones); with no rows, today.
SidebarSection section(double y, const std::vector<Row>& rows,
                       const std::optional<Divider>& divider);

/// The first frame not skipped whose middle lies below `y`; else just after the last frame
/// not skipped (0 when all are).
std::size_t index(double y, const std::vector<RowFrame>& frames);

/// Into the first folder (by ascending index) whose middle half holds `y`, edges included;
/// else `index(y, frames)`. A folder index without a frame, or whose frame is skipped, is
/// ignored.
PinnedSpot pinnedSpot(double y, const std::vector<RowFrame>& frames,
                      const std::set<std::int64_t>& folders);

/// The nearest cell not skipped (the first of equally near ones) when it lies within
/// `margin`; `after` when `x` is at or right of its middle.
std::optional<GridSpot> gridSpot(double x, double y, const std::vector<GridFrame>& frames,
                                 double margin);

}  // namespace SidebarDrop
}  // namespace vesk::sidebar
