#pragma once
// The agent name: what the browser files this process's tabs under.

#include <optional>
#include <string>
#include <string_view>

#include "core/base/home_folder.h"

namespace vesk::mcp {

/// Keeps each character of a-z A-Z 0-9 "-_.@", replaces every other user-perceived
/// character with one "-", keeps the first 60; "mcp" when nothing is left.
std::string clean(std::string_view text);

/// `VESK_AGENT` cleaned when set and not empty; else the cleaned client name (or "mcp"),
/// "@" and the cleaned name of the working folder (nothing added at the root).
std::string agentName(const std::optional<std::string>& client,
                      const base::Environment& environment, const std::string& workingFolder);

/// The same, for this process's environment and working folder.
std::string agentName(const std::optional<std::string>& client);

}  // namespace vesk::mcp
