#pragma once
// The error that tool and browser-link code throws: one sentence written for the agent.
// The session loop is the one place that turns it into a tool result.

#include <stdexcept>
#include <string>

namespace vesk::browser {

class ToolError : public std::runtime_error {
 public:
  explicit ToolError(const std::string& message) : std::runtime_error(message) {}
  std::string message() const { return what(); }
};

}  // namespace vesk::browser
