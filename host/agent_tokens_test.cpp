/*
 * Tests AgentTokens against real files in a fresh temporary folder per test: tokens are made once
 * per agent, saved with mode 0600 and read back by a second instance; names outside the agent-name
 * rule get none; damaged or untrusted files are copied aside and replaced. Most checks build two
 * AgentTokens on the same path, so the second sees only what the first saved. The refusal test
 * also checks that the log callback hears exactly one line, only at the first save, and that the
 * line never holds a token.
 */
#include "host/agent_tokens.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <vector>

namespace vesk::host {
namespace {

namespace fs = std::filesystem;

class AgentTokensTest : public ::testing::Test {
 protected:
  // mkdtemp rewrites the trailing XXXXXX in place, so the buffer must be writable. A null result
  // means there is no folder, and ASSERT stops the test before any path under it is used.
  void SetUp() override {
    std::string name = (fs::path(::testing::TempDir()) / "agent-tokens-XXXXXX").string();
    ASSERT_NE(::mkdtemp(name.data()), nullptr);
    folder_ = name;
    file_ = folder_ + "/agent-tokens.json";
  }
  // Removes the folder along with any copies kept aside, so no test sees another's files.
  void TearDown() override { fs::remove_all(folder_); }

  std::string folder_;
  std::string file_;
};

TEST_F(AgentTokensTest, OneSecretTokenPerAgentKeptAcrossRestarts) {
  std::string ada;
  std::string unnamed;
  {
    AgentTokens tokens(file_);
    // The first request makes and saves the token; value() throws when it is absent, which fails
    // the test.
    ada = tokens.tokenFor("claude-code@app").value();
    unnamed = tokens.tokenFor(std::string(AgentTokens::kUnnamed)).value();
    // 32 lowercase hex digits is the 128 random bits the header promises, written as text.
    EXPECT_EQ(ada.size(), 32u);
    EXPECT_EQ(ada.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(ada, unnamed);
    // A second request must return the stored token, not make another.
    EXPECT_EQ(tokens.tokenFor("claude-code@app"), ada);
    // The block's end destroys this instance, so the stat and the reread below see only what
    // reached the file.
    tokens.savePort(41234);
  }
  struct stat info {};
  ASSERT_EQ(::stat(file_.c_str(), &info), 0);
  // Masking with 0777 keeps only the permission bits, dropping the file-type bits of st_mode.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // A new instance reads the file written above: the same token, its reverse lookup and the port
  // must all come back.
  AgentTokens again(file_);
  EXPECT_EQ(again.tokenFor("claude-code@app"), ada);
  EXPECT_EQ(again.agentFor(ada), "claude-code@app");
  EXPECT_EQ(again.agentFor(unnamed), std::string(AgentTokens::kUnnamed));
  EXPECT_EQ(again.savedPort(), 41234);

  std::string wrong = ada;
  // Swaps the last digit for another hex digit, so the candidate keeps the token's length and form
  // but differs in one place. With a prefix, an extension, an empty and a one-letter string, none
  // may match.
  wrong.back() = wrong.back() == '0' ? '1' : '0';
  for (const std::string& candidate :
       {wrong, ada.substr(0, 31), ada + "0", std::string(), std::string("x")}) {
    SCOPED_TRACE(candidate);
    EXPECT_FALSE(again.agentFor(candidate).has_value());
  }
}

// Covers validName's edges: 60 characters pass and 61 fail, while a space, a path separator and a
// non-ASCII letter are refused. The exact unnamed name is refused but "Unnamed" passes, so the
// comparison is case-sensitive.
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
    // kUnnamed is skipped because tokenFor gives it a token even though validName refuses it; that
    // is checked after the loop.
    if (c.name != AgentTokens::kUnnamed) {
      EXPECT_EQ(tokens.tokenFor(c.name).has_value(), c.valid);
    }
  }
  // No agent takes the unnamed client's name, though the client keeps its token.
  EXPECT_TRUE(tokens.tokenFor(std::string(AgentTokens::kUnnamed)).has_value());
}

TEST_F(AgentTokensTest, AnUnreadableFileIsKeptAsideAndReplaced) {
  // Text that can't be parsed, so the constructor marks the file unreadable instead of throwing.
  std::ofstream(file_) << "{not json";
  ::chmod(file_.c_str(), 0600);  // the host's own file, only damaged
  AgentTokens tokens(file_);
  // Nothing was read, so no port is known.
  EXPECT_FALSE(tokens.savedPort().has_value());
  // The save behind this new token is the first replacement, which is when the damaged file is
  // copied aside.
  ASSERT_TRUE(tokens.tokenFor("ada").has_value());
  int aside = 0;
  // Only the prefix is matched, since the test doesn't fix what follows it in the aside name.
  for (const auto& entry : fs::directory_iterator(folder_)) {
    if (entry.path().filename().string().starts_with("agent-tokens.json.unreadable-")) ++aside;
  }
  EXPECT_EQ(aside, 1);
  // A new instance on the replaced file finds the same token, so the file written in place of the
  // damaged one is readable.
  EXPECT_EQ(AgentTokens(file_).tokenFor("ada"), tokens.tokenFor("ada"));
}

// Files and tokens the host must not trust: each is kept aside and replaced by one with new
// secret tokens, and the host's log says so without naming a token.
TEST_F(AgentTokensTest, RefusedFilesAndTokensAreKeptAsideAndRenewed) {
  // A well-formed token that passes the rule, used as ada's in every case.
  const std::string good = "0123456789abcdef0123456789abcdef";
  // Builds the file shape the test uses: a "tokens" object of agent to token, and a port.
  auto fileWith = [&](const std::string& tokens) {
    return "{\"tokens\":{" + tokens + "},\"port\":41000}";
  };
  // The first four cases refuse one token inside a trusted file; the last three refuse the whole
  // file through its mode or owner, so ada's good token is dropped there too.
  struct Case {
    const char* name;
    std::string text;
    mode_t mode;
    bool otherOwner;
    // Whether "ada"'s token in the file is still taken.
    bool adaKept;
    // Whether "bob" keeps a place (with a new token).
    bool bobNamed;
  };
  for (const Case& c : {
           Case{"all zeros",
                fileWith("\"ada\":\"" + good + "\",\"bob\":\"" + std::string(32, '0') + "\""), 0600,
                false, true, true},
           Case{"one digit repeated",
                fileWith("\"ada\":\"" + good + "\",\"bob\":\"" + std::string(32, 'f') + "\""), 0600,
                false, true, true},
           Case{"upper case",
                fileWith("\"ada\":\"" + good + "\",\"bob\":\"" +
                         "0123456789ABCDEF0123456789ABCDEF\""),
                0600, false, true, true},
           Case{"too short", fileWith("\"ada\":\"" + good + "\",\"bob\":\"abc\""), 0600, false,
                true, true},
           Case{"open to others", fileWith("\"ada\":\"" + good + "\""), 0644, false, false, false},
           Case{"open to the group", fileWith("\"ada\":\"" + good + "\""), 0660, false, false,
                false},
           Case{"another user's", fileWith("\"ada\":\"" + good + "\""), 0600, true, false, false},
       }) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty folder, so exactly one refused copy is expected per case.
    fs::remove_all(folder_);
    fs::create_directory(folder_);
    std::ofstream(file_) << c.text;
    // chmod sets the exact mode, whatever the umask gave the file when ofstream created it.
    ASSERT_EQ(::chmod(file_.c_str(), c.mode), 0);
    if (c.otherOwner) {
      // Only root can give a file to another owner; other users skip the case with a note on
      // stderr rather than fail it.
      if (::geteuid() != 0) {
        std::cerr << "skipped: only root can give a file to another user\n";
        continue;
      }
      // Hands the file to an owner other than the running user, which the constructor must
      // distrust.
      ASSERT_EQ(::chown(file_.c_str(), 4242, 4242), 0);
    }
    std::vector<std::string> lines;
    AgentTokens tokens(file_, [&lines](const std::string& line) { lines.push_back(line); });
    // A token refused at reading matches nothing; in the first case this string is bob's refused
    // token.
    EXPECT_EQ(tokens.agentFor(std::string(32, '0')), std::nullopt);
    EXPECT_EQ(tokens.agentFor(good).has_value(), c.adaKept);
    EXPECT_TRUE(lines.empty());  // nothing is written before the host serves

    // The first save is the moment the refused file is kept aside and the log is told.
    tokens.savePort(41000);
    // Exactly one line, naming the file and the aside prefix, and never ada's token even though
    // the refused file held it.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("agent-tokens.json"), std::string::npos);
    EXPECT_NE(lines[0].find("kept it aside as agent-tokens.json.refused-"), std::string::npos);
    EXPECT_EQ(lines[0].find(good), std::string::npos);
    int aside = 0;
    // The kept-aside copy still holds the old tokens, so it too must be 0600.
    for (const auto& entry : fs::directory_iterator(folder_)) {
      if (!entry.path().filename().string().starts_with("agent-tokens.json.refused-")) continue;
      ++aside;
      struct stat info {};
      ASSERT_EQ(::stat(entry.path().c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
    EXPECT_EQ(aside, 1);
    struct stat info {};
    ASSERT_EQ(::stat(file_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The replacement belongs to the running user even when the refused file did not.
    EXPECT_EQ(info.st_uid, ::geteuid());

    // The new file is trusted as it is, with secret tokens.
    std::vector<std::string> again;
    // A second instance on the new file logs nothing at its own save, so the replacement passes
    // every check it was refused on.
    AgentTokens reread(file_, [&again](const std::string& line) { again.push_back(line); });
    reread.savePort(41001);
    EXPECT_TRUE(again.empty());
    std::optional<std::string> bob = reread.tokenFor("bob");
    ASSERT_TRUE(bob.has_value());
    EXPECT_EQ(bob->size(), 32u);
    EXPECT_EQ(reread.agentFor(*bob), "bob");
    EXPECT_EQ(reread.agentFor(good).has_value(), c.adaKept);
    // In the per-token cases bob was named with a refused token, so a new one was made at the
    // first save and must equal the reread one. In the whole-file cases bob never appeared, and
    // tokenFor here would make an unrelated token.
    if (c.bobNamed) {
      EXPECT_EQ(tokens.tokenFor("bob"), bob);  // made at the refusal, not now
    }
  }
}

}  // namespace
}  // namespace vesk::host
