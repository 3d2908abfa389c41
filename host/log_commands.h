#pragma once
// The host's side of the agent log: one entry for every control-socket command, and the
// answers to the `log` words. The file and the summary are core/agent's.

#include <sys/types.h>

#include <boost/json/object.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/agent/agent_log.h"
#include "host/control_server.h"
#include "host/gateway.h"

namespace vesk::host {

/// What the log keeps of the tab a command names, taken before the command runs (`done`
/// and `close` forget the tab).
struct LoggedTab {
  std::string agent;
  std::string url;
  std::string label;
  agent::LogTime opened;
};

class CommandLog {
 public:
  using Words = std::vector<std::string>;
  using TabLookup = std::function<std::optional<LoggedTab>(const std::string& word)>;
  using Command = std::function<boost::json::object(const Words&)>;
  /// When a process started, in the kernel's ticks since boot; absent when it is gone.
  using StartTime = std::function<std::optional<std::string>(pid_t pid)>;

  CommandLog(agent::AgentLog& log, TabLookup lookup, StartTime startTime = processStartTime);

  /// Runs `command` and appends its entry before giving back the reply. Empty requests and
  /// the `log` words run without an entry: a tail would otherwise fill with itself.
  boost::json::object run(const Words& words, const Peer& peer, const Command& command);

  /// The entry for a command that arrived at `arrived`, took `ms` and gave `reply`.
  agent::AgentLogEntry entryFor(const Words& words, const Peer& peer,
                                const std::optional<LoggedTab>& tab, agent::LogTime arrived,
                                std::int64_t ms, const boost::json::object& reply);

  /// Whether the words are logged at all.
  static bool isLogged(const Words& words);

  /// The action: the `runs` words of the command's row, else the first word cut to 40
  /// characters. Arguments never appear in it.
  static std::string actionOf(const Words& words);

  /// Field 22 of /proc/<pid>/stat.
  static std::optional<std::string> processStartTime(pid_t pid);

 private:
  std::string agentName(const Words& words, const std::optional<LoggedTab>& tab, const Peer& peer);

  agent::AgentLog& log_;
  TabLookup lookup_;
  StartTime startTime_;
  std::mutex mutex_;
  /// The name each client process last gave, by pid and start time: a reused pid is another
  /// process and inherits nothing.
  std::map<std::pair<pid_t, std::string>, std::string> names_;
};

namespace GatewayLog {

/// The entry for an agent's DevTools command: via "cdp", the method cut to 100 characters as
/// the action, `site` the host of its page (none at browser level), `at` its arrival.
agent::AgentLogEntry entryFor(const GatewayCall& call);

/// The entry for an accepted WebSocket: via "connect", action "connect".
agent::AgentLogEntry connection(const std::string& agent, agent::LogTime at);

}  // namespace GatewayLog

namespace LogCommands {

/// Answers `log [window]` (the summary since now less the window, "24h" by default, ten of
/// each), `log tail [n]` (the last n entries, 20 by default) and `log path`; other words get
/// the usage line of the command they resemble.
boost::json::object run(agent::AgentLog& log, const std::vector<std::string>& words,
                        agent::LogTime now);

}  // namespace LogCommands
}  // namespace vesk::host
