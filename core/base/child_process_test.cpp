#include "core/base/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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
  greeting.folder = "/";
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
                "out\nerr\nhello\n/\n"},
           Case{"standard output only", greeting, outputOnly, 3, "out\nhello\n/\n"},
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
  std::string name = (fs::path(::testing::TempDir()) / "vesk-child-process-test-XXXXXX").string();
  int out = ::mkstemp(name.data());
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
  ::unlink(name.c_str());
}

// A DevTools pipe: the child gets the ends as 3 and 4, even when this process holds them
// at 4 and 3 (a fresh process's pipe() returns the lowest free numbers).
TEST(ChildProcessTest, PassesDescriptorsOnAsThreeAndFour) {
  int first[2];
  int second[2];
  ASSERT_EQ(::pipe(first), 0);
  ASSERT_EQ(::pipe(second), 0);
  struct Case {
    const char* name;
    bool swapped;
  };
  for (const Case& c : {Case{"in order", false}, Case{"swapped", true}}) {
    SCOPED_TRACE(c.name);
    std::vector<int> passOn = {first[1], second[1]};
    if (c.swapped) std::swap(passOn[0], passOn[1]);
    auto child = ChildProcess::start(
        shell("printf three >&3; printf four >&4; ls /proc/self/fd >&3"), {.passOn = passOn});
    ASSERT_TRUE(child.has_value());
    EXPECT_EQ(ChildProcess::exitsWithin(*child, 10), 0);
    int toThree = c.swapped ? second[0] : first[0];
    int toFour = c.swapped ? first[0] : second[0];
    char buffer[256] = {};
    ssize_t n = ::read(toThree, buffer, sizeof buffer - 1);
    // ls lists 0 to 4 and the folder it reads: nothing else was passed on.
    EXPECT_EQ(std::string(buffer, n > 0 ? n : 0), "three0\n1\n2\n3\n4\n5\n");
    n = ::read(toFour, buffer, sizeof buffer - 1);
    EXPECT_EQ(std::string(buffer, n > 0 ? n : 0), "four");
  }
  for (int fd : {first[0], first[1], second[0], second[1]}) ::close(fd);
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

// Reaped: a zombie still answers kill(pid, 0); a reaped child does not.
bool isReaped(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Waits up to `seconds` for the condition, checking every 20 ms.
template <typename Condition>
bool within(double seconds, Condition condition) {
  auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(seconds));
  while (Clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

// A temporary folder of its own, removed after the test.
class ChildProcessFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = (fs::path(::testing::TempDir()) / "child-process-XXXXXX").string();
    ASSERT_TRUE(::mkdtemp(name.data()));
    folder_ = name;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  fs::path script(const fs::path& file, const std::string& text, fs::perms mode) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
    fs::permissions(file, mode);
    return file;
  }

  fs::path folder_;
};

TEST_F(ChildProcessFolderTest, FindsProgramsAlongTheSearchPath) {
  constexpr auto executable = fs::perms::owner_all;
  constexpr auto plain = fs::perms::owner_read | fs::perms::owner_write;
  fs::path first = folder_ / "first", second = folder_ / "second";
  script(first / "tool", "#!/bin/sh\n", plain);
  fs::create_directories(first / "folder");
  script(second / "tool", "#!/bin/sh\n", executable);
  script(second / "folder", "#!/bin/sh\n", executable);
  script(folder_ / "rel" / "only-here", "#!/bin/sh\n", executable);
  const std::string path = "rel::" + first.string() + ":" + second.string();

  struct Case {
    std::string name;
    std::optional<std::string> found;
  };
  for (const Case& c : {
           Case{"tool", (second / "tool").string()},      // not executable in the first place
           Case{"folder", (second / "folder").string()},  // a folder in the first place
           Case{"only-here", std::nullopt},               // only along a relative entry
           Case{"missing", std::nullopt},
           Case{"", std::nullopt},
           Case{(second / "tool").string(), (second / "tool").string()},  // as written
           Case{(first / "tool").string(), std::nullopt},
       }) {
    SCOPED_TRACE(c.name);
    fs::path before = fs::current_path();
    fs::current_path(folder_);
    EXPECT_EQ(ChildProcess::findProgram(c.name, path), c.found);
    fs::current_path(before);
  }
  EXPECT_TRUE(ChildProcess::findProgram("sh").value_or("").ends_with("/sh"));
  EXPECT_EQ(ChildProcess::findProgram("vesk-no-such-program"), std::nullopt);

  EXPECT_EQ(ChildProcess::absoluteSearchPath(""), "");
  EXPECT_EQ(ChildProcess::absoluteSearchPath("rel::/a/b:./c:/d/"), "/a/b:/d/");
}

TEST_F(ChildProcessFolderTest, RunsAScriptWithoutAnInterpreterLineUnderTheShell) {
  fs::path bare = script(folder_ / "bare", "echo bare \"$1\"\n", fs::perms::owner_all);
  ChildProcess::Outcome outcome =
      ChildProcess::run({.program = bare.string(), .arguments = {"bare", "x y"}}, 10);
  EXPECT_TRUE(outcome.started);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.output, "bare x y\n");
}

TEST_F(ChildProcessFolderTest, GivesUpWithoutWaitingAndReapsInTheBackground) {
  fs::path asked = folder_ / "asked";
  // One leaves when asked; one ignores the request and is killed after the grace.
  struct Case {
    const char* name;
    std::string script;
  };
  for (const Case& c :
       {Case{"leaves when asked", "trap 'echo asked > " + asked.string() +
                                      "; exit 0' TERM\necho partial\nwhile :; do sleep 0.05; done"},
        Case{"ignores the request", "trap '' TERM\necho partial\nexec sleep 600"}}) {
    SCOPED_TRACE(c.name);
    auto started = Clock::now();
    // Standard error to the null device: the shell reports its `sleep` ended by the same
    // request, and a write to the pipe closed by then would end it before its trap ran. The
    // time-out leaves a busy machine time to start the shell and set its trap.
    ChildProcess::Outcome outcome = ChildProcess::run(
        shell(c.script), 2, ChildProcess::Capture::outputOnly, ChildProcess::Overrun::giveUp);
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(10));  // the programs run for ever
    EXPECT_TRUE(outcome.timedOut);
    EXPECT_EQ(outcome.status, 128 + SIGTERM);
    EXPECT_EQ(outcome.output, "partial\n");
  }
  EXPECT_TRUE(within(10, [&] { return fs::exists(asked); }));

  // A child handed over directly, the same way; `endBackgroundChildren` waits for it.
  auto stubborn = ChildProcess::start(shell("trap '' TERM; exec sleep 600"));
  ASSERT_TRUE(stubborn.has_value());
  ChildProcess::giveUp(*stubborn, 0.2);
  auto started = Clock::now();
  ChildProcess::endBackgroundChildren(10);
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(10));
  EXPECT_TRUE(isReaped(*stubborn));
}

TEST(ChildProcessTest, EndsChildrenLeftToRunAtTheirTimeOrAtExit) {
  auto quick = ChildProcess::start(shell("exit 0"));
  auto timed = ChildProcess::start({.program = "/bin/sleep", .arguments = {"sleep", "600"}});
  auto longer = ChildProcess::start(shell("trap '' TERM; exec sleep 600"));
  ASSERT_TRUE(quick && timed && longer);
  ChildProcess::endAfter(*quick, 600);   // reaped when it ends, long before its time
  ChildProcess::endAfter(*timed, 0.3);   // ended at its time
  ChildProcess::endAfter(*longer, 600);  // ended only at exit, by a kill after the grace
  EXPECT_TRUE(within(10, [&] { return isReaped(*quick) && isReaped(*timed); }));
  EXPECT_FALSE(isReaped(*longer));

  auto started = Clock::now();
  ChildProcess::endBackgroundChildren();
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(5));
  EXPECT_TRUE(isReaped(*longer));
}

}  // namespace
}  // namespace vesk::base
