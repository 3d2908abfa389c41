#pragma once
// How a Chromium to be driven over DevTools is started and found: the one list of switches
// the host's browser and the tests' own browsers share, and the address it announces.

#include <optional>
#include <string>
#include <vector>

namespace vesk::browser {

struct ChromiumLaunch {
  std::string program = "/usr/bin/chromium";
  /// The profile folder; remote debugging needs one of its own.
  std::string profile;
  bool headed = false;
  /// DevTools on descriptors 3 (in) and 4 (out) instead of a port: no listener at all.
  bool pipe = false;
};

/// The argument vector, the program first: headless unless `headed`, quiet on the network,
/// DevTools on a free loopback port (announced in the profile's "DevToolsActivePort" file)
/// or on the pipe,
/// no sandbox when running as root (Chromium refuses it there), about:blank as first page.
std::vector<std::string> chromiumArguments(const ChromiumLaunch& launch);

/// The browser-level DevTools address "ws://127.0.0.1:<port>/devtools/browser/<id>" from the
/// profile's "DevToolsActivePort" file; absent until Chromium has written it whole.
std::optional<std::string> devtoolsAddress(const std::string& profile);

}  // namespace vesk::browser
