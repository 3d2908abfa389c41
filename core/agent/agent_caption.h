#pragma once
// An agent's note for the Owner along the bottom of its tab's page; here only its limits.

namespace vesk::agent::AgentCaption {

/// The most lines a caption keeps.
inline constexpr int maxLines = 4;

}  // namespace vesk::agent::AgentCaption
