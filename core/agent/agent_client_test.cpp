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
           Case{"carriage returns: the block goes, a lone CR line stays",
                server + "\r\n[mcp_servers.vesk.tools.open]\r\napproval_mode = \"approve\"\r\n",
                {},
                server + "\r"},
           Case{"another server's tools are not ours",
                "[mcp_servers.vesky.tools.open]\na = 1\n",
                {},
                "[mcp_servers.vesky.tools.open]\na = 1\n"},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AgentSetup::codex(c.text, c.tools), c.expected);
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
           Case{"[mcp_servers.vesk]\r\n", false, false},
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
           Case{"an allow list that isn't strings is replaced",
                R"({"permissions":{"allow":[1,"a"]}})", true,
                R"({"permissions":{"allow":["mcp__vesk"]}})"},
           Case{"permissions of the wrong kind are replaced", R"({"permissions":7})", true,
                R"({"permissions":{"allow":["mcp__vesk"]}})"},
       }) {
    SCOPED_TRACE(c.name);
    boost::json::object settings = boost::json::parse(c.settings).as_object();
    EXPECT_EQ(AgentSetup::claude(settings, c.allowing), boost::json::parse(c.expected));
    EXPECT_EQ(AgentSetup::claudeAllows(AgentSetup::claude(settings, c.allowing)), c.allowing);
  }
}

TEST(AgentSetupClaude, ReadsRegistrationAndApproval) {
  auto object = [](const char* text) { return boost::json::parse(text).as_object(); };
  EXPECT_TRUE(AgentSetup::claudeHasServer(object(R"({"mcpServers":{"vesk":{}}})")));
  EXPECT_FALSE(AgentSetup::claudeHasServer(object(R"({"mcpServers":["vesk"]})")));
  EXPECT_FALSE(AgentSetup::claudeHasServer(object(R"({"projects":{"vesk":{}}})")));
  EXPECT_TRUE(AgentSetup::claudeAllows(object(R"({"permissions":{"allow":["mcp__vesk__*"]}})")));
  EXPECT_FALSE(AgentSetup::claudeAllows(object(R"({"permissions":{"allow":["mcp__vesk",1]}})")));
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
