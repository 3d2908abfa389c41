#pragma once
// The agent name: what the browser files this process's tabs under.

#include <optional>
#include <string>
#include <string_view>

#include "core/agent/agent_name.h"
#include "core/base/home_folder.h"

namespace vesk::mcp {

using agent::AgentName::clean;

/// `VESK_AGENT` cleaned when set and not empty; else the cleaned client name (or "mcp"),
/// "@" and the cleaned name of the working folder (nothing added at the root).
std::string agentName(const std::optional<std::string>& client,
                      const base::Environment& environment, const std::string& workingFolder);

/// The same, for this process's environment and working folder.
std::string agentName(const std::optional<std::string>& client);

}  // namespace vesk::mcp
