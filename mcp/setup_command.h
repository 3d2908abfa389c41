#pragma once
// `vesk-mcp setup ...`: registers this server with the agent apps and reports as JSON.

#include <string>
#include <vector>

namespace vesk::mcp::Setup {

/// Runs setup with the words after "setup"; returns the exit status (0, 1 or 2).
int run(const std::vector<std::string>& arguments);

}  // namespace vesk::mcp::Setup
