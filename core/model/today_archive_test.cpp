/*
 * Checks the Today archive rules and the two clock-jump detectors on fixed times in milliseconds,
 * then checks the clock readers against the kernel's own files. `after` and both `due` overloads
 * share a threshold in seconds, while tab times are in milliseconds. ClockCheckpoint measures a
 * later reading against one stored wall, monotonic and boot triple; WallClockWatch measures each
 * reading against the previous one.
 */
#include "core/model/today_archive.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <fstream>
#include <iterator>
#include <sstream>

#include "core/model/clock_checkpoint.h"
#include "core/model/wall_clock_watch.h"

namespace vesk::model {
namespace {

// One hour in milliseconds; `defaultAfter`, 43200 seconds, is 12 of these.
constexpr double hour = 3'600'000;
constexpr double wallNow = 1'800'000'000'000;
constexpr double monoNow = 50 * hour;

TEST(TodayArchive, AfterTakesOnlyAFinitePositiveNumber) {
  struct Case {
    std::optional<std::string> value;
    double expected;
  };
  // Only the exact text of a finite number above 0 is taken: "+7" reads, but a suffix or a leading
  // space refuses it, and "1e400" overflows to infinity and falls back like "inf".
  for (const Case& c : {Case{std::nullopt, 43200}, Case{"90", 90}, Case{"0.5", 0.5}, Case{"+7", 7},
                        Case{"0", 43200}, Case{"-5", 43200}, Case{"word", 43200}, Case{"", 43200},
                        Case{"inf", 43200}, Case{"Infinity", 43200}, Case{"1e400", 43200},
                        Case{"nan", 43200}, Case{"90s", 43200}, Case{" 90", 43200}}) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    std::map<std::string, std::string> environment{{"HOME", "/h"}};
    if (c.value) environment["VESK_ARCHIVE_AFTER_SECONDS"] = *c.value;
    EXPECT_EQ(TodayArchive::after(environment, TodayArchive::defaultAfter), c.expected);
  }
  EXPECT_EQ(TodayArchive::after({}, 60), 60);
}

TEST(TodayArchive, DueByWallTime) {
  std::vector<std::tuple<std::int64_t, std::string, double>> tabs{
      {1, "https://a.com", wallNow - 13 * hour},  // old
      {2, "https://b.com", wallNow - 11 * hour},  // recent
      {3, "", wallNow - 20 * hour},               // no URL
      {4, "https://d.com", wallNow - 12 * hour},  // exactly at the threshold
      {5, "https://e.com", wallNow - 30 * hour},  // shown
  };
  // With 12 hours as the threshold, tab 4 at exactly 12 h is due because the test is "at least";
  // tab 3 lacks a URL and tab 5 is the one showing.
  EXPECT_EQ(TodayArchive::due(tabs, 5, wallNow, TodayArchive::defaultAfter),
            (std::vector<std::int64_t>{1, 4}));
  EXPECT_EQ(TodayArchive::due(tabs, std::nullopt, wallNow, TodayArchive::defaultAfter),
            (std::vector<std::int64_t>{1, 4, 5}));
  // A 90-second threshold makes even tab 2 due, leaving out only the tab without a URL.
  EXPECT_EQ(TodayArchive::due(tabs, std::nullopt, wallNow, 90),
            (std::vector<std::int64_t>{1, 2, 4, 5}));
}

TEST(TodayArchive, DueByMonotonicTimeWhereKnown) {
  using Candidate = TodayArchive::Candidate;
  std::vector<Candidate> tabs{
      // The wall clock was moved forward 12 hours: 13 h by the wall, 1 h by the monotonic clock.
      {1, "https://a.com", wallNow - 13 * hour, monoNow - 1 * hour},
      // Viewed before this boot: only the wall clock knows.
      {2, "https://b.com", wallNow - 13 * hour, std::nullopt},
      // The wall clock was moved back: 1 h by the wall, 13 h by the monotonic clock.
      {3, "https://c.com", wallNow - 1 * hour, monoNow - 13 * hour},
      {4, "", wallNow - 13 * hour, monoNow - 13 * hour},
      {5, "https://e.com", wallNow - 13 * hour, monoNow - 13 * hour},
  };
  // Tab 1 is 1 h old by the monotonic clock and stays; tab 2 falls back to its 13 wall hours; tab
  // 3 is due on 13 monotonic hours despite its 1 wall hour.
  EXPECT_EQ(TodayArchive::due(tabs, 5, wallNow, monoNow, TodayArchive::defaultAfter),
            (std::vector<std::int64_t>{2, 3}));
}

TEST(TodayArchive, WallTime) {
  EXPECT_EQ(TodayArchive::wallTime(wallNow - 13 * hour, std::nullopt, wallNow, monoNow),
            wallNow - 13 * hour);
  // The view was 1 monotonic hour ago, so it is shown at wallNow minus 1 h, whatever the stored
  // wall time says.
  EXPECT_EQ(TodayArchive::wallTime(wallNow - 13 * hour, monoNow - hour, wallNow, monoNow),
            wallNow - hour);
}

TEST(ClockCheckpoint, Jump) {
  const ClockCheckpoint checkpoint{wallNow, monoNow, "boot-a"};
  struct Case {
    const char* name;
    double wall;
    double mono;
    std::string boot;
    std::optional<double> expected;
  };
  // The jump is the wall change minus the monotonic change since the checkpoint, 3 h against 1 h
  // in the 2 h case; under 60 s reads as 0, 60 s itself counts, and another or an empty boot, or
  // monotonic time going back, gives no answer.
  for (const Case& c : {
           Case{"steady", wallNow + hour, monoNow + hour, "boot-a", 0.0},
           Case{"a 30 s correction", wallNow + hour + 30000, monoNow + hour, "boot-a", 0.0},
           Case{"30 s back", wallNow + hour - 30000, monoNow + hour, "boot-a", 0.0},
           Case{"just at the tolerance", wallNow + 60000, monoNow, "boot-a", 60000.0},
           Case{"a 2 h manual change", wallNow + 3 * hour, monoNow + hour, "boot-a", 2 * hour},
           Case{"set back 2 h", wallNow - hour, monoNow + hour, "boot-a", -2 * hour},
           Case{"a reboot", wallNow + hour, 5, "boot-b", std::nullopt},
           Case{"an unknown boot", wallNow + hour, monoNow + hour, "", std::nullopt},
           Case{"monotonic time went back", wallNow, monoNow - 1, "boot-a", std::nullopt},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(checkpoint.jump(c.wall, c.mono, c.boot), c.expected);
  }
  // Even two matching empty boots give no answer.
  EXPECT_EQ(ClockCheckpoint({wallNow, monoNow, ""}).jump(wallNow, monoNow, ""), std::nullopt);
}

TEST(ClockCheckpoint, JsonNeedsEveryKey) {
  const ClockCheckpoint checkpoint{1.5, 2, "b"};
  std::string why;
  EXPECT_EQ(ClockCheckpoint::fromJson(checkpoint.toJson(), why), checkpoint);
  for (const char* text : {R"({"wall":1,"mono":2})", R"({"wall":1,"mono":"2","boot":"b"})",
                           R"({"wall":1,"boot":"b"})", "[]"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ClockCheckpoint::fromJson(boost::json::parse(text), why), std::nullopt);
  }
}

TEST(WallClockWatch, Check) {
  WallClockWatch watch;
  struct Step {
    double wall;
    double mono;
    double expected;
  };
  // Each step is measured from the one before: the third is 3 h of wall against 1 h monotonic, so
  // 2 h; the fourth reports 0 but becomes the base, so the fifth is 0 h of wall against 1 h, or -1
  // h.
  for (const Step& step : {
           Step{wallNow, monoNow, 0},                        // the first
           Step{wallNow + 30000 + hour, monoNow + hour, 0},  // a 30 s correction
           Step{wallNow + 2 * hour + 30000 + 2 * hour, monoNow + 2 * hour, 2 * hour},
           Step{wallNow + 5 * hour, monoNow + hour, 0},          // monotonic time went back
           Step{wallNow + 5 * hour, monoNow + 2 * hour, -hour},  // since the previous pair
       }) {
    EXPECT_EQ(watch.check(step.wall, step.mono), step.expected);
  }
  EXPECT_EQ(WallClockWatch::tolerance, 60000);
}

TEST(WallClockWatch, RealClocks) {
  std::ifstream uptime("/proc/uptime");
  double seconds = 0;
  ASSERT_TRUE(uptime >> seconds);
  // /proc/uptime is in seconds; 2 s of slack covers the gap between the two reads.
  EXPECT_NEAR(WallClockWatch::monotonicNow(), seconds * 1000, 2000);

  std::ifstream bootId("/proc/sys/kernel/random/boot_id");
  std::string text((std::istreambuf_iterator<char>(bootId)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(text.empty());
  // bootSession returns the id without the file's trailing newline.
  if (text.back() == '\n') text.pop_back();
  EXPECT_EQ(ClockCheckpoint::bootSession(), text);
  EXPECT_EQ(text.size(), 36u);

  ClockCheckpoint now = ClockCheckpoint::now();
  // A checkpoint read back at once in the same boot shows no jump.
  EXPECT_EQ(now.jump(WallClockWatch::wallNow(), WallClockWatch::monotonicNow(), now.boot), 0.0);
}

}  // namespace
}  // namespace vesk::model
