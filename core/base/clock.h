#pragma once
// Wall-clock time as the stores see it: the system's, or one a test sets by hand.

namespace vesk::base {

/// Seconds since 1 January 1970, UTC, with a fraction.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual double now() const = 0;
};

/// The system's real-time clock.
const Clock& systemClock();

/// A clock that moves only when told to.
class ManualClock : public Clock {
 public:
  explicit ManualClock(double start = 1'800'000'000.0) : now_(start) {}
  double now() const override { return now_; }
  void set(double seconds) { now_ = seconds; }
  void advance(double seconds) { now_ += seconds; }

 private:
  double now_;
};

/// Seconds since boot, with a fraction (CLOCK_BOOTTIME): for spans of time the Owner lives
/// through, it never goes back when the wall clock is set, and it keeps counting while the
/// machine sleeps.
double monotonicNow();

}  // namespace vesk::base
