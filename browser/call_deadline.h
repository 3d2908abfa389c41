#pragma once
// One deadline for a whole tool call. A tool makes many DevTools calls and waits, each with
// its own time-out; under load those add up to minutes. While a `Scope` lives, every
// DevTools call and settle on its thread ends by the call's deadline.

#include <chrono>

namespace vesk::browser::CallDeadline {

using Clock = std::chrono::steady_clock;

/// Sets the current thread's deadline `seconds` from now, and clears it when it ends.
class Scope {
 public:
  explicit Scope(double seconds);
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  bool hadOne_;
  Clock::time_point previous_;
};

/// Moves the deadline to at least `seconds` from now (a tool that is asked to wait long).
void extend(double seconds);

/// The earlier of `deadline` and the call's deadline.
Clock::time_point clamp(Clock::time_point deadline);

/// Seconds left, or a very large number with no deadline set.
double remaining();

/// The deadline is set and has passed.
bool expired();

/// The whole length the current scope allows, in whole seconds (0 without one).
long long allowedSeconds();

}  // namespace vesk::browser::CallDeadline
