#pragma once
// A clock for measuring spans of time that the Owner lives through: it never goes back when
// the wall clock is set, and it keeps counting while the machine sleeps.

namespace vesk::base {

/// Seconds since boot, with a fraction (CLOCK_BOOTTIME).
double monotonicNow();

}  // namespace vesk::base
