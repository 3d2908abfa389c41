/*
 * Names the two agent clients, converts their status to and from JSON, builds the folder search
 * path, and edits each client's config so the vesk MCP server is present and its tools approved.
 * Claude's settings are JSON and edited as objects, and allow entries other than the server's
 * rules are kept. Codex's config.toml is edited as text, line by line. tomlLines tells lines that
 * start outside a multi-line string from those inside one, so per-tool sections can be found,
 * removed and appended without a full TOML parser.
 */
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
  // Both the bare server rule and its wildcard form count; entries that are not strings never
  // match.
  return text && (*text == "mcp__vesk" || *text == "mcp__vesk__*");
}

// The allow list when it is an array; entries of other kinds are the user's and stay.
const boost::json::array* allowList(const boost::json::object& permissions) {
  return base::arrayAt(permissions, "allow");
}

constexpr std::string_view kToolSectionPrefix = "[mcp_servers.vesk.tools.";

// One line of a config.toml: its text without the line ending, the ending ("\n", "\r\n", or
// nothing on the last line), and whether it begins outside a multi-line string, where a
// table header can stand.
struct TomlLine {
  std::string_view text;
  std::string_view ending;
  bool code = true;
};

struct TomlLines {
  std::vector<TomlLine> lines;
  bool complete = true;  // false when the text ends inside a multi-line string
};

// Enough of TOML's lexical rules to know where multi-line strings are: quoted keys and
// values, comments, and both kinds of triple-quoted strings.
TomlLines tomlLines(std::string_view text) {
  enum class Inside { code, basicLines, literalLines };
  TomlLines result;
  Inside inside = Inside::code;
  std::size_t lineStart = 0;
  bool lineIsCode = true;
  // A CR before the newline goes into ending, so text never carries it; the next line's code flag
  // comes from the state after this newline, that is, whether that line starts inside a multi-line
  // string.
  auto endLine = [&](std::size_t newline) {
    std::size_t end = newline;
    if (end > lineStart && text[end - 1] == '\r') --end;
    result.lines.push_back(
        {text.substr(lineStart, end - lineStart), text.substr(end, newline + 1 - end), lineIsCode});
    lineStart = newline + 1;
    lineIsCode = inside == Inside::code;
  };
  auto closes = [&](std::size_t at, char quote) {
    // Compares three characters from at; compare clips at the end of text, so fewer than three
    // remaining quotes never match.
    return text.compare(at, 3, std::string(3, quote)) == 0;
  };
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '\n') {
      endLine(i++);
      continue;
    }
    switch (inside) {
      case Inside::code:
        // A comment runs to the line's end, so quotes in it are ignored; the newline itself is
        // left to the top of the loop.
        if (c == '#') {
          while (i < text.size() && text[i] != '\n') ++i;
        } else if (c == '"' || c == '\'') {
          if (closes(i, c)) {
            inside = c == '"' ? Inside::basicLines : Inside::literalLines;
            i += 3;
          } else {
            // A one-line string ends at its closing quote or, malformed, at the line's end.
            ++i;
            while (i < text.size() && text[i] != c && text[i] != '\n') {
              // In a basic string a backslash skips the next character, so an escaped quote does
              // not end the string; a backslash before a line break skips nothing, so the break
              // still ends the line.
              i += (c == '"' && text[i] == '\\' && i + 1 < text.size() && text[i + 1] != '\n') ? 2
                                                                                               : 1;
            }
            if (i < text.size() && text[i] == c) ++i;
          }
        } else {
          ++i;
        }
        break;
      case Inside::basicLines:
      case Inside::literalLines: {
        char quote = inside == Inside::basicLines ? '"' : '\'';
        if (inside == Inside::basicLines && c == '\\') {
          // An escape skips one character, but never a newline, which must reach the top of the
          // loop to close the line.
          i += (i + 1 < text.size() && text[i + 1] != '\n') ? 2 : 1;
        } else if (c == quote && closes(i, quote)) {
          i += 3;
          // Up to two more quotes belong to the string ("""a""""" ends in two quotes).
          for (int extra = 0; extra < 2 && i < text.size() && text[i] == quote; ++extra) ++i;
          inside = Inside::code;
        } else {
          ++i;
        }
        break;
      }
    }
  }
  // The text after the last newline is always pushed, so text ending in a newline gets a final
  // empty line with no ending, and empty text gives one empty line.
  result.lines.push_back({text.substr(lineStart), {}, lineIsCode});
  // An unclosed multi-line string marks the whole result incomplete.
  result.complete = inside == Inside::code;
  return result;
}

bool isHeader(const TomlLine& line, std::string_view header) {
  // Lines that start inside a multi-line string never count, even if they look like a header.
  return line.code && trimSpacesAndTabs(line.text) == header;
}

bool startsHeader(const TomlLine& line, std::string_view prefix) {
  return line.code && trimSpacesAndTabs(line.text).starts_with(prefix);
}

// Removes a final line break that follows another one (a blank last line).
bool dropBlankLastLine(std::string& text) {
  // "a\n\n" loses its last "\n" and returns true; "a\n" is left alone and returns false, so
  // callers loop to remove several blank lines.
  std::size_t cut = text.ends_with("\r\n") ? 2 : text.ends_with('\n') ? 1 : 0;
  if (cut == 0 || !std::string_view(text).substr(0, text.size() - cut).ends_with('\n')) {
    return false;
  }
  text.resize(text.size() - cut);
  return true;
}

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
  // Each of the three flags must be present and boolean or the whole status is rejected; path is
  // optional.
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
  // The fixed folders come first, then the nvm versions, then the existing PATH, so the earlier
  // entries win when duplicates are removed below.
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
    // Walked in reverse, the greatest name comes first: "v20.1.0" precedes "v18.0.0", but "v9.0.0"
    // would precede both.
    for (auto it = versions.rbegin(); it != versions.rend(); ++it) {
      folders.push_back(nvm + "/" + *it + "/bin");
    }
  }

  // Without an existing PATH, a standard list of system folders is used.
  std::string rest = existing.value_or("/usr/bin:/bin:/usr/sbin:/sbin");
  for (std::string_view folder : base::splitFields(rest, ':')) folders.emplace_back(folder);

  // Duplicates are removed and the first occurrence is kept, so the order above is preserved.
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
  const boost::json::array* rules = allowList(*permissions);
  return rules && std::any_of(rules->begin(), rules->end(), isServerRule);
}

std::optional<boost::json::object> claude(boost::json::object settings, bool allowing) {
  // Revoking when nothing of ours is allowed returns the settings unchanged, even if permissions
  // is malformed.
  if (!allowing && !claudeAllows(settings)) return settings;
  auto present = [](const boost::json::value* value) { return value && !value->is_null(); };
  const boost::json::value* found = base::memberAt(settings, "permissions");
  // A permissions value that is not an object cannot be edited: allowing fails with nullopt and
  // revoking returns the settings as they were. A null value counts as absent.
  if (present(found) && !found->is_object()) {
    if (allowing) return std::nullopt;
    return settings;
  }
  boost::json::object permissions = base::objectOrEmpty(settings, "permissions");
  const boost::json::value* foundAllow = base::memberAt(permissions, "allow");
  if (present(foundAllow) && !foundAllow->is_array()) {
    if (allowing) return std::nullopt;
    return settings;
  }
  const boost::json::array* existing = allowList(permissions);
  // All of our rules are removed before the single claudePermission is appended, so allowing again
  // never duplicates it and other entries keep their order.
  boost::json::array allow = existing ? *existing : boost::json::array{};
  allow.erase(std::remove_if(allow.begin(), allow.end(), isServerRule), allow.end());
  if (allowing) allow.emplace_back(claudePermission);
  // An emptied allow list and an emptied permissions object are removed, so revoking from settings
  // that held only our rule leaves no empty members.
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
  TomlLines toml = tomlLines(text);
  return std::any_of(toml.lines.begin(), toml.lines.end(),
                     [](const TomlLine& line) { return isHeader(line, "[mcp_servers.vesk]"); });
}

// Any per-tool section header counts as approval, even one for a single tool.
bool codexApproved(std::string_view text) {
  TomlLines toml = tomlLines(text);
  return std::any_of(toml.lines.begin(), toml.lines.end(),
                     [](const TomlLine& line) { return startsHeader(line, kToolSectionPrefix); });
}

std::optional<std::string> codex(std::string_view text, const std::vector<std::string>& tools) {
  TomlLines toml = tomlLines(text);
  // Where a multi-line string never ends, no line after its start can be told apart.
  if (!toml.complete) return std::nullopt;
  std::vector<TomlLine> kept;
  bool skipping = false;
  for (const TomlLine& line : toml.lines) {
    if (startsHeader(line, kToolSectionPrefix)) {
      // The blank lines before a removed section go with it.
      while (!kept.empty() && kept.back().code && trimSpacesAndTabs(kept.back().text).empty()) {
        kept.pop_back();
      }
      skipping = true;
      continue;
    }
    // Any other header, including "[mcp_servers.vesk]" itself, ends skipping and is kept.
    if (line.code && trimSpacesAndTabs(line.text).starts_with("[")) {
      skipping = false;
      kept.push_back(line);
      continue;
    }
    // Lines of a skipped section are dropped, including the lines of any multi-line string inside
    // it.
    if (!skipping) kept.push_back(line);
  }

  std::string result;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    // Each line is joined to the previous one with that line's original ending; a line with no
    // ending gets "\n" when another line follows.
    if (i > 0) result += kept[i - 1].ending.empty() ? "\n" : kept[i - 1].ending;
    result += kept[i].text;
  }
  // Repeats until at most one line break ends the text, so "x\n\n\n" becomes "x\n".
  while (dropBlankLastLine(result)) {
  }

  // With no tools, the result is the file with every per-tool section removed.
  if (tools.empty()) return result;
  // Added lines end as the file's first line does.
  std::string_view eol = toml.lines.front().ending == "\r\n" ? "\r\n" : "\n";
  // The old content must end in a line break before the blank line that opens each added section.
  if (!result.empty() && !result.ends_with('\n')) result += eol;
  // tools {"open"} append a blank line, then "[mcp_servers.vesk.tools.open]" and "approval_mode =
  // \"approve\"", each ending in eol.
  for (const std::string& tool : tools) {
    result += eol;
    result += kToolSectionPrefix;
    result += tool + "]";
    result += eol;
    result += "approval_mode = \"approve\"";
    result += eol;
  }
  return result;
}

}  // namespace AgentSetup
}  // namespace vesk::agent
