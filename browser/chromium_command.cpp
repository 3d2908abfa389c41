/*
 * Builds the command line that starts Chromium under remote debugging and reads back the DevTools
 * address it leaves in its profile. With a port, launching and devtoolsAddress go together: port 0
 * makes Chromium choose, and the DevToolsActivePort file then names the port and browser path.
 */
#include "browser/chromium_command.h"

#include <unistd.h>

#include <fstream>

namespace vesk::browser {

std::vector<std::string> chromiumArguments(const ChromiumLaunch& launch) {
  std::vector<std::string> arguments{launch.program};
  if (!launch.headed) arguments.emplace_back("--headless");
  // Every launch gets these flags, headed or not.
  for (const char* flag : {"--disable-gpu", "--disable-quic", "--no-first-run",
                           "--no-default-browser-check", "--disable-background-networking",
                           "--disable-component-update", "--disable-sync", "--window-size=1280,800",
                           // Containers often give /dev/shm only a few MB; big pages then crash.
                           "--disable-dev-shm-usage"}) {
    arguments.emplace_back(flag);
  }
  if (launch.pipe) {
    arguments.emplace_back("--remote-debugging-pipe");
  } else {
    // Port 0 lets a free port be chosen; devtoolsAddress reads it back from the profile.
    arguments.emplace_back("--remote-debugging-port=0");
    arguments.emplace_back("--remote-debugging-address=127.0.0.1");
  }
  arguments.push_back("--user-data-dir=" + launch.profile);
  // An effective uid of 0 means running as root.
  if (::geteuid() == 0) arguments.emplace_back("--no-sandbox");
  arguments.emplace_back("about:blank");
  return arguments;
}

std::optional<std::string> devtoolsAddress(const std::string& profile) {
  std::ifstream in(profile + "/DevToolsActivePort");
  std::string port;
  std::string path;
  if (!std::getline(in, port) || !std::getline(in, path)) return std::nullopt;
  // The port must be non-empty digits only: "9222" passes, while "92a2" or "" gives no address.
  if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos) return {};
  // Past the 18-character prefix at least 12 more characters are needed.
  if (!path.starts_with("/devtools/browser/") || path.size() < 30) return std::nullopt;
  return "ws://127.0.0.1:" + port + path;
}

}  // namespace vesk::browser
