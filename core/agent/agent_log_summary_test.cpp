/*
 * Checks AgentLogSummary::make on a fixture log, and the window, start and percentile helpers.
 * Entries are stamped in minutes after kSince, so each expected time in the JSON follows from its
 * offset. Summaries are compared as text written by base::writeJson, so key order and left-out
 * fields are checked along with the values.
 */
#include "core/agent/agent_log_summary.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <cmath>
#include <limits>

#include "core/base/json.h"

namespace vesk::agent {
namespace {

using namespace std::chrono;

// The window start. The fixture's first entry is one second earlier and is left out, which is why
// 16 of its 17 entries count.
const LogTime kSince = sys_days{year{2026} / 12 / 13} + hours{8};

// Builds an entry `minute` minutes after kSince. The optional arguments follow the constructor's
// order, so giving a site means spelling out ms and error first.
AgentLogEntry call(int minute, std::string via, std::string agent, std::string action,
                   std::optional<std::int64_t> ms = std::nullopt,
                   std::optional<std::string> error = std::nullopt,
                   std::optional<std::string> site = std::nullopt) {
  return AgentLogEntry(kSince + minutes{minute}, std::move(via), std::move(agent),
                       std::move(action), ms, std::move(error), std::move(site));
}

// One log that walks the summary's rules: the window's edge, connections, other channels,
// percentiles, ties, failed hand-offs, both hand-off actions, NFC grouping.
std::vector<AgentLogEntry> fixture() {
  // One word, written precomposed and decomposed. After NFC both count as the agent café, giving
  // it 2 calls and one name among the failure's agents.
  const std::string composed = "caf\xC3\xA9";
  const std::string decomposed = "cafe\xCC\x81";
  std::vector<AgentLogEntry> log{
      AgentLogEntry(kSince - seconds{1}, "cdp", "old", "Page.navigate", 1),
      call(0, "connect", "claude", "connect"),
      call(1, "cdp", "claude", "Page.navigate", 10, std::nullopt, "a.example"),
      call(2, "cdp", "claude", "Page.navigate", 30, std::nullopt, "a.example"),
      call(3, "cdp", "codex", "Page.navigate", 20, "net::ERR", "b.example"),
      call(4, "cli", "claude", "agent open", 5, std::nullopt, "b.example"),
      call(5, "cli", "claude", "agent open", 500),
      call(6, "ui", "owner", "DOM.focus"),
      call(7, "ui", "owner", "DOM.focus"),
      call(8, "ui", "owner", "DOM.focus", std::nullopt, "No node"),
      call(9, "cli", "claude", "agent show", std::nullopt, "no such tab", "c.example"),
      call(10, "cli", "claude", "agent show", std::nullopt, std::nullopt, "a.example"),
      call(11, "cli", "codex", "agent handoff", std::nullopt, std::nullopt, "b.example"),
      AgentLogEntry(kSince + minutes{12}, "cli", "claude", "agent done", 1999, std::nullopt,
                    "a.example", "Book", "Booked\nfor two"),
      call(13, "other", "robot", "poke"),
      call(14, "cdp", composed, "Page.navigate", 40, "net::ERR", "b.example"),
      call(15, "cdp", decomposed, "Page.navigate", 50, "net::ERR", "b.example"),
  };
  return log;
}

std::string text(const boost::json::value& value) { return base::writeJson(value); }

TEST(AgentLogSummaryTest, SummarisesTheFixture) {
  // Page.navigate's ms 10, 30, 20, 40, 50 sort to 10…50, so p50 is index round(0.5 × 4) = 2, value
  // 30, and p95 is index round(3.8) = 4, value 50. For agent open, 5 and 500 give index round(0.5)
  // = 1 for both percentiles. Agent open and agent show tie at 2 calls, and top 3 keeps agent
  // open, first by code point.
  AgentLogSummary summary = AgentLogSummary::make(fixture(), kSince, 3);
  // Visits leave out hand-off calls: b.example has minutes 3, 4, 14 and 15, a.example has 1, 2 and
  // 12, and c.example has only the failed show, so 0 and 0. That failed show is no hand-off. The
  // done task's 1999 ms give 1 second, and its outcome keeps only its first line. DOM.focus has no
  // times, so it has no percentiles.
  const char* expected = R"({
    "since": "2026-12-13T08:00:00Z", "entries": 16,
    "agents": {"café": 2, "claude": 8, "codex": 2, "owner": 3, "robot": 1},
    "connections": 1,
    "actions": [
      {"action": "Page.navigate", "count": 5, "errors": 3, "p50ms": 30, "p95ms": 50},
      {"action": "DOM.focus", "count": 3, "errors": 1},
      {"action": "agent open", "count": 2, "errors": 0, "p50ms": 500, "p95ms": 500}],
    "failures": [
      {"action": "Page.navigate", "error": "net::ERR", "count": 3, "agents": ["café", "codex"],
       "last": "2026-12-13T08:15:00Z"},
      {"action": "agent show", "error": "no such tab", "count": 1, "agents": ["claude"],
       "last": "2026-12-13T08:09:00Z"},
      {"action": "DOM.focus", "error": "No node", "count": 1, "agents": ["owner"],
       "last": "2026-12-13T08:08:00Z"}],
    "slowest": [
      {"action": "Page.navigate", "count": 5, "errors": 3, "p50ms": 30, "p95ms": 50}],
    "handoffs": [
      {"at": "2026-12-13T08:10:00Z", "agent": "claude", "site": "a.example"},
      {"at": "2026-12-13T08:11:00Z", "agent": "codex", "site": "b.example"}],
    "tasks": [
      {"at": "2026-12-13T08:12:00Z", "agent": "claude", "task": "Book", "outcome": "Booked",
       "seconds": 1, "site": "a.example"}],
    "sites": [
      {"site": "b.example", "visits": 4, "handoffs": 1},
      {"site": "a.example", "visits": 3, "handoffs": 1},
      {"site": "c.example", "visits": 0, "handoffs": 0}]
  })";
  EXPECT_EQ(text(summary.toJson()), text(boost::json::parse(expected)));
}

TEST(AgentLogSummaryTest, TopLimitsEveryListAndKeepsTheLatestHandoffs) {
  // With top 1, the one hand-off kept is the later one, codex at minute 11, not the first.
  AgentLogSummary one = AgentLogSummary::make(fixture(), kSince, 1);
  ASSERT_EQ(one.handoffs.size(), 1u);
  EXPECT_EQ(one.handoffs[0].agent, "codex");
  EXPECT_EQ(one.actions.size(), 1u);
  EXPECT_EQ(one.failures.size(), 1u);
  EXPECT_EQ(one.sites.size(), 1u);

  // A zero or negative top empties every list, but entries and agents are not cut.
  for (int top : {0, -5}) {
    SCOPED_TRACE(top);
    AgentLogSummary none = AgentLogSummary::make(fixture(), kSince, top);
    EXPECT_EQ(none.entries, 16);
    EXPECT_EQ(none.agents.size(), 5u);
    EXPECT_TRUE(none.actions.empty() && none.failures.empty() && none.slowest.empty() &&
                none.handoffs.empty() && none.tasks.empty() && none.sites.empty());
  }

  // A start past every entry still writes every key, with zeros and empty lists.
  AgentLogSummary later = AgentLogSummary::make(fixture(), kSince + hours{1}, 10);
  EXPECT_EQ(text(later.toJson()),
            R"({"since":"2026-12-13T09:00:00Z","entries":0,"agents":{},"connections":0,)"
            R"("actions":[],"failures":[],"slowest":[],"handoffs":[],"tasks":[],"sites":[]})");
  AgentLogSummary empty;
  empty.since = kSince;
  EXPECT_EQ(AgentLogSummary::make({}, kSince, 10), empty);
}

TEST(AgentLogSummaryTest, ThreeTimedCallsMakeASlowestEntry) {
  // Y has only two timed calls, so only X reaches slowest. X's 10, 30, 20 sort to 10, 20, 30: p50
  // at index 1 gives 20, and p95 at index round(1.9) = 2 gives 30.
  std::vector<AgentLogEntry> log{call(1, "cdp", "a", "X", 10), call(2, "cdp", "a", "X", 30),
                                 call(3, "cdp", "a", "X", 20), call(4, "cdp", "a", "Y", 90),
                                 call(5, "cdp", "a", "Y", 90)};
  AgentLogSummary summary = AgentLogSummary::make(log, kSince, 10);
  ASSERT_EQ(summary.slowest.size(), 1u);
  EXPECT_EQ(summary.slowest[0], (AgentLogSummary::Action{"X", 3, 0, 20, 30}));
}

TEST(AgentLogSummaryTest, WindowReadsDigitsAndAUnit) {
  struct Case {
    const char* text;
    std::optional<double> seconds;
  };
  for (const Case& c : {
           // 90m and 1.5h are both 5400 seconds, and 2d is 172800. Leading zeros pass. Zero, a
           // lone unit or number, exponents, signs, a bare or trailing point, an uppercase or s
           // unit, and spaces do not.
           Case{"90m", 5400},
           Case{"2d", 172800},
           Case{"1.5h", 5400},
           Case{"24h", 86400},
           Case{"0.5m", 30},
           Case{"007m", 420},
           Case{"0h", std::nullopt},
           Case{"0.0m", std::nullopt},
           Case{"h", std::nullopt},
           Case{"10", std::nullopt},
           Case{"", std::nullopt},
           Case{"infh", std::nullopt},
           Case{"nanh", std::nullopt},
           Case{"1e400h", std::nullopt},
           Case{"1e3h", std::nullopt},
           Case{"+5h", std::nullopt},
           Case{"-1h", std::nullopt},
           Case{".5h", std::nullopt},
           Case{"5.h", std::nullopt},
           Case{"5H", std::nullopt},
           Case{"5s", std::nullopt},
           Case{" 5h", std::nullopt},
           Case{"1.2.3h", std::nullopt},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(AgentLogSummary::window(c.text), c.seconds);
  }
}

TEST(AgentLogSummaryTest, StartNeverGoesBefore1970) {
  const LogTime now = kSince;
  EXPECT_EQ(AgentLogSummary::start(now, 3600), now - hours{1});
  // window accepts four hundred nines, so start must cope with it. That value, 1e300, 4e9 seconds
  // (about 126 years, reaching past the epoch) and infinity all clamp to LogTime{}.
  std::string huge(400, '9');
  auto seconds = AgentLogSummary::window(huge + "d");
  ASSERT_TRUE(seconds.has_value());
  for (double window : {*seconds, 1e300, 4e9, std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(window);
    EXPECT_EQ(AgentLogSummary::start(now, window), LogTime{});
  }
}

TEST(AgentLogSummaryTest, PercentileRoundsHalvesUpAndClampsTheFraction) {
  struct Case {
    std::vector<std::int64_t> sorted;
    double p;
    std::optional<std::int64_t> value;
  };
  for (const Case& c : {
           // {1,2} at 0.5 is index round(0.5) = 1, value 2, and {1,2,3,4} at 0.5 is round(1.5) =
           // 2, value 3. A p below 0 or above 1, infinity included, clamps to the ends, and NaN
           // gives nothing.
           Case{{}, 0.5, std::nullopt},
           Case{{10, 20, 30}, 0.5, 20},
           Case{{10, 20, 30}, 0.95, 30},
           Case{{1, 2}, 0.5, 2},
           Case{{1, 2, 3, 4}, 0.5, 3},
           Case{{7}, 0.95, 7},
           Case{{1, 2, 3}, -0.5, 1},
           Case{{1, 2, 3}, 1.5, 3},
           Case{{1, 2, 3}, std::numeric_limits<double>::infinity(), 3},
           Case{{1, 2, 3}, std::nan(""), std::nullopt},
       }) {
    SCOPED_TRACE(c.p);
    EXPECT_EQ(AgentLogSummary::percentile(c.sorted, c.p), c.value);
  }
}

}  // namespace
}  // namespace vesk::agent
