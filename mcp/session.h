#pragma once
// The MCP session over standard input and output: JSON-RPC 2.0, one message per line.
// The loop is the one place where tool errors become tool results.

#include <boost/json/object.hpp>
#include <cstddef>
#include <optional>
#include <string_view>

#include "browser/browser.h"

namespace vesk::mcp {

/// The response to one input line, or absent when the line gets none (blank, not a JSON
/// object, or a notification).
std::optional<boost::json::object> respond(std::string_view line, browser::Browser& browser);

/// Writes one message and a line feed to `fd`; a message is always written (invalid UTF-8
/// is replaced), and a reader that has gone away is not an error.
void send(const boost::json::object& message, int fd = 1);

/// The longest request line that is read; a longer one gets no reply and is not kept.
inline constexpr std::size_t kMaxRequestLine = std::size_t{64} << 20;

/// Reads lines from `inFd` and answers each on `outFd` until end of input.
void runSession(browser::Browser& browser, int inFd = 0, int outFd = 1);

/// The `instructions` text of the `initialize` result.
extern const char* const kInstructions;

}  // namespace vesk::mcp
