#include "core/agent/agent_client.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <filesystem>
#include <string>

namespace vesk::agent {
namespace {

namespace fs = std::filesystem;

const std::string kOpen = "\n[mcp_servers.vesk.tools.open]\napproval_mode = \"approve\"\n";
const std::string kTabs = "\n[mcp_servers.vesk.tools.tabs]\napproval_mode = \"approve\"\n";

TEST(AgentSetupCodex, EditsOnlyTheServersToolSections) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> tools;
    std::string expected;
  };
  const std::string server = "[mcp_servers.vesk]\ncommand = \"/A/Vesk.app/x\"\n";
  // The file's last line went with the removed section's body.
  const std::string serverWithoutFinalLineFeed = server.substr(0, server.size() - 1);
  const std::string other = "[mcp_servers.other]\ncommand = \"o\"\n";
  for (const Case& c : {
           Case{"empty file, approving", "", {"open", "tabs"}, kOpen + kTabs},
           Case{"adds after a missing final line feed",
                "model = \"o3\"",
                {"open"},
                "model = \"o3\"\n" + kOpen},
           Case{"approving twice keeps one block per tool",
                server + kOpen + kTabs,
                {"open", "tabs"},
                server + kOpen + kTabs},
           Case{"a changed catalogue replaces the old blocks",
                server + kOpen + kTabs,
                {"tabs"},
                server + kTabs},
           Case{"removing leaves the server and no trailing blank lines",
                server + kOpen + kTabs + "\n\n",
                {},
                serverWithoutFinalLineFeed},
           Case{"blocks between other sections: the others stay, new blocks go last",
                server + kOpen + "\n" + other + kTabs + "\n[profile]\nx = 1\n",
                {"open"},
                server + other + "[profile]\nx = 1\n" + kOpen},
           Case{"indented tool headers are still the server's",
                server + "\n  [mcp_servers.vesk.tools.open]\n  approval_mode = \"approve\"\n",
                {},
                serverWithoutFinalLineFeed},
           Case{"a CR LF file: its blank line goes with the block",
                server + "\r\n[mcp_servers.vesk.tools.open]\r\napproval_mode = \"approve\"\r\n",
                {},
                serverWithoutFinalLineFeed},
           Case{"a CR LF file gets CR LF lines",
                "[mcp_servers.vesk]\r\ncommand = \"x\"\r\n",
                {"open"},
                "[mcp_servers.vesk]\r\ncommand = \"x\"\r\n\r\n[mcp_servers.vesk.tools.open]\r\n"
                "approval_mode = \"approve\"\r\n"},
           Case{"CR LF sections are replaced, other lines keep their endings",
                "[mcp_servers.vesk]\r\nx = 1\r\n\r\n[mcp_servers.vesk.tools.old]\r\na = 1\r\n"
                "[profile]\r\ny = 2\r\n",
                {},
                "[mcp_servers.vesk]\r\nx = 1\r\n[profile]\r\ny = 2\r\n"},
           Case{"a header inside a multi-line string is text",
                "[a]\nnote = \"\"\"\n[mcp_servers.vesk.tools.open]\nkeep me\n\"\"\"\nb = 1\n",
                {},
                "[a]\nnote = \"\"\"\n[mcp_servers.vesk.tools.open]\nkeep me\n\"\"\"\nb = 1\n"},
           Case{"literal multi-line strings, escaped and extra quotes",
                "a = \'\'\'\n[x]\n\'\'\'\nb = \"\"\"\\\"\"\"\n[y]\n\"\"\"\"\"\n"
                "c = \"\"\"\"\"\"# \"\"\"\n[mcp_servers.vesk.tools.t]\nd = 1\n",
                {},
                "a = \'\'\'\n[x]\n\'\'\'\nb = \"\"\"\\\"\"\"\n[y]\n\"\"\"\"\"\n"
                "c = \"\"\"\"\"\"# \"\"\""},
           Case{"quotes in comments and one-line strings open nothing",
                "# it's\nk = \"\\\"\"\"\" \nl = \'\"\"\"\'\n[mcp_servers.vesk.tools.t]\nd = 1\n",
                {},
                "# it's\nk = \"\\\"\"\"\" \nl = \'\"\"\"\'"},
           Case{"another server's tools are not ours",
                "[mcp_servers.vesky.tools.open]\na = 1\n",
                {},
                "[mcp_servers.vesky.tools.open]\na = 1\n"},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AgentSetup::codex(c.text, c.tools), c.expected);
  }
}

TEST(AgentSetupCodex, LeavesAFileThatEndsInsideAMultiLineString) {
  for (const char* text :
       {"a = \"\"\"\n[mcp_servers.vesk.tools.t]\n", "[mcp_servers.vesk]\na = \'\'\'x\'\'\n"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(AgentSetup::codex(text, {"open"}));
    EXPECT_FALSE(AgentSetup::codex(text, {}));
  }
}

TEST(AgentSetupCodex, FindsTheServerAndItsApprovals) {
  struct Case {
    const char* text;
    bool hasServer;
    bool approved;
  };
  for (const Case& c : {
           Case{"", false, false},
           Case{"[mcp_servers.vesk]\n", true, false},
           Case{"  \t[mcp_servers.vesk]  \n", true, false},
           Case{"[mcp_servers.vesk]\r\n", true, false},
           Case{"[mcp_servers.vesk]\r\n[mcp_servers.vesk.tools.open]\r\n", true, true},
           Case{"s = \"\"\"\n[mcp_servers.vesk]\n\"\"\"\n", false, false},
           Case{"[mcp_servers.vesk2]\n", false, false},
           Case{"x = 1\n  [mcp_servers.vesk.tools.open]\n", false, true},
           Case{"# [mcp_servers.vesk]\n", false, false},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(AgentSetup::codexHasServer(c.text), c.hasServer);
    EXPECT_EQ(AgentSetup::codexApproved(c.text), c.approved);
  }
}

TEST(AgentSetupClaude, AddsAndRemovesTheServersRule) {
  struct Case {
    const char* name;
    const char* settings;
    bool allowing;
    const char* expected;
  };
  for (const Case& c : {
           Case{"empty, allowing", "{}", true, R"({"permissions":{"allow":["mcp__vesk"]}})"},
           Case{"the user's rule stays first, the old wildcard goes",
                R"({"permissions":{"allow":["WebSearch","mcp__vesk__*"]}})", true,
                R"({"permissions":{"allow":["WebSearch","mcp__vesk"]}})"},
           Case{"removing keeps the user's rule",
                R"({"permissions":{"allow":["WebSearch","mcp__vesk__*"]}})", false,
                R"({"permissions":{"allow":["WebSearch"]}})"},
           Case{"removing the only rule removes allow and empty permissions",
                R"({"model":"opus","permissions":{"allow":["mcp__vesk"]}})", false,
                R"({"model":"opus"})"},
           Case{"other permission keys stay",
                R"({"permissions":{"deny":["x"],"allow":["mcp__vesk"]}})", false,
                R"({"permissions":{"deny":["x"]}})"},
           Case{"allowing twice adds one rule", R"({"permissions":{"allow":["mcp__vesk"]}})", true,
                R"({"permissions":{"allow":["mcp__vesk"]}})"},
           Case{"entries of other kinds are the user's and stay",
                R"j({"permissions":{"allow":["Bash(ls:*)",7,{"x":null},"mcp__vesk__*"]}})j", true,
                R"j({"permissions":{"allow":["Bash(ls:*)",7,{"x":null},"mcp__vesk"]}})j"},
           Case{"removing keeps entries of other kinds",
                R"({"permissions":{"allow":[7,"mcp__vesk"]}})", false,
                R"({"permissions":{"allow":[7]}})"},
           Case{"a null allow list is none", R"({"permissions":{"allow":null}})", true,
                R"({"permissions":{"allow":["mcp__vesk"]}})"},
           Case{"removing from permissions of the wrong kind changes nothing",
                R"({"permissions":7,"n":null})", false, R"({"permissions":7,"n":null})"},
       }) {
    SCOPED_TRACE(c.name);
    boost::json::object settings = boost::json::parse(c.settings).as_object();
    auto changed = AgentSetup::claude(settings, c.allowing);
    ASSERT_TRUE(changed);
    EXPECT_EQ(*changed, boost::json::parse(c.expected));
    EXPECT_EQ(AgentSetup::claudeAllows(*changed), c.allowing);
  }
}

TEST(AgentSetupClaude, RefusesToReplaceTheUsersValues) {
  for (const char* settings :
       {R"({"permissions":7})", R"({"permissions":["mcp__vesk"]})",
        R"({"permissions":{"allow":"mcp__vesk"}})", R"({"permissions":{"allow":{"0":"x"}}})"}) {
    SCOPED_TRACE(settings);
    EXPECT_FALSE(AgentSetup::claude(boost::json::parse(settings).as_object(), true));
  }
}

TEST(AgentSetupClaude, ReadsRegistrationAndApproval) {
  auto object = [](const char* text) { return boost::json::parse(text).as_object(); };
  EXPECT_TRUE(AgentSetup::claudeHasServer(object(R"({"mcpServers":{"vesk":{}}})")));
  EXPECT_FALSE(AgentSetup::claudeHasServer(object(R"({"mcpServers":["vesk"]})")));
  EXPECT_FALSE(AgentSetup::claudeHasServer(object(R"({"projects":{"vesk":{}}})")));
  EXPECT_TRUE(AgentSetup::claudeAllows(object(R"({"permissions":{"allow":["mcp__vesk__*"]}})")));
  // Entries of other kinds stay beside our rule, so they must not hide it.
  EXPECT_TRUE(AgentSetup::claudeAllows(object(R"({"permissions":{"allow":["mcp__vesk",1]}})")));
  EXPECT_FALSE(AgentSetup::claudeAllows(object(R"({"permissions":{"allow":[1]}})")));
  EXPECT_FALSE(AgentSetup::claudeAllows(object(R"({"allow":["mcp__vesk"]})")));
}

TEST(AgentSetupSearchPath, OrdersNvmVersionsByNameAndDropsRepeats) {
  // A folder of its own: another build's run of this test may be going on beside it.
  std::string pattern = (fs::path(::testing::TempDir()) / "search-path-home-XXXXXX").string();
  ASSERT_TRUE(::mkdtemp(pattern.data()));
  fs::path home = pattern;
  for (const char* version : {"v22.1.0", "v9.0.0", "v18.2.0"}) {
    fs::create_directories(home / ".nvm/versions/node" / version);
  }
  std::string h = home.string();
  std::vector<std::string> folders =
      AgentSetup::searchPath(h, "/usr/bin::" + h + "/.cargo/bin:/opt/x:/usr/bin");
  std::vector<std::string> expected{h + "/.local/bin",
                                    h + "/.claude/local",
                                    "/opt/homebrew/bin",
                                    "/usr/local/bin",
                                    h + "/.bun/bin",
                                    h + "/.volta/bin",
                                    h + "/.npm-global/bin",
                                    h + "/.cargo/bin",
                                    h + "/.nvm/versions/node/v9.0.0/bin",
                                    h + "/.nvm/versions/node/v22.1.0/bin",
                                    h + "/.nvm/versions/node/v18.2.0/bin",
                                    "/usr/bin",
                                    "/opt/x"};
  EXPECT_EQ(folders, expected);

  std::vector<std::string> fallback = AgentSetup::searchPath("/nowhere", std::nullopt);
  EXPECT_EQ(std::vector<std::string>(fallback.end() - 4, fallback.end()),
            (std::vector<std::string>{"/usr/bin", "/bin", "/usr/sbin", "/sbin"}));
  fs::remove_all(home);
}

TEST(AgentClientStatusJson, WritesPathOnlyWhenKnownAndNeedsEveryFlag) {
  AgentClientStatus found{true, true, false, "/usr/bin/claude"};
  EXPECT_EQ(boost::json::serialize(found.toJson()),
            R"({"installed":true,"connected":true,"approved":false,"path":"/usr/bin/claude"})");
  EXPECT_EQ(AgentClientStatus::fromJson(found.toJson()), found);
  AgentClientStatus missing{};
  EXPECT_FALSE(missing.toJson().contains("path"));
  EXPECT_EQ(AgentClientStatus::fromJson(boost::json::parse(
                R"({"installed":false,"connected":false,"approved":false,"path":null})")),
            missing);
  EXPECT_FALSE(
      AgentClientStatus::fromJson(boost::json::parse(R"({"installed":true,"connected":true})")));
  EXPECT_FALSE(AgentClientStatus::fromJson(
      boost::json::parse(R"({"installed":1,"connected":true,"approved":true})")));
  EXPECT_EQ(agentClientFromId("codex"), AgentClient::codex);
  EXPECT_FALSE(agentClientFromId("Claude"));
}

}  // namespace
}  // namespace vesk::agent
