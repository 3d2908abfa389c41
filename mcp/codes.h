#pragma once
// The search for a one-time code: every source of the Owner's recent mail and texts read
// together, polled until a code from the site arrives. The sources are in code_sources.h.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/agent/one_time_code.h"
#include "mcp/code_sources.h"

namespace vesk::mcp::Codes {

/// Messages of one gathering pass and the labels of the sources that answered, in source
/// order: "Gmail <account>" each, "Messages", then "Mereloft <address>" sorted.
struct Recent {
  std::vector<agent::CodeMessage> messages;
  std::vector<std::string> labels;
};

/// The code settled on and the labels of the last pass (empty: no source answered).
struct Search {
  std::optional<agent::FoundCode> found;
  std::vector<std::string> labels;
};

/// How far back to look and how long to wait.
struct Window {
  Clock::time_point since;
  Seconds wait;
};

/// Reads every source once; the Gmail accounts and Messages are read in parallel.
Recent recent(Clock::time_point since);

/// The look-back and wait from optional seconds: non-finite or absent values give 300 and
/// 45 seconds; the rest is clamped to [0, one week] and [0, one hour].
Window window(std::optional<double> sinceSeconds, std::optional<double> waitSeconds,
              Clock::time_point now = Clock::now());

/// Polls the sources until a code from `host` arrives (any code when no host is given) or
/// `wait` has passed; then the newest code from anywhere. Syncs Mereloft every 15 s.
Search find(const std::optional<std::string>& host, Clock::time_point since, Seconds wait);

}  // namespace vesk::mcp::Codes
