/*
 * Keeps one deadline per thread. A `Scope` sets it, or only tightens one already set, and its
 * destructor puts back what it found, so scopes must end in reverse order of creation; the free
 * functions read or push out that one value.
 */
#include "browser/call_deadline.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace vesk::browser::CallDeadline {
namespace {

struct Current {
  std::optional<Clock::time_point> deadline;
  Clock::time_point started;
};
thread_local Current current;

Clock::duration span(double seconds) {
  // NaN fails this test too, so it also gives zero; 1e9 caps the cast.
  if (!(seconds > 0)) return Clock::duration::zero();
  return std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(std::min(seconds, 1e9)));
}

}  // namespace

Scope::Scope(double seconds)
    : hadOne_(current.deadline.has_value()), previous_(current.deadline.value_or(Clock::now())) {
  // A scope inside another never outlasts it.
  Clock::time_point mine = Clock::now() + span(seconds);
  // Only the outermost scope sets `started`, so `allowedSeconds` counts from it.
  if (!hadOne_) current.started = Clock::now();
  current.deadline = hadOne_ ? std::min(previous_, mine) : mine;
}

Scope::~Scope() {
  if (hadOne_) {
    current.deadline = previous_;
  } else {
    current.deadline.reset();
  }
}

void extend(double seconds) {
  if (!current.deadline) return;
  // Only moves later: with 5 s left, `extend(2)` changes nothing.
  current.deadline = std::max(*current.deadline, Clock::now() + span(seconds));
}

Clock::time_point clamp(Clock::time_point deadline) {
  return current.deadline ? std::min(deadline, *current.deadline) : deadline;
}

double remaining() {
  if (!current.deadline) return 1e9;
  return std::chrono::duration<double>(*current.deadline - Clock::now()).count();
}

bool expired() { return current.deadline && Clock::now() >= *current.deadline; }

long long allowedSeconds() {
  if (!current.deadline) return 0;
  // E.g. a 30 s scope extended by 60 at 20 s gives 80.
  return static_cast<long long>(
      std::llround(std::chrono::duration<double>(*current.deadline - current.started).count()));
}

}  // namespace vesk::browser::CallDeadline
