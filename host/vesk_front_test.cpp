/*
 * Tests decide and serverArguments table by table. The first table expects a Print for every case
 * and compares its text, stream and status. The help texts come from CommandTable itself, so only
 * the choice between them is checked. The second table expects Send with the resolved browser
 * words, or RunServer with vesk-mcp's arguments when the expected words are empty. The third table
 * checks serverArguments directly on browser words, including the setup defaults and the absent
 * result.
 */
#include "host/vesk_front.h"

#include <gtest/gtest.h>

#include "core/commands/command_table.h"

namespace vesk::host::VeskFront {
namespace {

using Words = std::vector<std::string>;
namespace CommandTable = commands::CommandTable;

TEST(VeskFront, PrintsHelpAndRefusesWithoutSending) {
  struct Case {
    Words words;
    std::string text;
    bool toErrors;
    int status;
  };
  // Help that was asked for goes to stdout with status 0. Help shown because nothing runnable was
  // typed goes to stderr with status 2, as do unknown groups and the empty command.
  const Case cases[] = {
      {{}, CommandTable::index(), true, 2},
      {{"help"}, CommandTable::index(), false, 0},
      {{"--help"}, CommandTable::index(), false, 0},
      {{"-h"}, CommandTable::index(), false, 0},
      {{"help", "agent"}, *CommandTable::help("agent"), false, 0},
      {{"agent", "--help"}, *CommandTable::help("agent"), false, 0},
      {{"geo", "-h"}, *CommandTable::help("geo"), false, 0},
      {{"code", "--help"}, *CommandTable::help("code"), false, 0},
      {{"help", "windows"}, "vesk: no group `windows`; `vesk help` lists them", true, 2},
      {{"help", "Agent"}, "vesk: no group `Agent`; `vesk help` lists them", true, 2},
      {{"frob", "--help"}, "vesk: no group `frob`; `vesk help` lists them", true, 2},
      // A group with verbs, alone, would reach the browser as its own word.
      {{"agent"}, *CommandTable::help("agent"), true, 2},
      {{"setup"}, *CommandTable::help("setup"), true, 2},
      {{"geo"}, *CommandTable::help("geo"), true, 2},
      // A row that needs an argument and got none sends nothing.
      {{"geo", "set"}, R"({"error":"usage: vesk geo set <place|lat,lng>"})", false, 2},
      {{"private-via", "set"}, R"({"error":"usage: vesk private-via set <ssh host>"})", false, 2},
      {{"agent", "caption"}, R"({"error":"usage: vesk agent caption <id> [text]"})", false, 2},
      {{"download", "remove"},
       R"({"error":"usage: vesk download remove <id...> | --all"})",
       false,
       2},
      {{"remote-login"}, R"({"error":"usage: vesk remote-login <ssh host> -- <cmd>"})", false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    Action action = decide(c.words);
    // get_if returns null when decide chose another action, and the case then fails.
    const Print* shown = std::get_if<Print>(&action);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->text, c.text);
    EXPECT_EQ(shown->toErrors, c.toErrors);
    EXPECT_EQ(shown->status, c.status);
  }
}

TEST(VeskFront, SendsTheBrowsersWordsOrRunsTheServer) {
  struct Case {
    Words words;
    Words sent;       // empty: runs the server
    Words arguments;  // the server's arguments
  };
  // Words the table doesn't know, such as `frob`, are still sent unchanged for the browser to
  // refuse.
  const Case cases[] = {
      {{"agent", "list"}, {"agent", "tabs"}, {}},
      {{"window", "list"}, {"windows"}, {}},
      {{"geo", "set", "paris"}, {"geo", "paris"}, {}},
      {{"agent", "caption", "1"}, {"agent", "caption", "1"}, {}},
      {{"log", "show"}, {"log"}, {}},
      {{"tab", "reopen"}, {"tab", "reopen"}, {}},
      {{"frob"}, {"frob"}, {}},
      {{"windows"}, {"windows"}, {}},
      {{"agent", "remove", "all"}, {"agent", "close", "all"}, {}},
      {{"code"}, {}, {"code"}},
      {{"code", "--since", "1", "--wait", "0"}, {}, {"code", "--since", "1", "--wait", "0"}},
      {{"setup", "on"}, {}, {"setup", "on"}},
      {{"setup", "on", "--client", "codex", "--ask"},
       {},
       {"setup", "on", "--client", "codex", "--ask"}},
      {{"setup", "off", "--client", "claude"}, {}, {"setup", "off", "--client", "claude"}},
      {{"setup", "status"}, {}, {"setup", "status"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    Action action = decide(c.words);
    // An empty expected list marks a server case, because no case sends an empty command.
    if (c.sent.empty()) {
      const RunServer* server = std::get_if<RunServer>(&action);
      ASSERT_NE(server, nullptr);
      EXPECT_EQ(server->arguments, c.arguments);
      continue;
    }
    const Send* send = std::get_if<Send>(&action);
    ASSERT_NE(send, nullptr);
    EXPECT_EQ(send->words, c.sent);
  }
}

TEST(VeskFront, ServerArgumentsForTheBrowsersWords) {
  struct Case {
    Words words;
    std::optional<Words> arguments;
  };
  // These words are already the browser's: bare `setup` and `setup --ask` gain `on`, and `setup
  // remove` becomes `setup off`.
  const Case cases[] = {
      {{"setup"}, Words{"setup", "on"}},
      {{"setup", "--ask"}, Words{"setup", "on", "--ask"}},
      {{"setup", "remove", "--client", "x"}, Words{"setup", "off", "--client", "x"}},
      {{"setup", "status"}, Words{"setup", "status"}},
      {{"code", "--wait", "3"}, Words{"code", "--wait", "3"}},
      {{"agent", "tabs"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    // Compares optionals, so std::nullopt is expected for other groups and for the empty list.
    EXPECT_EQ(serverArguments(c.words), c.arguments);
  }
}

}  // namespace
}  // namespace vesk::host::VeskFront
