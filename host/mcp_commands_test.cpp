/*
 * Tests cappedWait against a table of argument vectors, then tests run against small sh scripts
 * written into a fresh temporary folder. The fixture creates the folder in SetUp and removes it in
 * TearDown. Its script() writes an executable file there, so each case can be run as the program.
 * The run cases check both the argument vector the program receives, which is echoed back, and how
 * each kind of answer that is not an object becomes an error object.
 */
#include "host/mcp_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/base/json_text.h"

namespace vesk::host::McpCommands {
namespace {

using Words = std::vector<std::string>;

// Each case gives the words after "code" and the vector that cappedWait must return. Every
// `--wait` pair is taken out of its place and one pair is added last. For example,
// {"--wait","1","--wait","99"} first keeps "1", then 99 is over 25, so the result is
// {"--wait","25"}.
TEST(McpCommands, CapsTheWaitSoTheAnswerBeatsTheClientsTimeOut) {
  struct Case {
    Words arguments;
    Words capped;
  };
  // " 5" fails because of its leading space, and "-3" passes because it is not above 25. In
  // {"--site","--wait","60"}, "--site" pairs with "--wait", so "60" stays as a plain word.
  const Case cases[] = {
      {{}, {"--wait", "25"}},
      {{"--since", "1", "--wait", "0"}, {"--since", "1", "--wait", "0"}},
      {{"--wait", "25"}, {"--wait", "25"}},
      {{"--wait", "2.5"}, {"--wait", "2.5"}},
      {{"--wait", "-3"}, {"--wait", "-3"}},
      {{"--wait", "30"}, {"--wait", "25"}},
      {{"--wait", "25.5"}, {"--wait", "25"}},
      // vesk-mcp waits its default for what it can't read.
      {{"--wait", "x"}, {"--wait", "25"}},
      {{"--wait", ""}, {"--wait", "25"}},
      {{"--wait", " 5"}, {"--wait", "25"}},
      {{"--wait", "inf"}, {"--wait", "25"}},
      {{"--wait", "nan"}, {"--wait", "25"}},
      // The last value counts, as it does for vesk-mcp.
      {{"--wait", "1", "--wait", "99"}, {"--wait", "25"}},
      {{"--wait", "99", "--wait", "1"}, {"--wait", "1"}},
      // A value is the word after the option, whatever it is.
      {{"--site", "--wait", "60"}, {"--site", "--wait", "60", "--wait", "25"}},
      // A last option without a value would swallow the added one.
      {{"--site", "x", "--since"}, {"--site", "x", "--wait", "25"}},
      {{"--since", "5", "--wait"}, {"--since", "5", "--wait", "25"}},
      {{"stray", "--site", "x"}, {"stray", "--site", "x", "--wait", "25"}},
  };
  // The trace prints the input vector, so a failing case names itself.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    EXPECT_EQ(cappedWait(c.arguments), c.capped);
  }
}

// Each test gets its own folder, so scripts with the same name in different tests never meet.
class McpCommandsRun : public ::testing::Test {
 protected:
  std::string folder;
  void SetUp() override {
    std::string name = ::testing::TempDir() + "vesk-mcp-commands-XXXXXX";
    // mkdtemp fills in the XXXXXX inside name's own buffer, so name then holds the created path. A
    // null return stops the test before any script is written.
    ASSERT_NE(::mkdtemp(name.data()), nullptr);
    folder = name;
  }
  void TearDown() override { std::filesystem::remove_all(folder); }

  std::string script(const std::string& name, const std::string& body) {
    std::string path = folder + "/" + name;
    // The temporary ofstream is flushed and closed at the end of this statement, before chmod
    // makes the file executable for its owner.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0700);
    return path;
  }
};

// The expected replies show the printed array under "value". The `noise` written to standard error
// never appears in them.
TEST_F(McpCommandsRun, AnswersWithTheServersJsonLine) {
  // Prints its arguments, one JSON string each, so that the test sees the argument vector.
  std::string echo = script("echo-args",
                            "printf '['; sep=''; for a in \"$@\"; do printf '%s\"%s\"' \"$sep\" "
                            "\"$a\"; sep=,; done; printf ']\\n'; echo noise >&2");
  struct Case {
    Words words;
    std::string reply;
  };
  // The setup cases show serverArguments rewriting words: a bare "setup" becomes "setup on" and
  // "remove" becomes "off", with no `--wait` added. The `agent` case is refused before anything
  // runs.
  const Case cases[] = {
      {{"code", "--since", "1", "--wait", "0"}, R"({"value":["code","--since","1","--wait","0"]})"},
      {{"code", "--wait", "60"}, R"({"value":["code","--wait","25"]})"},
      {{"code"}, R"({"value":["code","--wait","25"]})"},
      {{"setup"}, R"({"value":["setup","on"]})"},
      {{"setup", "remove", "--client", "codex"}, R"({"value":["setup","off","--client","codex"]})"},
      {{"setup", "status"}, R"({"value":["setup","status"]})"},
      {{"agent", "tabs"}, R"({"error":"Vesk's vesk-mcp runs only `code` and `setup`"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    EXPECT_EQ(base::encodeJson(run(echo, c.words)), c.reply);
  }
}

// One script per branch of run. An object line is returned as it is even with exit status 1. Plain
// text is quoted with its newline. No output at all has its own message. A 0.2-second limit
// overruns a 30-second sleep.
TEST_F(McpCommandsRun, RefusesWhatIsNoAnswer) {
  EXPECT_EQ(base::encodeJson(
                run(script("object", "echo '{\"error\":\"no code arrived\"}'; exit 1"), {"code"})),
            R"({"error":"no code arrived"})");
  EXPECT_EQ(base::encodeJson(run(script("text", "echo hello"), {"code"})),
            R"({"error":"vesk-mcp answered: hello\n"})");
  EXPECT_EQ(base::encodeJson(run(script("silent", "exit 0"), {"code"})),
            R"({"error":"vesk-mcp did not answer"})");
  EXPECT_EQ(base::encodeJson(run(script("slow", "exec sleep 30"), {"code"}, 0.2)),
            R"({"error":"vesk-mcp did not finish in time"})");
  // The text after the prefix comes from the failed start and varies, so only the prefix is
  // checked.
  boost::json::object missing = run(folder + "/missing", {"setup", "status"});
  ASSERT_TRUE(missing.at("error").is_string());
  EXPECT_EQ(missing.at("error").as_string().find("Vesk couldn't run vesk-mcp: "), 0u);
}

}  // namespace
}  // namespace vesk::host::McpCommands
