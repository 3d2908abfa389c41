#pragma once
// `vesk-mcp code ...`: prints the one-time code a site just sent, as JSON.

#include <string>
#include <vector>

namespace vesk::mcp::CodeCommand {

/// Runs the code command with the words after "code"; returns the exit status (0 or 1).
int run(const std::vector<std::string>& arguments);

}  // namespace vesk::mcp::CodeCommand
