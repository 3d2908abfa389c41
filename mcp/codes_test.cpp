#include "mcp/codes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace vesk::mcp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = Codes::Clock;

std::int64_t millis(Clock::time_point point) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(point.time_since_epoch()).count();
}

// Processes whose parent is this test process.
int childCount() {
  int count = 0;
  const std::string self = std::to_string(getpid());
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state, parent;
    rest >> state >> parent;
    if (parent == self) ++count;
  }
  return count;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return condition();
}

// A temporary HOME, a folder of stub programs on PATH, and the environment put back after.
class CodesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vesk-codes-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    home_ = pattern;
    fs::create_directories(home_ / "bin");
    for (const char* name : {"HOME", "PATH", "VESK_MERELOFT_CORPUS", "TZ"}) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    setenv("HOME", home_.c_str(), 1);
    setenv("PATH", ((home_ / "bin").string() + ":" + std::getenv("PATH")).c_str(), 1);
    unsetenv("VESK_MERELOFT_CORPUS");
  }

  void TearDown() override {
    Codes::stopSyncs();
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    tzset();
    std::error_code error;
    fs::remove_all(home_, error);
  }

  void stub(const std::string& name, const std::string& body, fs::path folder = {}) {
    if (folder.empty()) folder = home_ / "bin";
    fs::create_directories(folder);
    {
      std::ofstream file(folder / name);
      file << "#!/bin/sh\n" << body << "\n";
    }
    chmod((folder / name).c_str(), 0755);
  }

  void sql(const fs::path& database, const std::string& statements) {
    fs::create_directories(database.parent_path());
    ASSERT_TRUE(Codes::run({"sqlite3", database.string(), statements}, 10s).has_value())
        << statements;
  }

  fs::path chatDb() const { return home_ / "Library/Messages/chat.db"; }
  fs::path corpusDb() const { return home_ / "Library/Application Support/Mereloft/corpus.db"; }

  // A corpus with a fresh account (synced 119 s ago), a stale one and their mail.
  std::int64_t makeCorpus(const fs::path& path, const std::string& freshEmail = "Me@Gmail.com") {
    const std::int64_t now = millis(Clock::now());
    sql(path,
        "create table email_accounts(account_id text, email text, provider text, connected int,"
        " coverage text);"
        "create table email_messages(account_id text, sent_at int, subject text, text text,"
        " evidence text, from_owner int, state text);"
        "insert into email_accounts values"
        " ('A1', '" +
            freshEmail + "', 'gmail', 1, '{\"lastSuccessAtMs\": " + std::to_string(now - 119'000) +
            "}'),"
            " ('A2', 'old@gmail.com', 'gmail', 1, '{\"lastSuccessAtMs\": " +
            std::to_string(now - 200'000) +
            "}'),"
            " ('A3', 'off@gmail.com', 'gmail', 0, null),"
            " ('A4', 'me@outlook.com', 'outlook', 1, '{\"lastSuccessAtMs\": " +
            std::to_string(now) +
            "}');"
            "insert into email_messages values"
            " ('A1', " +
            std::to_string(now - 5'123) +
            ", 'Your code', 'Code 654321', "
            "'{\"from\": [{\"name\": \"Example\", \"email\": \"codes@example.com\"}]}', 0, "
            "'inbox'),"
            " ('A2', " +
            std::to_string(now - 9'000) +
            ", 'Hi', 'no code', "
            "'{\"from\": [{\"email\": \"friend@mail.org\"}]}', 0, 'inbox'),"
            " ('A1', " +
            std::to_string(now - 1'000) +
            ", 'Sent', 'code 111111', '{}', 1, 'sent'),"
            " ('A1', " +
            std::to_string(now - 2'000) +
            ", 'Junk', 'code 222222', '{}', 0, 'trash'),"
            " ('A1', " +
            std::to_string(now - 400'000) + ", 'Old', 'code 333333', '{}', 0, 'inbox');");
    return now;
  }

  fs::path home_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(CodesTest, RunGivesOutputOnlyForCleanExits) {
  stub("hello", "echo \"hi $1\"");
  stub("fails", "echo printed; exit 3");
  stub("binary", "printf '\\377'");
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::optional<std::string> output;
  };
  const Case cases[] = {
      {"prints", {"hello", "there; rm -rf x"}, "hi there; rm -rf x\n"},
      {"non-zero status", {"fails"}, std::nullopt},
      {"not UTF-8", {"binary"}, std::nullopt},
      {"missing program", {"no-such-program-here"}, std::nullopt},
      {"no arguments", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Codes::run(c.arguments, 5s), c.output);
  }
}

TEST_F(CodesTest, RunGivesChildrenTheNullDeviceAsInput) {
  stub("reader", "cat");
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  int saved = dup(0);
  dup2(fds[0], 0);
  auto output = Codes::run({"reader"}, 3s);
  dup2(saved, 0);
  close(saved);
  EXPECT_EQ(output, "");  // would hang on (and eat) this process's input otherwise
  char byte = 0;
  EXPECT_EQ(read(fds[0], &byte, 1), 1);
  EXPECT_EQ(byte, 'x');
  close(fds[0]);
  close(fds[1]);
}

TEST_F(CodesTest, RunSearchesOnlyAbsolutePathEntries) {
  fs::path work = home_ / "work";
  stub("probe", "echo found", work);
  stub("probe", "echo found", work / "rel");
  fs::path before = fs::current_path();
  fs::current_path(work);
  for (const char* path : {"", ":", "rel", "rel:"}) {
    SCOPED_TRACE(path);
    setenv("PATH", path, 1);
    EXPECT_EQ(Codes::run({"probe"}, 5s), std::nullopt);
  }
  unsetenv("PATH");
  EXPECT_EQ(Codes::run({"probe"}, 5s), std::nullopt);
  setenv("PATH", (work / "rel").c_str(), 1);
  EXPECT_EQ(Codes::run({"probe"}, 5s), "found\n");
  fs::current_path(before);
}

// The program is looked up as a shell would: places where the name is missing, is not
// executable or is a folder are passed over; the first runnable one wins; a script without
// a "#!" line still runs; the child sees the same search path.
TEST_F(CodesTest, RunFindsTheProgramAlongTheSearchPath) {
  fs::path first = home_ / "first", second = home_ / "second", third = home_ / "third";
  stub("plain", "echo not executable", first);
  chmod((first / "plain").c_str(), 0644);
  fs::create_directories(first / "folder");
  stub("plain", "echo second", second);
  stub("folder", "echo second folder", second);
  stub("both", "echo second both", second);
  stub("both", "echo third both", third);
  {
    std::ofstream(third / "bare") << "echo bare $1 \"$PATH\"\n";
    chmod((third / "bare").c_str(), 0755);
  }
  const std::string path = first.string() + ":" + second.string() + ":" + third.string();
  setenv("PATH", path.c_str(), 1);
  const std::string childPath = "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:" + path;
  EXPECT_EQ(Codes::run({"plain"}, 5s), "second\n");
  EXPECT_EQ(Codes::run({"folder"}, 5s), "second folder\n");
  EXPECT_EQ(Codes::run({"both"}, 5s), "second both\n");
  EXPECT_EQ(Codes::run({"bare", "x"}, 5s), "bare x " + childPath + "\n");
  EXPECT_EQ(Codes::run({(second / "both").string()}, 5s), "second both\n");
}

TEST_F(CodesTest, RunNeverWaitsPastItsTimeoutAndReapsWhatItLeaves) {
  stub("hangs",
       "trap 'echo asked > \"$HOME/terminated\"; exit 0' TERM\n"
       "echo partial\nwhile :; do sleep 0.05; done");
  stub("closes", "exec >&-\nexec sleep 30");
  stub("stubborn", "trap '' TERM\necho x\nexec sleep 30");
  for (const char* program : {"hangs", "closes", "stubborn"}) {
    SCOPED_TRACE(program);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Codes::run({program}, 300ms), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);  // the programs run for 30 s
  }
  EXPECT_TRUE(eventually([&] { return fs::exists(home_ / "terminated"); }));
  // The one that ignores the request is killed after a grace period; none stays a zombie.
  EXPECT_TRUE(eventually([] { return childCount() == 0; }, 6s));
}

TEST_F(CodesTest, DataFromHex) {
  struct Case {
    const char* hex;
    std::optional<std::string> bytes;
  };
  const Case cases[] = {
      {"", std::string()},   {"4e53", "NS"},
      {"4E53", "NS"},        {"00ff", std::string("\x00\xff", 2)},
      {"abc", std::nullopt}, {"zz", std::nullopt},
      {"0g", std::nullopt},  {"+1", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    EXPECT_EQ(Codes::dataFromHex(c.hex), c.bytes);
  }
}

const char* kGog = R"(log="$HOME/gog.log"
printf '%s|' "$@" >> "$log"; echo >> "$log"
case "$1" in
auth) read ignored
  printf 'me@gmail.com\tdefault\tgmail,calendar\nwork@corp.com\tdefault\tcalendar\n\nbad line\nsecond@gmail.com\t\tx\tgmail\nfail@gmail.com\tx\tgmail\n' ;;
gmail)
  case "$5" in
  me@gmail.com) cat "$HOME/me.json" ;;
  second@gmail.com) echo '{"other": 1}' ;;
  *) exit 1 ;;
  esac ;;
esac)";

std::string localMinute(Clock::time_point point) {
  std::time_t seconds = Clock::to_time_t(point);
  std::tm fields{};
  localtime_r(&seconds, &fields);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &fields);
  return text;
}

TEST_F(CodesTest, GmailAccountsAndMessagesThroughGog) {
  setenv("TZ", "Asia/Kolkata", 1);
  tzset();
  stub("gog", kGog);
  const auto now = Clock::now();
  std::ofstream(home_ / "me.json") << R"({"messages": [
    {"date": "2024-03-05 10:15", "from": "Example <codes@example.com>", "subject": "Code",
     "body": "<p>Your code</p><p>482913</p>"},
    {"date": ")" << localMinute(now)
                                   << R"(", "from": "a@b.c", "body": "plain < text"},
    {"date": "2024-03-05 10:15:00", "body": "skipped: seconds"},
    {"date": "2024-02-30 10:15", "body": "skipped: no such day"},
    {"body": "skipped: no date"},
    "not an object",
    {"date": "2024-03-05 23:59"}
  ]})";

  EXPECT_EQ(Codes::gmailAccounts(),
            (std::vector<std::string>{"me@gmail.com", "second@gmail.com", "fail@gmail.com"}));
  EXPECT_EQ(Codes::gmail("fail@gmail.com"), std::nullopt);
  EXPECT_EQ(Codes::gmail("second@gmail.com"), std::vector<agent::CodeMessage>{});

  auto messages = Codes::gmail("me@gmail.com");
  ASSERT_TRUE(messages.has_value());
  ASSERT_EQ(messages->size(), 3u);
  const auto& first = (*messages)[0];
  EXPECT_EQ(first.source, "Gmail me@gmail.com");
  EXPECT_EQ(first.sender, "Example <codes@example.com>");
  EXPECT_EQ(first.subject, "Code");
  EXPECT_EQ(first.text, "Your code\n482913");
  // 10:15 in India is 04:45 UTC; the minute counts as its last second.
  EXPECT_EQ(Clock::to_time_t(first.date), 1709613959);
  EXPECT_EQ((*messages)[1].text, "plain < text");
  EXPECT_GE((*messages)[1].date, now - 1s);  // its minute's last second, or now
  EXPECT_LE((*messages)[1].date, Clock::now());
  EXPECT_EQ((*messages)[2].sender, "");
  EXPECT_EQ((*messages)[2].text, "");

  std::ifstream log(home_ / "gog.log");
  std::string auth, search;
  std::getline(log, auth);
  std::getline(log, search);
  EXPECT_EQ(auth, "auth|list|--plain|");
  EXPECT_EQ(search,
            "gmail|messages|search|--account|fail@gmail.com|--json|--include-body|--no-input|"
            "--max|10|newer_than:1h -in:drafts -in:sent -in:chats|");
}

TEST_F(CodesTest, MereloftCorpus) {
  EXPECT_EQ(Codes::mereloftMail(Clock::now()), std::nullopt);  // no file

  const std::int64_t made = makeCorpus(corpusDb());
  auto corpus = Codes::mereloftMail(Clock::now() - 60s);
  ASSERT_TRUE(corpus.has_value());
  EXPECT_EQ(corpus->fresh, std::vector<std::string>{"me@gmail.com"});
  ASSERT_EQ(corpus->messages.size(), 2u);
  EXPECT_EQ(corpus->messages[0].source, "Mereloft Me@Gmail.com");
  EXPECT_EQ(corpus->messages[0].sender, "Example <codes@example.com>");
  EXPECT_EQ(corpus->messages[0].subject, "Your code");
  EXPECT_EQ(corpus->messages[0].text, "Code 654321");
  EXPECT_EQ(corpus->messages[1].sender, "friend@mail.org");
  EXPECT_EQ(corpus->messages[1].source, "Mereloft old@gmail.com");
  EXPECT_LT(corpus->messages[1].date, corpus->messages[0].date);
  EXPECT_EQ(millis(corpus->messages[0].date), made - 5'123);

  // The environment variable wins over the home folder's corpus.
  fs::path elsewhere = home_ / "elsewhere" / "corpus.db";
  setenv("VESK_MERELOFT_CORPUS", elsewhere.c_str(), 1);
  EXPECT_EQ(Codes::mereloftMail(Clock::now()), std::nullopt);
  makeCorpus(elsewhere, "other@gmail.com");
  ASSERT_TRUE(Codes::mereloftMail(Clock::now()).has_value());
  EXPECT_EQ(Codes::mereloftMail(Clock::now())->fresh, std::vector<std::string>{"other@gmail.com"});

  // A corpus that is not a database is absent, not an error.
  std::ofstream(elsewhere, std::ios::trunc) << "not sqlite";
  EXPECT_EQ(Codes::mereloftMail(Clock::now()), std::nullopt);
}

TEST_F(CodesTest, MessagesDatabase) {
  EXPECT_EQ(Codes::texts(Clock::now()), std::nullopt);  // no database

  // 786543210123456789 ns after 2001 is above 2^53: a double would lose the last digits.
  const std::int64_t big = 786543210123456789;
  const std::string body = "040b73747265616d7479706564" + std::string("4e53537472696e67") +
                           "01948401" + "2b" + "0b" + "436f646520393837363534";  // "Code 987654"
  sql(chatDb(),
      "create table handle(ROWID integer primary key, id text);"
      "create table message(ROWID integer primary key, date integer, text text,"
      " attributedBody blob, handle_id integer, is_from_me integer);"
      "insert into handle values (1, '+15550100'), (2, 'Google');"
      "insert into message values"
      " (1, " +
          std::to_string(big) +
          ", 'Your code is 123456', null, 1, 0),"
          " (2, " +
          std::to_string(big - 1000) + ", null, X'" + body +
          "', 2, 0),"
          " (3, " +
          std::to_string(big - 2000) +
          ", '', null, 1, 0),"
          " (4, " +
          std::to_string(big - 3000) +
          ", 'mine 111111', null, 1, 1),"
          " (5, " +
          std::to_string(big - 4000) +
          ", 'orphan', null, 9, 0),"
          " (6, " +
          std::to_string(big - 5000) +
          ", '', X'00ff', 1, 0),"
          " (7, 1000, 'too old', null, 1, 0);");
  const Clock::time_point since{std::chrono::seconds(978307200 + 786543210 - 3600)};
  auto messages = Codes::texts(since);
  ASSERT_TRUE(messages.has_value());
  ASSERT_EQ(messages->size(), 3u);
  EXPECT_EQ((*messages)[0],
            (agent::CodeMessage{"Messages", "+15550100", "", "Your code is 123456",
                                Clock::time_point(std::chrono::nanoseconds(
                                    big + std::int64_t{978307200} * 1'000'000'000))}));
  EXPECT_EQ((*messages)[1].sender, "Google");
  EXPECT_EQ((*messages)[1].text, "Code 987654");
  EXPECT_EQ((*messages)[2].sender, "");
  EXPECT_EQ((*messages)[2].text, "orphan");
}

TEST_F(CodesTest, RecentJoinsTheSourcesInOrder) {
  // One write per call: the sources run at once, and two-part lines could interleave.
  stub("gog", R"(log="$HOME/gog.log"; echo "$*" >> "$log"
case "$1" in
auth) printf 'b@gmail.com\t-\tgmail\nMe@Gmail.com\t-\tgmail\na@gmail.com\t-\tgmail\nbad@gmail.com\t-\tgmail\n' ;;
gmail) [ "$5" = bad@gmail.com ] && exit 1
  echo "{\"messages\": [{\"date\": \"2020-01-01 00:00\", \"from\": \"$5\", \"body\": \"code 5555\"}]}" ;;
esac)");
  makeCorpus(corpusDb(), "me@gmail.com");
  sql(chatDb(),
      "create table handle(ROWID integer primary key, id text);"
      "create table message(ROWID integer primary key, date integer, text text,"
      " attributedBody blob, handle_id integer, is_from_me integer);"
      "insert into message values (1, 900000000000000000, 'hi', null, 1, 0);");
  sql(corpusDb(),
      "insert into email_accounts values ('A5', 'Zed@gmail.com', 'gmail', 1,"
      " json_object('lastSuccessAtMs', " +
          std::to_string(millis(Clock::now())) + "));");

  auto gathered = Codes::recent(Clock::now() - 300s);
  EXPECT_EQ(gathered.labels,
            (std::vector<std::string>{"Gmail b@gmail.com", "Gmail a@gmail.com", "Messages",
                                      "Mereloft me@gmail.com", "Mereloft zed@gmail.com"}));
  std::vector<std::string> sources;
  for (const auto& message : gathered.messages) sources.push_back(message.source);
  EXPECT_EQ(sources, (std::vector<std::string>{"Gmail b@gmail.com", "Gmail a@gmail.com", "Messages",
                                               "Mereloft me@gmail.com", "Mereloft old@gmail.com"}));
  std::ifstream log(home_ / "gog.log");
  std::string all((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_EQ(all.find("Me@Gmail.com --json"), std::string::npos) << "fresh in the corpus";
}

TEST_F(CodesTest, RecentReadsThroughGogWhenTheCorpusFailsAfterListingAccounts) {
  stub("gog", R"(case "$1" in
auth) printf 'me@gmail.com\t-\tgmail\n' ;;
gmail) echo '{"messages": []}' ;;
esac)");
  // Accounts but no mail table: the corpus lists me@gmail.com as fresh, then fails.
  sql(corpusDb(),
      "create table email_accounts(account_id text, email text, provider text, connected int,"
      " coverage text);"
      "insert into email_accounts values ('A1', 'me@gmail.com', 'gmail', 1, json_object("
      "'lastSuccessAtMs', " +
          std::to_string(millis(Clock::now())) + "));");
  ASSERT_TRUE(Codes::run({"sqlite3", corpusDb().string(), "select 1 from email_accounts"}, 5s));
  EXPECT_EQ(Codes::mereloftMail(Clock::now()), std::nullopt);
  EXPECT_EQ(Codes::recent(Clock::now() - 300s).labels,
            std::vector<std::string>{"Gmail me@gmail.com"});
}

TEST_F(CodesTest, RecentWithNoSourcesIsEmpty) {
  auto gathered = Codes::recent(Clock::now() - 300s);
  EXPECT_TRUE(gathered.labels.empty());
  EXPECT_TRUE(gathered.messages.empty());
}

TEST_F(CodesTest, SyncMereloftStartsOneSyncPerConnectedAccountAndBoundsThem) {
  fs::path local = home_ / ".local/bin";
  stub("mereloft", "echo \"$@\" > \"$HOME/synced-$4\"", local);
  Codes::syncMereloft();  // no corpus: nothing
  makeCorpus(corpusDb());
  Codes::syncMereloft();
  // The shell creates each file before it writes the line: wait for the lines.
  auto written = [&](const char* name) {
    std::error_code error;
    return fs::file_size(home_ / name, error) > 0 && !error;
  };
  EXPECT_TRUE(eventually([&] { return written("synced-A1") && written("synced-A2"); }));
  EXPECT_FALSE(fs::exists(home_ / "synced-A3"));
  EXPECT_FALSE(fs::exists(home_ / "synced-A4"));
  std::ifstream synced(home_ / "synced-A1");
  std::string line;
  std::getline(synced, line);
  EXPECT_EQ(line, "app email sync A1");
  EXPECT_TRUE(eventually([] { return childCount() == 0; })) << "finished syncs are reaped";

  stub("mereloft", "trap '' TERM\nexec sleep 60", local);
  Codes::syncMereloft();
  EXPECT_TRUE(eventually([] { return childCount() == 2; }));
  auto start = std::chrono::steady_clock::now();
  Codes::stopSyncs();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
  EXPECT_EQ(childCount(), 0);
}

TEST(CodesWindow, FallsBackAndClamps) {
  const Clock::time_point now{std::chrono::seconds(1'800'000'000)};
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::optional<double> since;
    std::optional<double> wait;
    double sinceSeconds;
    double waitSeconds;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, 300, 45},
      {60, 0, 60, 0},
      {1.5, 2.5, 1.5, 2.5},
      {inf, inf, 300, 45},
      {-inf, nan, 300, 45},
      {nan, -5, 300, 0},
      {1e300, 1e300, 7 * 24 * 3600, 3600},
      {-10, 9.3e18, 0, 3600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.since.value_or(-1) << " " << c.wait.value_or(-1));
    auto window = Codes::window(c.since, c.wait, now);
    EXPECT_DOUBLE_EQ(std::chrono::duration<double>(now - window.since).count(), c.sinceSeconds);
    EXPECT_DOUBLE_EQ(window.wait.count(), c.waitSeconds);
  }
}

TEST_F(CodesTest, FindReturnsAtOnceForACodeFromTheSite) {
  sql(chatDb(),
      "create table handle(ROWID integer primary key, id text);"
      "create table message(ROWID integer primary key, date integer, text text,"
      " attributedBody blob, handle_id integer, is_from_me integer);"
      "insert into handle values (1, 'noreply@example.com');"
      "insert into message values (1, " +
          std::to_string((Clock::to_time_t(Clock::now()) - 978307200 - 5) * 1'000'000'000) +
          ", 'Your Example code is 246810', null, 1, 0);");
  auto start = std::chrono::steady_clock::now();
  auto search = Codes::find("accounts.example.com", Clock::now() - 60s, 30s);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);  // the wait was 30 s
  ASSERT_TRUE(search.found.has_value());
  EXPECT_EQ(search.found->code, "246810");
  EXPECT_TRUE(search.found->fromSite);
  EXPECT_EQ(search.labels, std::vector<std::string>{"Messages"});

  auto none = Codes::find(std::nullopt, Clock::now() + 60s, 0s);
  EXPECT_FALSE(none.found.has_value());
  EXPECT_EQ(none.labels, std::vector<std::string>{"Messages"});
}

}  // namespace
}  // namespace vesk::mcp
