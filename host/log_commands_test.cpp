/*
 * Tests the host's command log and its `log` words against a real AgentLog in a fresh temporary
 * folder. The fixture builds a CommandLog whose tab lookup knows only the word "7" and whose start
 * times come from a map the tests can edit, so a reused pid can be simulated. The tests cover how
 * actions are named, how the agent is found, how free text is read, the entries that `run` writes
 * (including failures and skipped words), the replies to `log`, reading /proc start times, and the
 * JSON lines built for gateway calls.
 */
#include "host/log_commands.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "core/base/framing.h"
#include "core/base/json.h"

namespace vesk::host {
namespace {

namespace fs = std::filesystem;
using agent::AgentLog;
using agent::AgentLogEntry;
using agent::LogTime;
using namespace std::chrono;

// A fixed instant, so that rendered `at` fields and window counts are exact; an entry written n
// hours before it renders n hours earlier.
const LogTime kNow = sys_days{year{2026} / 12 / 13} + hours{8};

class LogCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::path(::testing::TempDir()) / "log-commands-XXXXXX").string();
    // mkdtemp fills in the six X's in place, which is why it gets the string's writable buffer.
    root_ = ::mkdtemp(pattern.data());
    log_ = std::make_unique<AgentLog>(root_ / "agent-log.jsonl", 1 << 20);
  }
  void TearDown() override {
    // The log is destroyed first, so it no longer holds its file when the folder is removed.
    log_.reset();
    fs::remove_all(root_);
  }

  CommandLog commandLog() {
    return CommandLog(
        *log_,
        [](const std::string& word) -> std::optional<LoggedTab> {
          // Only "7" names a tab; any other word, such as "999", finds none, so that command's
          // entry has no site.
          if (word != "7") return std::nullopt;
          return LoggedTab{"claude", "http://127.0.0.1:8123/form.html", "Book a table",
                           kNow - seconds{90}};
        },
        [this](pid_t pid) -> std::optional<std::string> {
          auto found = starts_.find(pid);
          if (found == starts_.end()) return std::nullopt;
          return found->second;
        });
  }

  static boost::json::object ok() { return {{"ok", true}}; }

  fs::path root_;
  std::unique_ptr<AgentLog> log_;
  // Only pids 100 and 200 have start times; 300 and 0 have none, so they can never carry a
  // remembered name.
  std::map<pid_t, std::string> starts_{{100, "5000"}, {200, "6000"}};
};

TEST_F(LogCommandsTest, NamesTheActionByTheCommandTableWithoutArguments) {
  struct Case {
    std::vector<std::string> words;
    std::string action;
  };
  // Sixty characters, enough to show the cut to 40.
  const std::string longWord(60, 'w');
  for (const Case& c : {
           // URLs and other arguments never reach the action; "geo off" keeps two words while "set
           // geo paris" keeps only "set".
           Case{{"agent", "open", "--agent", "a", "https://example.com/secret"}, "agent open"},
           Case{{"agent", "done", "7", "it worked"}, "agent done"},
           Case{{"agent", "close", "999"}, "agent close"},
           Case{{"geo", "off"}, "geo off"},
           Case{{"geo"}, "geo"},
           Case{{"set", "geo", "paris"}, "set"},
           Case{{"frobnicate", "https://example.com/x"}, "frobnicate"},
           Case{{longWord, "x"}, std::string(40, 'w')},
       }) {
    SCOPED_TRACE(c.action);
    EXPECT_EQ(CommandLog::actionOf(c.words), c.action);
  }
  // An empty request, an empty first word and the `log` words write no entry.
  EXPECT_FALSE(CommandLog::isLogged({}));
  EXPECT_FALSE(CommandLog::isLogged({""}));
  EXPECT_FALSE(CommandLog::isLogged({"log", "tail"}));
  EXPECT_TRUE(CommandLog::isLogged({"agent", "tabs"}));
}

TEST_F(LogCommandsTest, FindsTheAgentByWordTabOrProcess) {
  CommandLog logger = commandLog();
  // Every call goes through entryFor, which also updates the names by (pid, start time), so the
  // order of the checks below matters.
  auto agentOf = [&](const std::vector<std::string>& words, pid_t pid) {
    return logger.entryFor(words, Peer{pid, 0}, std::nullopt, kNow, 1, ok()).agent;
  };
  EXPECT_EQ(agentOf({"agent", "tabs"}, 100), "unnamed");
  // --agent names pid 100's process (start "5000"), and later calls from it inherit "codex".
  EXPECT_EQ(agentOf({"agent", "endpoint", "--agent", "codex"}, 100), "codex");
  EXPECT_EQ(agentOf({"agent", "tabs"}, 100), "codex") << "the process's last name";
  EXPECT_EQ(agentOf({"agent", "tabs"}, 200), "unnamed") << "another process";
  // Pid 100 with start "9999" is a new key, so the name stored under (100, "5000") no longer
  // applies.
  starts_[100] = "9999";
  EXPECT_EQ(agentOf({"agent", "tabs"}, 100), "unnamed") << "a reused pid inherits nothing";
  // A tab's agent wins over the peer's process, which has no name here.
  LoggedTab tab{"claude", "about:blank", "", kNow};
  EXPECT_EQ(logger.entryFor({"agent", "show", "7"}, Peer{200, 0}, tab, kNow, 1, ok()).agent,
            "claude");
}

TEST_F(LogCommandsTest, ReadsFreeTextTypedAsPlainWords) {
  CommandLog logger = commandLog();
  LoggedTab tab{"claude", "http://127.0.0.1:9/a", "Book a table", kNow};
  AgentLogEntry done =
      logger.entryFor({"agent", "done", "7", "all", "good"}, Peer{0, 0}, tab, kNow, 1, ok());
  EXPECT_EQ(done.outcome, "all good");
  // The --label value is skipped as an argument, and the site is the host of an address written
  // without a scheme.
  AgentLogEntry opened = logger.entryFor({"agent", "open", "--label", "Docs", "127.0.0.1:9/a"},
                                         Peer{0, 0}, std::nullopt, kNow, 1, ok());
  EXPECT_EQ(opened.site, "127.0.0.1");
  EXPECT_EQ(opened.agent, "unnamed");
}

TEST_F(LogCommandsTest, WritesOneEntryPerCommandBeforeTheReply) {
  CommandLog logger = commandLog();
  Peer peer{100, 0};
  // This open's --agent names pid 100's process as "claude", which the done below inherits.
  logger.run({"agent", "open", "--agent", "claude", "--label", "L", "http://127.0.0.1:9/a"}, peer,
             [](const auto&) -> boost::json::object {
               return {{"id", 7}};
             });
  // Only the first line of the text is kept as the outcome; the tab behind "7" opened 90 seconds
  // before kNow.
  logger.run({"agent", "done", "7", "Booked\nfor two"}, peer, [](const auto&) { return ok(); });
  // Pid 300 has no start time, so its agent is "unnamed"; the refusal's text becomes the entry's
  // error.
  logger.run({"agent", "close", "999"}, Peer{300, 0},
             [](const auto&) { return base::Framing::refusal("No agent tab 999."); });
  // `log tail` and the empty request leave no entry, so seven calls give five: open, done, close,
  // the bad byte and tabs.
  logger.run({"log", "tail"}, peer, [](const auto&) { return ok(); });
  logger.run({}, peer, [](const auto&) { return ok(); });
  // The 0xFF byte is not valid UTF-8; the action keeps the call with the byte replaced by U+FFFD.
  logger.run({"bad\xFF", "x"}, peer, [](const auto&) { return ok(); });
  // A command that throws still gets an entry, with the host's prefix on its message, and the
  // exception still reaches the caller.
  EXPECT_THROW(logger.run({"agent", "tabs"}, peer,
                          [](const auto&) -> boost::json::object {
                            throw std::runtime_error("the browser went away");
                          }),
               std::runtime_error);

  std::vector<AgentLogEntry> entries = log_->read();
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0].action, "agent open");
  EXPECT_EQ(entries[0].agent, "claude");
  EXPECT_EQ(entries[0].site, "127.0.0.1");
  EXPECT_EQ(entries[0].via, "cli");

  EXPECT_EQ(entries[1].action, "agent done");
  EXPECT_EQ(entries[1].agent, "claude");
  EXPECT_EQ(entries[1].site, "127.0.0.1");
  EXPECT_EQ(entries[1].task, "Book a table");
  EXPECT_EQ(entries[1].outcome, "Booked");
  ASSERT_TRUE(entries[1].ms.has_value());
  EXPECT_GE(*entries[1].ms, 90'000) << "a task's length runs from the tab's opening";

  EXPECT_EQ(entries[2].action, "agent close");
  EXPECT_EQ(entries[2].agent, "unnamed");
  EXPECT_EQ(entries[2].error, "No agent tab 999.");
  EXPECT_FALSE(entries[2].site.has_value());

  EXPECT_EQ(entries[3].action, "bad\xEF\xBF\xBD") << "one bad byte keeps the call in the log";
  EXPECT_EQ(entries[4].error, "Vesk's host failed: the browser went away");
}

TEST_F(LogCommandsTest, AnswersTheLogWords) {
  // Five entries, 0 to 4 hours before kNow, each with ms equal to its n.
  for (int n = 0; n < 5; ++n) {
    log_->append(AgentLogEntry(kNow - hours{n}, "cli", "a", "agent tabs", n));
  }
  auto tailCount = [&](const std::vector<std::string>& words) -> std::optional<std::size_t> {
    boost::json::object reply = LogCommands::run(*log_, words, kNow);
    const boost::json::array* entries = base::arrayAt(reply, "entries");
    if (!entries) return std::nullopt;
    return entries->size();
  };
  EXPECT_EQ(tailCount({"log", "tail"}), 5u);
  // A leading "+" is accepted, so "+3" reads as 3.
  EXPECT_EQ(tailCount({"log", "tail", "+3"}), 3u);
  EXPECT_EQ(tailCount({"log", "tail", "0"}), 0u);
  // A count past any integer still gives all five entries, not a usage error.
  EXPECT_EQ(tailCount({"log", "tail", "99999999999999999999999"}), 5u);
  // Negative, non-numeric, empty or lone "+" counts and extra words all get the tail usage line.
  for (const auto& words : std::vector<std::vector<std::string>>{{"log", "tail", "-1"},
                                                                 {"log", "tail", "x"},
                                                                 {"log", "tail", "2", "3"},
                                                                 {"log", "tail", ""},
                                                                 {"log", "tail", "+"}}) {
    EXPECT_EQ(base::stringAt(LogCommands::run(*log_, words, kNow), "error"),
              "usage: vesk log tail [n]");
  }
  // The last entry is the last one appended (n = 4), so it is 4 hours before kNow with ms 4, not
  // the newest in time.
  boost::json::object last = LogCommands::run(*log_, {"log", "tail", "1"}, kNow);
  EXPECT_EQ(base::writeJson(last),
            R"({"entries":[{"action":"agent tabs","agent":"a","at":"2026-12-13T04:00:00Z",)"
            R"("ms":4,"via":"cli"}]})");

  // The default window of 24h holds all five entries; 90m holds only those from 0 and 1 hours
  // before.
  EXPECT_EQ(base::integralAt(LogCommands::run(*log_, {"log"}, kNow), "entries"), 5);
  EXPECT_EQ(base::integralAt(LogCommands::run(*log_, {"log", "90m"}, kNow), "entries"), 2);
  // An unknown unit, "inf" and two windows all get the usage line for `log show`.
  for (const auto& words :
       std::vector<std::vector<std::string>>{{"log", "2x"}, {"log", "infh"}, {"log", "1h", "2h"}}) {
    EXPECT_EQ(base::stringAt(LogCommands::run(*log_, words, kNow), "error"),
              "usage: vesk log show [<n>m|<n>h|<n>d]");
  }
  boost::json::object path = LogCommands::run(*log_, {"log", "path"}, kNow);
  EXPECT_EQ(base::stringAt(path, "path"), (root_ / "agent-log.jsonl").string());
  // The previous file is the one beside it with ".1" before the extension.
  EXPECT_EQ(base::stringAt(path, "previous"), (root_ / "agent-log.1.jsonl").string());
  EXPECT_EQ(base::stringAt(LogCommands::run(*log_, {"log", "path", "x"}, kNow), "error"),
            "usage: vesk log path");
}

TEST(ProcessStartTime, ReadsThisProcess) {
  auto mine = CommandLog::processStartTime(::getpid());
  ASSERT_TRUE(mine.has_value());
  EXPECT_FALSE(mine->empty());
  EXPECT_EQ(CommandLog::processStartTime(::getpid()), mine);
  // Linux has no /proc/0, so pid 0 gives no start time.
  EXPECT_FALSE(CommandLog::processStartTime(0).has_value());
}

TEST(GatewayLogTest, BuildsTheEntryOfADevToolsCallAndOfAConnection) {
  struct Case {
    const char* name;
    GatewayCall call;
    std::string line;
  };
  // 250 ms past kNow; `at` renders whole seconds, so it shows kNow.
  const auto arrived = kNow + milliseconds{250};
  for (const Case& c : {
           // 12.8 ms is cut to 12, only the error's first line is kept, and the site is the URL's
           // host.
           Case{"a page session's call, fractions of a millisecond dropped",
                {.agent = "claude",
                .tab = "T1",
                .url = "http://127.0.0.1:8123/form.html",
                .method = "Runtime.evaluate",
                .milliseconds = 12.8,
                .error = "exception: ReferenceError: nope is not defined\n    at <anonymous>:1:1",
                .arrived = arrived},
                R"({"action":"Runtime.evaluate","agent":"claude","at":"2026-12-13T08:00:00Z",)"
                R"("error":"exception: ReferenceError: nope is not defined","ms":12,)"
                R"("site":"127.0.0.1","via":"cdp"})"},
           Case{
               "a browser-level refusal",
               {.agent = "unnamed",
               .method = "Target.attachToTarget",
               .milliseconds = 0.2,
               .error = "Session with given id not found.",
               .arrived = arrived},
               R"({"action":"Target.attachToTarget","agent":"unnamed","at":"2026-12-13T08:00:00Z",)"
               R"("error":"Session with given id not found.","ms":0,"via":"cdp"})"},
           Case{"a page without a host",
                {.agent = "a",
                .tab = "T2",
                .url = "about:blank",
                .method = "Page.enable",
                .arrived = arrived},
                R"({"action":"Page.enable","agent":"a","at":"2026-12-13T08:00:00Z","ms":0,)"
                R"("via":"cdp"})"},
           Case{"a method past 100 characters",
                {.agent = "a",
                .method = std::string(120, 'm'),
                .milliseconds = 3,
                .arrived = arrived},
                R"({"action":")" + std::string(100, 'm') +
                    R"(","agent":"a","at":"2026-12-13T08:00:00Z","ms":3,"via":"cdp"})"},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GatewayLog::entryFor(c.call).line(), c.line);
  }
  // A connection entry carries neither ms nor site.
  EXPECT_EQ(GatewayLog::connection("claude", arrived).line(),
            R"({"action":"connect","agent":"claude","at":"2026-12-13T08:00:00Z","via":"connect"})");
}

}  // namespace
}  // namespace vesk::host
