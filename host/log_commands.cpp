/*
 * Builds agent-log entries for control-socket commands, DevTools gateway calls and connections,
 * and answers the "log" commands that read that log. CommandLog::run times a command, looks up the
 * tab named by its third word, and appends one entry whether the command answers or throws.
 * agentName takes the caller's name from an --agent word, else the tab's agent, else a name
 * remembered for the calling process by its pid and start time. LogCommands::run handles tail,
 * path and show, the last being a summary over a time window that defaults to 24h.
 */
#include "host/log_commands.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>

#include "core/agent/agent_log_summary.h"
#include "core/base/framing.h"
#include "core/base/graphemes.h"
#include "core/commands/command_table.h"
#include "host/agent_tabs.h"
#include "host/agent_words.h"

namespace vesk::host {
namespace {

using agent::AgentLogEntry;
using agent::AgentLogSummary;
using agent::LogTime;
using base::Framing::refusal;

// The most graphemes kept from an unknown command's first word and from a gateway method's name.
constexpr std::size_t kActionCharacters = 40;
constexpr std::size_t kMethodCharacters = 100;
// How many process-to-name pairs agentName keeps before it prunes them.
constexpr std::size_t kRememberedProcesses = 512;
constexpr int kTop = 10;
constexpr std::size_t kDefaultTail = 20;

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& word : words) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

// The name after the first "--agent", when it is not empty.
std::optional<std::string> agentWord(const std::vector<std::string>& words) {
  // Only the first "--agent" counts, and one given as the last word is ignored. An empty name
  // after it answers absent without looking at any later "--agent".
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    if (words[i] == "--agent") {
      if (words[i + 1].empty()) return std::nullopt;
      return words[i + 1];
    }
  }
  return std::nullopt;
}

// The commands that name one tab by its id in the third word.
bool namesTab(const std::vector<std::string>& words) {
  // "agent open", "agent tabs" and "agent endpoint" take no tab id.
  return words.size() >= 3 && words[0] == "agent" && words[1] != "open" && words[1] != "tabs" &&
         words[1] != "endpoint";
}

// A whole number from 0, "+3" reading as 3; one too large for the count means "all".
std::optional<std::size_t> wholeNumber(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::size_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A count too large for size_t becomes its maximum instead of a refusal.
  if (error == std::errc::result_out_of_range) return std::numeric_limits<std::size_t>::max();
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

boost::json::object summary(agent::AgentLog& log, std::string_view window, LogTime now) {
  std::optional<double> seconds = AgentLogSummary::window(window);
  if (!seconds) return refusal("usage: vesk log show [<n>m|<n>h|<n>d]");
  return AgentLogSummary::make(log.read(), AgentLogSummary::start(now, *seconds), kTop).toJson();
}

boost::json::object tail(agent::AgentLog& log, const std::vector<std::string>& words) {
  std::optional<std::size_t> count = kDefaultTail;
  // "log tail" alone uses 20 and "log tail n" reads n; more words or an unreadable n get the
  // usage.
  if (words.size() == 3) count = wholeNumber(words[2]);
  if (words.size() > 3 || !count) return refusal("usage: vesk log tail [n]");
  boost::json::array entries;
  for (const AgentLogEntry& entry : log.tail(*count)) entries.push_back(entry.toJson());
  return {{"entries", std::move(entries)}};
}

}  // namespace

CommandLog::CommandLog(agent::AgentLog& log, TabLookup lookup, StartTime startTime)
    : log_(log), lookup_(std::move(lookup)), startTime_(std::move(startTime)) {}

bool CommandLog::isLogged(const Words& words) {
  // An empty command, or one made of a single empty word, isn't logged, and neither is any "log"
  // command, so reading the log never adds to it.
  if (words.empty() || (words.size() == 1 && words[0].empty())) return false;
  return words[0] != "log";
}

std::string CommandLog::actionOf(const Words& words) {
  // A known command is logged by the words its table row runs; anything else by its first word,
  // cut to 40 graphemes.
  if (const commands::VeskCommand* row = commands::CommandTable::row(words)) {
    return joined(row->runs);
  }
  return words.empty() ? std::string() : base::graphemePrefix(words[0], kActionCharacters);
}

std::optional<std::string> CommandLog::processStartTime(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The command name in parentheses may hold spaces and parentheses itself.
  std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  // Fields after the name start at the third (state); the start time is the 22nd.
  for (int index = 3; fields >> field; ++index) {
    if (index == 22) return field;
  }
  return std::nullopt;
}

std::string CommandLog::agentName(const Words& words, const std::optional<LoggedTab>& tab,
                                  const Peer& peer) {
  std::optional<std::string> start;
  // The start time is read before taking the lock. Together with the pid it names one process, so
  // a reused pid does not inherit an old name.
  if (peer.pid > 0 && startTime_) start = startTime_(peer.pid);
  std::lock_guard lock(mutex_);
  if (auto given = agentWord(words)) {
    if (start) {
      // When the map is full, it first drops pairs whose start time no longer matches, calling
      // startTime_ for each while holding the lock. If none are dropped, the first entry goes.
      if (names_.size() >= kRememberedProcesses) {
        // Processes that have ended, or whose pid now belongs to another, go first.
        std::erase_if(names_, [&](const auto& item) {
          return startTime_(item.first.first) != item.first.second;
        });
        if (names_.size() >= kRememberedProcesses) names_.erase(names_.begin());
      }
      // A name is remembered only when the process's start time could be read.
      names_[{peer.pid, *start}] = *given;
    }
    return *given;
  }
  // Without --agent, the name is the tab's agent, then the name remembered for this process, else
  // "unnamed".
  if (tab && !tab->agent.empty()) return tab->agent;
  if (start) {
    if (auto found = names_.find({peer.pid, *start}); found != names_.end()) {
      return found->second;
    }
  }
  return "unnamed";
}

AgentLogEntry CommandLog::entryFor(const Words& words, const Peer& peer,
                                   const std::optional<LoggedTab>& tab, LogTime arrived,
                                   std::int64_t ms, const boost::json::object& reply) {
  std::string action = actionOf(words);
  std::optional<std::string> error;
  if (auto it = reply.find("error"); it != reply.end() && it->value().is_string()) {
    error = std::string(it->value().get_string());
  }
  std::optional<std::string> site;
  std::optional<std::string> task;
  std::optional<std::string> outcome;
  // The words as the agent tabs read them: free text may be several plain words.
  std::variant<AgentWords, boost::json::object> read;
  // Only "agent" commands are read as agent words; when readAgentWords answers an object instead,
  // command below is null.
  if (!words.empty() && words[0] == "agent") read = readAgentWords(words);
  const AgentWords* command = std::get_if<AgentWords>(&read);
  // "agent open" takes its site from the address it was given; other commands take it from the
  // named tab's url.
  if (action == "agent open" && command && command->text) {
    site = AgentLogEntry::siteOf(addressFor(*command->text));
  } else if (tab) {
    site = AgentLogEntry::siteOf(tab->url);
  }
  // For the done action, the entry carries the tab's label as the task and a non-empty text as the
  // outcome. Unless the call failed, its time runs from the tab's opening instead of covering only
  // this command.
  if (action == AgentLogSummary::doneAction && tab) {
    if (!tab->label.empty()) task = tab->label;
    if (command && command->text && !command->text->empty()) outcome = command->text;
    if (!error) {
      ms = std::chrono::duration_cast<std::chrono::milliseconds>(arrived - tab->opened).count();
    }
  }
  return AgentLogEntry(arrived, "cli", agentName(words, tab, peer), std::move(action), ms,
                       std::move(error), std::move(site), std::move(task), std::move(outcome));
}

boost::json::object CommandLog::run(const Words& words, const Peer& peer, const Command& command) {
  if (!isLogged(words)) return command(words);
  // Wall-clock time is stamped on the entry, while the steady clock measures the duration, so a
  // clock change can't skew ms.
  const LogTime arrived = std::chrono::system_clock::now();
  const auto started = std::chrono::steady_clock::now();
  std::optional<LoggedTab> tab;
  // The tab is looked up before the command runs, so the entry describes the tab as it was before
  // the command.
  if (namesTab(words) && lookup_) tab = lookup_(words[2]);
  auto elapsed = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 started)
        .count();
  };
  boost::json::object reply;
  try {
    reply = command(words);
  } catch (const std::exception& error) {
    // The server answers with the failure; the log keeps it as the call's error.
    log_.append(entryFor(words, peer, tab, arrived, elapsed(),
                         refusal(std::string("Vesk's host failed: ") + error.what())));
    // The exception still propagates after its entry is appended.
    throw;
  }
  log_.append(entryFor(words, peer, tab, arrived, elapsed(), reply));
  return reply;
}

namespace GatewayLog {

agent::AgentLogEntry entryFor(const GatewayCall& call) {
  std::optional<std::string> site = call.site;
  if (!site && !call.url.empty()) site = AgentLogEntry::siteOf(call.url);
  // A negative duration is logged as 0, and fractions of a millisecond are cut.
  auto ms = static_cast<std::int64_t>(std::max(0.0, call.milliseconds));
  return AgentLogEntry(call.arrived, "cdp", call.agent,
                       base::graphemePrefix(call.method, kMethodCharacters), ms, call.error,
                       std::move(site));
}

agent::AgentLogEntry connection(const std::string& agent, LogTime at) {
  return AgentLogEntry(at, "connect", agent, "connect");
}

}  // namespace GatewayLog

namespace LogCommands {

boost::json::object run(agent::AgentLog& log, const std::vector<std::string>& words, LogTime now) {
  // "tail" and "path" are checked first; any other second word is read as the summary's window.
  if (words.size() >= 2 && words[1] == "tail") return tail(log, words);
  if (words.size() >= 2 && words[1] == "path") {
    if (words.size() > 2) return refusal("usage: vesk log path");
    return {{"path", log.url().string()}, {"previous", log.previous().string()}};
  }
  if (words.size() > 2) return refusal("usage: vesk log show [<n>m|<n>h|<n>d]");
  // "log" alone summarizes the last 24h.
  return summary(log, words.size() == 2 ? std::string_view(words[1]) : "24h", now);
}

}  // namespace LogCommands
}  // namespace vesk::host
