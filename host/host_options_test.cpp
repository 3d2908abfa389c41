/*
 * Checks parseHostOptions. It covers how the folder is chosen from --profile, VESK_PROFILE and
 * HOME, and how --log-limit, --devtools-port and --read-only-agent are read. It also covers the
 * first line and exit status for help and for each kind of mistake.
 */
#include "host/host_options.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>

namespace vesk::host {
namespace {

TEST(HostOptions, PicksTheFolderLikeTheServer) {
  // Relative profiles are expected to resolve against the test's working directory, read here the
  // same way the parser reads it.
  char here[PATH_MAX];
  ASSERT_NE(::getcwd(here, sizeof here), nullptr);
  struct Case {
    std::vector<std::string> args;
    base::Environment environment;
    std::string folder;
    std::string chromium = "/usr/bin/chromium";
    bool headed = false;
  };
  // An empty VESK_PROFILE counts as unset, a trailing slash is dropped, and --profile wins over
  // VESK_PROFILE. The word after "--profile" is taken even when it starts with "--".
  const Case cases[] = {
      {{}, {{"HOME", "/home/o"}}, "/home/o/Library/Application Support/Vesk"},
      {{}, {{"HOME", "/home/o"}, {"VESK_PROFILE", ""}}, "/home/o/Library/Application Support/Vesk"},
      {{}, {{"HOME", "/home/o"}, {"VESK_PROFILE", "/srv/vesk/"}}, "/srv/vesk"},
      {{"--profile", "/p", "--headed"},
       {{"VESK_PROFILE", "/srv/vesk"}},
       "/p",
       "/usr/bin/chromium",
       true},
      {{"--profile=rel", "--chromium=/opt/c"}, {}, std::string(here) + "/rel", "/opt/c"},
      {{"--chromium", "/opt/c", "--profile", "--x"}, {}, std::string(here) + "/--x", "/opt/c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    auto parsed = parseHostOptions(c.args, c.environment);
    ASSERT_TRUE(std::holds_alternative<HostOptions>(parsed));
    const auto& options = std::get<HostOptions>(parsed);
    EXPECT_EQ(options.folder, c.folder);
    EXPECT_EQ(options.chromium, c.chromium);
    EXPECT_EQ(options.headed, c.headed);
  }
}

TEST(HostOptions, ReadsTheLogLimit) {
  for (const auto& args : {std::vector<std::string>{"--log-limit", "2000"},
                           std::vector<std::string>{"--log-limit=2000"}}) {
    auto parsed = parseHostOptions(args, {{"HOME", "/home/o"}});
    ASSERT_TRUE(std::holds_alternative<HostOptions>(parsed));
    EXPECT_EQ(std::get<HostOptions>(parsed).logLimit, 2000);
  }
  // Without --log-limit, the default of 5'000'000 bytes stays.
  auto plain = parseHostOptions({}, {{"HOME", "/home/o"}});
  EXPECT_EQ(std::get<HostOptions>(plain).logLimit, 5'000'000);
}

TEST(HostOptions, ReadsTheDevtoolsPortAndReadOnlyAgents) {
  auto parsed = parseHostOptions(
      {"--devtools-port", "9333", "--read-only-agent", "codex", "--read-only-agent=*"},
      {{"HOME", "/home/o"}});
  ASSERT_TRUE(std::holds_alternative<HostOptions>(parsed));
  const auto& options = std::get<HostOptions>(parsed);
  EXPECT_EQ(options.devtoolsPort, 9333);
  // A repeated --read-only-agent keeps every name in order, "*" included.
  EXPECT_EQ(options.readOnlyAgents, (std::vector<std::string>{"codex", "*"}));
  auto plain = std::get<HostOptions>(parseHostOptions({}, {{"HOME", "/home/o"}}));
  EXPECT_FALSE(plain.devtoolsPort.has_value());
  EXPECT_TRUE(plain.readOnlyAgents.empty());
}

TEST(HostOptions, ExplainsMistakes) {
  struct Case {
    std::vector<std::string> args;
    std::string firstLine;
    int status;
  };
  // Zero, negative and suffixed numbers, port 65536 and empty "=" values are all reported as
  // "needs a value" with status 2; only --help exits with 0.
  const Case cases[] = {
      {{"--help"},
       "usage: vesk-host [--profile DIR] [--chromium PATH] [--headed] [--log-limit BYTES]",
       0},
      {{"--log-limit", "0"}, "vesk-host: --log-limit needs a value", 2},
      {{"--log-limit=12k"}, "vesk-host: --log-limit=12k needs a value", 2},
      {{"--log-limit", "-5"}, "vesk-host: --log-limit needs a value", 2},
      {{"--profile"}, "vesk-host: --profile needs a value", 2},
      {{"--profile="}, "vesk-host: --profile= needs a value", 2},
      {{"--headless"}, "vesk-host: unknown argument --headless", 2},
      {{"--devtools-port", "65536"}, "vesk-host: --devtools-port needs a value", 2},
      {{"--devtools-port=0"}, "vesk-host: --devtools-port=0 needs a value", 2},
      {{"--read-only-agent="}, "vesk-host: --read-only-agent= needs a value", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.firstLine);
    // An empty environment is enough, because each of these cases returns before the folder is
    // looked up.
    auto parsed = parseHostOptions(c.args, {});
    ASSERT_TRUE(std::holds_alternative<HostExit>(parsed));
    const auto& exit = std::get<HostExit>(parsed);
    // Only the first line is compared; the usage text follows it.
    EXPECT_EQ(exit.text.substr(0, exit.text.find('\n')), c.firstLine);
    EXPECT_EQ(exit.status, c.status);
  }
}

}  // namespace
}  // namespace vesk::host
