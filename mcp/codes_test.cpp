/*
 * Tests for the one-time-code search in the CodesTest fixture, where commands are shell stubs and
 * the corpus and Messages databases are built with SQL. They check the order in which recent joins
 * its sources, its fallback to gog when the corpus fails, how window falls back and clamps, and
 * that find stops on its first pass once a code from the site is there.
 */
#include "mcp/codes.h"

#include <gtest/gtest.h>

#include "mcp/code_source_fixture.h"

namespace vesk::mcp {
namespace {

using namespace testing;

TEST_F(CodesTest, RecentJoinsTheSourcesInOrder) {
  // One write per call: the sources run at once, and two-part lines could interleave.
  stub("gog", R"(log="$HOME/gog.log"; echo "$*" >> "$log"
case "$1" in
auth) printf 'b@gmail.com\t-\tgmail\nMe@Gmail.com\t-\tgmail\na@gmail.com\t-\tgmail\nbad@gmail.com\t-\tgmail\n' ;;
gmail) [ "$5" = bad@gmail.com ] && exit 1
  echo "{\"messages\": [{\"date\": \"2020-01-01 00:00\", \"from\": \"$5\", \"body\": \"code 5555\"}]}" ;;
esac)");
  makeCorpus(corpusDb(), "me@gmail.com");
  // The text's date, 9e17 nanoseconds after 2001, is about 28.5 years on, so it passes the
  // five-minute cutoff.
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
  // Confirms that the accounts table itself is readable, so the failure can only come from the
  // mail query.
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

// The expected values trace pick: absent, infinite and NaN inputs take the defaults, negatives
// clamp to zero, 1e300 and 9.3e18 clamp to one week or one hour, and fractions such as 1.5 stay as
// they are.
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
    SCOPED_TRACE(::testing::Message() << c.since.value_or(-1) << " " << c.wait.value_or(-1));
    auto window = Codes::window(c.since, c.wait, now);
    EXPECT_DOUBLE_EQ(std::chrono::duration<double>(now - window.since).count(), c.sinceSeconds);
    EXPECT_DOUBLE_EQ(window.wait.count(), c.waitSeconds);
  }
}

// The text is dated five seconds ago: now in whole seconds, less the 978307200 seconds up to 2001
// and 5 more, times 1e9 gives the Messages nanosecond date.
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

  // A look-back starting a minute in the future admits no message, and a zero wait allows one
  // pass. Messages still answered, so it keeps its label.
  auto none = Codes::find(std::nullopt, Clock::now() + 60s, 0s);
  EXPECT_FALSE(none.found.has_value());
  EXPECT_EQ(none.labels, std::vector<std::string>{"Messages"});
}

}  // namespace
}  // namespace vesk::mcp
