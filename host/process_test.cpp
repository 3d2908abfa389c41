#include "host/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace vesk::host {
namespace {

TEST(Process, ChildrenInheritOnlyTheStandardDescriptors) {
  // A descriptor left open without close-on-exec, as a library's socket might be.
  int leaky = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(leaky, 3);
  char name[] = "/tmp/vesk-process-test-XXXXXX";
  int out = ::mkstemp(name);
  ::close(out);

  auto status = [&] {
    auto pid = spawnProgram({"/bin/ls", "/proc/self/fd"}, {.outputFile = name});
    EXPECT_TRUE(pid.has_value());
    int waited = 0;
    ::waitpid(*pid, &waited, 0);
    return waited;
  }();
  EXPECT_EQ(status, 0);
  std::ifstream in(name);
  std::stringstream listed;
  listed << in.rdbuf();
  // ls's own listing holds 0, 1, 2 and the folder it reads.
  EXPECT_EQ(listed.str(), "0\n1\n2\n3\n");
  ::close(leaky);
  ::unlink(name);
}

TEST(Process, RunsWithATimeOut) {
  EXPECT_EQ(runProgram({"/bin/true"}, 5), 0);
  EXPECT_EQ(runProgram({"/bin/false"}, 5), 1);
  EXPECT_EQ(runProgram({"/nonexistent/program"}, 5), std::nullopt);
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(runProgram({"/bin/sleep", "10"}, 0.2), std::nullopt);
  // Well short of the 10 s the program would take, with room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
  EXPECT_EQ(findProgram("sh").value_or("").ends_with("/sh"), true);
  EXPECT_EQ(findProgram("vesk-no-such-program"), std::nullopt);
}

}  // namespace
}  // namespace vesk::host
