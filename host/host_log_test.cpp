/*
 * Checks that HostLog::write escapes control characters in an agent's text, so both the
 * standard-error copy and the host.log copy stay one line, the file's copy with the time in front.
 */
#include "host/host_log.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vesk::host {
namespace {

namespace fs = std::filesystem;

TEST(HostLogTest, AnAgentsWordsStayOnTheirLineWithoutTerminalCodes) {
  std::string folder = (fs::path(::testing::TempDir()) / "host-log-XXXXXX").string();
  ASSERT_NE(::mkdtemp(folder.data()), nullptr);
  std::string path = folder + "/host.log";
  HostLog::openFile(path);
  // Holds a newline followed by a forged time-stamped line, then escape and bell bytes.
  const std::string why =
      "sign in please\n2026-12-14T03:30:00Z stopping on Terminated\n\u2026"
      "\x1b[2J\x1b]0;owned\x07ready";
  const std::string shown =
      "handoff: Tab 1 (a\\u001b[31m): sign in please\\n2026-12-14T03:30:00Z stopping on "
      "Terminated\\n\u2026\\u001b[2J\\u001b]0;owned\\u0007ready";

  ::testing::internal::CaptureStderr();
  HostLog::write("handoff: Tab 1 (a\x1b[31m): " + why);
  std::string errors = ::testing::internal::GetCapturedStderr();
  // Points the log at /dev/null so later lines don't reach a folder that is about to be removed.
  HostLog::openFile("/dev/null");

  EXPECT_EQ(errors, "vesk-host: " + shown + "\n");
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  // One line: the time, then the escaped text.
  std::string line = text.str();
  ASSERT_FALSE(line.empty());
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  EXPECT_TRUE(line.ends_with("Z " + shown + "\n")) << line;
  fs::remove_all(folder);
}

}  // namespace
}  // namespace vesk::host
