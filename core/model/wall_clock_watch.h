#pragma once
// A running detector of wall-clock jumps: each check compares how far the wall clock and the
// monotonic clock moved since the previous one.

#include <optional>
#include <utility>

namespace vesk::model {

struct WallClockWatch {
  /// Drifts smaller than this many milliseconds are clock corrections, not jumps.
  static constexpr double tolerance = 60000;

  /// The previous (wall, mono) pair, in milliseconds.
  std::optional<std::pair<double, double>> last;

  /// The drift since the previous check (0 for the first, under the tolerance, or when the
  /// monotonic time went back), then remembers this pair.
  double check(double wall, double mono);

  /// Milliseconds of the clock that keeps counting through sleep and never steps.
  static double monotonicNow();
  /// Milliseconds of the wall clock since 1970.
  static double wallNow();
};

/// The drift between two (wall, mono) pairs: none when `mono` is before `sinceMono`, 0 under
/// the tolerance.
std::optional<double> clockDrift(double sinceWall, double sinceMono, double wall, double mono);

}  // namespace vesk::model
