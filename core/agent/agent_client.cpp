#include "core/agent/agent_client.h"

#include <dirent.h>

#include <algorithm>

#include "core/base/json.h"
#include "core/base/split.h"

namespace vesk::agent {
namespace {

std::string_view trimSpacesAndTabs(std::string_view line) {
  std::size_t first = line.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  std::size_t last = line.find_last_not_of(" \t");
  return line.substr(first, last - first + 1);
}

bool isServerRule(const boost::json::value& rule) {
  const boost::json::string* text = rule.if_string();
  return text && (*text == "mcp__vesk" || *text == "mcp__vesk__*");
}

// The allow list when it is an array of strings, otherwise none.
std::optional<boost::json::array> allowList(const boost::json::object& permissions) {
  const boost::json::array* allow = base::arrayAt(permissions, "allow");
  if (!allow) return std::nullopt;
  const boost::json::array& rules = *allow;
  if (!std::all_of(rules.begin(), rules.end(),
                   [](const boost::json::value& rule) { return rule.is_string(); })) {
    return std::nullopt;
  }
  return rules;
}

constexpr std::string_view kToolSectionPrefix = "[mcp_servers.vesk.tools.";

}  // namespace

std::string_view id(AgentClient app) { return app == AgentClient::claude ? "claude" : "codex"; }

std::string_view displayName(AgentClient app) {
  return app == AgentClient::claude ? "Claude Code" : "Codex";
}

std::optional<AgentClient> agentClientFromId(std::string_view text) {
  if (text == "claude") return AgentClient::claude;
  if (text == "codex") return AgentClient::codex;
  return std::nullopt;
}

boost::json::object AgentClientStatus::toJson() const {
  boost::json::object json{
      {"installed", installed}, {"connected", connected}, {"approved", approved}};
  if (path) json["path"] = *path;
  return json;
}

std::optional<AgentClientStatus> AgentClientStatus::fromJson(const boost::json::value& value) {
  const boost::json::object* json = value.if_object();
  if (!json) return std::nullopt;
  AgentClientStatus status;
  for (auto [key, field] :
       {std::pair{"installed", &status.installed}, std::pair{"connected", &status.connected},
        std::pair{"approved", &status.approved}}) {
    std::optional<bool> flag = base::boolAt(*json, key);
    if (!flag) return std::nullopt;
    *field = *flag;
  }
  status.path = base::stringAt(*json, "path");
  return status;
}

namespace AgentSetup {

std::vector<std::string> searchPath(const std::string& home,
                                    const std::optional<std::string>& existing) {
  std::vector<std::string> folders{home + "/.local/bin",      home + "/.claude/local",
                                   "/opt/homebrew/bin",       "/usr/local/bin",
                                   home + "/.bun/bin",        home + "/.volta/bin",
                                   home + "/.npm-global/bin", home + "/.cargo/bin"};

  std::string nvm = home + "/.nvm/versions/node";
  if (DIR* listing = ::opendir(nvm.c_str())) {
    std::vector<std::string> versions;
    while (dirent* entry = ::readdir(listing)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") versions.push_back(name);
    }
    ::closedir(listing);
    // By string, not by version number: that is the order the apps' installers assume too.
    std::sort(versions.begin(), versions.end());
    for (auto it = versions.rbegin(); it != versions.rend(); ++it) {
      folders.push_back(nvm + "/" + *it + "/bin");
    }
  }

  std::string rest = existing.value_or("/usr/bin:/bin:/usr/sbin:/sbin");
  for (std::string_view folder : base::splitFields(rest, ':')) folders.emplace_back(folder);

  std::vector<std::string> unique;
  for (std::string& folder : folders) {
    if (std::find(unique.begin(), unique.end(), folder) == unique.end()) {
      unique.push_back(std::move(folder));
    }
  }
  return unique;
}

bool claudeHasServer(const boost::json::object& config) {
  const boost::json::object* servers = base::objectAt(config, "mcpServers");
  return servers && servers->contains("vesk");
}

bool claudeAllows(const boost::json::object& settings) {
  const boost::json::object* permissions = base::objectAt(settings, "permissions");
  if (!permissions) return false;
  auto rules = allowList(*permissions);
  return rules && std::any_of(rules->begin(), rules->end(), isServerRule);
}

boost::json::object claude(boost::json::object settings, bool allowing) {
  boost::json::object permissions = base::objectOrEmpty(settings, "permissions");
  boost::json::array allow = allowList(permissions).value_or(boost::json::array{});
  allow.erase(std::remove_if(allow.begin(), allow.end(), isServerRule), allow.end());
  if (allowing) allow.emplace_back(claudePermission);
  if (allow.empty()) {
    permissions.erase("allow");
  } else {
    permissions["allow"] = std::move(allow);
  }
  if (permissions.empty()) {
    settings.erase("permissions");
  } else {
    settings["permissions"] = std::move(permissions);
  }
  return settings;
}

bool codexHasServer(std::string_view text) {
  for (std::string_view line : base::splitLines(text)) {
    if (trimSpacesAndTabs(line) == "[mcp_servers.vesk]") return true;
  }
  return false;
}

bool codexApproved(std::string_view text) {
  for (std::string_view line : base::splitLines(text)) {
    if (trimSpacesAndTabs(line).starts_with(kToolSectionPrefix)) return true;
  }
  return false;
}

std::string codex(std::string_view text, const std::vector<std::string>& tools) {
  std::vector<std::string_view> kept;
  bool skipping = false;
  for (std::string_view line : base::splitLines(text)) {
    std::string_view trimmed = trimSpacesAndTabs(line);
    if (trimmed.starts_with(kToolSectionPrefix)) {
      // The blank lines before a removed section go with it.
      while (!kept.empty() && trimSpacesAndTabs(kept.back()).empty()) kept.pop_back();
      skipping = true;
      continue;
    }
    if (trimmed.starts_with("[")) {
      skipping = false;
      kept.push_back(line);
      continue;
    }
    if (!skipping) kept.push_back(line);
  }

  std::string result;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) result += '\n';
    result += kept[i];
  }
  while (result.ends_with("\n\n")) result.pop_back();

  if (tools.empty()) return result;
  if (!result.empty() && !result.ends_with('\n')) result += '\n';
  for (const std::string& tool : tools) {
    result += "\n";
    result += kToolSectionPrefix;
    result += tool + "]\n";
    result += "approval_mode = \"approve\"\n";
  }
  return result;
}

}  // namespace AgentSetup
}  // namespace vesk::agent
