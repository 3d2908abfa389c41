#include "core/base/monotonic_clock.h"

#include <time.h>

namespace vesk::base {

double monotonicNow() {
  timespec now{};
  // CLOCK_BOOTTIME exists on every Linux this builds for; it cannot fail with a valid pointer.
  clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace vesk::base
