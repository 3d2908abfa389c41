/*
 * Tests gmailAccounts and gmail against a gog stub that appends each call's arguments, joined by
 * '|', to gog.log, and answers the account listing and per-account searches. The time zone is
 * fixed so that local minutes convert to known instants.
 */
#include <gtest/gtest.h>

#include "mcp/code_source_fixture.h"

namespace vesk::mcp {
namespace {

using namespace testing;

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

// Formats a time point the way gog writes dates, so that one message falls in the current minute.
std::string localMinute(Clock::time_point point) {
  std::time_t seconds = Clock::to_time_t(point);
  std::tm fields{};
  localtime_r(&seconds, &fields);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &fields);
  return text;
}

TEST_F(CodesTest, GmailAccountsAndMessagesThroughGog) {
  // India keeps one offset all year, so the expected instant does not shift with daylight saving.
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
  // Of the seven entries, those with seconds, an impossible day, no date or no object are skipped.
  // The last one keeps its date and has no other fields.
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

}  // namespace
}  // namespace vesk::mcp
