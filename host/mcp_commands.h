#pragma once
// The `code` and `setup` commands, carried out by the vesk-mcp beside the host: it runs with
// the host's environment and a time-out, and its JSON line is the answer.

#include <boost/json/object.hpp>
#include <string>
#include <vector>

namespace vesk::host::McpCommands {

/// The most seconds `code` may wait for a message, so that the answer beats the control
/// client's 30-second receive time-out.
inline constexpr int kMostWaitSeconds = 25;

/// vesk-mcp's `code` arguments (after "code") with every `--wait` that vesk-mcp would read as
/// more than 25 seconds, or as nothing, made 25, and a `--wait 25` added when there is none.
std::vector<std::string> cappedWait(const std::vector<std::string>& arguments);

/// Runs `program` (vesk-mcp) for the browser's words of a `code` or `setup` command and
/// returns its reply object; a refusal when it can't start, overruns `seconds` or answers no
/// JSON object. Other words are refused.
boost::json::object run(const std::string& program, const std::vector<std::string>& words,
                        double seconds = 29);

}  // namespace vesk::host::McpCommands
