#pragma once
// When a tab an agent handed over comes to the front: only while the Owner pauses, and not at
// all once he has been waited on long enough; and the one-line notice that goes with it.

#include <optional>
#include <string>

namespace vesk::agent::AgentFront {

/// Seconds without a key press before the tab may come forward.
inline constexpr double keyQuiet = 3;
/// Seconds without a click before the tab may come forward.
inline constexpr double clickQuiet = 1.5;
/// Seconds after which the tab stops waiting for a pause.
inline constexpr double patience = 600;
/// Seconds between two asks.
inline constexpr double poll = 0.5;

enum class Step { wait, raise, giveUp };

/// `raise` once the Owner pauses both hands, else `giveUp` when `elapsed` reached `patience`,
/// else `wait`.
Step step(double sinceKey, double sinceClick, double elapsed);

/// The caption's text without mark-up, on one line; a fixed sentence without a caption.
std::string notice(const std::optional<std::string>& caption);

}  // namespace vesk::agent::AgentFront
