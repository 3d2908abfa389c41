/*
 * Summarises decoded agent log entries from a start time on: counts per agent, connections,
 * per-action counts, errors and millisecond percentiles, grouped failures, slowest actions,
 * hand-offs, finished tasks and per-site counts. make() makes one pass over the entries into
 * ordered maps keyed by NFC-normalised text, then turns each map into a sorted, trimmed list. Only
 * entries whose via is cdp, cli or ui count as calls; the others add only to entries and agents,
 * and connect ones to connections. window and start turn a text such as "2h" into that start time,
 * and toJson writes the result with dates in logDate form.
 */
#include "core/agent/agent_log_summary.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <tuple>

namespace vesk::agent {
namespace {

using namespace std::chrono;

bool isAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Only these vias are calls that feed actions, failures, hand-offs, tasks and sites.
bool isCall(std::string_view via) { return via == "cdp" || via == "cli" || via == "ui"; }

// "agent handoff" is how the handoff tool and `vesk agent handoff` hand a tab over; without
// it none of those would ever show as a hand-off.
bool isHandoff(std::string_view action) {
  return action == AgentLogSummary::handoffAction || action == "agent handoff";
}

template <typename T>
void keepFirst(std::vector<T>& list, std::size_t top) {
  if (list.size() > top) list.resize(top);
}

template <typename T>
void keepLast(std::vector<T>& list, std::size_t top) {
  // Keeps the last `top` items; for lists filled in log order these are the newest.
  if (list.size() > top) list.erase(list.begin(), list.end() - static_cast<std::ptrdiff_t>(top));
}

void putOptional(boost::json::object& json, std::string_view key,
                 const std::optional<std::string>& value) {
  // An absent value leaves the key out rather than writing null.
  if (value) json[key] = *value;
}

void putOptional(boost::json::object& json, std::string_view key,
                 const std::optional<std::int64_t>& value) {
  if (value) json[key] = *value;
}

boost::json::object actionJson(const AgentLogSummary::Action& action) {
  boost::json::object json{
      {"action", action.action}, {"count", action.count}, {"errors", action.errors}};
  putOptional(json, "p50ms", action.p50ms);
  putOptional(json, "p95ms", action.p95ms);
  return json;
}

// ms holds only the calls that carry a duration, so percentiles may rest on fewer values than
// count.
struct ActionGroup {
  std::int64_t count = 0;
  std::int64_t errors = 0;
  std::vector<std::int64_t> ms;
};

// agents gathers one name per failure, duplicates included; make() sorts and dedups them later.
struct FailureGroup {
  std::int64_t count = 0;
  std::vector<std::string> agents;
  LogTime last;
};

}  // namespace

std::string nfc(std::string_view text) {
  // ASCII text is already in NFC, so it skips ICU.
  if (isAscii(text)) return std::string(text);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  std::string out;
  // On any ICU failure the decoded text is returned without normalisation.
  if (U_FAILURE(status) || normalizer == nullptr) return unicode.toUTF8String(out);
  icu::UnicodeString normal = normalizer->normalize(unicode, status);
  if (U_FAILURE(status)) return unicode.toUTF8String(out);
  return normal.toUTF8String(out);
}

std::optional<double> AgentLogSummary::window(std::string_view text) {
  // A bare unit such as "h" has no number.
  if (text.size() < 2) return std::nullopt;
  double unit = 0;
  switch (text.back()) {
    case 'm':
      unit = 60;
      break;
    case 'h':
      unit = 3600;
      break;
    case 'd':
      unit = 86400;
      break;
    default:
      return std::nullopt;
  }
  std::string_view number = text.substr(0, text.size() - 1);
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  std::size_t point = number.find('.');
  std::string_view whole = number.substr(0, point);
  // No sign, exponent or leading point is allowed: "-1h", "1e3m" and ".5d" are all refused.
  if (whole.empty() || !std::all_of(whole.begin(), whole.end(), isDigit)) return std::nullopt;
  if (point != std::string_view::npos) {
    std::string_view fraction = number.substr(point + 1);
    if (fraction.empty() || !std::all_of(fraction.begin(), fraction.end(), isDigit)) {
      return std::nullopt;
    }
  }
  // Only digits and one point: strtod reads them the same in every locale's sense of C.
  double value = std::strtod(std::string(number).c_str(), nullptr);
  // Zero, as in "0m" or "0.0h", is refused. Example: "1.5h" gives 5400 seconds.
  if (!(value > 0)) return std::nullopt;
  return value * unit;
}

LogTime AgentLogSummary::start(LogTime now, double seconds) {
  double sinceEpoch = duration<double>(now.time_since_epoch()).count();
  // A window reaching back past the epoch gives the epoch, so every entry counts. Comparing in
  // double also keeps huge windows from overflowing the duration cast.
  if (!(seconds < sinceEpoch)) return LogTime{};
  return now - duration_cast<LogTime::duration>(duration<double>(seconds));
}

std::optional<std::int64_t> AgentLogSummary::percentile(const std::vector<std::int64_t>& sorted,
                                                        double p) {
  if (sorted.empty() || std::isnan(p)) return std::nullopt;
  p = std::clamp(p, 0.0, 1.0);
  // Nearest rank by rounding. With 10 values, p = 0.95 gives round(8.55) = 9, the last value, and
  // p = 0.5 gives round(4.5) = 5, the sixth value.
  auto index = static_cast<std::size_t>(std::round(p * double(sorted.size() - 1)));
  return sorted[std::min(index, sorted.size() - 1)];
}

AgentLogSummary AgentLogSummary::make(const std::vector<AgentLogEntry>& log, LogTime since,
                                      int top) {
  // A top of zero or less empties every list.
  const std::size_t limit = top > 0 ? static_cast<std::size_t>(top) : 0;
  AgentLogSummary summary;
  summary.since = since;
  std::map<std::string, ActionGroup> actionGroups;
  std::map<std::pair<std::string, std::string>, FailureGroup> failureGroups;
  std::map<std::string, Site> siteGroups;
  for (const AgentLogEntry& entry : log) {
    // Entries are filtered by time, not by position, so the log need not be sorted for counting.
    if (entry.at < since) continue;
    ++summary.entries;
    // Keying on the NFC name counts composed and decomposed spellings of one agent once.
    ++summary.agents[nfc(entry.agent)];
    if (entry.via == "connect") ++summary.connections;
    if (!isCall(entry.via)) continue;

    std::string action = nfc(entry.action);
    ActionGroup& group = actionGroups[action];
    ++group.count;
    if (entry.error) ++group.errors;
    if (entry.ms) group.ms.push_back(*entry.ms);

    if (entry.error) {
      FailureGroup& failure = failureGroups[{action, nfc(*entry.error)}];
      ++failure.count;
      failure.agents.push_back(nfc(entry.agent));
      // last ends as the latest time, whatever order the log is in.
      if (failure.count == 1 || entry.at > failure.last) failure.last = entry.at;
    }

    const bool handoff = isHandoff(action);
    if (handoff && !entry.error) {
      // Hand-offs and tasks keep agent and site as written, not normalised.
      summary.handoffs.push_back({.at = entry.at, .agent = entry.agent, .site = entry.site});
    }
    if (action == doneAction && !entry.error) {
      std::optional<std::int64_t> seconds;
      // Integer division: 1999 ms gives 1 second.
      if (entry.ms) seconds = *entry.ms / 1000;
      summary.tasks.push_back({.at = entry.at,
                               .agent = entry.agent,
                               .task = entry.task,
                               .outcome = entry.outcome,
                               .seconds = seconds,
                               .site = entry.site});
    }
    if (entry.site) {
      std::string site = nfc(*entry.site);
      Site& record = siteGroups[site];
      // A hand-off counts as a hand-off only when it succeeded; a failed one counts neither as a
      // hand-off nor as a visit.
      if (!handoff) ++record.visits;
      if (handoff && !entry.error) ++record.handoffs;
    }
  }

  // The unsorted list, in name order, is kept for `slowest`.
  std::vector<Action> all;
  all.reserve(actionGroups.size());
  for (auto& [name, group] : actionGroups) {
    std::sort(group.ms.begin(), group.ms.end());
    all.push_back({.action = name,
                   .count = group.count,
                   .errors = group.errors,
                   .p50ms = percentile(group.ms, 0.5),
                   .p95ms = percentile(group.ms, 0.95)});
  }
  // The map gives the actions in ascending order already: a stable sort keeps it for ties.
  summary.actions = all;
  std::stable_sort(summary.actions.begin(), summary.actions.end(),
                   [](const Action& a, const Action& b) { return a.count > b.count; });
  keepFirst(summary.actions, limit);

  for (const Action& action : all) {
    // Requires at least three calls and at least one timed call, so that p95 is present.
    if (action.count >= 3 && action.p95ms) summary.slowest.push_back(action);
  }
  std::stable_sort(summary.slowest.begin(), summary.slowest.end(),
                   [](const Action& a, const Action& b) { return *a.p95ms > *b.p95ms; });
  keepFirst(summary.slowest, limit);

  for (auto& [key, group] : failureGroups) {
    std::sort(group.agents.begin(), group.agents.end());
    // The duplicates were already adjacent after the sort, so unique removes them all.
    group.agents.erase(std::unique(group.agents.begin(), group.agents.end()), group.agents.end());
    summary.failures.push_back({.action = key.first,
                                .error = key.second,
                                .count = group.count,
                                .agents = std::move(group.agents),
                                .last = group.last});
  }
  std::stable_sort(summary.failures.begin(), summary.failures.end(),
                   [](const Failure& a, const Failure& b) {
                     // Ties on count go to the most recent failure; full ties keep map order by
                     // action, then error.
                     return std::tie(a.count, a.last) > std::tie(b.count, b.last);
                   });
  keepFirst(summary.failures, limit);

  // These were appended in log order, so the newest `top` are kept.
  keepLast(summary.handoffs, limit);
  keepLast(summary.tasks, limit);

  for (auto& [site, record] : siteGroups) {
    record.site = site;
    summary.sites.push_back(record);
  }
  std::stable_sort(summary.sites.begin(), summary.sites.end(), [](const Site& a, const Site& b) {
    // Sites are ordered by hand-offs, then visits, and ties keep name order.
    return std::tie(a.handoffs, a.visits) > std::tie(b.handoffs, b.visits);
  });
  keepFirst(summary.sites, limit);
  return summary;
}

boost::json::object AgentLogSummary::toJson() const {
  boost::json::object json;
  json["since"] = logDate(since);
  json["entries"] = entries;
  boost::json::object agentCounts;
  // The agents come from a map, so they are written in ascending name order.
  for (const auto& [agent, count] : agents) agentCounts[agent] = count;
  json["agents"] = std::move(agentCounts);
  json["connections"] = connections;
  boost::json::array actionList;
  for (const Action& action : actions) actionList.push_back(actionJson(action));
  json["actions"] = std::move(actionList);
  boost::json::array failureList;
  for (const Failure& failure : failures) {
    boost::json::array names;
    for (const std::string& agent : failure.agents) names.push_back(boost::json::string(agent));
    failureList.push_back(boost::json::object{{"action", failure.action},
                                              {"error", failure.error},
                                              {"count", failure.count},
                                              {"agents", std::move(names)},
                                              {"last", logDate(failure.last)}});
  }
  json["failures"] = std::move(failureList);
  boost::json::array slowList;
  for (const Action& action : slowest) slowList.push_back(actionJson(action));
  json["slowest"] = std::move(slowList);
  boost::json::array handoffList;
  for (const Handoff& handoff : handoffs) {
    boost::json::object record{{"at", logDate(handoff.at)}, {"agent", handoff.agent}};
    putOptional(record, "site", handoff.site);
    handoffList.push_back(std::move(record));
  }
  json["handoffs"] = std::move(handoffList);
  boost::json::array taskList;
  for (const Task& task : tasks) {
    boost::json::object record{{"at", logDate(task.at)}, {"agent", task.agent}};
    putOptional(record, "task", task.task);
    putOptional(record, "outcome", task.outcome);
    putOptional(record, "seconds", task.seconds);
    putOptional(record, "site", task.site);
    taskList.push_back(std::move(record));
  }
  json["tasks"] = std::move(taskList);
  boost::json::array siteList;
  for (const Site& site : sites) {
    siteList.push_back(boost::json::object{
        {"site", site.site}, {"visits", site.visits}, {"handoffs", site.handoffs}});
  }
  json["sites"] = std::move(siteList);
  return json;
}

}  // namespace vesk::agent
