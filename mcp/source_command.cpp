// The code sources' outside commands.
#include <algorithm>
#include <cmath>

#include "core/base/child_process.h"
#include "core/base/home_folder.h"
#include "core/base/json_text.h"
#include "mcp/code_sources.h"

namespace vesk::mcp::Codes {
namespace {

namespace ChildProcess = base::ChildProcess;

constexpr const char* kSearchPath = "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin";
constexpr Seconds kLongestRun{3600};

}  // namespace

std::optional<ChildProcess::Command> command(const std::vector<std::string>& arguments,
                                             std::string_view front) {
  if (arguments.empty()) return std::nullopt;
  base::Environment environment = base::currentEnvironment();
  std::string path = ChildProcess::absoluteSearchPath(std::string(front) + ":" + kSearchPath + ":" +
                                                      environment["PATH"]);
  // Looked up here rather than through /usr/bin/env: one exec less per command, which is
  // about a third of what a short `sqlite3` run costs.
  std::optional<std::string> program = ChildProcess::findProgram(arguments[0], path);
  if (!program) return std::nullopt;
  // The child gets the same search path, so that what it runs is found as it was.
  environment["PATH"] = path;
  std::vector<std::string> variables;
  variables.reserve(environment.size());
  for (const auto& [name, value] : environment) variables.push_back(name + "=" + value);
  return ChildProcess::Command{
      .program = *program, .arguments = arguments, .environment = std::move(variables)};
}

std::optional<std::string> run(const std::vector<std::string>& arguments, Seconds timeout) {
  std::optional<ChildProcess::Command> found = command(arguments);
  if (!found) return std::nullopt;
  if (!std::isfinite(timeout.count())) timeout = Seconds(0);
  timeout = std::clamp(timeout, Seconds(0), kLongestRun);
  // A command that hangs, or whose descendants keep its output open, is given up on at the
  // time-out and left to end in the background.
  ChildProcess::Outcome outcome = ChildProcess::run(
      *found, timeout.count(), ChildProcess::Capture::outputOnly, ChildProcess::Overrun::giveUp);
  if (!outcome.started || outcome.timedOut || outcome.status != 0) return std::nullopt;
  if (base::validUtf8(outcome.output) != outcome.output) return std::nullopt;
  return std::move(outcome.output);
}

std::optional<std::vector<boost::json::object>> query(const std::string& path,
                                                      const std::string& statement,
                                                      Seconds timeout) {
  std::optional<std::string> output =
      run({"sqlite3", "-readonly", "-json", path, statement}, timeout);
  if (!output) return std::nullopt;
  // The shell prints nothing for an empty result.
  auto value = base::parseJson(output->empty() ? std::string_view("[]") : *output);
  if (!value || !value->is_array()) return std::nullopt;
  std::vector<boost::json::object> rows;
  for (const auto& element : value->get_array()) {
    if (!element.is_object()) return std::nullopt;
    rows.push_back(element.get_object());
  }
  return rows;
}

}  // namespace vesk::mcp::Codes
