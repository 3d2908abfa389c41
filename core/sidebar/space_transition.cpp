/*
 * Tracks the pending space switch by a generation counter. `start` and `cancel` both advance it,
 * and `finish` succeeds only for the current generation while a space is pending.
 */
#include "core/sidebar/space_transition.h"

namespace vesk::sidebar {

std::int64_t SpaceTransition::start(const std::string& space) {
  pending_ = space;
  // Pre-increment makes the first start answer 1, never the initial 0.
  return ++generation_;
}

void SpaceTransition::cancel() {
  ++generation_;
  pending_.reset();
}

bool SpaceTransition::finish(std::int64_t generation) {
  // Both tests are needed: after `cancel`, the current generation matches nothing that `start`
  // returned, and after a finish the generation still matches but `pending_` is empty.
  if (generation != generation_ || !pending_) return false;
  pending_.reset();
  return true;
}

std::string SpaceTransition::heading(const std::string& current) const {
  return pending_.value_or(current);
}

}  // namespace vesk::sidebar
