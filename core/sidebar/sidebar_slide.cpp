/*
 * Geometry for a sliding sidebar. `pageLeavesRoom` decides whether the page is inset by the
 * sidebar's width, and `pageFrame` builds the page's rectangle from that. `sidebarX` and `frame`
 * interpolate linearly by the fraction shown.
 */
#include "core/sidebar/sidebar_slide.h"

#include <algorithm>

namespace vesk::sidebar::SidebarSlide {

bool pageLeavesRoom(bool pinned, bool sliding) { return pinned && !sliding; }

double sidebarX(double shown, double width) {
  // + 0.0 turns the -0 of a fully shown sidebar into 0.
  return -(1 - shown) * width + 0.0;
}

Rect pageFrame(const Rect& bounds, bool leavesRoom, bool fullScreen, double sidebarWidth,
               double gutter) {
  // Full screen without room drops the gutter on every side. With room, the gutter is kept even in
  // full screen.
  if (fullScreen && !leavesRoom) gutter = 0;
  // With bounds 1000×800, sidebar 240 and gutter 8, the page sits at x 240, with width 1000 − 240
  // − 8 = 752 and height 800 − 16 = 784.
  double left = leavesRoom ? sidebarWidth : gutter;
  return Rect{
      .x = bounds.x + left,
      .y = bounds.y + gutter,
      .width = std::max(1.0, bounds.width - left - gutter),
      .height = std::max(1.0, bounds.height - 2 * gutter),
  };
}

Rect frame(const Rect& from, const Rect& to, double shown) {
  // `shown` is not clamped, so values outside 0…1 extrapolate past `from` or `to`.
  auto between = [shown](double a, double b) { return a + (b - a) * shown; };
  return Rect{
      .x = between(from.x, to.x),
      .y = between(from.y, to.y),
      .width = between(from.width, to.width),
      .height = between(from.height, to.height),
  };
}

}  // namespace vesk::sidebar::SidebarSlide
