#pragma once
// The agent apps as setup sees them: where they and their configuration are, running their
// commands, and registering and approving this server in each. Touches the disk and runs the
// apps' commands; the rules of each app's files are core/agent's.

#include <boost/json/value.hpp>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/agent/agent_client.h"
#include "core/agent/agent_switch.h"
#include "core/base/home_folder.h"

namespace vesk::mcp::Setup {

// --- The apps and their commands (setup_apps.cpp)

/// The process environment, read once.
const base::Environment& env();
/// The user's home folder, from `env()`.
const std::string& home();
/// The folders searched for the apps' commands.
const std::vector<std::string>& path();

/// This executable, every link resolved.
std::filesystem::path me();
/// The places setup works with, derived from `me()` and the environment.
agent::AgentSwitchPlaces places();

/// The path of the app's command on the search path, when found.
std::optional<std::string> binary(agent::AgentClient app);

/// `VESK_PROFILE` made absolute, when it is set and not empty: the folder the registered
/// server is to look in.
std::optional<std::string> profileFolder();

/// Why the installed app can't take the server now (its settings folder is missing), in one
/// sentence; absent when nothing stands in the way. Checked before any app is changed.
std::optional<std::string> unusable(agent::AgentClient app);

struct ShellResult {
  int status = 0;
  std::string output;  ///< trimmed, its last 400 characters
  bool timedOut = false;
};

/// Runs a command (no shell) with the search path as PATH, in the home folder, bounded by a
/// generous time-out after which its whole process group is ended.
ShellResult shell(const std::string& path, const std::vector<std::string>& arguments);

/// Registers the server with the app and sets its approval; an error message, or absent.
std::optional<std::string> connect(agent::AgentClient app, bool approve);
/// Asks the app, when installed, to forget the server; its answer is not checked.
void disconnect(agent::AgentClient app);
agent::AgentClientStatus status(agent::AgentClient app);

// --- The apps' configuration files (setup_configs.cpp)

std::string claudeHome();
std::string codexHome();
/// Where Claude Code keeps its server registrations, in the order they are consulted.
std::vector<std::string> claudeConfigs();

/// What the app's configuration files say: the server registered, its tools pre-approved.
struct Configured {
  bool connected = false;
  bool approved = false;
};
Configured configured(agent::AgentClient app);

/// Adds or removes the pre-approval; an error message, or absent.
std::optional<std::string> setApproval(agent::AgentClient app, bool approve);

/// Replaces the file atomically (through a link to its target, keeping its permission bits);
/// an error message, or absent.
std::optional<std::string> write(std::string_view data, const std::string& path);

/// Setup's JSON texts, "/" left as it is and a double kept a double ("2.0") in both: its
/// report (keys sorted, one line) and Claude Code's settings (indented by two, in the file's
/// order, with a final line break).
std::string reportText(const boost::json::value& value);
std::string settingsText(const boost::json::value& value);

}  // namespace vesk::mcp::Setup
