#include "host/mcp_commands.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

#include "core/base/child_process.h"
#include "core/base/framing.h"
#include "host/vesk_front.h"

namespace vesk::host::McpCommands {
namespace {

using base::Framing::refusal;

// True when vesk-mcp reads the text as a number of seconds no larger than the most: a whole
// text that strtod reads, finite (anything else gives its default wait, which is longer).
bool waitsLittleEnough(const std::string& text) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return false;
  char* end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  return end == text.c_str() + text.size() && std::isfinite(value) && value <= kMostWaitSeconds;
}

}  // namespace

std::vector<std::string> cappedWait(const std::vector<std::string>& arguments) {
  // vesk-mcp pairs an option with the word after it, left to right, and keeps the last value.
  std::vector<std::string> capped;
  std::string wait = std::to_string(kMostWaitSeconds);
  for (std::size_t i = 0; i < arguments.size();) {
    const std::string& word = arguments[i];
    bool option = word.rfind("--", 0) == 0;
    if (option && i + 1 < arguments.size()) {
      if (word == "--wait") {
        wait = waitsLittleEnough(arguments[i + 1]) ? arguments[i + 1]
                                                   : std::to_string(kMostWaitSeconds);
      } else {
        capped.push_back(word);
        capped.push_back(arguments[i + 1]);
      }
      i += 2;
      continue;
    }
    // A last option without a value is skipped by vesk-mcp; here it would take the added
    // `--wait` as its value.
    if (!option) capped.push_back(word);
    ++i;
  }
  capped.push_back("--wait");
  capped.push_back(wait);
  return capped;
}

boost::json::object run(const std::string& program, const std::vector<std::string>& words,
                        double seconds) {
  std::optional<std::vector<std::string>> arguments = VeskFront::serverArguments(words);
  if (!arguments) return refusal("Vesk's vesk-mcp runs only `code` and `setup`");
  if ((*arguments)[0] == "code") {
    std::vector<std::string> rest(arguments->begin() + 1, arguments->end());
    rest = cappedWait(rest);
    arguments->resize(1);
    arguments->insert(arguments->end(), rest.begin(), rest.end());
  }
  base::ChildProcess::Command command{.program = program, .arguments = {program}};
  command.arguments.insert(command.arguments.end(), arguments->begin(), arguments->end());
  base::ChildProcess::Outcome outcome =
      base::ChildProcess::run(command, seconds, base::ChildProcess::Capture::outputOnly);
  if (!outcome.started) return refusal("Vesk couldn't run vesk-mcp: " + outcome.output);
  if (outcome.timedOut) return refusal("vesk-mcp did not finish in time");
  std::optional<boost::json::object> reply = base::Framing::decodeReply(outcome.output);
  if (!reply) {
    if (outcome.output.empty()) return refusal("vesk-mcp did not answer");
    return refusal("vesk-mcp answered: " + outcome.output);
  }
  return std::move(*reply);
}

}  // namespace vesk::host::McpCommands
