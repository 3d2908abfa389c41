#include "mcp/setup_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "core/agent/atomic_file.h"
#include "core/agent/terminal_path.h"
#include "core/base/child_process.h"
#include "core/base/graphemes.h"
#include "core/base/json_text.h"
#include "mcp/catalogue.h"

namespace vesk::mcp::Setup {
namespace fs = std::filesystem;
using agent::AgentClient;
using agent::AgentClientStatus;

namespace {

// `claude mcp add` starts Node and may touch the network; a minute is far more than it needs,
// and still ends a run that would otherwise hang.
constexpr double kAppCommandSeconds = 60;
constexpr double kProbeSeconds = 5;

constexpr const char* kUsage =
    "{\"error\":\"usage: vesk-mcp setup status|on|off|refresh|approve on|off [--client "
    "claude|codex] [--approve|--ask]\"}\n";

// --- JSON text: sorted compact for the report, pretty for Claude Code's settings.

void appendNumber(std::string& out, const boost::json::value& value) {
  if (value.is_int64()) {
    out += std::to_string(value.get_int64());
  } else if (value.is_uint64()) {
    out += std::to_string(value.get_uint64());
  } else {
    double number = value.get_double();
    if (!std::isfinite(number)) {
      out += "null";
      return;
    }
    char text[32];
    auto end = std::to_chars(text, text + sizeof text, number).ptr;
    std::string written(text, end);
    if (written.find_first_of(".eE") == std::string::npos) written += ".0";
    out += written;
  }
}

void appendString(std::string& out, std::string_view text) {
  // Boost's serializer leaves "/" as it is, which is the form these files and the report use.
  out += boost::json::serialize(boost::json::value(base::validUtf8(text)));
}

void appendJsonText(std::string& out, const boost::json::value& value, bool sortKeys, int indent,
                    int depth) {
  auto newline = [&](int level) {
    if (indent < 0) return;
    out += '\n';
    out.append(static_cast<std::size_t>(indent * level), ' ');
  };
  switch (value.kind()) {
    case boost::json::kind::object: {
      const boost::json::object& object = value.get_object();
      if (object.empty()) {
        out += "{}";
        return;
      }
      std::vector<const boost::json::key_value_pair*> entries;
      for (const auto& entry : object) entries.push_back(&entry);
      if (sortKeys) {
        std::sort(entries.begin(), entries.end(),
                  [](auto* a, auto* b) { return a->key() < b->key(); });
      }
      out += '{';
      for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) out += ',';
        newline(depth + 1);
        appendString(out, entries[i]->key());
        out += indent < 0 ? ":" : ": ";
        appendJsonText(out, entries[i]->value(), sortKeys, indent, depth + 1);
      }
      newline(depth);
      out += '}';
      return;
    }
    case boost::json::kind::array: {
      const boost::json::array& array = value.get_array();
      if (array.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      for (std::size_t i = 0; i < array.size(); ++i) {
        if (i > 0) out += ',';
        newline(depth + 1);
        appendJsonText(out, array[i], sortKeys, indent, depth + 1);
      }
      newline(depth);
      out += ']';
      return;
    }
    case boost::json::kind::string:
      appendString(out, value.get_string());
      return;
    case boost::json::kind::bool_:
      out += value.get_bool() ? "true" : "false";
      return;
    case boost::json::kind::null:
      out += "null";
      return;
    default:
      appendNumber(out, value);
  }
}

std::string reportText(const boost::json::value& value) {
  std::string out;
  appendJsonText(out, value, /*sortKeys=*/true, /*indent=*/-1, 0);
  return out;
}

std::string prettyText(const boost::json::value& value) {
  std::string out;
  appendJsonText(out, value, /*sortKeys=*/false, /*indent=*/2, 0);
  out += '\n';
  return out;
}

// --- Files.

enum class ReadFailure { missing, unreadable };

struct FileRead {
  std::optional<std::string> bytes;
  ReadFailure failure = ReadFailure::missing;
  std::string reason;
};

FileRead readFile(const std::string& path) {
  FileRead read;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    read.failure = errno == ENOENT ? ReadFailure::missing : ReadFailure::unreadable;
    read.reason = std::strerror(errno);
    return read;
  }
  if (S_ISDIR(info.st_mode)) {
    read.failure = ReadFailure::unreadable;
    read.reason = std::strerror(EISDIR);
    return read;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    read.failure = ReadFailure::unreadable;
    read.reason = std::strerror(errno ? errno : EACCES);
    return read;
  }
  std::ostringstream bytes;
  bytes << file.rdbuf();
  read.bytes = std::move(bytes).str();
  return read;
}

std::optional<boost::json::object> parseObject(const std::string& text) {
  auto parsed = base::parseJson(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(parsed->get_object());
}

std::string readUtf8OrEmpty(const std::string& path) {
  FileRead read = readFile(path);
  if (!read.bytes || base::validUtf8(*read.bytes) != *read.bytes) return "";
  return *read.bytes;
}

bool isExecutableFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

std::string settingsFile() { return claudeHome() + "/settings.json"; }
std::string codexConfigFile() { return codexHome() + "/config.toml"; }

std::string lastCharacters(std::string_view text, std::size_t limit) {
  std::size_t count = base::graphemeCount(text);
  if (count <= limit) return std::string(text);
  std::size_t skip = count - limit;
  std::size_t offset = 0;
  base::forEachGrapheme(text, [&](std::string_view character) {
    if (skip == 0) return false;
    offset += character.size();
    --skip;
    return true;
  });
  return std::string(text.substr(offset));
}

std::string trimmed(std::string_view text) {
  const char* blank = " \t\r\n\v\f";
  std::size_t first = text.find_first_not_of(blank);
  if (first == std::string_view::npos) return "";
  std::size_t last = text.find_last_not_of(blank);
  return std::string(text.substr(first, last - first + 1));
}

std::vector<std::string> removeArguments(AgentClient app) {
  if (app == AgentClient::claude) return {"mcp", "remove", "--scope", "user", "vesk"};
  return {"mcp", "remove", "vesk"};
}

std::vector<std::string> addArguments(AgentClient app) {
  std::string server = me().string();
  if (app == AgentClient::claude) return {"mcp", "add", "--scope", "user", "vesk", "--", server};
  return {"mcp", "add", "vesk", "--", server};
}

std::vector<std::string> catalogueToolNames() {
  std::vector<std::string> names;
  for (const boost::json::value& tool : Tools::list()) {
    const boost::json::object* object = tool.if_object();
    if (!object) continue;
    const boost::json::value* name = object->if_contains("name");
    if (name && name->is_string()) names.emplace_back(name->get_string());
  }
  return names;
}

std::optional<std::string> setCodexApproval(bool approve) {
  std::string file = codexConfigFile();
  std::string text = readUtf8OrEmpty(file);
  if (approve && !agent::AgentSetup::codexHasServer(text)) return std::nullopt;
  std::vector<std::string> names = approve ? catalogueToolNames() : std::vector<std::string>{};
  std::string changed = agent::AgentSetup::codex(text, names);
  if (changed == text) return std::nullopt;
  return write(changed, file);
}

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
  return write(prettyText(agent::AgentSetup::claude(std::move(settings), approve)), file);
}

// --- The command.

struct Request {
  std::string subcommand;
  std::optional<AgentClient> only;
  bool approval = true;

  std::vector<AgentClient> apps() const {
    if (only) return {*only};
    return {agent::allAgentClients.begin(), agent::allAgentClients.end()};
  }
};

struct Run {
  Request request;
  agent::AgentSwitchPlaces places;
  std::vector<std::string> errors;
  std::vector<fs::path> movedAside;
  std::optional<agent::AgentPathState> pathState;
  std::optional<std::string> undo;

  agent::AgentPath::Probe probe() const {
    return [shell = places.shell, homeFolder = places.home] {
      return agent::AgentPath::newTerminal(shell, homeFolder, kProbeSeconds);
    };
  }

  void collect(AgentClient app, const std::optional<std::string>& message) {
    if (message) errors.push_back(std::string(agent::displayName(app)) + ": " + *message);
  }

  void undoWith(const std::string& words) {
    undo = words;
    if (request.only) *undo += " --client " + std::string(agent::id(*request.only));
  }

  void linkAndPutOnPath() {
    agent::AgentSwitch::LinkResult linked =
        agent::AgentSwitch::link(places, std::chrono::system_clock::now());
    // What was moved aside before a failure is still reported, so the user can find it.
    movedAside = linked.movedAside;
    if (linked.error) errors.push_back(linked.error->message);
    agent::AgentPath::PathOutcome outcome = agent::AgentPath::putCommandOnPath(places, probe());
    pathState = outcome.state;
    if (outcome.error) errors.push_back(outcome.error->message);
  }
};

void turnOn(Run& run) {
  for (AgentClient app : run.request.apps()) {
    if (!binary(app)) continue;
    run.collect(app, connect(app, run.request.approval));
  }
  run.linkAndPutOnPath();
  run.undoWith("vesk setup off");
}

void turnOff(Run& run) {
  for (AgentClient app : run.request.apps()) {
    if (auto command = binary(app)) shell(*command, removeArguments(app));
    run.collect(app, setApproval(app, false));
  }
  if (!run.request.only) {
    if (auto failed = agent::AgentSwitch::unlink(run.places)) {
      run.errors.push_back(failed->message);
    } else if (auto notRemoved = agent::AgentPath::removePathIfUnused(run.places)) {
      run.errors.push_back(notRemoved->message);
    }
  }
  run.undoWith("vesk setup on");
}

void refresh(Run& run) {
  if (isOn()) run.linkAndPutOnPath();
}

void approve(Run& run) {
  for (AgentClient app : run.request.apps()) {
    if (status(app).connected) run.collect(app, setApproval(app, run.request.approval));
  }
}

const std::map<std::string, std::function<void(Run&)>, std::less<>>& subcommands() {
  static const std::map<std::string, std::function<void(Run&)>, std::less<>> table{
      {"status", [](Run&) {}}, {"on", turnOn},       {"off", turnOff},
      {"refresh", refresh},    {"approve", approve},
  };
  return table;
}

Request readArguments(const std::vector<std::string>& arguments) {
  static const std::map<std::string, std::string, std::less<>> aliases{
      {"connect", "on"}, {"disconnect", "off"}, {"remove", "off"}};
  Request request;
  request.subcommand = arguments.empty() ? "status" : arguments.front();
  if (auto alias = aliases.find(request.subcommand); alias != aliases.end()) {
    request.subcommand = alias->second;
  }
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& word = arguments[i];
    if (word == "--client") {
      request.only =
          i + 1 < arguments.size() ? agent::agentClientFromId(arguments[i + 1]) : std::nullopt;
      ++i;
    } else if (word == "--approve" || word == "on") {
      request.approval = true;
    } else if (word == "--ask" || word == "off") {
      request.approval = false;
    }
  }
  return request;
}

boost::json::object pathObject(const agent::AgentPathState& state, bool on,
                               const std::string& shellPath) {
  boost::json::object json{{"state", state.name()}};
  if (state.profile && (state.kind == agent::AgentPathState::Kind::inProfile ||
                        state.kind == agent::AgentPathState::Kind::wouldAdd)) {
    json["profile"] = state.profile->string();
  }
  if (on && state.needsLineByHand()) json["line"] = agent::ShellPathBlock::handLine(shellPath);
  return json;
}

std::string report(const Run& run) {
  boost::json::object json;
  for (AgentClient app : agent::allAgentClients) {
    AgentClientStatus appStatus = status(app);
    boost::json::object object = appStatus.toJson();
    // Both apps report `path`, null when the command was not found.
    if (!appStatus.path) object["path"] = nullptr;
    json[agent::id(app)] = std::move(object);
  }
  bool on = isOn();
  json["on"] = on;
  boost::json::array skill;
  for (const fs::path& link : run.places.skillLinks()) {
    if (agent::AgentSwitch::isVeskLink(link)) skill.emplace_back(link.string());
  }
  json["skill"] = std::move(skill);
  agent::AgentPathState state =
      run.pathState ? *run.pathState : agent::AgentPath::state(run.places, run.probe());
  json["path"] = pathObject(state, on, run.places.shell);
  json["mcp"] = me().string();
  if (!run.movedAside.empty()) {
    boost::json::array moved;
    for (const fs::path& place : run.movedAside) moved.emplace_back(place.string());
    json["movedAside"] = std::move(moved);
  }
  if (run.undo) json["undo"] = *run.undo;
  if (!run.errors.empty()) {
    std::string joined;
    for (const std::string& message : run.errors) {
      if (!joined.empty()) joined += "; ";
      joined += message;
    }
    json["error"] = joined;
  }
  return reportText(json) + "\n";
}

}  // namespace

const base::Environment& env() {
  static const base::Environment environment = base::currentEnvironment();
  return environment;
}

const std::string& home() {
  static const std::string folder = agent::AgentSwitchPlaces::homeFolder(env()).string();
  return folder;
}

const std::vector<std::string>& path() {
  static const std::vector<std::string> folders = [] {
    auto found = env().find("PATH");
    return agent::AgentSetup::searchPath(
        home(), found == env().end() ? std::nullopt : std::optional<std::string>(found->second));
  }();
  return folders;
}

fs::path me() {
  std::error_code error;
  fs::path executable = fs::canonical("/proc/self/exe", error);
  if (error) return fs::path("vesk-mcp");
  return executable;
}

agent::AgentSwitchPlaces places() {
  fs::path resources = me().parent_path().parent_path() / "Resources";
  return agent::AgentSwitchPlaces::make(
      fs::path(home()), resources / "skills" / "vesk", resources / "vesk",
      agent::AgentSwitchPlaces::loginShell(env()), fs::path(claudeHome()), fs::path(codexHome()));
}

bool isOn() {
  bool connected = std::any_of(agent::allAgentClients.begin(), agent::allAgentClients.end(),
                               [](AgentClient app) { return status(app).connected; });
  return agent::AgentSwitch::isOn(connected, places());
}

std::string claudeHome() {
  auto set = env().find("CLAUDE_CONFIG_DIR");
  if (set != env().end() && !set->second.empty()) return set->second;
  return home() + "/.claude";
}

std::string codexHome() {
  auto set = env().find("CODEX_HOME");
  if (set != env().end() && !set->second.empty()) return set->second;
  return home() + "/.codex";
}

std::vector<std::string> claudeConfigs() {
  return {home() + "/.claude.json", claudeHome() + "/.config.json", claudeHome() + "/.claude.json"};
}

std::optional<std::string> binary(AgentClient app) {
  for (const std::string& folder : path()) {
    std::string candidate = folder + "/" + std::string(agent::id(app));
    if (isExecutableFile(candidate)) return candidate;
  }
  return std::nullopt;
}

ShellResult shell(const std::string& command, const std::vector<std::string>& arguments) {
  std::vector<std::string> environment;
  std::string searchPath;
  for (const std::string& folder : path()) {
    if (!searchPath.empty()) searchPath += ':';
    searchPath += folder;
  }
  for (const auto& [name, value] : env()) {
    if (name != "PATH") environment.push_back(name + "=" + value);
  }
  environment.push_back("PATH=" + searchPath);
  std::vector<std::string> argv{command};
  argv.insert(argv.end(), arguments.begin(), arguments.end());

  base::ChildProcess::Outcome outcome = base::ChildProcess::run(
      {.program = command, .arguments = argv, .environment = environment, .folder = home()},
      kAppCommandSeconds);
  ShellResult result;
  result.status = outcome.status;
  result.timedOut = outcome.timedOut;
  result.output = lastCharacters(trimmed(base::validUtf8(outcome.output)), 400);
  return result;
}

std::optional<std::string> write(std::string_view data, const std::string& file) {
  fs::path target = agent::AtomicFile::writeTarget(file);
  std::error_code error;
  fs::create_directories(target.parent_path(), error);
  if (error) return "couldn't write " + file + ": " + error.message();
  auto failed =
      agent::AtomicFile::replace(target, data, 0644, "." + target.filename().string() + ".vesk-",
                                 /*followLinks=*/false);
  if (failed) return "couldn't write " + file + ": " + *failed;
  return std::nullopt;
}

std::optional<std::string> connect(AgentClient app, bool approve) {
  auto command = binary(app);
  if (!command) return "not installed";
  shell(*command, removeArguments(app));
  ShellResult added = shell(*command, addArguments(app));
  if (added.status == 0 && !added.timedOut) return setApproval(app, approve);
  if (added.timedOut) {
    return std::string(agent::id(app)) + " mcp add didn't finish within " +
           std::to_string(static_cast<int>(kAppCommandSeconds)) + " seconds";
  }
  if (!added.output.empty()) return added.output;
  return std::string(agent::id(app)) + " mcp add failed";
}

std::optional<std::string> setApproval(AgentClient app, bool approve) {
  return app == AgentClient::codex ? setCodexApproval(approve) : setClaudeApproval(approve);
}

AgentClientStatus status(AgentClient app) {
  AgentClientStatus result;
  result.path = binary(app);
  result.installed = result.path.has_value();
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

int run(const std::vector<std::string>& arguments) {
  Request request = readArguments(arguments);
  auto step = subcommands().find(request.subcommand);
  if (step == subcommands().end()) {
    std::fputs(kUsage, stdout);
    std::fflush(stdout);
    return 2;
  }
  Run current{request, places(), {}, {}, {}, {}};
  step->second(current);
  std::string text = report(current);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  return current.errors.empty() ? 0 : 1;
}

}  // namespace vesk::mcp::Setup
