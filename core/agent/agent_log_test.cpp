/*
 * Tests the agent log in two layers. AgentLogEntry trims, extracts and writes one record as a JSON
 * line and parses it back. AgentLog appends those lines to a file, rotates the file into a single
 * previous file and reads both back, previous first. Entry tests use fixed UTC times from at(), so
 * expected lines can be written out literally. File tests each run in a fresh folder made by
 * mkdtemp in SetUp and removed with everything in it in TearDown.
 */
#include "core/agent/agent_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <fstream>
#include <sstream>
#include <thread>

namespace vesk::agent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// A time on the fixed test day in UTC, from hour, minute and second.
LogTime at(int hour, int minute, int second) {
  return LogTime(sys_days{year{2026} / 12 / 13} + hours{hour} + minutes{minute} + seconds{second});
}

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

std::string fileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(AgentLogEntryTest, KeepsTheFirstNonEmptyLineUpTo200Characters) {
  const std::string a199 = repeat("a", 199);
  struct Case {
    const char* name;
    std::string text;
    std::string trimmed;
  };
  // oneLine keeps the first non-empty line, breaking on LF, CR LF, VT, FF, U+2028, U+2029 and
  // U+0085; a text of only breaks comes back unchanged. Past 200 characters it cuts and adds "…".
  // It counts characters, not bytes: a letter with its combining mark, or an emoji with its
  // skin-tone modifier, counts as one, so 200 two-byte é survive whole.
  for (const Case& c : {
           Case{"line feed", "first\nsecond", "first"},
           Case{"CR LF, empty lines first", "\r\n\r\nline\r\nnext", "line"},
           Case{"vertical tab and form feed", "a\vb\fc", "a"},
           Case{"U+2028", "one\xE2\x80\xA8two", "one"},
           Case{"U+2029 and U+0085", "\xE2\x80\xA9\xC2\x85x", "x"},
           Case{"only breaks stays as it is", "\n\r\n", "\n\r\n"},
           Case{"empty", "", ""},
           Case{"exactly 200", repeat("a", 200), repeat("a", 200)},
           Case{"250 characters", repeat("a", 250), repeat("a", 200) + "\xE2\x80\xA6"},
           Case{"an emoji with a skin tone at the cut stays whole",
                a199 + "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD" + "bc",
                a199 + "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD" + "\xE2\x80\xA6"},
           Case{"a combining mark at the cut stays with its letter", a199 + "e\xCC\x81" + "xyz",
                a199 + "e\xCC\x81" + "\xE2\x80\xA6"},
           Case{"200 characters in more than 200 bytes", repeat("\xC3\xA9", 200) + "\nnext",
                repeat("\xC3\xA9", 200)},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(oneLine(c.text), c.trimmed);
    AgentLogEntry entry(at(8, 5, 9), "cdp", "a", "x", std::nullopt, c.text, c.text, c.text, c.text);
    EXPECT_EQ(entry.error, c.trimmed);
    EXPECT_EQ(entry.outcome, c.trimmed);
    // Only error and outcome are trimmed.
    EXPECT_EQ(entry.site, c.text);
    EXPECT_EQ(entry.task, c.text);
  }
}

TEST(AgentLogEntryTest, SiteIsTheHostOfAUrlThatHasOne) {
  struct Case {
    std::optional<std::string_view> url;
    std::optional<std::string> site;
  };
  for (const Case& c : {
           Case{"https://example.com/path?q=/x", "example.com"},
           Case{"http://127.0.0.1:8123/page.html", "127.0.0.1"},
           Case{"http://[::1]:9222/json", "::1"},
           Case{"https://user:pw@Sub.Example.org:8443/", "Sub.Example.org"},
           Case{"example.com", std::nullopt},
           Case{"about:blank", std::nullopt},
           Case{"file:///x", std::nullopt},
           Case{"not a url", std::nullopt},
           Case{"", std::nullopt},
           Case{std::nullopt, std::nullopt},
       }) {
    SCOPED_TRACE(std::string(c.url.value_or("(none)")));
    EXPECT_EQ(AgentLogEntry::siteOf(c.url), c.site);
  }
}

TEST(AgentLogEntryTest, ErrorOfADevToolsReply) {
  struct Case {
    const char* reply;
    std::optional<std::string> error;
  };
  for (
      const Case& c : {
          // An object error yields its string message, or plain "error" without one. An
          // exceptionDetails object in result yields "exception: " plus the exception's
          // description, else its text, else "thrown"; a non-object exceptionDetails yields none.
          // The last case shows that a non-object error gives way to the exception. The parsed
          // object and the text, with or without a method, must agree.
          Case{R"({"id":1,"error":{"code":-32000,"message":"No node with given id"}})",
               "No node with given id"},
          Case{R"({"id":1,"error":{"code":-32000}})", "error"},
          Case{R"({"id":1,"error":{"message":7}})", "error"},
          Case{
              R"({"id":1,"result":{"exceptionDetails":{"exception":{"description":"TypeError: x"},"text":"Uncaught"}}})",
              "exception: TypeError: x"},
          Case{
              R"({"id":1,"result":{"exceptionDetails":{"exception":{"type":"object"},"text":"Uncaught"}}})",
              "exception: Uncaught"},
          Case{R"({"id":1,"result":{"exceptionDetails":{"exception":"odd","lineNumber":3}}})",
               "exception: thrown"},
          Case{R"({"id":1,"result":{"exceptionDetails":{}}})", "exception: thrown"},
          Case{R"({"id":1,"result":{"exceptionDetails":"boom"}})", std::nullopt},
          Case{R"({"id":1,"result":{"exceptionDetails":null}})", std::nullopt},
          Case{R"({"id":1,"result":{"result":{"type":"number","value":2}}})", std::nullopt},
          Case{R"({"id":1,"result":{}})", std::nullopt},
          Case{R"({"id":1,"error":"flat","result":{"exceptionDetails":{"text":"t"}}})",
               "exception: t"},
      }) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(AgentLogEntry::errorInReply(boost::json::parse(c.reply).as_object()), c.error);
    EXPECT_EQ(AgentLogEntry::errorInReplyText(c.reply), c.error);
    EXPECT_EQ(AgentLogEntry::errorInReplyText(c.reply, "Runtime.evaluate"), c.error);
  }
}

TEST(AgentLogEntryTest, ReadsTheErrorOfAReplyStillInText) {
  struct Case {
    const char* reply;
    std::optional<std::string> error;
  };
  for (
      const Case& c : {
          // Chromium's order: the session comes last.
          Case{R"({"id":4,"error":{"code":-32001,"message":"Session with given id not found."},)"
               R"("sessionId":"AB"})",
               "Session with given id not found."},
          Case{R"({"id":4,"result":{"result":{"type":"string","value":"\"error\" here"}}})",
               std::nullopt},
          Case{
              R"({"id":4,"result":{"result":{"type":"object","value":{"error":{"message":"x"}}}}})",
              std::nullopt},
          Case{R"({"id":4,"error":{"message":"cut)", std::nullopt},
          Case{R"(["error"])", std::nullopt},
          Case{"", std::nullopt},
      }) {
    SCOPED_TRACE(c.reply);
    // An "error" that is only a string value's content, or a key inside result's value, is not
    // taken. Cut-off text, an array or empty text give none.
    EXPECT_EQ(AgentLogEntry::errorInReplyText(c.reply), c.error);
  }
  // An exception after a large, deep value is still found.
  std::string deep = R"({"id":4,"result":{"result":{"value":[)";
  // result.result.value becomes an array wrapping 200 nested arrays around a 100,000-byte string.
  // exceptionDetails is a sibling of the inner result, so the scan meets it only after the whole
  // value.
  for (int i = 0; i < 200; ++i) deep += "[";
  deep += '"' + std::string(100'000, 'x') + '"';
  for (int i = 0; i < 200; ++i) deep += "]";
  deep += R"(]},"exceptionDetails":{"text":"Uncaught"}}})";
  EXPECT_EQ(AgentLogEntry::errorInReplyText(deep, "Runtime.callFunctionOn"), "exception: Uncaught");
  // Outside Runtime and Debugger no result carries one: the scan is skipped.
  EXPECT_EQ(AgentLogEntry::errorInReplyText(deep, "DOM.getOuterHTML"), std::nullopt);
  // So is an error reply's message however long, as Chromium writes it.
  std::string longError = R"({"id":4,"error":{"code":-32000,"message":")" +
                          std::string(100'000, 'y') + R"("},"sessionId":"AB"})";
  // The message comes back in full. The 200-character cut belongs to the entry constructor, not to
  // errorInReplyText.
  EXPECT_EQ(AgentLogEntry::errorInReplyText(longError, "DOM.getOuterHTML"),
            std::string(100'000, 'y'));
}

TEST(AgentLogEntryTest, WritesSortedKeysWithoutNullsOrEscapedSlashes) {
  // at is written to whole seconds, so the 750 ms vanish. The error keeps only its first line, and
  // its slashes stay unescaped.
  AgentLogEntry entry(at(8, 5, 9) + milliseconds{750}, "cdp", "claude", "Page.navigate", 12,
                      "net::ERR_NAME_NOT_RESOLVED at https://a.example/x\nmore", "a.example",
                      std::nullopt, std::nullopt);
  EXPECT_EQ(entry.line(),
            R"({"action":"Page.navigate","agent":"claude","at":"2026-12-13T08:05:09Z",)"
            R"("error":"net::ERR_NAME_NOT_RESOLVED at https://a.example/x","ms":12,)"
            R"("site":"a.example","via":"cdp"})");

  // The invalid byte in agent is written as U+FFFD. Task and outcome appear only because they are
  // given here.
  AgentLogEntry bare(at(23, 59, 59), "cli", "bad\xFF", "agent done", std::nullopt, std::nullopt,
                     std::nullopt, "t", "o");
  EXPECT_EQ(bare.line(), R"({"action":"agent done","agent":"bad)"
                         "\xEF\xBF\xBD"
                         R"(","at":"2026-12-13T23:59:59Z","outcome":"o","task":"t","via":"cli"})");
}

TEST(AgentLogEntryTest, ReadsLinesLenientlyAndSkipsMistypedOnes) {
  struct Case {
    const char* name;
    const char* line;
    bool read;
  };
  const std::string base = R"("at":"2026-12-13T08:05:09Z","via":"cli","agent":"a","action":"x")";
  for (const Case& c : {
           // parse accepts an integral number for ms, null for optional fields and unknown keys.
           // It rejects a fractional ms and any optional field of the wrong type, so one mistyped
           // field loses the whole line.
           Case{"ms written as 12.0", R"(,"ms":12.0})", true},
           Case{"null optional fields", R"(,"ms":null,"error":null,"site":null})", true},
           Case{"unknown keys", R"(,"extra":[1,2]})", true},
           Case{"fractional ms", R"(,"ms":12.5})", false},
           Case{"ms as text", R"(,"ms":"12"})", false},
           Case{"error as a number", R"(,"error":5})", false},
           Case{"site as an object", R"(,"site":{}})", false},
           Case{"outcome as an array", R"(,"outcome":[]})", false},
       }) {
    SCOPED_TRACE(c.name);
    auto entry = AgentLogEntry::parse("{" + base + c.line);
    ASSERT_EQ(entry.has_value(), c.read);
    if (entry) {
      EXPECT_EQ(entry->at, at(8, 5, 9));
      EXPECT_EQ(entry->action, "x");
    }
  }
  EXPECT_EQ(AgentLogEntry::parse("{" + base + R"(,"ms":12.0})")->ms, 12);
  EXPECT_FALSE(AgentLogEntry::parse("{" + base + R"(,"ms":null})")->ms.has_value());

  // Each of at, via, agent and action is required as a string. at must carry a zone, whole
  // seconds, the T separator, a real day and an hour below 24, and the largest four-digit year is
  // refused too. Non-objects, cut-off lines and empty lines fail.
  for (const char* line : {
           R"({"via":"cli","agent":"a","action":"x"})",
           R"({"at":"2026-12-13T08:05:09Z","agent":"a","action":"x"})",
           R"({"at":"2026-12-13T08:05:09Z","via":"cli","action":"x"})",
           R"({"at":"2026-12-13T08:05:09Z","via":"cli","agent":"a"})",
           R"({"at":"2026-12-13T08:05:09Z","via":"cli","agent":null,"action":"x"})",
           R"({"at":1765613109,"via":"cli","agent":"a","action":"x"})",
           R"({"at":"2026-12-13T08:05:09.5Z","via":"cli","agent":"a","action":"x"})",
           R"({"at":"2026-12-13 08:05:09Z","via":"cli","agent":"a","action":"x"})",
           R"({"at":"2026-02-30T08:05:09Z","via":"cli","agent":"a","action":"x"})",
           R"({"at":"2026-12-13T24:05:09Z","via":"cli","agent":"a","action":"x"})",
           R"({"at":"2026-12-13T08:05:09","via":"cli","agent":"a","action":"x"})",
           R"({"at":"9999-12-31T23:59:59Z","via":"cli","agent":"a","action":"x"})",
           R"(["at"])",
           R"({"at":"2026-12-13T08:05:09Z","via":"cli",)",
           "",
       }) {
    SCOPED_TRACE(line);
    EXPECT_FALSE(AgentLogEntry::parse(line).has_value());
  }
}

TEST(AgentLogEntryTest, DatesWithAnOffsetReadAsUtc) {
  // An offset is taken off to reach UTC: 10:05:09+02:00 and 03:35:09-04:30 are both 08:05:09Z.
  // logDate truncates, so 999 ms still print as :09.
  EXPECT_EQ(parseLogDate("2026-12-13T10:05:09+02:00"), at(8, 5, 9));
  EXPECT_EQ(parseLogDate("2026-12-13T03:35:09-04:30"), at(8, 5, 9));
  EXPECT_EQ(parseLogDate("2026-12-13T08:05:09Z"), at(8, 5, 9));
  EXPECT_EQ(logDate(LogTime{}), "1970-01-01T00:00:00Z");
  EXPECT_EQ(logDate(at(8, 5, 9) + milliseconds{999}), "2026-12-13T08:05:09Z");
}

TEST(AgentLogEntryTest, ALineReadsBackAsTheSameEntry) {
  // A non-ASCII agent, a slash in error, a quoted outcome and 61000 ms all survive line() and
  // parse() unchanged.
  AgentLogEntry entry(at(8, 5, 9), "cli", "codex \xC3\xA9", "agent done", 61000, "e / f",
                      "127.0.0.1", "Book a table", "Booked for 8pm \"window\"");
  EXPECT_EQ(AgentLogEntry::parse(entry.line()), entry);
}

class AgentLogTest : public ::testing::Test {
 protected:
  // Each test gets its own folder from mkdtemp under gtest's temp directory, with agent-log.jsonl
  // as the log path inside it.
  void SetUp() override {
    std::string pattern = (fs::path(::testing::TempDir()) / "agent-log-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    file_ = root_ / "agent-log.jsonl";
  }
  void TearDown() override { fs::remove_all(root_); }

  // Stamped n seconds after 08:00 and named "call n", so entries differ and their order shows in
  // n.
  static AgentLogEntry entry(int n, std::string agent = "a") {
    return AgentLogEntry(at(8, 0, 0) + seconds{n}, "cdp", std::move(agent),
                         "call " + std::to_string(n));
  }

  // Splits on "\n"; a last line without a newline is still returned.
  static std::vector<std::string> lines(const fs::path& path) {
    std::vector<std::string> out;
    std::istringstream text(fileText(path));
    for (std::string line; std::getline(text, line);) out.push_back(line);
    return out;
  }

  fs::path root_;
  fs::path file_;
};

TEST_F(AgentLogTest, FirstAppendCreatesAPrivateFile) {
  // previous() puts ".1" before the extension in the same folder. Constructing and flushing create
  // nothing. The first append makes the file with mode 0600 and writes the line plus "\n", and
  // read sees it without an explicit flush.
  AgentLog log(file_, 1000);
  EXPECT_EQ(log.previous(), root_ / "agent-log.1.jsonl");
  log.flush();
  EXPECT_FALSE(fs::exists(file_)) << "nothing is touched before the first line";
  log.append(entry(1));
  EXPECT_EQ(log.read(), std::vector<AgentLogEntry>{entry(1)});
  struct stat info {};
  ASSERT_EQ(::stat(file_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(fileText(file_), entry(1).line() + "\n");
}

TEST_F(AgentLogTest, RotatesIntoPreviousAndNeverSplitsALine) {
  // Each line costs its length plus the newline, so 2 × lineSize holds two lines. Entries 1 and 2
  // fill the file, and 3 rotates them over the stale previous. Entries 3 and 4 fill the new file,
  // and 5 rotates again, leaving 3 and 4 in previous and 5 current.
  const std::int64_t lineSize = static_cast<std::int64_t>(entry(1).line().size()) + 1;
  {
    std::ofstream(root_ / "agent-log.1.jsonl") << "stale\n";
    AgentLog log(file_, 2 * lineSize);
    for (int n = 1; n <= 5; ++n) log.append(entry(n));
    log.flush();
    EXPECT_EQ(lines(log.previous()), (std::vector<std::string>{entry(3).line(), entry(4).line()}));
    EXPECT_EQ(lines(file_), std::vector<std::string>{entry(5).line()});
    EXPECT_EQ(log.read(), (std::vector<AgentLogEntry>{entry(3), entry(4), entry(5)}));
  }
  // A line longer than the limit goes whole into an empty file, and the next one rotates.
  fs::remove(file_);
  // Against a 10-byte limit, entry 6 goes whole into the empty file without rotating, so previous
  // still holds 3 and 4. Entry 7 finds a non-empty file and rotates 6 out.
  AgentLog small(file_, 10);
  small.append(entry(6));
  small.flush();
  EXPECT_EQ(lines(file_), std::vector<std::string>{entry(6).line()});
  EXPECT_EQ(lines(small.previous()), (std::vector<std::string>{entry(3).line(), entry(4).line()}));
  small.append(entry(7));
  small.flush();
  EXPECT_EQ(lines(small.previous()), std::vector<std::string>{entry(6).line()});
  EXPECT_EQ(lines(file_), std::vector<std::string>{entry(7).line()});
}

TEST_F(AgentLogTest, ReadsPreviousFirstAndSkipsGarbage) {
  // Previous holds a non-JSON line and an empty line, and current holds JSON that parse rejects.
  // All three are skipped and the five good entries come back oldest first. tail(n) gives the last
  // n, all five when n exceeds the count, and none for 0.
  std::ofstream(root_ / "agent-log.1.jsonl") << entry(1).line() << "\nnot json\n\n"
                                             << entry(2).line() << "\n";
  std::ofstream(file_) << entry(3).line() << "\n{\"at\":\"x\"}\n" << entry(4).line() << "\n";
  AgentLog log(file_, 1 << 20);
  log.append(entry(5));
  std::vector<AgentLogEntry> expected{entry(1), entry(2), entry(3), entry(4), entry(5)};
  EXPECT_EQ(log.read(), expected);
  for (std::size_t n : {0, 1, 3, 5, 9}) {
    SCOPED_TRACE(n);
    std::vector<AgentLogEntry> last(expected.end() - std::min(n, expected.size()), expected.end());
    EXPECT_EQ(log.tail(n), last);
  }
}

TEST_F(AgentLogTest, ATornLastLineCostsOnlyItself) {
  // The file ends in 20 bytes of entry 2 with no newline. append first ends that line, so the
  // fragment stays a line of its own that read skips, while entries 1 and 3 survive.
  std::string torn = entry(2).line().substr(0, 20);
  std::ofstream(file_) << entry(1).line() << "\n" << torn;
  AgentLog log(file_, 1 << 20);
  log.append(entry(3));
  EXPECT_EQ(log.read(), (std::vector<AgentLogEntry>{entry(1), entry(3)}));
  EXPECT_EQ(fileText(file_), entry(1).line() + "\n" + torn + "\n" + entry(3).line() + "\n");
}

TEST_F(AgentLogTest, LinesFromManyThreadsStayWholeAndInOrder) {
  // 8 threads append 400 entries each with no flush. Once the log is destroyed at the block's end,
  // the file must hold all 3,200 lines, each parseable and each thread's n in order. substr(5)
  // recovers the thread index from "agentN", and next[] tracks the n each thread should show next.
  constexpr int kThreads = 8;
  constexpr int kEach = 400;
  {
    AgentLog log(file_, 1 << 30);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&log, t] {
        for (int n = 0; n < kEach; ++n) log.append(entry(n, "agent" + std::to_string(t)));
      });
    }
    for (std::thread& thread : threads) thread.join();
  }
  std::vector<std::string> written = lines(file_);
  ASSERT_EQ(written.size(), std::size_t{kThreads * kEach});
  std::vector<int> next(kThreads, 0);
  for (const std::string& line : written) {
    auto read = AgentLogEntry::parse(line);
    ASSERT_TRUE(read.has_value()) << line;
    int thread = std::stoi(read->agent.substr(5));
    EXPECT_EQ(*read, entry(next[thread]++, read->agent));
  }
}

TEST_F(AgentLogTest, ALogLetGoAtOnceStillWritesItsLines) {
  {
    // Destroyed right after the appends with no flush; all 100 lines must still reach the file.
    AgentLog log(file_, 1 << 20);
    for (int n = 0; n < 100; ++n) log.append(entry(n));
  }
  EXPECT_EQ(lines(file_).size(), 100u);
}

TEST_F(AgentLogTest, AMissingFolderCostsOnlyTheLinesAndIsRetried) {
  fs::path folder = root_ / "later";
  // The log does not create the folder. The first append is lost without an exception and read
  // returns nothing. Once the folder exists, the next append writes, so only entry 2 is read.
  AgentLog log(folder / "agent-log.jsonl", 1 << 20);
  log.append(entry(1));
  EXPECT_TRUE(log.read().empty());
  EXPECT_FALSE(fs::exists(folder));
  fs::create_directory(folder);
  log.append(entry(2));
  EXPECT_EQ(log.read(), std::vector<AgentLogEntry>{entry(2)});
}

}  // namespace
}  // namespace vesk::agent
