/*
 * Parses the words after "setup" into a Request, looks up its subcommand in a fixed table, runs
 * that step against a Run, prints one JSON report and returns 0, 1 or 2. Steps only add to Run:
 * errors, paths moved aside, the PATH state they reached and an undo hint. report() then reads
 * every app's status and the skill links afresh, so it shows what is on disk rather than what the
 * step intended. An unknown subcommand prints the usage line and changes nothing.
 */
#include "mcp/setup_command.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>

#include "core/agent/terminal_path.h"
#include "mcp/setup_apps.h"

namespace vesk::mcp::Setup {
namespace fs = std::filesystem;
using agent::AgentClient;
using agent::AgentClientStatus;

namespace {

// The time allowed for probing what PATH a new login terminal would have.
constexpr double kProbeSeconds = 5;

constexpr const char* kUsage =
    "{\"error\":\"usage: vesk-mcp setup status|on|off|refresh|approve on|off [--client "
    "claude|codex] [--approve|--ask]\"}\n";

// An app reports connected, or else the skill is linked into the app.
bool isOn() {
  // Any single connected app counts as connected.
  bool connected = std::any_of(agent::allAgentClients.begin(), agent::allAgentClients.end(),
                               [](AgentClient app) { return status(app).connected; });
  return agent::AgentSwitch::isOn(connected, places());
}

struct Request {
  std::string subcommand;
  std::optional<AgentClient> only;
  // Defaults to approving, so a plain "on" pre-approves the tools.
  bool approval = true;

  std::vector<AgentClient> apps() const {
    // An absent, missing or unknown --client leaves only empty, which means every app.
    if (only) return {*only};
    return {agent::allAgentClients.begin(), agent::allAgentClients.end()};
  }
};

struct Run {
  Request request;
  agent::AgentSwitchPlaces places;
  std::vector<std::string> errors;
  std::vector<fs::path> movedAside;
  // Set only by linkAndPutOnPath; otherwise report() probes the state itself.
  std::optional<agent::AgentPathState> pathState;
  // Set only by turnOn and turnOff, so status, refresh and approve reports carry no undo.
  std::optional<std::string> undo;

  agent::AgentPath::Probe probe() const {
    // The probe captures copies of the shell and home, so it doesn't depend on the Run living on.
    return [shell = places.shell, homeFolder = places.home] {
      return agent::AgentPath::newTerminal(shell, homeFolder, kProbeSeconds);
    };
  }

  void collect(AgentClient app, const std::optional<std::string>& message) {
    if (message) errors.push_back(std::string(agent::displayName(app)) + ": " + *message);
  }

  // Example: on --client codex gives the undo "vesk setup off --client codex".
  void undoWith(const std::string& words) {
    undo = words;
    if (request.only) *undo += " --client " + std::string(agent::id(*request.only));
  }

  // A link failure is recorded but doesn't stop the PATH step, and what was moved aside is kept
  // for the report either way.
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
  // What would stop setup part-way is found before any app's files change.
  if (auto missing = agent::AgentSwitch::missingSkill(run.places)) {
    run.errors.push_back(missing->message);
  }
  for (AgentClient app : run.request.apps()) run.collect(app, unusable(app));
  // Returning here skips every app, the links and the undo hint, so a refused run leaves nothing
  // half done.
  if (!run.errors.empty()) return;
  for (AgentClient app : run.request.apps()) {
    // Apps that aren't installed are skipped silently rather than reported as errors.
    if (!binary(app)) continue;
    run.collect(app, connect(app, run.request.approval));
  }
  run.linkAndPutOnPath();
  run.undoWith("vesk setup off");
}

void turnOff(Run& run) {
  // disconnect does nothing without the app's command, but setApproval still runs, so an
  // uninstalled app's approval is cleared too.
  for (AgentClient app : run.request.apps()) {
    disconnect(app);
    run.collect(app, setApproval(app, false));
  }
  // The skill links and PATH are shared by both apps, so they are removed only when no --client
  // narrows the run.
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
  // When setup is off, refresh changes nothing and the run is just a status report.
  if (isOn()) run.linkAndPutOnPath();
}

void approve(Run& run) {
  for (AgentClient app : run.request.apps()) {
    // Only connected apps have their approval changed; others are left as they are.
    if (status(app).connected) run.collect(app, setApproval(app, run.request.approval));
  }
}

const std::map<std::string, std::function<void(Run&)>, std::less<>>& subcommands() {
  // Built on first use; "status" does nothing, so its run is just the report.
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
  // No words means status. Matching is exact and case-sensitive, so "Status" and "" fall through
  // to the usage line.
  request.subcommand = arguments.empty() ? "status" : arguments.front();
  if (auto alias = aliases.find(request.subcommand); alias != aliases.end()) {
    request.subcommand = alias->second;
  }
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& word = arguments[i];
    if (word == "--client") {
      // A trailing --client or an unknown id sets only to nullopt, meaning all apps. A later
      // --client overrides an earlier one.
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
  // The profile is named only when the line is in it or would be added to it.
  if (state.profile && (state.kind == agent::AgentPathState::Kind::inProfile ||
                        state.kind == agent::AgentPathState::Kind::wouldAdd)) {
    json["profile"] = state.profile->string();
  }
  // The line to add by hand is offered only while setup is on.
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

int run(const std::vector<std::string>& arguments) {
  Request request = readArguments(arguments);
  auto step = subcommands().find(request.subcommand);
  if (step == subcommands().end()) {
    std::fputs(kUsage, stdout);
    std::fflush(stdout);
    return 2;
  }
  // places() is computed once per run and shared by the step and the report.
  Run current{request, places(), {}, {}, {}, {}};
  step->second(current);
  std::string text = report(current);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  // Any collected error, even after other work succeeded, gives exit status 1.
  return current.errors.empty() ? 0 : 1;
}

}  // namespace vesk::mcp::Setup
