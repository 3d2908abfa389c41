#include "host/agent_tokens.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace vesk::host {
namespace {

namespace fs = std::filesystem;

class AgentTokensTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = (fs::path(::testing::TempDir()) / "agent-tokens-XXXXXX").string();
    ASSERT_NE(::mkdtemp(name.data()), nullptr);
    folder_ = name;
    file_ = folder_ + "/agent-tokens.json";
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string folder_;
  std::string file_;
};

TEST_F(AgentTokensTest, OneSecretTokenPerAgentKeptAcrossRestarts) {
  std::string ada;
  std::string unnamed;
  {
    AgentTokens tokens(file_);
    ada = tokens.tokenFor("claude-code@app").value();
    unnamed = tokens.tokenFor(std::string(AgentTokens::kUnnamed)).value();
    EXPECT_EQ(ada.size(), 32u);
    EXPECT_EQ(ada.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(ada, unnamed);
    EXPECT_EQ(tokens.tokenFor("claude-code@app"), ada);
    tokens.savePort(41234);
  }
  struct stat info {};
  ASSERT_EQ(::stat(file_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  AgentTokens again(file_);
  EXPECT_EQ(again.tokenFor("claude-code@app"), ada);
  EXPECT_EQ(again.agentFor(ada), "claude-code@app");
  EXPECT_EQ(again.agentFor(unnamed), std::string(AgentTokens::kUnnamed));
  EXPECT_EQ(again.savedPort(), 41234);

  std::string wrong = ada;
  wrong.back() = wrong.back() == '0' ? '1' : '0';
  for (const std::string& candidate :
       {wrong, ada.substr(0, 31), ada + "0", std::string(), std::string("x")}) {
    SCOPED_TRACE(candidate);
    EXPECT_FALSE(again.agentFor(candidate).has_value());
  }
}

TEST_F(AgentTokensTest, NamesOutsideTheRulesGetNoToken) {
  AgentTokens tokens(file_);
  struct Case {
    std::string name;
    bool valid;
  };
  for (const Case& c :
       {Case{"codex", true}, Case{"a-b_c.d@e", true}, Case{std::string(60, 'a'), true},
        Case{"", false}, Case{std::string(61, 'a'), false}, Case{"a b", false}, Case{"../x", false},
        Case{"ä", false}, Case{"unnamed", false}, Case{"Unnamed", true}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AgentTokens::validName(c.name), c.valid);
    if (c.name != AgentTokens::kUnnamed) {
      EXPECT_EQ(tokens.tokenFor(c.name).has_value(), c.valid);
    }
  }
  // No agent takes the unnamed client's name, though the client keeps its token.
  EXPECT_TRUE(tokens.tokenFor(std::string(AgentTokens::kUnnamed)).has_value());
}

TEST_F(AgentTokensTest, AnUnreadableFileIsKeptAsideAndReplaced) {
  std::ofstream(file_) << "{not json";
  AgentTokens tokens(file_);
  EXPECT_FALSE(tokens.savedPort().has_value());
  ASSERT_TRUE(tokens.tokenFor("ada").has_value());
  int aside = 0;
  for (const auto& entry : fs::directory_iterator(folder_)) {
    if (entry.path().filename().string().starts_with("agent-tokens.json.unreadable-")) ++aside;
  }
  EXPECT_EQ(aside, 1);
  EXPECT_EQ(AgentTokens(file_).tokenFor("ada"), tokens.tokenFor("ada"));
}

}  // namespace
}  // namespace vesk::host
