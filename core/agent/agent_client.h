#pragma once
// The two agent apps setup serves (Claude Code, Codex) and the pure rules on their
// configuration: where their commands are looked for, and how `vesk` is found registered and
// approved in Claude Code's settings and Codex's config.toml. Touching the disk is setup's job.

#include <array>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::agent {

enum class AgentClient { claude, codex };

/// In the order of every per-app loop.
inline constexpr std::array<AgentClient, 2> allAgentClients{AgentClient::claude,
                                                            AgentClient::codex};

/// "claude" or "codex": the id, the JSON form and the command's name.
std::string_view id(AgentClient app);
/// "Claude Code" or "Codex".
std::string_view displayName(AgentClient app);
/// Exactly "claude" or "codex".
std::optional<AgentClient> agentClientFromId(std::string_view text);

/// One app's setup state.
struct AgentClientStatus {
  bool installed = false;  ///< its command was found on the search path
  bool connected = false;  ///< its configuration registers the server `vesk`
  bool approved = false;   ///< its configuration pre-approves the server's tools
  std::optional<std::string> path;

  /// The three booleans always, `path` only when known.
  boost::json::object toJson() const;
  /// Absent unless the three booleans are there as booleans.
  static std::optional<AgentClientStatus> fromJson(const boost::json::value& value);

  bool operator==(const AgentClientStatus&) const = default;
};

namespace AgentSetup {

/// Claude Code's rule that allows every tool of the server `vesk`.
inline constexpr std::string_view claudePermission = "mcp__vesk";

/// The folders searched for the apps' commands: the usual install places under `home` and
/// elsewhere, nvm's node versions, then `existing` (or the system's folders), each once.
std::vector<std::string> searchPath(const std::string& home,
                                    const std::optional<std::string>& existing);

bool claudeHasServer(const boost::json::object& config);
bool claudeAllows(const boost::json::object& settings);
/// The settings with the server's rule added (or only removed), all else kept exactly. None
/// when allowing would replace a value of the user's: `permissions` that is not an object, or
/// an `allow` that is not an array.
std::optional<boost::json::object> claude(boost::json::object settings, bool allowing);

/// A line "[mcp_servers.vesk]", spaces and tabs around it ignored; lines end with LF or CR LF,
/// and lines inside multi-line strings are text, not sections.
bool codexHasServer(std::string_view text);
/// A section line beginning "[mcp_servers.vesk.tools.", read the same way.
bool codexApproved(std::string_view text);
/// The text without the server's per-tool sections, then one approving section per tool at
/// the end, in the file's line endings. Every other section stays exactly as it was. None when
/// the text ends inside a multi-line string, where sections can't be told apart safely.
std::optional<std::string> codex(std::string_view text, const std::vector<std::string>& tools);

}  // namespace AgentSetup
}  // namespace vesk::agent
