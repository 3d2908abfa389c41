/*
 * Checks CommandArgs against a table of cases. Each case gives the words, the switch names and the
 * number-option names, and the flags, plain words and problem expected after parsing. A second
 * test parses one line of options and checks what has and number report for them, including the
 * int64 bounds.
 */
#include "core/commands/command_args.h"

#include <gtest/gtest.h>

namespace vesk::commands {
namespace {

using Flags = std::map<std::string, std::string>;
using Words = std::vector<std::string>;

TEST(CommandArgs, Parses) {
  struct Case {
    Words arguments;
    std::set<std::string> switches;
    std::set<std::string> numbers;
    Flags flags;
    Words rest;
    std::optional<std::string> problem;
  };
  // A switch takes no value, so "3" and "4" after --all stay plain words. An option with no word
  // after it ends the walk, as --label does at the end.
  const Case cases[] = {
      {{"--window", "2", "news"}, {}, {}, {{"window", "2"}}, {"news"}, std::nullopt},
      {{"--all"}, {"all"}, {}, {{"all", ""}}, {}, std::nullopt},
      {{"--all", "3", "4"}, {"all"}, {}, {{"all", ""}}, {"3", "4"}, std::nullopt},
      {{"news", "--label"}, {}, {}, {}, {"news"}, "--label needs a value"},
      {{"--index", "-1"}, {}, {"index"}, {{"index", "-1"}}, {}, "--index takes a number from 0"},
      {{"--index", "+3"}, {}, {"index"}, {{"index", "+3"}}, {}, std::nullopt},
      {{"--index", "0"}, {}, {"index"}, {{"index", "0"}}, {}, std::nullopt},
      {{"--index", ""}, {}, {"index"}, {{"index", ""}}, {}, "--index takes a number from 0"},
      {{"--index", "3x"}, {}, {"index"}, {{"index", "3x"}}, {}, "--index takes a number from 0"},
      {{"--index", "+"}, {}, {"index"}, {{"index", "+"}}, {}, "--index takes a number from 0"},
      {{"--index", "99999999999999999999"},
       {},
       {"index"},
       {{"index", "99999999999999999999"}},
       {},
       "--index takes a number from 0"},
      // The first problem stays; the walk goes on past a bad number.
      {{"--index", "x", "--limit"},
       {},
       {"index"},
       {{"index", "x"}},
       {},
       "--index takes a number from 0"},
      {{"--index", "x", "a", "--limit", "y"},
       {},
       {"index", "limit"},
       {{"index", "x"}, {"limit", "y"}},
       {"a"},
       "--index takes a number from 0"},
      // A value is taken whatever it looks like.
      {{"--label", "--window"}, {}, {}, {{"label", "--window"}}, {}, std::nullopt},
      {{"host", "--", "ls"}, {}, {}, {}, {"host", "--", "ls"}, std::nullopt},
      {{"-n", "5", "-"}, {}, {}, {}, {"-n", "5", "-"}, std::nullopt},
      // The later value wins.
      {{"--window", "1", "--window", "2"}, {}, {}, {{"window", "2"}}, {}, std::nullopt},
      {{}, {}, {}, {}, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    // Labels any failure with the case's words, since all the cases go through one set of checks.
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    CommandArgs args(c.arguments, c.switches, c.numbers);
    EXPECT_EQ(args.flags, c.flags);
    EXPECT_EQ(args.rest, c.rest);
    EXPECT_EQ(args.problem, c.problem);
  }
}

// number does no range check of its own and reads any option, not only those named as numbers:
// "-1" is read even though the constructor flagged it, and "--limit +3" gives 3.
TEST(CommandArgs, HasAndNumber) {
  CommandArgs args({"--index", "-1", "--all", "--limit", "+3", "--label", "3x", "--big",
                    "9223372036854775807", "--over", "9223372036854775808"},
                   {"all"}, {"index"});
  EXPECT_TRUE(args.has("all"));
  EXPECT_TRUE(args.has("index"));
  EXPECT_FALSE(args.has("window"));
  EXPECT_EQ(args.number("index"), -1);
  EXPECT_EQ(args.number("limit"), 3);
  EXPECT_EQ(args.number("label"), std::nullopt);
  // A switch's value is "", which decimal rejects, so number gives nothing for it.
  EXPECT_EQ(args.number("all"), std::nullopt);
  EXPECT_EQ(args.number("window"), std::nullopt);
  // 9223372036854775807 is the largest int64 and is read; the next value up overflows and gives
  // nothing.
  EXPECT_EQ(args.number("big"), 9223372036854775807);
  EXPECT_EQ(args.number("over"), std::nullopt);
}

}  // namespace
}  // namespace vesk::commands
