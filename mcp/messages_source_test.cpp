/*
 * Tests the hex decoder and the reader of text messages from the chat database that the fixture's
 * `chatDb` names. The database test builds handle and message tables, fills them with rows that
 * are each either kept or skipped, and checks which rows come back, in what order, and with what
 * sender, text and time.
 */
#include <gtest/gtest.h>

#include "mcp/code_source_fixture.h"

namespace vesk::mcp {
namespace {

using namespace testing;

TEST_F(CodesTest, DataFromHex) {
  struct Case {
    const char* hex;
    std::optional<std::string> bytes;
  };
  // Decoding accepts either letter case and the empty string. It yields nothing for an odd digit
  // count, a non-hex digit or a sign.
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
  // `since` is 3600 s before the first message's time on the same scale. Rows 1 to 6, at most 5000
  // ns older, fall after it; row 7, dated 1000 ns, falls before it.
  const Clock::time_point since{std::chrono::seconds(978307200 + 786543210 - 3600)};
  auto messages = Codes::texts(since);
  ASSERT_TRUE(messages.has_value());
  // Three rows remain: row 3 has empty text and no body, row 4 is from me, row 6's body gives no
  // text, and row 7 is too old.
  ASSERT_EQ(messages->size(), 3u);
  EXPECT_EQ((*messages)[0],
            (agent::CodeMessage{"Messages", "+15550100", "", "Your code is 123456",
                                Clock::time_point(std::chrono::nanoseconds(
                                    big + std::int64_t{978307200} * 1'000'000'000))}));
  EXPECT_EQ((*messages)[1].sender, "Google");
  EXPECT_EQ((*messages)[1].text, "Code 987654");
  // Results come newest first. Row 5 points at handle 9, which has no handle row, so its sender is
  // empty.
  EXPECT_EQ((*messages)[2].sender, "");
  EXPECT_EQ((*messages)[2].text, "orphan");
}

}  // namespace
}  // namespace vesk::mcp
