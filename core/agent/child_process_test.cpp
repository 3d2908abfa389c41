/*
 * Runs real shell commands: merged output, exit status, environment and working folder, the report
 * for a program that cannot start, and a time-out that must also end a background grandchild.
 */
#include "core/agent/child_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace vesk::agent {
namespace {

namespace fs = std::filesystem;

TEST(ChildProcessTest, RunsToTheEndWithOutputAndStatus) {
  ChildProcess::Outcome outcome = ChildProcess::run(
      "/bin/sh", {"sh", "-c", "echo out; echo err >&2; echo \"$GREETING\"; pwd; exit 3"},
      {"GREETING=hello"}, "/tmp", 10);
  EXPECT_FALSE(outcome.timedOut);
  EXPECT_EQ(outcome.status, 3);
  // The order holds because both streams write into one pipe in the order the shell runs them.
  EXPECT_EQ(outcome.output, "out\nerr\nhello\n/tmp\n");
}

TEST(ChildProcessTest, ReportsAProgramThatCannotStart) {
  ChildProcess::Outcome outcome = ChildProcess::run("/nonexistent/claude", {"claude"}, {}, "/", 10);
  EXPECT_EQ(outcome.status, 127);
  EXPECT_EQ(outcome.output, "No such file or directory");
}

TEST(ChildProcessTest, EndsTheWholeGroupOnTimeOut) {
  fs::path pidFile = fs::path(::testing::TempDir()) / "child-process-grandchild.pid";
  fs::remove(pidFile);
  auto started = std::chrono::steady_clock::now();
  // The grandchild holds the output pipe open: only ending the group ends the read.
  ChildProcess::Outcome outcome = ChildProcess::run(
      "/bin/sh", {"sh", "-c", "sleep 600 & echo $! > " + pidFile.string() + "; wait"}, {}, "/",
      0.5);
  EXPECT_TRUE(outcome.timedOut);
  // Far under the 600-second sleep, so reading ended through the group kill.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));

  std::string pid;
  std::getline(std::ifstream(pidFile), pid);
  ASSERT_FALSE(pid.empty());
  auto running = [&] {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string id, name, state;
    // A zombie ("Z") counts as ended, since it may not be reaped yet.
    return stat >> id >> name >> state && state != "Z";
  };
  // Up to 100 checks 20 ms apart give the kill two seconds to land.
  for (int i = 0; i < 100 && running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(running());
  fs::remove(pidFile);
}

}  // namespace
}  // namespace vesk::agent
