/*
 * Accumulates a swipe's movement. `move` adds the deltas and locks the axis once. `target`,
 * `offset` and `end` read the totals together with `index` and `count`, and none of them changes
 * any state.
 */
#include "core/sidebar/space_swipe.h"

#include <algorithm>
#include <cmath>

namespace vesk::sidebar {

bool SpaceSwipe::move(double moveX, double moveY) {
  dx += moveX;
  dy += moveY;
  if (axis) return *axis == Axis::horizontal;
  // Until the axis is locked, the answer is false and no axis is stored, so later moves still add
  // toward the 6-point threshold.
  if (std::max(std::fabs(dx), std::fabs(dy)) < lockDistance) return false;
  // The strict `>` makes a tie vertical: totals of (6, 6) lock vertical.
  axis = std::fabs(dx) > std::fabs(dy) ? Axis::horizontal : Axis::vertical;
  return *axis == Axis::horizontal;
}

std::optional<std::int64_t> SpaceSwipe::target(double moveX) const {
  if (moveX == 0 || count <= 0) return std::nullopt;
  // Range checks before the step, so that no index overflows.
  if (moveX < 0) {
    // `count` is positive here, so `count - 1` cannot overflow. An index at or past the last space
    // has no next space.
    if (index < 0 || index >= count - 1) return std::nullopt;
    return index + 1;
  }
  // Only an index in 1…count steps back, so `index - 1` never underflows.
  if (index < 1 || index > count) return std::nullopt;
  return index - 1;
}

double SpaceSwipe::offset() const {
  if (axis != Axis::horizontal) return 0;
  // The total `dx` picks the direction. Where there is no target, the sidebar follows at a
  // quarter: -80 becomes -20.
  return target(dx) ? dx : dx * stretch;
}

std::optional<std::int64_t> SpaceSwipe::end() const {
  // The negated `>=` also rejects a NaN `dx`.
  if (axis != Axis::horizontal || !(std::fabs(dx) >= commitDistance)) return std::nullopt;
  return target(dx);
}

}  // namespace vesk::sidebar
