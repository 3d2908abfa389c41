/*
 * Finds the agent apps' commands on a search path built once from the process environment, runs
 * them as child processes with that path and the home folder, and registers or unregisters this
 * server with each app. env(), home() and path() are function-local statics filled on first call
 * and shared by every later call. binary() searches path(), and shell() hands the same folders to
 * the child as PATH, so a found command sees the same search path. connect() removes any earlier
 * registration before adding and leaves approval to setApproval. status() combines what binary()
 * finds with what configured() reads from the files.
 */
#include "mcp/setup_apps.h"

#include "core/base/child_process.h"
#include "core/base/graphemes.h"
#include "core/base/json_text.h"

namespace vesk::mcp::Setup {
namespace fs = std::filesystem;
using agent::AgentClient;
using agent::AgentClientStatus;

namespace {

// `claude mcp add` starts Node and may touch the network; a minute is far more than it needs,
// and still ends a run that would otherwise hang.
constexpr double kAppCommandSeconds = 60;

// Keeps the last `limit` grapheme clusters rather than bytes, so the cut never splits a multibyte
// character. Example: 410 graphemes with limit 400 gives skip 10; the walk adds the byte sizes of
// the first 10 graphemes into offset, and the text from that offset on is returned.
std::string lastCharacters(std::string_view text, std::size_t limit) {
  std::size_t count = base::graphemeCount(text);
  if (count <= limit) return std::string(text);
  std::size_t skip = count - limit;
  std::size_t offset = 0;
  base::forEachGrapheme(text, [&](std::string_view character) {
    // Once skip graphemes have been counted, nothing more is added to offset.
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
  // Empty or all-blank text gives an empty string; without this check, last would also be npos and
  // the substring arithmetic would be meaningless.
  if (first == std::string_view::npos) return "";
  std::size_t last = text.find_last_not_of(blank);
  return std::string(text.substr(first, last - first + 1));
}

std::vector<std::string> removeArguments(AgentClient app) {
  // Claude registrations are made at user scope, so removal must name the same scope to reach the
  // same entry.
  if (app == AgentClient::claude) return {"mcp", "remove", "--scope", "user", "vesk"};
  return {"mcp", "remove", "vesk"};
}

std::vector<std::string> addArguments(AgentClient app) {
  // Example for Claude with VESK_PROFILE set: mcp add --scope user vesk -e
  // VESK_PROFILE=/abs/folder -- /path/to/vesk-mcp.
  std::string server = me().string();
  std::vector<std::string> words{"mcp", "add"};
  if (app == AgentClient::claude) words.insert(words.end(), {"--scope", "user"});
  words.push_back("vesk");
  // A host on another folder is found by the server the app starts only when told of it.
  if (std::optional<std::string> folder = profileFolder()) {
    // The two apps spell the environment option differently: Claude takes -e and Codex takes
    // --env.
    words.push_back(app == AgentClient::claude ? "-e" : "--env");
    words.push_back("VESK_PROFILE=" + *folder);
  }
  // Everything after `--` is the command the app will start; the test stubs read the server path
  // at exactly that position.
  words.insert(words.end(), {"--", server});
  return words;
}

}  // namespace

// Read on first call only, so later changes to the process environment are not seen by any
// function here.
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
    // An unset PATH is passed as nullopt, leaving searchPath to decide the folders from the home
    // folder alone.
    auto found = env().find("PATH");
    return agent::AgentSetup::searchPath(
        home(), found == env().end() ? std::nullopt : std::optional<std::string>(found->second));
  }();
  return folders;
}

fs::path me() {
  std::error_code error;
  // /proc/self/exe names the running executable; when it can't be resolved, the bare name is used,
  // and places() then derives a relative Resources folder from it.
  fs::path executable = fs::canonical("/proc/self/exe", error);
  if (error) return fs::path("vesk-mcp");
  return executable;
}

agent::AgentSwitchPlaces places() {
  // Two levels up from Contents/MacOS/vesk-mcp is Contents, whose Resources folder holds
  // skills/vesk and the vesk command, as in the test's bundle.
  fs::path resources = me().parent_path().parent_path() / "Resources";
  return agent::AgentSwitchPlaces::make(
      fs::path(home()), resources / "skills" / "vesk", resources / "vesk",
      agent::AgentSwitchPlaces::loginShell(env()), fs::path(claudeHome()), fs::path(codexHome()));
}

std::optional<std::string> profileFolder() {
  auto set = env().find("VESK_PROFILE");
  if (set == env().end() || set->second.empty()) return std::nullopt;
  std::error_code error;
  // Example: VESK_PROFILE=p/../q run from /w gives /w/q. If making it absolute fails, the raw
  // value is returned unchanged.
  fs::path absolute = fs::absolute(set->second, error);
  return error ? set->second : absolute.lexically_normal().string();
}

std::optional<std::string> unusable(AgentClient app) {
  // Only an installed Codex is checked; Claude, or a Codex with no command found, never blocks
  // setup here.
  if (app != AgentClient::codex || !binary(app)) return std::nullopt;
  auto set = env().find("CODEX_HOME");
  if (set == env().end() || set->second.empty()) return std::nullopt;
  std::error_code error;
  // is_directory reports false on an error as well, so a missing path and an unreadable path both
  // produce the message.
  if (fs::is_directory(set->second, error)) return std::nullopt;
  return "CODEX_HOME points to " + set->second +
         ", which is not a folder; create it or unset CODEX_HOME, then run setup again";
}

std::optional<std::string> binary(AgentClient app) {
  // Each folder as listed, relative ones included: setup runs in the user's own terminal.
  for (const std::string& folder : path()) {
    // The first folder in path() holding the command wins.
    if (auto found = base::ChildProcess::findProgram(folder + "/" + std::string(agent::id(app)))) {
      return found;
    }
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
  // Every variable except PATH is passed through, and PATH is replaced so the child searches the
  // same folders that binary() did.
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
  // Bytes are made valid UTF-8 before grapheme counting, and trimmed before the cut so trailing
  // blanks don't use up the 400.
  result.output = lastCharacters(trimmed(base::validUtf8(outcome.output)), 400);
  return result;
}

std::optional<std::string> connect(AgentClient app, bool approve) {
  auto command = binary(app);
  if (!command) return "not installed";
  // The result is ignored: on a first run there is nothing to remove, and the app exits with an
  // error.
  shell(*command, removeArguments(app));
  ShellResult added = shell(*command, addArguments(app));
  // Approval is set only after a successful add; a failed or timed-out add returns before any
  // settings file is touched.
  if (added.status == 0 && !added.timedOut) return setApproval(app, approve);
  if (added.timedOut) {
    return std::string(agent::id(app)) + " mcp add didn't finish within " +
           std::to_string(static_cast<int>(kAppCommandSeconds)) + " seconds";
  }
  // The app's own output is preferred as the message; the generic sentence is used only when it
  // printed nothing.
  if (!added.output.empty()) return added.output;
  return std::string(agent::id(app)) + " mcp add failed";
}

void disconnect(AgentClient app) {
  if (auto command = binary(app)) shell(*command, removeArguments(app));
}

AgentClientStatus status(AgentClient app) {
  AgentClientStatus result;
  // installed comes from the search path, while connected and approved come from the files, so an
  // app no longer on the path can still report connected.
  result.path = binary(app);
  result.installed = result.path.has_value();
  Configured found = configured(app);
  result.connected = found.connected;
  result.approved = found.approved;
  return result;
}

}  // namespace vesk::mcp::Setup
