#pragma once
// The space switch still under way, so that a completion that belongs to a switch started
// again or cancelled since cannot finish the newer one.

#include <cstdint>
#include <optional>
#include <string>

namespace vesk::sidebar {

class SpaceTransition {
 public:
  /// Makes `space` the pending one (replacing any other); answers the switch's generation.
  std::int64_t start(const std::string& space);
  /// Clears the pending switch; no earlier generation can finish.
  void cancel();
  /// Ends the pending switch when `generation` is the current one; otherwise nothing changes
  /// and the answer is false.
  bool finish(std::int64_t generation);
  /// The pending space, else `current`.
  std::string heading(const std::string& current) const;

  const std::optional<std::string>& pending() const { return pending_; }

 private:
  std::optional<std::string> pending_;
  std::int64_t generation_ = 0;
};

}  // namespace vesk::sidebar
