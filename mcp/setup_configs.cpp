// The agent apps' configuration files as setup reads and edits them: Claude Code's JSON
// settings and server registrations, Codex's config.toml. Files are replaced atomically; a
// file setup can't read as it expects is left as it is.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/base/atomic_file.h"
#include "core/base/json.h"
#include "mcp/catalogue.h"
#include "mcp/setup_apps.h"

namespace vesk::mcp::Setup {
namespace fs = std::filesystem;
using agent::AgentClient;

namespace {

// A missing file and an unreadable one are handled differently: setClaudeApproval starts a missing
// settings file from an empty object, but reports an unreadable one and does not write it.
enum class ReadFailure { missing, unreadable };

// The bytes are set only when the read succeeds; failure and reason matter only when they are
// empty.
struct FileRead {
  std::optional<std::string> bytes;
  ReadFailure failure = ReadFailure::missing;
  std::string reason;
};

FileRead readFile(const std::string& path) {
  FileRead read;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    // Only ENOENT counts as missing; any other stat error, such as a permission failure on a
    // parent folder, is unreadable. strerror still sees stat's errno because the comparison does
    // not change it.
    read.failure = errno == ENOENT ? ReadFailure::missing : ReadFailure::unreadable;
    read.reason = std::strerror(errno);
    return read;
  }
  // A folder passes stat but cannot be read as a file, so it is reported as unreadable with
  // EISDIR's text rather than being treated as absent and written over.
  if (S_ISDIR(info.st_mode)) {
    read.failure = ReadFailure::unreadable;
    read.reason = std::strerror(EISDIR);
    return read;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    read.failure = ReadFailure::unreadable;
    // EACCES is the fallback reason, because a failed ifstream open need not leave errno set.
    read.reason = std::strerror(errno ? errno : EACCES);
    return read;
  }
  std::ostringstream bytes;
  bytes << file.rdbuf();
  read.bytes = std::move(bytes).str();
  return read;
}

// Both text that does not parse and valid JSON whose top level is not an object, such as "[]",
// give nullopt.
std::optional<boost::json::object> parseObject(const std::string& text) {
  auto parsed = base::parseJson(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(parsed->get_object());
}

// A missing file, an unreadable one and one with bytes that are not UTF-8 all give "". validUtf8
// returning anything other than its input shows the bytes were not valid.
std::string readUtf8OrEmpty(const std::string& path) {
  FileRead read = readFile(path);
  if (!read.bytes || base::validUtf8(*read.bytes) != *read.bytes) return "";
  return *read.bytes;
}

std::string settingsFile() { return claudeHome() + "/settings.json"; }
std::string codexConfigFile() { return codexHome() + "/config.toml"; }

// Entries that are not objects, or that have no string "name", are skipped.
std::vector<std::string> catalogueToolNames() {
  std::vector<std::string> names;
  for (const boost::json::value& tool : Tools::list()) {
    const boost::json::object* object = tool.if_object();
    if (!object) continue;
    if (auto name = base::stringAt(*object, "name")) names.push_back(std::move(*name));
  }
  return names;
}

// Approving does nothing when no server is registered in the text. Revoking passes an empty name
// list to the same edit. When the edit leaves the text unchanged, nothing is written. Returns
// nullopt on success, otherwise the error text.
std::optional<std::string> setCodexApproval(bool approve) {
  std::string file = codexConfigFile();
  std::string text = readUtf8OrEmpty(file);
  if (approve && !agent::AgentSetup::codexHasServer(text)) return std::nullopt;
  std::vector<std::string> names = approve ? catalogueToolNames() : std::vector<std::string>{};
  std::string changed = agent::AgentSetup::codex(text, names);
  if (changed == text) return std::nullopt;
  return write(changed, file);
}

// Revoking never writes and never reports an error when the file is missing, unreadable or not an
// object. Approving reports those last two cases, and for a missing file writes new settings from
// an empty object.
std::optional<std::string> setClaudeApproval(bool approve) {
  std::string file = settingsFile();
  FileRead read = readFile(file);
  boost::json::object settings;
  if (read.bytes) {
    auto parsed = parseObject(*read.bytes);
    if (!parsed) {
      if (!approve) return std::nullopt;
      // The user's own settings are worth more than our one rule: leave the file as it is.
      return "couldn't read " + file + ": it is not a JSON object, so it was left as it is";
    }
    settings = std::move(*parsed);
  } else if (read.failure == ReadFailure::unreadable) {
    if (!approve) return std::nullopt;
    return "couldn't read " + file + ": " + read.reason;
  } else if (!approve) {
    return std::nullopt;
  }
  // The whole file is written again through settingsText, so the user's own layout becomes 2-space
  // indentation.
  return write(settingsText(agent::AgentSetup::claude(std::move(settings), approve)), file);
}

}  // namespace

std::string reportText(const boost::json::value& value) {
  // Keys are sorted so that a report of the same value always comes out as the same bytes.
  return base::writeJson(value, {.sortKeys = true, .escapeSlash = false, .markDoubles = true});
}

std::string settingsText(const boost::json::value& value) {
  // The trailing newline ends the written settings file.
  return base::writeJson(value, {.indent = 2, .escapeSlash = false, .markDoubles = true}) + "\n";
}

std::string claudeHome() {
  auto set = env().find("CLAUDE_CONFIG_DIR");
  // An empty CLAUDE_CONFIG_DIR is treated as if it were unset.
  if (set != env().end() && !set->second.empty()) return set->second;
  return home() + "/.claude";
}

std::string codexHome() {
  auto set = env().find("CODEX_HOME");
  if (set != env().end() && !set->second.empty()) return set->second;
  return home() + "/.codex";
}

// configured() counts Claude as connected when any one of these parses as an object and registers
// the server.
std::vector<std::string> claudeConfigs() {
  return {home() + "/.claude.json", claudeHome() + "/.config.json", claudeHome() + "/.claude.json"};
}

std::optional<std::string> write(std::string_view data, const std::string& file) {
  fs::path target = base::AtomicFile::writeTarget(file);
  std::error_code error;
  // Parent folders are created first, so a home that has no config folder yet can still be
  // written.
  fs::create_directories(target.parent_path(), error);
  if (error) return "couldn't write " + file + ": " + error.message();
  auto failed =
      base::AtomicFile::replace(target, data, 0644, "." + target.filename().string() + ".vesk-",
                                /*followLinks=*/false);
  if (failed) return "couldn't write " + file + ": " + *failed;
  return std::nullopt;
}

std::optional<std::string> setApproval(AgentClient app, bool approve) {
  // Every app other than codex goes to the Claude path.
  return app == AgentClient::codex ? setCodexApproval(approve) : setClaudeApproval(approve);
}

// The two flags are read independently. For Claude, connected comes from claudeConfigs and
// approved only from settings.json. Files that are missing, unreadable or malformed count as false
// and produce no error.
Configured configured(AgentClient app) {
  Configured result;
  if (app == AgentClient::codex) {
    std::string text = readUtf8OrEmpty(codexConfigFile());
    result.connected = agent::AgentSetup::codexHasServer(text);
    result.approved = agent::AgentSetup::codexApproved(text);
    return result;
  }
  for (const std::string& config : claudeConfigs()) {
    FileRead read = readFile(config);
    if (!read.bytes) continue;
    auto parsed = parseObject(*read.bytes);
    if (parsed && agent::AgentSetup::claudeHasServer(*parsed)) {
      result.connected = true;
      break;
    }
  }
  FileRead settings = readFile(settingsFile());
  if (settings.bytes) {
    auto parsed = parseObject(*settings.bytes);
    result.approved = parsed && agent::AgentSetup::claudeAllows(*parsed);
  }
  return result;
}

}  // namespace vesk::mcp::Setup
