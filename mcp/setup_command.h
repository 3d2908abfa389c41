#pragma once
// `vesk-mcp setup ...`: registers this server with the agent apps (Claude Code, Codex),
// approves its tools, links the skill and the `vesk` command, and reports the whole state as
// one JSON line. What it does to each app is in setup_apps.h.

#include <string>
#include <vector>

namespace vesk::mcp::Setup {

/// Runs setup with the words after "setup"; returns the exit status (0, 1 or 2).
int run(const std::vector<std::string>& arguments);

}  // namespace vesk::mcp::Setup
