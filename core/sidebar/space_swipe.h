#pragma once
// A two-finger swipe across the sidebar, from its first movement to the lift: which axis it
// locked to, how far the sidebar follows, and which space it switches to. Reading the events
// and animating are the application's.

#include <cstdint>
#include <optional>

namespace vesk::sidebar {

struct SpaceSwipe {
  enum class Axis { horizontal, vertical };

  static constexpr double lockDistance = 6;
  static constexpr double commitDistance = 70;
  static constexpr double stretch = 0.25;

  /// The space shown and the number of spaces.
  SpaceSwipe(std::int64_t shownIndex, std::int64_t spaceCount)
      : index(shownIndex), count(spaceCount) {}

  /// Adds the movement. Answers whether the swipe is horizontal; the axis is decided once the
  /// larger movement reaches `lockDistance` (a tie is vertical).
  bool move(double moveX, double moveY);
  /// The space a movement leads to: the next for a leftward one, the previous for a rightward
  /// one; none for 0 or past either end.
  std::optional<std::int64_t> target(double moveX) const;
  /// How far the sidebar follows: `dx` on the horizontal axis, a quarter of it where there is
  /// no space to go to; 0 otherwise.
  double offset() const;
  /// The space to switch to at the lift: a horizontal swipe of at least `commitDistance`.
  std::optional<std::int64_t> end() const;

  std::int64_t index;
  std::int64_t count;
  double dx = 0;
  double dy = 0;
  std::optional<Axis> axis;
};

}  // namespace vesk::sidebar
