#pragma once
// What agents did over a stretch of the agent log: the busiest and slowest calls, the
// commonest errors, hand-offs, finished tasks and sites. Reading the log and the time
// argument's source are the caller's.

#include <boost/json/object.hpp>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/agent/agent_log.h"

namespace vesk::agent {

struct AgentLogSummary {
  struct Action {
    std::string action;
    std::int64_t count = 0;
    std::int64_t errors = 0;
    std::optional<std::int64_t> p50ms;
    std::optional<std::int64_t> p95ms;
    bool operator==(const Action&) const = default;
  };
  struct Failure {
    std::string action;
    std::string error;
    std::int64_t count = 0;
    std::vector<std::string> agents;
    LogTime last;
    bool operator==(const Failure&) const = default;
  };
  struct Handoff {
    LogTime at;
    std::string agent;
    std::optional<std::string> site;
    bool operator==(const Handoff&) const = default;
  };
  struct Task {
    LogTime at;
    std::string agent;
    std::optional<std::string> task;
    std::optional<std::string> outcome;
    std::optional<std::int64_t> seconds;
    std::optional<std::string> site;
    bool operator==(const Task&) const = default;
  };
  struct Site {
    std::string site;
    std::int64_t visits = 0;
    std::int64_t handoffs = 0;
    bool operator==(const Site&) const = default;
  };

  /// The action that hands a tab to the Owner.
  static constexpr std::string_view handoffAction = "agent show";
  /// A finished task.
  static constexpr std::string_view doneAction = "agent done";

  LogTime since;
  std::int64_t entries = 0;
  std::map<std::string, std::int64_t> agents;
  std::int64_t connections = 0;
  std::vector<Action> actions;
  std::vector<Failure> failures;
  std::vector<Action> slowest;
  std::vector<Handoff> handoffs;
  std::vector<Task> tasks;
  std::vector<Site> sites;

  /// The summary of `log` (oldest first) from `since` on; each list holds at most `top`
  /// records (a negative `top` counts as 0). Strings are grouped and ordered by their NFC
  /// form, compared by code point.
  static AgentLogSummary make(const std::vector<AgentLogEntry>& log, LogTime since, int top);

  /// Seconds of a time argument: a number written as digits with an optional fraction,
  /// above 0, then "m", "h" or "d". Absent for anything else ("1e3h", "+5h", ".5h", "5H").
  static std::optional<double> window(std::string_view text);

  /// `now` less `seconds`, never before 1970-01-01T00:00:00Z.
  static LogTime start(LogTime now, double seconds);

  /// The value at index round(p × (n − 1)) of `sorted` (halves away from zero), `p`
  /// clamped to 0…1; absent for an empty list or a `p` that is not a number.
  static std::optional<std::int64_t> percentile(const std::vector<std::int64_t>& sorted, double p);

  /// Keys in field order, absent fields left out, dates as in the log, `agents` sorted.
  boost::json::object toJson() const;

  bool operator==(const AgentLogSummary&) const = default;
};

/// The NFC form of `text` (invalid UTF-8 as U+FFFD); ASCII comes back unchanged at once.
std::string nfc(std::string_view text);

}  // namespace vesk::agent
