/*
 * Table-driven checks of `clean`, which turns each character it doesn't keep into one dash and
 * cuts at sixty, and of `agentName`, which chooses the environment override or client plus folder.
 */
#include "mcp/agent_name.h"

#include <gtest/gtest.h>

namespace vesk::mcp {
namespace {

TEST(AgentName, CleanKeepsTheAlphabetAndCutsAtSixty) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Each row pairs an input with its exact expected output; an empty input comes back as "mcp",
  // not as an empty name.
  for (const Case& c : {
           Case{"Claude Code", "Claude-Code"},
           Case{"a/b c", "a-b-c"},
           Case{"user@host.example_1-2", "user@host.example_1-2"},
           // An accented letter written as e + combining accent is one character: one "-".
           Case{"caf"
                "e\xCC\x81",
                "caf-"},
           Case{"\xF0\x9F\x98\x80\xF0\x9F\x98\x80", "--"},
           Case{"", "mcp"},
           Case{std::string(100, 'x'), std::string(60, 'x')},
       }) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(clean(c.in), c.out);
  }
}

TEST(AgentName, ComesFromTheEnvironmentOrTheClientAndFolder) {
  struct Case {
    const char* why;
    base::Environment env;
    std::optional<std::string> client;
    std::string folder;
    std::string name;
  };
  for (const Case& c : {
           // Without `VESK_AGENT` the name is the cleaned client, "@" and the folder's last part,
           // so "/home/o/shop-notes" contributes "shop-notes".
           Case{"client and folder",
                {},
                "claude-code",
                "/home/o/shop-notes",
                "claude-code@shop-notes"},
           Case{"no client", {}, std::nullopt, "/w/x", "mcp@x"},
           Case{"empty client", {}, "", "/w/x", "mcp@x"},
           Case{"root folder", {}, "codex", "/", "codex"},
           Case{"folder cleaned", {}, "c", "/w/my notes", "c@my-notes"},
           Case{"VESK_AGENT wins, folder not added",
                {{"VESK_AGENT", "ops bot/1"}},
                "codex",
                "/w/x",
                "ops-bot-1"},
           Case{"empty VESK_AGENT ignored", {{"VESK_AGENT", ""}}, "codex", "/w/x", "codex@x"},
           Case{"long client cut before the folder",
                {},
                std::string(100, 'c'),
                "/w/x",
                std::string(60, 'c') + "@x"},
       }) {
    // All cases share one EXPECT_EQ, so the trace labels a failure with the case's reason.
    SCOPED_TRACE(c.why);
    EXPECT_EQ(agentName(c.client, c.env, c.folder), c.name);
  }
}

}  // namespace
}  // namespace vesk::mcp
