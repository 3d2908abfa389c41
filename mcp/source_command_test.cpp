#include <gtest/gtest.h>

#include "mcp/code_source_fixture.h"

namespace vesk::mcp {
namespace {

using namespace testing;

TEST_F(CodesTest, RunGivesOutputOnlyForCleanExits) {
  stub("hello", "echo \"hi $1\"");
  stub("fails", "echo printed; exit 3");
  stub("binary", "printf '\\377'");
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::optional<std::string> output;
  };
  const Case cases[] = {
      {"prints", {"hello", "there; rm -rf x"}, "hi there; rm -rf x\n"},
      {"non-zero status", {"fails"}, std::nullopt},
      {"not UTF-8", {"binary"}, std::nullopt},
      {"missing program", {"no-such-program-here"}, std::nullopt},
      {"no arguments", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Codes::run(c.arguments, 5s), c.output);
  }
}

TEST_F(CodesTest, RunGivesChildrenTheNullDeviceAsInput) {
  stub("reader", "cat");
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  int saved = dup(0);
  dup2(fds[0], 0);
  auto output = Codes::run({"reader"}, 3s);
  dup2(saved, 0);
  close(saved);
  EXPECT_EQ(output, "");  // would hang on (and eat) this process's input otherwise
  char byte = 0;
  EXPECT_EQ(read(fds[0], &byte, 1), 1);
  EXPECT_EQ(byte, 'x');
  close(fds[0]);
  close(fds[1]);
}

TEST_F(CodesTest, RunSearchesOnlyAbsolutePathEntries) {
  fs::path work = home_ / "work";
  stub("probe", "echo found", work);
  stub("probe", "echo found", work / "rel");
  fs::path before = fs::current_path();
  fs::current_path(work);
  for (const char* path : {"", ":", "rel", "rel:"}) {
    SCOPED_TRACE(path);
    setenv("PATH", path, 1);
    EXPECT_EQ(Codes::run({"probe"}, 5s), std::nullopt);
  }
  unsetenv("PATH");
  EXPECT_EQ(Codes::run({"probe"}, 5s), std::nullopt);
  setenv("PATH", (work / "rel").c_str(), 1);
  EXPECT_EQ(Codes::run({"probe"}, 5s), "found\n");
  fs::current_path(before);
}

// The program is looked up as a shell would: places where the name is missing, is not
// executable or is a folder are passed over; the first runnable one wins; a script without
// a "#!" line still runs; the child sees the same search path.
TEST_F(CodesTest, RunFindsTheProgramAlongTheSearchPath) {
  fs::path first = home_ / "first", second = home_ / "second", third = home_ / "third";
  stub("plain", "echo not executable", first);
  chmod((first / "plain").c_str(), 0644);
  fs::create_directories(first / "folder");
  stub("plain", "echo second", second);
  stub("folder", "echo second folder", second);
  stub("both", "echo second both", second);
  stub("both", "echo third both", third);
  {
    std::ofstream(third / "bare") << "echo bare $1 \"$PATH\"\n";
    chmod((third / "bare").c_str(), 0755);
  }
  const std::string path = first.string() + ":" + second.string() + ":" + third.string();
  setenv("PATH", path.c_str(), 1);
  const std::string childPath = "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:" + path;
  EXPECT_EQ(Codes::run({"plain"}, 5s), "second\n");
  EXPECT_EQ(Codes::run({"folder"}, 5s), "second folder\n");
  EXPECT_EQ(Codes::run({"both"}, 5s), "second both\n");
  EXPECT_EQ(Codes::run({"bare", "x"}, 5s), "bare x " + childPath + "\n");
  EXPECT_EQ(Codes::run({(second / "both").string()}, 5s), "second both\n");
}

TEST_F(CodesTest, RunNeverWaitsPastItsTimeoutAndReapsWhatItLeaves) {
  stub("hangs",
       "trap 'echo asked > \"$HOME/terminated\"; exit 0' TERM\n"
       "echo partial\nwhile :; do sleep 0.05; done");
  stub("closes", "exec >&-\nexec sleep 30");
  stub("stubborn", "trap '' TERM\necho x\nexec sleep 30");
  // The one that leaves when asked gets the time a busy machine needs to set its trap first.
  for (auto [program, timeout] :
       {std::pair{"hangs", 2000ms}, std::pair{"closes", 300ms}, std::pair{"stubborn", 300ms}}) {
    SCOPED_TRACE(program);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Codes::run({program}, timeout), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);  // the programs run for 30 s
  }
  EXPECT_TRUE(eventually([&] { return fs::exists(home_ / "terminated"); }));
  // The one that ignores the request is killed after a grace period; none stays a zombie.
  EXPECT_TRUE(eventually([] { return childCount() == 0; }, 6s));
}

}  // namespace
}  // namespace vesk::mcp
