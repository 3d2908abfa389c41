/*
 * Detects wall-clock jumps by comparing how far the wall clock moved with how far the monotonic
 * clock moved between two checks. `check` keeps the previous pair in `last`, so the first call
 * only records and answers 0.
 */
#include "core/model/wall_clock_watch.h"

#include <cmath>

#include "core/base/clock.h"

namespace vesk::model {

std::optional<double> clockDrift(double sinceWall, double sinceMono, double wall, double mono) {
  if (mono < sinceMono) return std::nullopt;
  // Wall moving 90000 ms while monotonic time moves 10000 gives 80000, which reaches the tolerance
  // and is reported. A negative drift means the wall clock went back.
  double drift = (wall - sinceWall) - (mono - sinceMono);
  if (std::fabs(drift) < WallClockWatch::tolerance) return 0.0;
  return drift;
}

double WallClockWatch::check(double wall, double mono) {
  // The previous pair is copied out before `last` is overwritten, so the new pair is stored even
  // when the answer is 0.
  std::optional<std::pair<double, double>> previous = last;
  last = std::pair(wall, mono);
  if (!previous) return 0;
  return clockDrift(previous->first, previous->second, wall, mono).value_or(0);
}

double WallClockWatch::monotonicNow() { return base::monotonicNow() * 1000; }

double WallClockWatch::wallNow() { return base::systemClock().now() * 1000; }

}  // namespace vesk::model
