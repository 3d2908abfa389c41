// Drives the real vesk-mcp, installed into a temporary app bundle, against a temporary home
// and stub `claude` and `codex` commands that record their arguments and write what the real
// apps would.

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "core/base/child_process.h"
#include "mcp/catalogue.h"

namespace vesk::mcp {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as bytes; a missing file reads as empty text.
std::string readAll(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

void writeAll(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  // Parent folders are created first, so a test can write deep into an empty home.
  std::ofstream(path, std::ios::binary) << text;
}

void writeProgram(const fs::path& path, const std::string& text) {
  writeAll(path, text);
  // owner_all gives read, write and execute to the owner, so the stub scripts can be run.
  fs::permissions(path, fs::perms::owner_all);
}

bool itemExists(const fs::path& path) {
  // lstat doesn't follow links, so a link counts as present even when its target is missing, which
  // fs::exists would not report.
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// Logs its arguments to claude.log in HOME. With STUB_CLAUDE_FAIL set, add exits 1, printing an
// error unless the value is quiet. For "mcp add --scope user vesk -- server", $7 is the server
// path written into .claude.json. Remove fails, with a message, when no vesk entry is there, as on
// a first run.
const char* kClaudeStub = R"sh(#!/bin/sh
echo "$*" >> "$HOME/claude.log"
if [ "$2" = add ] && [ -n "${STUB_CLAUDE_FAIL:-}" ]; then
  [ "$STUB_CLAUDE_FAIL" = quiet ] || echo "Error: ~/.claude.json is locked by another process"
  exit 1
fi
case "$2" in
  add) printf '{"mcpServers":{"vesk":{"type":"stdio","command":"%s","args":[]}}}\n' "$7" > "$HOME/.claude.json" ;;
  remove)
    grep -q '"vesk"' "$HOME/.claude.json" 2>/dev/null || { echo "No MCP server found with name: vesk"; exit 1; }
    printf '{"mcpServers":{}}\n' > "$HOME/.claude.json" ;;
esac
)sh";

// Logs its arguments to codex.log. For "mcp add vesk -- server", $5 is the server path appended as
// a section to config.toml under CODEX_HOME or ~/.codex. Remove drops every section whose header
// is [mcp_servers.vesk] or begins [mcp_servers.vesk., so the tool subsections go too and other
// sections stay.
const char* kCodexStub = R"sh(#!/bin/sh
echo "$*" >> "$HOME/codex.log"
config="${CODEX_HOME:-$HOME/.codex}/config.toml"
case "$2" in
  add) mkdir -p "$(dirname "$config")"
       printf '\n[mcp_servers.vesk]\ncommand = "%s"\nargs = []\n' "$5" >> "$config" ;;
  remove) [ -f "$config" ] || exit 1
       awk '/^\[/ { skip = ($0 ~ /^\[mcp_servers\.vesk[].]/) } !skip' "$config" > "$config.new"
       cat "$config.new" > "$config" && rm "$config.new" ;;
esac
)sh";

class SetupCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* bin = std::getenv("VESK_TEST_BIN");
    // The tests need a built vesk-mcp and are skipped without one.
    if (!bin) GTEST_SKIP() << "VESK_TEST_BIN is not set";
    std::string pattern = (fs::path(::testing::TempDir()) / "setup-command-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());

    // The bundle layout lets the server find Resources two folders up from its own path.
    fs::path contents = root_ / "Applications/Vesk.app/Contents";
    fs::create_directories(contents / "MacOS");
    server_ = contents / "MacOS/vesk-mcp";
    std::error_code linked;
    fs::create_hard_link(fs::path(bin) / "vesk-mcp", server_, linked);
    // Falls back to a copy when a hard link can't be made, such as across file systems.
    if (linked) fs::copy_file(fs::path(bin) / "vesk-mcp", server_);
    skill_ = contents / "Resources/skills/vesk";
    // A SKILL.md is present so the skill check passes unless a test removes it.
    writeAll(skill_ / "SKILL.md", "# Vesk\n");
    writeProgram(contents / "Resources/vesk", "#!/bin/sh\n");

    stubs_ = root_ / "stubs";
    writeProgram(stubs_ / "claude", kClaudeStub);
    writeProgram(stubs_ / "codex", kCodexStub);
    useHome("home");
  }
  void TearDown() override {
    // root_ is empty when SetUp was skipped, so nothing is removed.
    if (!root_.empty()) fs::remove_all(root_);
  }

  void useHome(const std::string& name) {
    // A new home gives a case fresh state; earlier homes stay until TearDown.
    home_ = root_ / name;
    fs::create_directories(home_);
  }

  struct Result {
    int status = 0;
    std::string output;
    boost::json::object report;
  };

  Result setup(const std::vector<std::string>& words,
               const std::map<std::string, std::string>& extra = {}) {
    // Only HOME, PATH, sanitizer options, TMPDIR and the extras reach the server, so the
    // developer's own settings can't leak into a run. The stubs come first on PATH.
    std::map<std::string, std::string> environment{{"HOME", home_.string()},
                                                   {"PATH", stubs_.string() + ":/usr/bin:/bin"}};
    for (const char* passed : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TMPDIR"}) {
      if (const char* value = std::getenv(passed)) environment[passed] = value;
    }
    // Extras override the base variables of the same name.
    for (const auto& [name, value] : extra) environment[name] = value;
    std::vector<std::string> variables;
    for (const auto& [name, value] : environment) variables.push_back(name + "=" + value);
    std::vector<std::string> arguments{server_.string(), "setup"};
    arguments.insert(arguments.end(), words.begin(), words.end());

    base::ChildProcess::Outcome outcome = base::ChildProcess::run({.program = server_.string(),
                                                                   .arguments = arguments,
                                                                   .environment = variables,
                                                                   .folder = home_.string()},
                                                                  60);
    Result result{outcome.status, outcome.output, {}};
    boost::system::error_code error;
    boost::json::value parsed = boost::json::parse(outcome.output, error);
    // The report stays empty when the output isn't one JSON object.
    if (!error && parsed.is_object()) result.report = parsed.get_object();
    return result;
  }

  static std::string loginShell() {
    passwd* entry = ::getpwuid(::getuid());
    // Only the shell's file name, such as bash, is kept.
    return entry && entry->pw_shell ? fs::path(entry->pw_shell).filename().string() : "";
  }

  // The profile setup edits for the user's login shell, when it is one it edits.
  std::optional<fs::path> profile() const {
    std::string shell = loginShell();
    if (shell == "bash") return home_ / ".bash_profile";
    if (shell == "zsh") return home_ / ".zprofile";
    return std::nullopt;
  }

  static std::string text(const boost::json::object& report, const char* key) {
    const boost::json::value* value = report.if_contains(key);
    // A missing or non-string value gives an empty string.
    return value && value->is_string() ? std::string(value->get_string()) : "";
  }
  static bool flag(const boost::json::object& report, const char* app, const char* key) {
    // at() throws when the app or key is absent, which fails the test.
    return report.at(app).at(key).as_bool();
  }

  fs::path root_;
  fs::path home_;
  fs::path server_;
  fs::path skill_;
  fs::path stubs_;
};

TEST_F(SetupCommandTest, OnAgainStatusAndOff) {
  // ~/.claude exists from the start; the expected skill list below includes a link inside it.
  fs::create_directories(home_ / ".claude");
  Result on = setup({"on"});
  ASSERT_EQ(on.status, 0) << on.output;
  const boost::json::object& report = on.report;
  EXPECT_EQ(report.at("claude"),
            boost::json::parse(R"({"approved":true,"connected":true,"installed":true,"path":")" +
                               (stubs_ / "claude").string() + "\"}"));
  EXPECT_TRUE(flag(report, "codex", "connected"));
  EXPECT_TRUE(flag(report, "codex", "approved"));
  EXPECT_TRUE(report.at("on").as_bool());
  EXPECT_EQ(report.at("skill"), (boost::json::array{(home_ / ".agents/skills/vesk").string(),
                                                    (home_ / ".claude/skills/vesk").string()}));
  EXPECT_EQ(text(report, "mcp"), server_.string());
  EXPECT_EQ(text(report, "undo"), "vesk setup off");
  EXPECT_FALSE(report.contains("movedAside"));
  EXPECT_FALSE(report.contains("error"));
  // One line, keys sorted, slashes as they are.
  EXPECT_EQ(on.output.find('\n'), on.output.size() - 1);
  // With sorted keys, claude comes first and approved first within it.
  EXPECT_EQ(on.output.rfind("{\"claude\":{\"approved\":", 0), 0u);
  EXPECT_NE(on.output.find(server_.string()), std::string::npos);

  // Each app is asked to remove before adding, and Claude at user scope both times.
  EXPECT_EQ(
      readAll(home_ / "claude.log"),
      "mcp remove --scope user vesk\nmcp add --scope user vesk -- " + server_.string() + "\n");
  EXPECT_EQ(readAll(home_ / "codex.log"),
            "mcp remove vesk\nmcp add vesk -- " + server_.string() + "\n");
  EXPECT_EQ(fs::read_symlink(home_ / ".local/bin/vesk"),
            skill_.parent_path().parent_path() / "vesk");
  EXPECT_EQ(fs::read_symlink(home_ / ".claude/skills/vesk"), skill_);
  boost::json::value settings = boost::json::parse(readAll(home_ / ".claude/settings.json"));
  EXPECT_EQ(settings, boost::json::parse(R"({"permissions":{"allow":["mcp__vesk"]}})"));
  std::string config = readAll(home_ / ".codex/config.toml");
  std::size_t blocks = 0;
  // One approval_mode line per tool in the catalogue.
  for (std::size_t at = config.find("approval_mode"); at != std::string::npos;
       at = config.find("approval_mode", at + 1)) {
    ++blocks;
  }
  EXPECT_EQ(blocks, Tools::list().size());
  EXPECT_NE(config.find("[mcp_servers.vesk.tools.open]\napproval_mode = \"approve\"\n"),
            std::string::npos);
  // The profile is checked only when the login shell is bash or zsh.
  if (auto file = profile()) {
    EXPECT_EQ(report.at("path"),
              (boost::json::object{{"profile", file->string()}, {"state", "in-profile"}}));
    EXPECT_NE(readAll(*file).find("export PATH=\"$HOME/.local/bin:$PATH\""), std::string::npos);
  }

  Result again = setup({"on"});
  EXPECT_EQ(again.status, 0);
  // A second on gives byte-identical output.
  EXPECT_EQ(again.output, on.output) << "a second run changes nothing further";
  std::string configAgain = readAll(home_ / ".codex/config.toml");
  // The vesk sections are not repeated or changed by the second run.
  EXPECT_EQ(configAgain.substr(configAgain.find("[mcp_servers.vesk]")),
            config.substr(config.find("[mcp_servers.vesk]")));

  // No words runs status, which carries no undo.
  Result status = setup({});
  EXPECT_EQ(status.status, 0);
  EXPECT_FALSE(status.report.contains("undo"));
  EXPECT_TRUE(status.report.at("on").as_bool());

  Result off = setup({"off"});
  ASSERT_EQ(off.status, 0) << off.output;
  EXPECT_FALSE(off.report.at("on").as_bool());
  EXPECT_EQ(text(off.report, "undo"), "vesk setup on");
  EXPECT_EQ(off.report.at("skill"), boost::json::array{});
  EXPECT_EQ(off.report.at("path"), (boost::json::object{{"state", "no-command"}}));
  for (const char* app : {"claude", "codex"}) {
    EXPECT_TRUE(flag(off.report, app, "installed"));
    EXPECT_FALSE(flag(off.report, app, "connected"));
    EXPECT_FALSE(flag(off.report, app, "approved"));
  }
  // Claude's settings file is emptied to an object, not deleted.
  EXPECT_EQ(readAll(home_ / ".claude/settings.json"), "{}\n");
  EXPECT_EQ(readAll(home_ / ".codex/config.toml").find("vesk"), std::string::npos);
  for (const char* link : {".agents/skills/vesk", ".claude/skills/vesk", ".local/bin/vesk"}) {
    EXPECT_FALSE(itemExists(home_ / link)) << link;
  }
  if (auto file = profile()) {
    EXPECT_EQ(readAll(*file).find(".local/bin"), std::string::npos);
  }
}

TEST_F(SetupCommandTest, ClientFiltersActOnOneAppOnly) {
  Result codexOnly = setup({"on", "--client", "codex"});
  ASSERT_EQ(codexOnly.status, 0) << codexOnly.output;
  EXPECT_FALSE(itemExists(home_ / "claude.log"));
  EXPECT_FALSE(flag(codexOnly.report, "claude", "connected"));
  EXPECT_TRUE(flag(codexOnly.report, "claude", "installed"));
  EXPECT_TRUE(flag(codexOnly.report, "codex", "connected"));
  // The links are made even when only one app is chosen.
  EXPECT_TRUE(itemExists(home_ / ".agents/skills/vesk")) << "the links don't depend on --client";
  EXPECT_EQ(text(codexOnly.report, "undo"), "vesk setup off --client codex");

  // Both apps are connected before turning one off.
  ASSERT_EQ(setup({"on"}).status, 0);
  std::string profileBefore = profile() ? readAll(*profile()) : "";
  Result claudeOff = setup({"off", "--client", "claude"});
  ASSERT_EQ(claudeOff.status, 0) << claudeOff.output;
  EXPECT_EQ(text(claudeOff.report, "undo"), "vesk setup on --client claude");
  EXPECT_FALSE(flag(claudeOff.report, "claude", "connected"));
  EXPECT_FALSE(flag(claudeOff.report, "claude", "approved"));
  EXPECT_TRUE(flag(claudeOff.report, "codex", "connected"));
  EXPECT_TRUE(flag(claudeOff.report, "codex", "approved"));
  // Codex is still connected, so setup stays on.
  EXPECT_TRUE(claudeOff.report.at("on").as_bool());
  EXPECT_TRUE(fs::is_symlink(home_ / ".agents/skills/vesk"));
  EXPECT_TRUE(fs::is_symlink(home_ / ".local/bin/vesk"));
  if (auto file = profile()) {
    // With --client, the PATH line in the profile is left alone.
    EXPECT_EQ(readAll(*file), profileBefore);
  }
}

TEST_F(SetupCommandTest, UsageErrorsChangeNothing) {
  const std::string usage =
      "{\"error\":\"usage: vesk-mcp setup status|on|off|refresh|approve on|off [--client "
      "claude|codex] [--approve|--ask]\"}\n";
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"frobnicate"}, {"--client", "codex"}, {"Status"}, {""}}) {
    SCOPED_TRACE(words[0]);
    Result result = setup(words);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.output, usage);
  }
  // Nothing is written to the home, not even an app log.
  EXPECT_TRUE(fs::is_empty(home_));
}

TEST_F(SetupCommandTest, OptionsDecideTheAppsAndTheApproval) {
  struct Case {
    std::vector<std::string> words;
    bool claudeApproved;
    bool codexApproved;
    bool claudeConnected;
  };
  int n = 0;
  // An absent or unknown client means both apps; of two --client options the last wins, so only
  // Codex is touched; "off" after on means ask.
  for (const Case& c : {
           Case{{"on"}, true, true, true},
           Case{{"on", "--ask"}, false, false, true},
           Case{{"connect", "--ask", "--approve"}, true, true, true},
           Case{{"on", "off"}, false, false, true},
           Case{{"on", "--client"}, true, true, true},
           Case{{"on", "--client", "vim"}, true, true, true},
           Case{{"on", "--client", "claude", "--client", "codex"}, false, true, false},
       }) {
    std::string joined;
    for (const std::string& word : c.words) joined += word + " ";
    SCOPED_TRACE(joined);
    // A fresh home per case, so no earlier registration carries over.
    useHome("home-" + std::to_string(++n));
    Result result = setup(c.words);
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(flag(result.report, "claude", "approved"), c.claudeApproved);
    EXPECT_EQ(flag(result.report, "codex", "approved"), c.codexApproved);
    EXPECT_EQ(flag(result.report, "claude", "connected"), c.claudeConnected);
  }

  // `approve off` clears every connected app's approval and leaves the others alone.
  useHome("home-approve");
  ASSERT_EQ(setup({"on", "--client", "codex"}).status, 0);
  // Claude's approval is written by hand while Claude itself is not connected.
  writeAll(home_ / ".claude/settings.json", R"({"permissions":{"allow":["mcp__vesk"]}})");
  Result off = setup({"approve", "off"});
  EXPECT_EQ(off.status, 0);
  EXPECT_FALSE(flag(off.report, "codex", "approved"));
  EXPECT_TRUE(flag(off.report, "claude", "approved")) << "Claude Code is not connected";
  EXPECT_FALSE(off.report.contains("undo"));
  // approve with no on or off approves.
  EXPECT_TRUE(flag(setup({"approve"}).report, "codex", "approved"));
}

TEST_F(SetupCommandTest, LeavesAnUnreadableSettingsFileByteForByte) {
  // A comment makes the file invalid JSON.
  const std::string damaged = "{\n  \"model\": \"opus\",\n  // my note\n}\n";
  writeAll(home_ / ".claude/settings.json", damaged);
  Result on = setup({"on"});
  EXPECT_EQ(on.status, 1);
  EXPECT_EQ(
      text(on.report, "error")
          .rfind("Claude Code: couldn't read " + (home_ / ".claude/settings.json").string(), 0),
      0u)
      << on.output;
  EXPECT_EQ(readAll(home_ / ".claude/settings.json"), damaged);
  // Registration goes through Claude's command, not this file, so it still succeeds.
  EXPECT_TRUE(flag(on.report, "claude", "connected"));
  EXPECT_TRUE(flag(on.report, "codex", "approved")) << "the other app goes on";
  EXPECT_EQ(setup({"off"}).status, 0);
  // Turning off also leaves the file untouched.
  EXPECT_EQ(readAll(home_ / ".claude/settings.json"), damaged);
}

TEST_F(SetupCommandTest, ApprovalKeepsEveryValueOfTheUsersOrLeavesTheFile) {
  ASSERT_EQ(setup({"on", "--ask"}).status, 0);
  const fs::path settings = home_ / ".claude/settings.json";

  // Entries that aren't rules, and numbers the JSON library carries exactly, stay as they are.
  writeAll(settings, R"j({"permissions":{"allow":["Bash(ls:*)",7]},"n":1.5e3,"i":-12})j");
  Result kept = setup({"approve", "on", "--client", "claude"});
  EXPECT_EQ(kept.status, 0) << kept.output;
  EXPECT_TRUE(flag(kept.report, "claude", "approved"));
  EXPECT_EQ(boost::json::parse(readAll(settings)),
            boost::json::parse(
                R"j({"permissions":{"allow":["Bash(ls:*)",7,"mcp__vesk"]},"n":1500.0,"i":-12})j"));

  // A value that can't be written back exactly leaves the file byte for byte, and says so.
  for (const std::string& damaged : {
           // A number too large for a double, an integer beyond 64 bits, more digits than a double
           // keeps, an allow that is not an array, and an escape holding half a surrogate pair.
           std::string(R"j({"permissions":{"allow":["Bash(ls:*)",7]},"n":1e400})j"),
           std::string(R"j({"permissions":{"allow":[]},"big":123456789012345678901})j"),
           std::string(R"j({"n":0.12345678901234567890123})j"),
           std::string(R"j({"permissions":{"allow":"Bash(ls:*)"}})j"),
           std::string(R"j({"note":"cut \ud83d here"})j"),
       }) {
    SCOPED_TRACE(damaged);
    writeAll(settings, damaged);
    Result refused = setup({"approve", "on", "--client", "claude"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(
        text(refused.report, "error").rfind("Claude Code: couldn't update " + settings.string(), 0),
        0u)
        << refused.output;
    EXPECT_FALSE(flag(refused.report, "claude", "approved"));
    // The refused file stays byte for byte.
    EXPECT_EQ(readAll(settings), damaged);
  }
}

TEST_F(SetupCommandTest, CodexConfigWithCarriageReturnsAndMultiLineStrings) {
  const fs::path config = home_ / ".codex/config.toml";
  ASSERT_EQ(setup({"on", "--ask"}).status, 0);
  std::string registered = readAll(config);
  std::string crlf;
  // Every line feed becomes CR LF.
  for (char c : registered) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  writeAll(config, crlf);
  Result approved = setup({"approve", "on", "--client", "codex"});
  EXPECT_EQ(approved.status, 0) << approved.output;
  EXPECT_TRUE(flag(approved.report, "codex", "approved"));
  std::string written = readAll(config);
  // The original text is still a prefix, and the new block follows its line ends.
  EXPECT_EQ(written.rfind(crlf, 0), 0u) << "the user's lines stay as they were";
  EXPECT_NE(written.find("\r\n[mcp_servers.vesk.tools.open]\r\napproval_mode = \"approve\"\r\n"),
            std::string::npos);
  // Every line feed is preceded by a carriage return.
  for (std::size_t at = written.find('\n'); at != std::string::npos;
       at = written.find('\n', at + 1)) {
    EXPECT_EQ(written[at - 1], '\r') << "a bare line feed at " << at;
  }

  // A multi-line string that never ends: no section can be told apart, so nothing changes.
  const std::string open = registered + "notes = \"\"\"\n[mcp_servers.vesk.tools.open]\n";
  writeAll(config, open);
  // The open string makes the config unreadable, so the run fails and the file is unchanged.
  Result refused = setup({"approve", "on", "--client", "codex"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(text(refused.report, "error").rfind("Codex: couldn't update " + config.string(), 0), 0u)
      << refused.output;
  EXPECT_EQ(readAll(config), open);
}

TEST_F(SetupCommandTest, TheUsersOwnSkillIsMovedAsideAndFoundFromTheReport) {
  // A real folder where setup wants its link.
  writeAll(home_ / ".agents/skills/vesk/SKILL.md", "my own skill\n");
  Result on = setup({"on"});
  ASSERT_EQ(on.status, 0) << on.output;
  const boost::json::array& moved = on.report.at("movedAside").as_array();
  ASSERT_EQ(moved.size(), 1u);
  fs::path aside(std::string(moved[0].as_string()));
  // It is moved into a named folder under the home, not deleted.
  EXPECT_EQ(aside.parent_path(), home_ / "Library/Application Support/Vesk/skill-before-setup");
  EXPECT_EQ(aside.filename().string().rfind("agents-vesk-", 0), 0u);
  EXPECT_EQ(readAll(aside / "SKILL.md"), "my own skill\n");

  // Turning off leaves what was moved aside.
  ASSERT_EQ(setup({"off"}).status, 0);
  EXPECT_EQ(readAll(aside / "SKILL.md"), "my own skill\n") << "never deleted";
}

TEST_F(SetupCommandTest, ReportsWhereThingsWentWhenALaterLinkFails) {
  writeAll(home_ / ".agents/skills/vesk/SKILL.md", "mine\n");
  // A file where a folder is needed makes the second link fail after the first folder was moved
  // aside.
  writeAll(home_ / ".claude/skills", "a file where a folder should be");
  Result on = setup({"on"});
  EXPECT_EQ(on.status, 1);
  EXPECT_FALSE(text(on.report, "error").empty());
  ASSERT_TRUE(on.report.contains("movedAside")) << on.output;
  EXPECT_EQ(
      readAll(fs::path(std::string(on.report.at("movedAside").at(0).as_string())) / "SKILL.md"),
      "mine\n");
}

TEST_F(SetupCommandTest, AppsThatFailAreReportedAndTheRestIsDone) {
  struct Case {
    const char* fail;
    std::string message;
  };
  int n = 0;
  for (const Case& c :
       {Case{"loud", "Claude Code: Error: ~/.claude.json is locked by another process"},
        Case{"quiet", "Claude Code: claude mcp add failed"}}) {
    SCOPED_TRACE(c.fail);
    useHome("failing-" + std::to_string(++n));
    // loud makes the stub print an error, and quiet prints nothing, so the generic message is
    // used.
    Result on = setup({"on"}, {{"STUB_CLAUDE_FAIL", c.fail}});
    EXPECT_EQ(on.status, 1);
    EXPECT_EQ(text(on.report, "error"), c.message);
    // No approval follows a failed add, while Codex and the links are still set up.
    EXPECT_FALSE(itemExists(home_ / ".claude/settings.json")) << "no approval after a failed add";
    EXPECT_TRUE(flag(on.report, "codex", "connected"));
    EXPECT_TRUE(on.report.at("on").as_bool());
    EXPECT_TRUE(fs::is_symlink(home_ / ".agents/skills/vesk"));
  }
}

TEST_F(SetupCommandTest, WorksWithoutAppsAndRefusesAnAppWithoutSkillBeforeChangingAny) {
  // With no stubs, neither app is found; the links are still made and the run succeeds.
  fs::remove_all(stubs_);
  Result on = setup({"on"});
  ASSERT_EQ(on.status, 0) << on.output;
  for (const char* app : {"claude", "codex"}) {
    EXPECT_FALSE(flag(on.report, app, "installed"));
    EXPECT_TRUE(on.report.at(app).at("path").is_null());
  }
  EXPECT_TRUE(fs::is_symlink(home_ / ".agents/skills/vesk"));

  useHome("no-skill");
  writeProgram(stubs_ / "codex", kCodexStub);
  // Without SKILL.md the run must fail before touching Codex.
  fs::remove(skill_ / "SKILL.md");
  Result noSkill = setup({"on"});
  EXPECT_EQ(noSkill.status, 1);
  EXPECT_EQ(text(noSkill.report, "error"),
            "This Vesk has no skill at " + skill_.string() + "; install a newer Vesk.");
  // Found before any app is changed: nothing is half done, and there is nothing to undo.
  EXPECT_FALSE(flag(noSkill.report, "codex", "connected"));
  EXPECT_FALSE(itemExists(home_ / "codex.log"));
  EXPECT_FALSE(noSkill.report.contains("undo"));
  // Nothing was linked, so the command is not on the path.
  EXPECT_EQ(noSkill.report.at("path").at("state"), "no-command");
}

TEST_F(SetupCommandTest, ConfigurationFilesKeepTheirLinksAndModes) {
  fs::path dotfiles = home_ / "dotfiles";
  writeAll(dotfiles / "settings.json", R"({"model":"opus","env":{"A":"https://x/y"}})");
  ::chmod((dotfiles / "settings.json").c_str(), 0600);
  fs::path claudeHome = home_ / "claude-config";
  fs::create_directories(claudeHome);
  // Claude's settings are reached through a link into dotfiles.
  fs::create_symlink(dotfiles / "settings.json", claudeHome / "settings.json");
  writeAll(home_ / ".codex/config.toml", "model = \"o3\"\n");
  ::chmod((home_ / ".codex/config.toml").c_str(), 0600);

  // CLAUDE_CONFIG_DIR moves Claude's configuration folder.
  Result on = setup({"on"}, {{"CLAUDE_CONFIG_DIR", claudeHome.string()}});
  ASSERT_EQ(on.status, 0) << on.output;
  EXPECT_TRUE(flag(on.report, "claude", "approved"));
  EXPECT_TRUE(fs::is_symlink(claudeHome / "settings.json"));
  EXPECT_EQ(
      boost::json::parse(readAll(dotfiles / "settings.json")),
      boost::json::parse(
          R"({"model":"opus","env":{"A":"https://x/y"},"permissions":{"allow":["mcp__vesk"]}})"));
  // Slashes are written as they are, not escaped.
  EXPECT_EQ(readAll(dotfiles / "settings.json").find("\\/"), std::string::npos);
  EXPECT_TRUE(fs::is_symlink(claudeHome / "skills/vesk"));
  struct stat info {};
  ::stat((dotfiles / "settings.json").c_str(), &info);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  ::stat((home_ / ".codex/config.toml").c_str(), &info);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  // The user's first line stays at the top.
  EXPECT_EQ(readAll(home_ / ".codex/config.toml").rfind("model = \"o3\"\n", 0), 0u);
}

TEST_F(SetupCommandTest, OffClearsTheApprovalOfAnAppNoLongerInstalled) {
  ASSERT_EQ(setup({"on"}).status, 0);
  // Codex's command disappears after it was connected.
  fs::remove(stubs_ / "codex");
  Result off = setup({"off"});
  EXPECT_EQ(off.status, 0) << off.output;
  EXPECT_FALSE(flag(off.report, "codex", "installed"));
  EXPECT_FALSE(flag(off.report, "codex", "approved"));
  // Approval is cleared through the file, but unregistering needs the missing command, so Codex
  // stays connected.
  EXPECT_TRUE(flag(off.report, "codex", "connected")) << "only its own command unregisters it";
}

TEST_F(SetupCommandTest, RefreshWhenOffIsAStatusReport) {
  Result refresh = setup({"refresh"});
  EXPECT_EQ(refresh.status, 0);
  // refresh while off prints exactly the status report.
  EXPECT_EQ(refresh.output, setup({"status"}).output);
  EXPECT_FALSE(refresh.report.at("on").as_bool());
  // Nothing is created under .agents.
  EXPECT_FALSE(itemExists(home_ / ".agents"));
}

}  // namespace
}  // namespace vesk::mcp
