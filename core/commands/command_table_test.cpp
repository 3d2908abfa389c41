/*
 * Checks the command table against what its header promises: how many groups and rows there are
 * and how rows are grouped, summaries and usages letter for letter, the layout of the help index
 * and of one group's help, how `resolve` turns typed words into the browser's, which synopses
 * count as needing an argument, and how `row` picks the longest matching `runs`. Most tests walk a
 * table of cases in a loop, and `SCOPED_TRACE` names the case that failed. Several of them share
 * the helper `find`, which looks a row up by group and verb.
 */
#include "core/commands/command_table.h"

#include <gtest/gtest.h>

#include <set>

namespace vesk::commands {
namespace {

using Words = std::vector<std::string>;

// A linear search on exact group and verb. An absent verb matches only a row without one, because
// two optionals compare equal only when both are empty or both hold equal strings. A miss throws
// instead of returning something, so a mistyped group makes the test fail at once.
const VeskCommand& find(const std::string& group, const std::optional<std::string>& verb) {
  for (const VeskCommand& command : CommandTable::commands()) {
    if (command.group == group && command.verb == verb) return command;
  }
  throw std::runtime_error("no row " + group);
}

TEST(CommandTable, HasTwentyGroupsAndSeventyTwoRowsInGroupOrder) {
  ASSERT_EQ(CommandTable::groups().size(), 20u);
  ASSERT_EQ(CommandTable::commands().size(), 72u);
  // Rows follow the groups' order, each group's rows together, and no group is empty.
  std::size_t group = 0;
  std::set<std::string> seen;
  for (const VeskCommand& command : CommandTable::commands()) {
    SCOPED_TRACE(command.usage());
    // The group index only ever moves forward. A row whose group comes earlier in `groups()` than
    // the current one sends the index past the end, and the assertion below fails. For example,
    // rows in the order window, tab, window fail at the second window: the search starts at tab's
    // position and never meets window again.
    while (group < CommandTable::groups().size() &&
           CommandTable::groups()[group].name != command.group) {
      ++group;
    }
    ASSERT_LT(group, CommandTable::groups().size());
    // Every row is already known to belong to a listed group. So twenty distinct groups here means
    // that none of the twenty is left without rows.
    seen.insert(command.group);
    EXPECT_FALSE(command.runs.empty());
  }
  EXPECT_EQ(seen.size(), 20u);
}

// The summaries are compared verbatim, lists included. Changing the colors, settings keys or
// places a row names means changing this test too.
TEST(CommandTable, ComposedSummariesReadAsTheTableGivesThem) {
  EXPECT_EQ(find("space", "add").summary,
            "a new space at the end; the profile is the front window's and the color the first "
            "unused unless given. Colors: blue, purple, pink, red, orange, yellow, green, gray");
  // A backslash and an n, not a line break.
  EXPECT_EQ(find("agent", "caption").summary,
            "set or replace the tab's note for the Owner, or clear it with no text: **bold**, "
            "`code`, \\n for a line break, up to 4 lines");
  EXPECT_EQ(find("settings", "set").summary,
            "change one: geo, private-via, search, archive-after, quick-bar, downloads, agents, "
            "open-at-login");
  EXPECT_EQ(find("geo", "set").summary,
            "report that place; places: austin, la, london, nyc, paris, seattle, sf, tokyo");
}

// A verb-less row goes straight from the group to its synopsis. A row with no arguments ends at
// the verb, with no space after it.
TEST(CommandTable, Usage) {
  EXPECT_EQ(find("window", "focus").usage(), "vesk window focus <window id>");
  EXPECT_EQ(find("agent", "list").usage(), "vesk agent list");
  EXPECT_EQ(find("code", std::nullopt).usage(),
            "vesk code [--site <host or url>] [--since <seconds>] [--wait <seconds>]");
  EXPECT_EQ(find("remote-login", std::nullopt).usage(), "vesk remote-login <ssh host> -- <cmd>");
}

TEST(CommandTable, IndexShape) {
  std::string index = CommandTable::index();
  ASSERT_FALSE(index.empty());
  EXPECT_NE(index.back(), '\n');
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Splits on line feeds by hand. The piece after the last feed is pushed after the loop, because
  // the index has no final line feed and its last group line would otherwise be lost. Twenty-one
  // lines are the first line plus one line per group.
  for (std::size_t end; (end = index.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(index.substr(start, end - start));
  }
  lines.push_back(index.substr(start));
  ASSERT_EQ(lines.size(), 21u);
  EXPECT_EQ(lines[0],
            "vesk <group> <verb> [arguments]; vesk help <group> lists a group's commands. Every "
            "command prints JSON.");
  for (std::size_t i = 1; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    const CommandTable::Group& group = CommandTable::groups()[i - 1];
    std::string name = "  " + group.name;
    // Each name gets two leading spaces and is padded to fourteen characters, then three more
    // spaces come before the summary. Worked through: "  window" is 8 characters and gets 6 pad
    // spaces, so 9 spaces follow it. "  remote-login" is already 14 characters, so only the 3
    // follow.
    EXPECT_EQ(lines[i], name + std::string(14 - name.size(), ' ') + "   " + group.summary);
  }
  EXPECT_EQ(lines[20], "  remote-login   sign a CLI in on another Mac, with its page in Vesk here");
  EXPECT_EQ(lines[1], "  window         Vesk's windows: list, focus, open one, close one");
}

TEST(CommandTable, HelpForAGroup) {
  std::optional<std::string> agent = CommandTable::help("agent");
  ASSERT_TRUE(agent);
  // Calling `rfind` from position 0 can only find a match that starts at 0, so this checks that
  // the help begins with the first two entries.
  EXPECT_EQ(agent->rfind(
                "vesk agent endpoint [--agent <name>]\n      the DevTools URLs agents connect to "
                "(Playwright, agent-browser, chrome-devtools-mcp); with a name, a named agent "
                "sees only its own tabs\nvesk agent list\n      agent tabs",
                0),
            0u);
  // Checks the last entry and that nothing follows it. Eleven entries make 22 lines but only 21
  // line feeds, because the text has no final one.
  EXPECT_TRUE(agent->ends_with(
      "vesk agent disconnect\n      disconnect every agent, keeping their tabs, as Disconnect "
      "All Agents does"));
  // Eleven entries of two lines each.
  EXPECT_EQ(std::count(agent->begin(), agent->end(), '\n'), 21);

  // An optional string equals the literal only when it holds a value equal to it. A group without
  // verbs gets a help of a single entry.
  EXPECT_EQ(CommandTable::help("code"),
            "vesk code [--site <host or url>] [--since <seconds>] [--wait <seconds>]\n      the "
            "one-time code a site just emailed or texted the Owner; runs in the terminal, which "
            "has the access Messages needs");
  // Each of these misses: a different case, a plural, the empty string, and a trailing space.
  for (const char* word : {"Agent", "windows", "", "agent "}) {
    SCOPED_TRACE(word);
    EXPECT_FALSE(CommandTable::help(word));
  }
}

TEST(CommandTable, Resolve) {
  struct Case {
    Words typed;
    Words browser;
  };
  // Fewer than two words never match a row and come back as they are. After a match, the words
  // past the verb follow the row's `runs`, and `runs` may be a single word ("setup on" becomes
  // "setup"). Browser words such as "windows" or "set" pass through because no row has that group.
  // Where the two words are a real row, as with "agent show", its `runs` must be those same two
  // words for the case to hold.
  const Case cases[] = {
      {{}, {}},
      {{"window"}, {"window"}},
      {{"window", "list"}, {"windows"}},
      {{"tab", "add", "--window", "2", "news"}, {"open", "--window", "2", "news"}},
      {{"setup", "off", "--client", "codex"}, {"setup", "remove", "--client", "codex"}},
      {{"setup", "on"}, {"setup"}},
      {{"agent", "remove", "all"}, {"agent", "close", "all"}},
      {{"agent", "add", "--agent", "a", "x.com"}, {"agent", "open", "--agent", "a", "x.com"}},
      {{"settings", "set", "geo", "sf"}, {"set", "geo", "sf"}},
      {{"geo", "set", "paris"}, {"geo", "paris"}},
      {{"geo", "off"}, {"geo", "off"}},
      // Rows without a verb never match.
      {{"code", "--wait", "30"}, {"code", "--wait", "30"}},
      {{"code", "--site", "x"}, {"code", "--site", "x"}},
      {{"space", "frob", "1"}, {"space", "frob", "1"}},
      {{"Window", "list"}, {"Window", "list"}},
      // The browser's own words pass through.
      {{"windows"}, {"windows"}},
      {{"set", "geo", "x"}, {"set", "geo", "x"}},
      // What vesk-mcp sends is already the browser's.
      {{"agent", "endpoint", "--agent", "claude@x"}, {"agent", "endpoint", "--agent", "claude@x"}},
      {{"agent", "tabs"}, {"agent", "tabs"}},
      {{"agent", "open", "--agent", "a", "--label", "l", "u"},
       {"agent", "open", "--agent", "a", "--label", "l", "u"}},
      {{"agent", "handoff", "1", "why", "--caption", "c"},
       {"agent", "handoff", "1", "why", "--caption", "c"}},
      {{"agent", "show", "1"}, {"agent", "show", "1"}},
      {{"agent", "caption", "1", "t"}, {"agent", "caption", "1", "t"}},
      {{"agent", "label", "1", "l"}, {"agent", "label", "1", "l"}},
      {{"agent", "done", "1", "ok"}, {"agent", "done", "1", "ok"}},
      {{"agent", "close", "1"}, {"agent", "close", "1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.typed));
    EXPECT_EQ(CommandTable::resolve(c.typed), c.browser);
  }
}

// A "<" counts only outside square brackets. For "log show" every "<" sits inside
// "[<n>m|<n>h|<n>d]", so that row needs no argument. The verb-less `code` row is false for the
// same reason.
TEST(CommandTable, RequiresArgument) {
  struct Case {
    const char* group;
    std::optional<std::string> verb;
    bool needsOne;
  };
  const Case cases[] = {
      {"geo", "set", true},      {"agent", "caption", true}, {"download", "remove", true},
      {"window", "focus", true}, {"space", "show", true},    {"private-via", "set", true},
      {"log", "show", false},    {"tab", "reopen", false},   {"code", std::nullopt, false},
      {"window", "add", false},  {"agent", "list", false},   {"setup", "on", false},
  };
  for (const Case& c : cases) {
    // A verb-less row's trace shows an empty verb.
    SCOPED_TRACE(std::string(c.group) + " " + c.verb.value_or(""));
    EXPECT_EQ(find(c.group, c.verb).requiresArgument(), c.needsOne);
  }
}

TEST(CommandTable, RowIsTheLongestPrefixOfTheBrowsersWords) {
  struct Case {
    Words words;
    const char* usage;  // null: no row
  };
  // Ties and length decide. The "geo show" and "geo set" rows both run just "geo", since `resolve`
  // turns "geo set paris" into "geo paris". So "geo" and "geo paris" find "geo show", the first of
  // the two in table order. "geo off" matches a two-word `runs` and beats either of them. An empty
  // word list finds nothing, because the first test asserts that no row's `runs` is empty.
  const Case cases[] = {
      {{"geo"}, "vesk geo show"},
      {{"geo", "paris"}, "vesk geo show"},
      {{"geo", "off"}, "vesk geo off"},
      {{"private-via", "off"}, "vesk private-via off"},
      {{"agent", "tabs"}, "vesk agent list"},
      {{"agent", "close", "all"}, "vesk agent remove <id|all>"},
      {{"agent", "open", "--agent", "a", "u"},
       "vesk agent add [--agent <name>] [--label <task>] <url>"},
      {{"windows"}, "vesk window list"},
      {{"window", "remove", "3"}, "vesk window remove <window id>"},
      {{"set", "geo", "sf"}, "vesk settings set <key> <value>"},
      {{"settings"}, "vesk settings list"},
      {{"spaces", "add", "x"}, "vesk space add <name> [--color <color>] [--profile <profile>]"},
      {{"spaces"}, "vesk space list"},
      {{"setup", "remove"}, "vesk setup off [--client claude|codex]"},
      {{"setup"}, "vesk setup on [--client claude|codex] [--ask]"},
      {{"code", "--since", "1"},
       "vesk code [--site <host or url>] [--since <seconds>] [--wait <seconds>]"},
      {{"log"}, "vesk log show [<n>m|<n>h|<n>d]"},
      {{"log", "path"}, "vesk log path"},
      {{"agent"}, nullptr},
      {{"agent", "frob"}, nullptr},
      {{"frob"}, nullptr},
      {{}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    const VeskCommand* found = CommandTable::row(c.words);
    // A null usage in a case means that no row may be found.
    if (!c.usage) {
      EXPECT_EQ(found, nullptr);
      continue;
    }
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->usage(), c.usage);
  }
}

}  // namespace
}  // namespace vesk::commands
