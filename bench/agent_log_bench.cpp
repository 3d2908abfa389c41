// The agent log at its size limit: reading two full files (about 70,000 entries, 10 MB) and
// summarising them as `vesk log` does; the last 20 as `vesk log tail` does; the caller's
// cost of `append` while the worker writes (median and 99th percentile, as counters); how
// many lines per second the worker writes; and reading a DevTools reply's error from its text.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json/parse.hpp>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/agent/agent_log.h"
#include "core/agent/agent_log_summary.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using vesk::agent::AgentLog;
using vesk::agent::AgentLogEntry;
using vesk::agent::AgentLogSummary;
using vesk::agent::LogTime;

constexpr std::int64_t kLimit = 5'000'000;

fs::path makeFolder() {
  std::string pattern = (fs::temp_directory_path() / "vesk-agent-log-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  return pattern;
}

// Entries like a day of several agents: mostly DevTools calls, some `vesk` commands, a few
// connections, errors on one call in twelve.
AgentLogEntry realistic(std::mt19937& random, int n) {
  static const std::vector<std::string> methods = {
      "Runtime.evaluate",         "Page.navigate",
      "DOM.getDocument",          "Accessibility.getFullAXTree",
      "Input.dispatchMouseEvent", "Input.dispatchKeyEvent",
      "Page.captureScreenshot",   "Target.attachToTarget",
      "Network.enable",           "DOM.resolveNode",
      "Runtime.callFunctionOn",   "Page.getFrameTree"};
  static const std::vector<std::string> commands = {"agent open", "agent show",    "agent done",
                                                    "agent tabs", "agent caption", "set"};
  static const std::vector<std::string> sites = {
      "mail.google.com", "github.com",           "www.amazon.com",      "docs.python.org",
      "127.0.0.1",       "news.ycombinator.com", "calendar.google.com", "stackoverflow.com"};
  static const std::vector<std::string> errors = {
      "No node with given id found",
      "exception: TypeError: Cannot read properties of null "
      "(reading 'click') at https://github.com/assets/app.js:12:345",
      "net::ERR_NAME_NOT_RESOLVED", "Cannot find context with specified id"};
  static const std::vector<std::string> agents = {"claude", "codex", "claude-2", "cursor"};
  const LogTime when = system_clock::now() - hours{20} + seconds{n};
  std::uniform_int_distribution<int> pick(0, 1'000'000);
  const std::string& agent = agents[pick(random) % agents.size()];
  int kind = pick(random) % 100;
  if (kind < 2) return AgentLogEntry(when, "connect", agent, "connect");
  std::optional<std::string> error;
  if (pick(random) % 12 == 0) error = errors[pick(random) % errors.size()];
  std::optional<std::string> site = sites[pick(random) % sites.size()];
  if (kind < 15) {
    const std::string& command = commands[pick(random) % commands.size()];
    if (command == "agent done") {
      return AgentLogEntry(when, "cli", agent, command, pick(random) % 600'000, std::nullopt, site,
                           "Find the cheapest flight to Lisbon in March",
                           "Found TAP on 12 March for 184 euros; the tab shows the fare page");
    }
    return AgentLogEntry(when, "cli", agent, command, pick(random) % 400, error, site);
  }
  return AgentLogEntry(when, "cdp", agent, methods[pick(random) % methods.size()],
                       pick(random) % 2000, error, site);
}

struct FullLog {
  fs::path folder = makeFolder();
  std::unique_ptr<AgentLog> log;
  std::size_t entries = 0;

  FullLog() {
    log = std::make_unique<AgentLog>(folder / "agent-log.jsonl", kLimit);
    std::mt19937 random(7);
    // Two full files: the current one just below the limit after one rotation.
    std::int64_t written = 0;
    for (int n = 0; written < 2 * kLimit - 2000; ++n) {
      AgentLogEntry entry = realistic(random, n);
      written += static_cast<std::int64_t>(entry.line().size()) + 1;
      log->append(entry);
    }
    log->flush();
    entries = log->read().size();
  }
  ~FullLog() {
    log.reset();
    fs::remove_all(folder);
  }
};

FullLog& fullLog() {
  static FullLog full;
  return full;
}

void BM_ReadAndSummary(benchmark::State& state) {
  FullLog& full = fullLog();
  for (auto _ : state) {
    std::vector<AgentLogEntry> entries = full.log->read();
    LogTime now = system_clock::now();
    auto summary = AgentLogSummary::make(
        entries, AgentLogSummary::start(now, *AgentLogSummary::window("24h")), 10);
    benchmark::DoNotOptimize(summary.toJson());
  }
  state.counters["entries"] = static_cast<double>(full.entries);
  state.counters["bytes"] =
      static_cast<double>(fs::file_size(full.log->url()) + fs::file_size(full.log->previous()));
  state.counters["per_entry"] = benchmark::Counter(
      static_cast<double>(full.entries),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ReadAndSummary)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly();

// The two halves of the above on their own.
void BM_Read(benchmark::State& state) {
  FullLog& full = fullLog();
  for (auto _ : state) benchmark::DoNotOptimize(full.log->read());
}
BENCHMARK(BM_Read)->Unit(benchmark::kMillisecond);

void BM_Summary(benchmark::State& state) {
  std::vector<AgentLogEntry> entries = fullLog().log->read();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        AgentLogSummary::make(entries, AgentLogSummary::start(system_clock::now(), 86400), 10));
  }
}
BENCHMARK(BM_Summary)->Unit(benchmark::kMillisecond);

void BM_Tail20(benchmark::State& state) {
  FullLog& full = fullLog();
  for (auto _ : state) benchmark::DoNotOptimize(full.log->tail(20));
}
BENCHMARK(BM_Tail20)->Unit(benchmark::kMillisecond)->UseRealTime();

// The caller's side of `append`, timed call by call while the worker writes the earlier ones.
void BM_AppendLatency(benchmark::State& state) {
  fs::path folder = makeFolder();
  std::mt19937 random(11);
  std::vector<AgentLogEntry> entries;
  for (int n = 0; n < 1000; ++n) entries.push_back(realistic(random, n));
  std::vector<double> nanos;
  {
    AgentLog log(folder / "agent-log.jsonl", kLimit);
    std::size_t i = 0;
    for (auto _ : state) {
      auto begin = steady_clock::now();
      log.append(entries[i++ % entries.size()]);
      nanos.push_back(double(duration_cast<nanoseconds>(steady_clock::now() - begin).count()));
    }
    log.flush();
  }
  fs::remove_all(folder);
  std::sort(nanos.begin(), nanos.end());
  state.counters["median_us"] = nanos[nanos.size() / 2] / 1000;
  state.counters["p99_us"] = nanos[nanos.size() * 99 / 100] / 1000;
}
BENCHMARK(BM_AppendLatency)->Iterations(50'000);

// Lines the worker writes per second: 50,000 appends, then the flush that waits for them,
// across rotations.
void BM_WriterThroughput(benchmark::State& state) {
  fs::path folder = makeFolder();
  std::mt19937 random(13);
  std::vector<AgentLogEntry> entries;
  for (int n = 0; n < 1000; ++n) entries.push_back(realistic(random, n));
  constexpr int kLines = 50'000;
  {
    AgentLog log(folder / "agent-log.jsonl", kLimit);
    for (auto _ : state) {
      for (int n = 0; n < kLines; ++n) log.append(entries[n % entries.size()]);
      log.flush();
    }
  }
  fs::remove_all(folder);
  state.counters["lines_per_s"] =
      benchmark::Counter(double(kLines), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_WriterThroughput)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The error of a reply still in text, as the gateway's relay reads it before the reply goes
// out: a small success, a small exception, a megabyte of page text from Runtime.evaluate
// (scanned for an exception) and from DOM.getOuterHTML (not scanned).
void BM_ErrorInReplyText(benchmark::State& state) {
  std::string reply;
  const char* method = state.range(0) == 3 ? "DOM.getOuterHTML" : "Runtime.evaluate";
  switch (state.range(0)) {
    case 0:
      reply = R"({"id":12,"result":{"result":{"type":"number","value":2,"description":"2"}},)"
              R"("sessionId":"5F0A21C3B9D04E7A8C6B2D1E0F9A8B7C"})";
      break;
    case 1:
      reply = R"({"id":12,"result":{"result":{"type":"object","subtype":"error"},)"
              R"("exceptionDetails":{"exceptionId":1,"text":"Uncaught","exception":)"
              R"({"description":"ReferenceError: nope is not defined\n    at <anonymous>:1:1"}}},)"
              R"("sessionId":"5F0A21C3B9D04E7A8C6B2D1E0F9A8B7C"})";
      break;
    default:
      reply = R"({"id":12,"result":{"result":{"type":"string","value":")";
      while (reply.size() < (1 << 20)) reply += "Lorem ipsum dolor sit amet, consectetur. ";
      reply += R"("}},"sessionId":"5F0A21C3B9D04E7A8C6B2D1E0F9A8B7C"})";
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(AgentLogEntry::errorInReplyText(reply, method));
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(reply.size()));
}
BENCHMARK(BM_ErrorInReplyText)->Arg(0)->Arg(1)->Arg(2)->Arg(3);

// What the gateway's thread adds to one answered call: the error read from the reply about to
// go out, the entry made (its site from the page's address) and appended.
void BM_GatewayCallEntry(benchmark::State& state) {
  fs::path folder = makeFolder();
  const boost::json::object reply =
      boost::json::parse(R"({"id":12,"result":{"result":{"type":"number","value":2}},)"
                         R"("sessionId":"5F0A21C3B9D04E7A8C6B2D1E0F9A8B7C"})")
          .as_object();
  const std::string url = "https://mail.google.com/mail/u/0/#inbox";
  {
    AgentLog log(folder / "agent-log.jsonl", kLimit);
    for (auto _ : state) {
      log.append(AgentLogEntry(system_clock::now(), "cdp", "claude", "Runtime.evaluate", 1,
                               AgentLogEntry::errorInReply(reply), AgentLogEntry::siteOf(url)));
    }
    log.flush();
  }
  fs::remove_all(folder);
}
BENCHMARK(BM_GatewayCallEntry)->Iterations(50'000);

}  // namespace

BENCHMARK_MAIN();
