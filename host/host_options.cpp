/*
 * Turns vesk-host's arguments into HostOptions, or into a HostExit carrying help or an error text
 * and an exit status. Each option takes its value either as the next word or after '='. The folder
 * falls back to browser::Control::folder for the environment. It is then made absolute against the
 * working directory and loses its trailing slashes.
 */
#include "host/host_options.h"

#include <unistd.h>

#include <charconv>
#include <climits>

#include "browser/control.h"

namespace vesk::host {
namespace {

std::string absolute(const std::string& path) {
  // Empty and already absolute paths come back as they are; if getcwd fails, the relative path is
  // kept.
  if (path.empty() || path.front() == '/') return path;
  char here[PATH_MAX];
  if (!::getcwd(here, sizeof here)) return path;
  return std::string(here) + "/" + path;
}

// Digits only, above 0, within 64 bits.
bool positiveNumber(const std::string& text, std::int64_t& into) {
  std::int64_t value = 0;
  // from_chars accepts a leading '-', so that is refused separately. It also stops at the first
  // non-digit, which the end check catches: "12k" fails.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || text.front() == '-' || error != std::errc() ||
      end != text.data() + text.size() || value <= 0) {
    return false;
  }
  into = value;
  return true;
}

}  // namespace

std::string hostUsage() {
  return "usage: vesk-host [--profile DIR] [--chromium PATH] [--headed] [--log-limit BYTES]\n"
         "                 [--devtools-port N] [--read-only-agent NAME]...\n"
         "Runs Chromium for vesk-mcp and serves its control socket in DIR (default: "
         "VESK_PROFILE, else ~/Library/Application Support/Vesk).\n";
}

std::variant<HostOptions, HostExit> parseHostOptions(const std::vector<std::string>& args,
                                                     const base::Environment& environment) {
  HostOptions options;
  std::string profile;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // For "--name" the value is the next word, whatever it looks like, so "--profile --x" takes
    // "--x". Otherwise the value is the text after "name=". Only a missing next word answers
    // false.
    auto value = [&](const std::string& name, std::string& into) {
      if (arg == name) {
        if (i + 1 >= args.size()) return false;
        into = args[++i];
        return true;
      }
      into = arg.substr(name.size() + 1);
      return true;
    };
    bool ok = true;
    if (arg == "--help" || arg == "-h") return HostExit{hostUsage(), 0};
    if (arg == "--headed") {
      options.headed = true;
    } else if (arg == "--profile" || arg.starts_with("--profile=")) {
      ok = value("--profile", profile) && !profile.empty();
    } else if (arg == "--chromium" || arg.starts_with("--chromium=")) {
      ok = value("--chromium", options.chromium) && !options.chromium.empty();
    } else if (arg == "--log-limit" || arg.starts_with("--log-limit=")) {
      std::string bytes;
      ok = value("--log-limit", bytes) && positiveNumber(bytes, options.logLimit);
    } else if (arg == "--devtools-port" || arg.starts_with("--devtools-port=")) {
      std::string text;
      std::int64_t port = 0;
      ok = value("--devtools-port", text) && positiveNumber(text, port) && port < 65536;
      if (ok) options.devtoolsPort = static_cast<int>(port);
    } else if (arg == "--read-only-agent" || arg.starts_with("--read-only-agent=")) {
      std::string name;
      ok = value("--read-only-agent", name) && !name.empty();
      if (ok) options.readOnlyAgents.push_back(name);
    } else {
      return HostExit{"vesk-host: unknown argument " + arg + "\n" + hostUsage(), 2};
    }
    // An empty value, or one that is not a valid number, is reported the same way as a missing
    // one.
    if (!ok) return HostExit{"vesk-host: " + arg + " needs a value\n" + hostUsage(), 2};
  }
  options.folder = absolute(profile.empty() ? browser::Control::folder(environment) : profile);
  while (options.folder.size() > 1 && options.folder.back() == '/') options.folder.pop_back();
  return options;
}

}  // namespace vesk::host
