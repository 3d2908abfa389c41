/*
 * Table-driven tests of readAgentWords: one table of word lists that must read into a given
 * AgentWords, and one that must be refused with an exact error text. The first table puts the
 * positional shapes, whose option-like words are text by place, beside the typed shapes, whose
 * plain words are joined by single spaces. The second shows which refusals carry the parser's own
 * problem, which carry the row's usage, and which carry the agent-name rule.
 */
#include "host/agent_words.h"

#include <gtest/gtest.h>

#include "core/base/json_text.h"

namespace vesk::host {
namespace {

using Words = std::vector<std::string>;

// vesk-mcp's shapes are read by place, whatever their free text looks like; other shapes as
// options and plain words.
TEST(AgentWords, ReadsVeskMcpShapesByPlaceAndOthersAsPlainWords) {
  // Each case pairs the input words with the expected reading; unset fields default to empty or
  // absent.
  struct Case {
    Words words;
    AgentWords read;
  };
  const Case cases[] = {
      // vesk-mcp's shapes.
      {{"agent", "open", "--agent", "a", "--label"}, {.agent = "a", .text = "--label"}},
      {{"agent", "open", "--agent", "a", "--label", "--agent", "--caption x"},
       {.agent = "a", .label = "--agent", .text = "--caption x"}},
      {{"agent", "label", "3", "--agent"}, {.tab = "3", .text = "--agent"}},
      {{"agent", "label", "3", ""}, {.tab = "3", .text = ""}},
      {{"agent", "handoff", "1", "--caption"}, {.tab = "1", .text = "--caption"}},
      {{"agent", "handoff", "1", "sign in", "--caption", "Wait **here**"},
       {.tab = "1", .text = "sign in", .caption = "Wait **here**"}},
      {{"agent", "show", "2", "--caption", "--label"}, {.tab = "2", .caption = "--label"}},
      {{"agent", "caption", "2", "--caption"}, {.tab = "2", .text = "--caption"}},
      {{"agent", "caption", "2"}, {.tab = "2"}},
      {{"agent", "done", "2", "--x"}, {.tab = "2", .text = "--x"}},
      {{"agent", "close", "7"}, {.tab = "7"}},
      {{"agent", "endpoint", "--agent", "a"}, {.agent = "a"}},
      {{"agent", "tabs"}, {}},
      // Typed after `vesk`: free text is the plain words joined by single spaces.
      {{"agent", "open", "cheap", "flights"}, {.text = "cheap flights"}},
      {{"agent", "open", "https://a.test/"}, {.text = "https://a.test/"}},
      {{"agent", "open", "--label", "Read the docs", "--agent", "e2e", "x.test"},
       {.agent = "e2e", .label = "Read the docs", .text = "x.test"}},
      {{"agent", "open", "--agent", "a", "--agent", "b", "x"}, {.agent = "b", .text = "x"}},
      {{"agent", "label", "3", "New", "name", "here"}, {.tab = "3", .text = "New name here"}},
      {{"agent", "handoff", "1", "needs", "a", "login", "--caption", "Sign", "--in"},
       {.tab = "1", .text = "needs a login", .caption = "Sign --in"}},
      {{"agent", "show", "1", "--caption", "Pick", "a", "time"},
       {.tab = "1", .caption = "Pick a time"}},
      {{"agent", "show", "1", "--caption"}, {.tab = "1", .caption = ""}},
      {{"agent", "caption", "1", "**Look**", "here\\nnow"},
       {.tab = "1", .text = "**Look** here\\nnow"}},
      {{"agent", "done", "1", "all", "good"}, {.tab = "1", .text = "all good"}},
      {{"agent", "done", "1", "-", "--", "x"}, {.tab = "1", .text = "- -- x"}},
      {{"agent", "close", "all"}, {.tab = "all"}},
      {{"agent", "endpoint"}, {}},
      {{"agent", "stop"}, {}},
      {{"agent", "disconnect"}, {}},
  };
  // Each case is traced by its words, so a failure names the input that broke.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    auto read = readAgentWords(c.words);
    // On an unexpected refusal the message prints the refusal JSON.
    ASSERT_TRUE(std::holds_alternative<AgentWords>(read))
        << base::encodeJson(std::get<boost::json::object>(read));
    const AgentWords& got = std::get<AgentWords>(read);
    // Fields are compared one by one, so a failure names the field rather than the whole struct.
    EXPECT_EQ(got.tab, c.read.tab);
    EXPECT_EQ(got.agent, c.read.agent);
    EXPECT_EQ(got.label, c.read.label);
    EXPECT_EQ(got.text, c.read.text);
    EXPECT_EQ(got.caption, c.read.caption);
  }
}

TEST(AgentWords, RefusesWithTheProblemOrTheRowsUsage) {
  // Each case pairs the input words with the exact error text expected.
  struct Case {
    Words words;
    const char* error;
  };
  // The usage texts are the command table's rows, which can name a verb other than the one typed,
  // e.g. `open` reports `agent add`.
  const Case cases[] = {
      {{"agent", "stop", "now"}, "usage: vesk agent stop"},
      {{"agent", "disconnect", "--all"}, "usage: vesk agent disconnect"},
      {{"agent", "open"}, "usage: vesk agent add [--agent <name>] [--label <task>] <url>"},
      {{"agent", "open", "--agent", "", "x"},
       "usage: vesk agent add [--agent <name>] [--label <task>] <url>"},
      // Names outside the agent-name rule, the unnamed client's among them.
      {{"agent", "open", "--agent", "unnamed", "x"},
       "Vesk agent names are 1 to 60 letters, digits and the characters - _ . @"},
      {{"agent", "open", "--label", "L", "--agent", "a b", "x"},
       "Vesk agent names are 1 to 60 letters, digits and the characters - _ . @"},
      {{"agent", "endpoint", "--agent", "unnamed"},
       "Vesk agent names are 1 to 60 letters, digits and the characters - _ . @"},
      {{"agent", "open", "--tab", "2", "x"},
       "usage: vesk agent add [--agent <name>] [--label <task>] <url>"},
      {{"agent", "open", "x", "--agent"}, "--agent needs a value"},
      {{"agent", "label", "1"}, "usage: vesk agent label <id> <task>"},
      {{"agent", "label", "1", "New", "--name", "x"}, "usage: vesk agent label <id> <task>"},
      {{"agent", "show"}, "usage: vesk agent show <id> [--caption <text>]"},
      {{"agent", "show", "1", "now", "--caption", "x"},
       "usage: vesk agent show <id> [--caption <text>]"},
      {{"agent", "handoff", "1"}, "usage: vesk agent handoff <id> <why> [--caption <text>]"},
      {{"agent", "done"}, "usage: vesk agent done <id> [outcome]"},
      {{"agent", "done", "1", "so", "--so"}, "--so needs a value"},
      {{"agent", "close", "1", "2"}, "usage: vesk agent remove <id|all>"},
      {{"agent", "tabs", "all"}, "usage: vesk agent list"},
      {{"agent", "frob"}, "Vesk doesn't know the command `agent frob`"},
      {{"tab", "list"}, "Vesk doesn't know the command `tab list`"},
      {{}, "Vesk got an empty command"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    auto read = readAgentWords(c.words);
    ASSERT_TRUE(std::holds_alternative<boost::json::object>(read));
    // Both sides are encoded, so the object must hold exactly the "error" key with that text.
    EXPECT_EQ(base::encodeJson(std::get<boost::json::object>(read)),
              base::encodeJson(boost::json::object{{"error", c.error}}));
  }
}

}  // namespace
}  // namespace vesk::host
