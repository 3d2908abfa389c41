#include "core/base/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace vesk::base {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

ChildProcess::Command shell(const std::string& script) {
  return {.program = "/bin/sh", .arguments = {"sh", "-c", script}};
}

// Running and not a zombie: what is left after a kill that missed it.
bool isRunning(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string id, name, state;
  return stat >> id >> name >> state && state != "Z";
}

TEST(ChildProcessTest, RunsToTheEndWithOutputAndStatus) {
  ::setenv("VESK_CHILD_PROCESS_TEST", "inherited", 1);
  ChildProcess::Command greeting = shell("echo out; echo err >&2; echo \"$GREETING\"; pwd; exit 3");
  greeting.environment = {"GREETING=hello"};
  greeting.folder = "/tmp";
  struct Case {
    const char* name;
    ChildProcess::Command command;
    ChildProcess::Capture capture;
    int status;
    std::string output;
    bool started = true;
    bool timedOut = false;
    bool signalled = false;
  };
  using enum ChildProcess::Capture;
  for (const Case& c : {
           Case{"success", {.program = "/bin/true", .arguments = {"true"}}, outputAndErrors, 0, ""},
           Case{"failure",
                {.program = "/bin/false", .arguments = {"false"}},
                outputAndErrors,
                1,
                ""},
           Case{"both streams, own environment and folder", greeting, outputAndErrors, 3,
                "out\nerr\nhello\n/tmp\n"},
           Case{"standard output only", greeting, outputOnly, 3, "out\nhello\n/tmp\n"},
           Case{"this process's environment", shell("echo \"$VESK_CHILD_PROCESS_TEST\""),
                outputAndErrors, 0, "inherited\n"},
           Case{"input from the null device", shell("readlink /proc/self/fd/0; cat"),
                outputAndErrors, 0, "/dev/null\n"},
           Case{"cannot start",
                {.program = "/nonexistent/claude", .arguments = {"claude"}, .folder = "/"},
                outputAndErrors,
                127,
                "No such file or directory",
                /*started=*/false},
           Case{"ended by a signal", shell("kill -TERM $$"), outputAndErrors, 128 + SIGTERM, "",
                true, false, /*signalled=*/true},
           Case{"time-out",
                {.program = "/bin/sleep", .arguments = {"sleep", "10"}},
                outputAndErrors,
                128 + SIGKILL,
                "",
                true,
                /*timedOut=*/true,
                /*signalled=*/true},
       }) {
    SCOPED_TRACE(c.name);
    auto started = Clock::now();
    ChildProcess::Outcome outcome = ChildProcess::run(c.command, c.timedOut ? 0.2 : 10, c.capture);
    // Well short of the 10 s the sleeping program would take, with room for a slow machine.
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(8));
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.output, c.output);
    EXPECT_EQ(outcome.started, c.started);
    EXPECT_EQ(outcome.timedOut, c.timedOut);
    EXPECT_EQ(outcome.signalled, c.signalled);
  }
  ::unsetenv("VESK_CHILD_PROCESS_TEST");
}

TEST(ChildProcessTest, EndsTheWholeGroupOnTimeOut) {
  // A folder of its own: runs of this test beside it (another build) would share a name.
  std::string folder = (fs::path(::testing::TempDir()) / "child-process-XXXXXX").string();
  ASSERT_TRUE(::mkdtemp(folder.data()));
  fs::path pidFile = fs::path(folder) / "grandchild.pid";
  auto started = Clock::now();
  // The grandchild holds the output pipe open: only ending the group ends the read. The
  // rename makes the pid file appear whole; the time-out leaves a busy machine time to start.
  ChildProcess::Outcome outcome =
      ChildProcess::run(shell("sleep 600 & echo $! > " + pidFile.string() + ".new && mv " +
                              pidFile.string() + ".new " + pidFile.string() + "; wait"),
                        3);
  EXPECT_TRUE(outcome.timedOut);
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(20));

  std::string pid;
  std::getline(std::ifstream(pidFile), pid);
  ASSERT_FALSE(pid.empty());
  for (int i = 0; i < 500 && isRunning(pid); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(isRunning(pid));
  fs::remove_all(folder);
}

TEST(ChildProcessTest, ChildrenInheritOnlyTheStandardDescriptors) {
  // A descriptor left open without close-on-exec, as a library's socket might be.
  int leaky = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(leaky, 3);
  char name[] = "/tmp/vesk-child-process-test-XXXXXX";
  int out = ::mkstemp(name);
  ASSERT_GE(out, 0);

  auto child = ChildProcess::start({.program = "/bin/ls", .arguments = {"ls", "/proc/self/fd"}},
                                   {.output = out, .errors = out});
  ASSERT_TRUE(child.has_value());
  EXPECT_EQ(ChildProcess::exitsWithin(*child, 10), 0);
  std::ifstream in(name);
  std::stringstream listed;
  listed << in.rdbuf();
  // ls's own listing holds 0, 1, 2 and the folder it reads.
  EXPECT_EQ(listed.str(), "0\n1\n2\n3\n");
  ::close(out);
  ::close(leaky);
  ::unlink(name);
}

TEST(ChildProcessTest, StartsApartAsAsked) {
  struct Case {
    ChildProcess::Detach detach;
    bool ownGroup;
    bool ownSession;
  };
  using enum ChildProcess::Detach;
  for (const Case& c :
       {Case{none, false, false}, Case{group, true, false}, Case{session, true, true}}) {
    SCOPED_TRACE(static_cast<int>(c.detach));
    auto child = ChildProcess::start({.program = "/bin/sleep", .arguments = {"sleep", "600"}},
                                     {.detach = c.detach});
    ASSERT_TRUE(child.has_value());
    EXPECT_EQ(::getpgid(*child) == *child, c.ownGroup);
    EXPECT_EQ(::getsid(*child) == *child, c.ownSession);
    if (c.ownGroup) {
      ChildProcess::endGroup(*child);
    } else {
      ::kill(*child, SIGKILL);
      EXPECT_TRUE(ChildProcess::exitsWithin(*child, 10).has_value());
    }
  }
}

TEST(ChildProcessTest, WaitsAndEndsWithinBounds) {
  auto exiting = ChildProcess::start(shell("exit 7"));
  ASSERT_TRUE(exiting.has_value());
  std::optional<int> status = ChildProcess::exitsWithin(*exiting, 10);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(ChildProcess::exitCode(*status), 7);

  // A child that leaves on SIGTERM is not killed; one that ignores it is, after the grace.
  struct Case {
    const char* script;
    int signal;
  };
  for (const Case& c : {Case{"echo ready; exec sleep 600", SIGTERM},
                        Case{"trap '' TERM; echo ready; sleep 600", SIGKILL}}) {
    SCOPED_TRACE(c.script);
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    auto child = ChildProcess::start(shell(c.script), {.output = ends[1]});
    ::close(ends[1]);
    ASSERT_TRUE(child.has_value());
    // Its trap is set once it says so, however slow the machine.
    char said[6] = {};
    EXPECT_EQ(::read(ends[0], said, sizeof said), 6);
    ::close(ends[0]);
    EXPECT_EQ(ChildProcess::exitsWithin(*child, 0.1), std::nullopt);
    EXPECT_EQ(ChildProcess::exitsWithin(*child, std::nan("")), std::nullopt);
    auto started = Clock::now();
    int ended = ChildProcess::endGroup(*child, 0.5);
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(5));
    EXPECT_TRUE(WIFSIGNALED(ended));
    EXPECT_EQ(WTERMSIG(ended), c.signal);
    EXPECT_EQ(::kill(*child, 0), -1);  // reaped
  }
}

TEST(ChildProcessTest, FindsProgramsAlongThePath) {
  EXPECT_TRUE(ChildProcess::findProgram("sh").value_or("").ends_with("/sh"));
  EXPECT_EQ(ChildProcess::findProgram("vesk-no-such-program"), std::nullopt);
}

}  // namespace
}  // namespace vesk::base
