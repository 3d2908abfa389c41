#pragma once
// The run's one agent session: its agent name, its DevTools connection and the agent
// tabs it has used. The browser itself owns the tabs; this only remembers them.

#include <string>

namespace vesk::browser {

class Browser {
 public:
  explicit Browser(std::string agentName) : agent(std::move(agentName)) {}

  /// This process's agent name; `initialize` may change it.
  std::string agent;
};

}  // namespace vesk::browser
