#pragma once
// The host's command line: which folder it serves, which Chromium it starts, and whether
// the Owner sees the browser's window.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/base/home_folder.h"

namespace vesk::host {

struct HostOptions {
  /// Absolute path of the folder holding control.sock and the browser profile.
  std::string folder;
  std::string chromium = "/usr/bin/chromium";
  bool headed = false;
  /// The agent log's size limit in bytes; the file rotates past it.
  std::int64_t logLimit = 5'000'000;
  /// The agents' DevTools endpoint's port; absent: the one saved last, else a free one.
  std::optional<int> devtoolsPort;
  /// Agents that may only read; "*" names every agent.
  std::vector<std::string> readOnlyAgents;
};

/// What the command line asked for: options to run with, or a text to print and the
/// status to exit with (help, or a mistake in the arguments).
struct HostExit {
  std::string text;
  int status = 0;
};

/// Reads `vesk-host [--profile DIR] [--chromium PATH] [--headed] [--log-limit BYTES]
/// [--devtools-port N] [--read-only-agent NAME]...`; the folder
/// is --profile, else VESK_PROFILE when set and not empty, else the browser's default folder.
std::variant<HostOptions, HostExit> parseHostOptions(const std::vector<std::string>& args,
                                                     const base::Environment& environment);

/// The usage text.
std::string hostUsage();

}  // namespace vesk::host
