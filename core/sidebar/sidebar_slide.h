#pragma once
// Where the page sits beside the sidebar, and the frames the sidebar slides through. Drawing
// and animating are the application's.

namespace vesk::sidebar {

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const Rect&) const = default;
};

namespace SidebarSlide {

/// Only a pinned sidebar that is not sliding in or out takes room from the page.
bool pageLeavesRoom(bool pinned, bool sliding);

/// The sidebar's x when a fraction `shown` of it is out: 0 fully shown, -width hidden.
double sidebarX(double shown, double width);

/// The page's frame inside `bounds`, offsets taken from the bounds' origin: from x =
/// `sidebarWidth` when it leaves room, else from the gutter (0 in full screen), inset by the
/// gutter elsewhere; width and height at least 1.
Rect pageFrame(const Rect& bounds, bool leavesRoom, bool fullScreen, double sidebarWidth,
               double gutter);

/// The frame a fraction `shown` of the way from `from` to `to`.
Rect frame(const Rect& from, const Rect& to, double shown);

}  // namespace SidebarSlide
}  // namespace vesk::sidebar
