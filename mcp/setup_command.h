#pragma once
// `vesk-mcp setup ...`: registers this server with the agent apps (Claude Code, Codex),
// approves its tools, links the skill and the `vesk` command, and reports the whole state as
// one JSON line. The per-app operations here touch the disk and run the apps' commands.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/agent/agent_client.h"
#include "core/agent/agent_switch.h"
#include "core/base/home_folder.h"

namespace vesk::mcp::Setup {

/// Runs setup with the words after "setup"; returns the exit status (0, 1 or 2).
int run(const std::vector<std::string>& arguments);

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
/// An app reports connected, or else the skill is linked into the app.
bool isOn();

std::string claudeHome();
std::string codexHome();
/// Where Claude Code keeps its server registrations, in the order they are consulted.
std::vector<std::string> claudeConfigs();

/// The path of the app's command on the search path, when found.
std::optional<std::string> binary(agent::AgentClient app);

struct ShellResult {
  int status = 0;
  std::string output;  ///< trimmed, its last 400 characters
  bool timedOut = false;
};

/// Runs a command (no shell) with the search path as PATH, in the home folder, bounded by a
/// generous time-out after which its whole process group is ended.
ShellResult shell(const std::string& path, const std::vector<std::string>& arguments);

/// Replaces the file atomically (through a link to its target, keeping its permission bits);
/// an error message, or absent.
std::optional<std::string> write(std::string_view data, const std::string& path);

/// Registers the server with the app and sets its approval; an error message, or absent.
std::optional<std::string> connect(agent::AgentClient app, bool approve);
/// Adds or removes the pre-approval; an error message, or absent.
std::optional<std::string> setApproval(agent::AgentClient app, bool approve);
agent::AgentClientStatus status(agent::AgentClient app);

}  // namespace vesk::mcp::Setup
