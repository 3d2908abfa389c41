/*
 * Exercises the PATH block text helpers, the state reader, the add-and-prove step, the clean-up
 * and the real login-shell probe, all inside a temporary home that holds a fake app bundle and a
 * `vesk` link in ~/.local/bin. Most tests drive `AgentPath` with scripted probes that count their
 * calls in `probes_`, so a test can check both the resulting state and how many new terminals were
 * started. Only the tests that call `newTerminal` start real shells, and they skip when a shell is
 * not installed.
 */
#include "core/agent/terminal_path.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

namespace vesk::agent {
namespace {

namespace fs = std::filesystem;

// The block exactly as `adding` appends it to an empty text: the mark line, then the export line,
// each ended by a line feed.
const std::string kBlock =
    std::string(ShellPathBlock::mark) + "\n" + std::string(ShellPathBlock::line) + "\n";

// Binary mode keeps carriage returns and other bytes as they are on disk, so the tests compare
// exact file contents.
std::string readAll(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

void writeAll(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Masks off the file-type bits and keeps the permission bits with setuid, setgid and sticky, so
// 0644 compares directly.
mode_t modeOf(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// An empty text gets the block with no empty line before it. A text without a final line feed
// first gets one, then the empty line. Any line starting with `markPrefix` counts as a block
// present, even with another app's wording, and then nothing is added.
TEST(ShellPathBlockTest, AddsAndRemovesTheBlock) {
  struct Case {
    const char* name;
    std::string text;
    std::string added;
  };
  for (const Case& c : {
           Case{"empty", "", kBlock},
           Case{"no final line feed", "export A=1", "export A=1\n\n" + kBlock},
           Case{"final line feed", "export A=1\n", "export A=1\n\n" + kBlock},
           Case{"already there, written by another app", "# orvanth-mereloft-path: by Orvanth\n",
                "# orvanth-mereloft-path: by Orvanth\n"},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ShellPathBlock::adding(c.text), c.added);
  }

  struct Removal {
    const char* name;
    std::string text;
    std::string removed;
  };
  // The same block with CRLF endings, as a profile edited on another system might hold.
  std::string crBlock =
      std::string(ShellPathBlock::mark) + "\r\n" + std::string(ShellPathBlock::line) + "\r\n";
  for (const Removal& c : {
           // Only the exact block is removed, and the empty line before it goes too. A mark line
           // with changed wording stays, along with its export line. In "every block", `kBlock +
           // "\n" + kBlock` becomes empty because the second block takes the separating empty line
           // with it.
           Removal{"the empty line before goes with it", "A\n\n" + kBlock + "B\n", "A\nB\n"},
           Removal{"what adding wrote", ShellPathBlock::adding("A\n"), "A\n"},
           Removal{"carriage returns", "A\r\n\r\n" + crBlock, "A\r\n"},
           Removal{"a changed comment is left",
                   "# orvanth-mereloft-path: mine\n" + std::string(ShellPathBlock::line) + "\n",
                   "# orvanth-mereloft-path: mine\n" + std::string(ShellPathBlock::line) + "\n"},
           Removal{"every block", kBlock + "\n" + kBlock, ""},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ShellPathBlock::removing(c.text), c.removed);
  }
}

TEST(ShellPathBlockTest, FindsLocalBinAndWritesTheHandLine) {
  struct Case {
    const char* path;
    bool finds;
  };
  // A piece must equal home/.local/bin after dropping one trailing slash. Empty pieces such as
  // "::" are skipped, a literal "~" is not expanded, and ".local/bin2" does not match. `home` is
  // given with its own trailing slash here.
  for (const Case& c :
       {Case{"/usr/bin:/home/me/.local/bin", true}, Case{"/home/me/.local/bin/::/bin", true},
        Case{"~/.local/bin:/usr/bin", false}, Case{"/home/me/.local/bin2", false},
        Case{"", false}}) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ShellPathBlock::findsLocalBin(c.path, "/home/me/"), c.finds);
  }
  // The hand line follows the shell's final path component: fish and tcsh get their own syntax,
  // and zsh gets the same export line the block writes.
  EXPECT_EQ(ShellPathBlock::handLine("/usr/local/bin/fish"), "fish_add_path $HOME/.local/bin");
  EXPECT_EQ(ShellPathBlock::handLine("/bin/tcsh"), "setenv PATH \"$HOME/.local/bin:$PATH\"");
  EXPECT_EQ(ShellPathBlock::handLine("/bin/zsh"), ShellPathBlock::line);
  // A ZDOTDIR that names the home with a trailing slash is still the home. An empty profile folder
  // does not count as elsewhere.
  EXPECT_TRUE((NewTerminal{"", "/other/zdot"}.readsProfilesElsewhere("/home/me")));
  EXPECT_FALSE((NewTerminal{"", "/home/me/"}.readsProfilesElsewhere("/home/me")));
  EXPECT_FALSE((NewTerminal{"", ""}.readsProfilesElsewhere("/home/me")));
}

// A temporary home with the app's `vesk` command linked into ~/.local/bin, and a scripted
// probe that counts its uses.
class AgentPathTest : public ::testing::Test {
 protected:
  // `mkdtemp` replaces the XXXXXX with a unique name, so tests running side by side get separate
  // roots.
  void SetUp() override {
    std::string pattern = (fs::path(::testing::TempDir()) / "agent-path-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    fs::path resources = root_ / "Vesk.app/Contents/Resources";
    fs::create_directories(resources);
    writeAll(resources / "vesk", "#!/bin/sh\n");
    home_ = root_ / "home";
    fs::create_directories(home_ / ".local/bin");
    // The link points into the bundle's Resources folder, which is where `placesFor` says the
    // command lives, so the state code sees the command as linked.
    fs::create_symlink(resources / "vesk", home_ / ".local/bin/vesk");
    places_ = placesFor("/bin/zsh");
  }
  void TearDown() override { fs::remove_all(root_); }

  // The skill folder and the command both sit inside the fake bundle, and only the shell varies
  // between tests.
  AgentSwitchPlaces placesFor(const std::string& shell) const {
    return AgentSwitchPlaces::make(home_, root_ / "Vesk.app/Contents/Resources/skills/vesk",
                                   root_ / "Vesk.app/Contents/Resources/vesk", shell);
  }

  // A probe whose terminal finds ~/.local/bin exactly when `finds` says so; nullopt: no
  // terminal at all.
  AgentPath::Probe probe(std::optional<bool> finds) {
    // `finds` is captured by value, so each probe keeps its own answer. A missing value models a
    // terminal that could not be started. `profileFolder` is the home itself, so the shell never
    // reads its profiles elsewhere.
    return [this, finds]() -> std::optional<NewTerminal> {
      ++probes_;
      if (!finds) return std::nullopt;
      std::string path = *finds ? (home_ / ".local/bin").string() + ":/usr/bin" : "/usr/bin";
      return NewTerminal{path, home_.string()};
    };
  }

  // A probe that does not find ~/.local/bin at first and finds it once the block is written.
  AgentPath::Probe notFoundThenFound() {
    // The flag sits behind a shared_ptr because copies of the returned `std::function` must share
    // it. The first call reports the folder missing, and every later call reports it found, as if
    // the written block took effect.
    return [this, first = std::make_shared<bool>(true)] {
      bool finds = !*first;
      *first = false;
      return probe(finds)();
    };
  }

  fs::path root_;
  fs::path home_;
  AgentSwitchPlaces places_;
  int probes_ = 0;
};

// A fresh .zprofile gets 0644 because there was no earlier file whose mode could be kept. The loop
// checks that no ".vesk-" temporary file is left in the home after the atomic replace.
TEST_F(AgentPathTest, WritesTheBlockIntoANewZprofile) {
  EXPECT_EQ(AgentPath::state(places_, probe(false)).name(), "would-add");
  // Reset so that only the probes made by `putCommandOnPath` are counted.
  probes_ = 0;
  AgentPath::PathOutcome outcome = AgentPath::putCommandOnPath(places_, notFoundThenFound());
  ASSERT_FALSE(outcome.error);
  EXPECT_EQ(*outcome.state, (AgentPathState{AgentPathState::Kind::inProfile, home_ / ".zprofile"}));
  EXPECT_EQ(readAll(home_ / ".zprofile"), kBlock);
  EXPECT_EQ(modeOf(home_ / ".zprofile"), 0644u);
  EXPECT_EQ(probes_, 2) << "one probe to decide, one to prove";
  for (const auto& entry : fs::directory_iterator(home_)) {
    EXPECT_EQ(entry.path().filename().string().find(".vesk-"), std::string::npos);
  }
}

// The existing mode 0600 is kept rather than the new-file mode. The text without a final line feed
// gets one, then an empty line, then the block.
TEST_F(AgentPathTest, KeepsTheProfilesModeAndText) {
  writeAll(home_ / ".zprofile", "export EDITOR=vi");
  fs::permissions(home_ / ".zprofile", fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_FALSE(AgentPath::putCommandOnPath(places_, notFoundThenFound()).error);
  EXPECT_EQ(readAll(home_ / ".zprofile"), "export EDITOR=vi\n\n" + kBlock);
  EXPECT_EQ(modeOf(home_ / ".zprofile"), 0600u);
}

// A symlinked profile, a profile with a second hard link, and one that is not UTF-8 all end in
// by-hand with the bytes unchanged. The last check proves the dotfiles original was never written
// through either link.
TEST_F(AgentPathTest, LeavesProfilesItMustNotEdit) {
  fs::create_directories(home_ / "dotfiles");
  writeAll(home_ / "dotfiles/zprofile", "export A=1\n");
  struct Case {
    const char* name;
    std::function<void()> arrange;
  };
  for (const Case& c : {
           Case{"a link into dotfiles",
                [&] { fs::create_symlink(home_ / "dotfiles/zprofile", home_ / ".zprofile"); }},
           Case{"two hard links",
                [&] { fs::create_hard_link(home_ / "dotfiles/zprofile", home_ / ".zprofile"); }},
           Case{"not UTF-8", [&] { writeAll(home_ / ".zprofile", "export A=\xff\n"); }},
       }) {
    SCOPED_TRACE(c.name);
    // `fs::remove` on a symlink removes only the link, so each case starts from no .zprofile while
    // the dotfiles file survives.
    fs::remove(home_ / ".zprofile");
    c.arrange();
    std::string before = readAll(home_ / ".zprofile");
    AgentPath::PathOutcome outcome = AgentPath::putCommandOnPath(places_, probe(false));
    EXPECT_EQ(outcome.state->name(), "by-hand");
    EXPECT_EQ(readAll(home_ / ".zprofile"), before);
  }
  EXPECT_EQ(readAll(home_ / "dotfiles/zprofile"), "export A=1\n");
}

// No terminal with a block present is trusted as in-profile, but a block whose terminal does not
// find the folder is by-hand. For bash, an existing ~/.profile that fails leaves by-hand, while no
// profile at all gives would-add. Fish is always by-hand. A missing command link gives no-command
// even when the folder is found.
TEST_F(AgentPathTest, ReadsTheStateFromProfileAndProbe) {
  struct Case {
    const char* name;
    std::string shell;
    std::function<void()> arrange;
    std::optional<bool> finds;
    const char* state;
  };
  auto nothing = [] {};
  for (const Case& c : {
           Case{"no terminal, no block", "/bin/zsh", nothing, std::nullopt, "unchecked"},
           Case{"no terminal, block", "/bin/zsh", [&] { writeAll(home_ / ".zprofile", kBlock); },
                std::nullopt, "in-profile"},
           Case{"found without a block", "/bin/zsh", nothing, true, "on-path"},
           Case{"a block that does not work", "/bin/zsh",
                [&] { writeAll(home_ / ".zprofile", kBlock); }, false, "by-hand"},
           Case{"bash reading ~/.profile, whose new terminal finds the folder", "/bin/bash",
                [&] { writeAll(home_ / ".profile", "PATH=\"$HOME/.local/bin:$PATH\"\n"); }, true,
                "on-path"},
           Case{"bash reading ~/.profile, not finding it", "/bin/bash",
                [&] { writeAll(home_ / ".profile", "\n"); }, false, "by-hand"},
           Case{"bash with nothing yet", "/bin/bash", nothing, false, "would-add"},
           Case{"fish", "/usr/bin/fish", nothing, false, "by-hand"},
           Case{"no command link", "/bin/zsh", [&] { fs::remove(home_ / ".local/bin/vesk"); }, true,
                "no-command"},
       }) {
    SCOPED_TRACE(c.name);
    // Clears every profile a case may have written, so cases do not leak into each other.
    for (const char* name : {".zprofile", ".profile", ".bash_profile"}) fs::remove(home_ / name);
    // Restores the command link that the no-command case removed.
    if (!fs::is_symlink(home_ / ".local/bin/vesk")) {
      fs::create_symlink(root_ / "Vesk.app/Contents/Resources/vesk", home_ / ".local/bin/vesk");
    }
    c.arrange();
    EXPECT_EQ(AgentPath::state(placesFor(c.shell), probe(c.finds)).name(), c.state);
  }
}

// A profile folder away from the home means a written ~/.zprofile would not be read, so the line
// is left to the user.
TEST_F(AgentPathTest, ZshReadingItsProfileElsewhereNeedsTheLineByHand) {
  AgentPath::Probe elsewhere = [] { return NewTerminal{"/usr/bin", "/home/me/.config/zsh"}; };
  EXPECT_EQ(AgentPath::state(places_, elsewhere).name(), "by-hand");
}

// The proof fails, so the created .zprofile is deleted again. The start-up fingerprint is saved,
// and the next state reads by-hand without retrying. Once .zprofile changes, the fingerprint
// differs and would-add returns. A second failing attempt then restores the user's earlier text.
TEST_F(AgentPathTest, TakesBackABlockThatDidntStickAndRemembersIt) {
  writeAll(home_ / ".zshrc", "setopt autocd\n");
  AgentPath::PathOutcome outcome = AgentPath::putCommandOnPath(places_, probe(false));
  EXPECT_EQ(outcome.state->name(), "by-hand");
  EXPECT_FALSE(fs::exists(home_ / ".zprofile")) << "the file it created is gone again";
  EXPECT_EQ(readAll(places_.blockDidntStickFile()), AgentPath::startupFingerprint(places_));
  EXPECT_EQ(AgentPath::state(places_, probe(false)).name(), "by-hand");

  writeAll(home_ / ".zprofile", "export A=1\n");
  EXPECT_EQ(AgentPath::state(places_, probe(false)).name(), "would-add")
      << "a changed start-up file lets the block be tried again";
  outcome = AgentPath::putCommandOnPath(places_, probe(false));
  EXPECT_EQ(readAll(home_ / ".zprofile"), "export A=1\n") << "the earlier text is restored";
}

// Nothing changes while `vesk` is still linked. Once it is gone, a lone .DS_Store still counts as
// empty. The .bash_profile block sits at the start with no empty line before it, so only "B\n"
// remains.
TEST_F(AgentPathTest, RemovesTheBlockOnlyOnceLocalBinIsEmpty) {
  writeAll(home_ / ".zprofile", "A\n\n" + kBlock);
  writeAll(home_ / ".bash_profile", kBlock + "B\n");
  ASSERT_FALSE(AgentPath::removePathIfUnused(places_));
  EXPECT_EQ(readAll(home_ / ".zprofile"), "A\n\n" + kBlock) << "vesk is still in ~/.local/bin";

  fs::remove(home_ / ".local/bin/vesk");
  writeAll(home_ / ".local/bin/.DS_Store", "");
  ASSERT_FALSE(AgentPath::removePathIfUnused(places_));
  EXPECT_EQ(readAll(home_ / ".zprofile"), "A\n");
  EXPECT_EQ(readAll(home_ / ".bash_profile"), "B\n");
}

// Real login shells in a temporary home: what a new terminal of the user's would see.
TEST_F(AgentPathTest, ProbesRealLoginShells) {
  // `GTEST_SKIP` ends the whole test, so a missing bash also skips the zsh run and the ZDOTDIR
  // check.
  for (const char* shell : {"/bin/bash", "/bin/zsh"}) {
    SCOPED_TRACE(shell);
    if (::access(shell, X_OK) != 0) GTEST_SKIP() << shell << " is not installed";
    // Removes what the previous shell's run wrote, so each shell starts from a home without
    // profiles.
    for (const char* name : {".zprofile", ".bash_profile", ".zshenv"}) fs::remove(home_ / name);
    AgentSwitchPlaces places = placesFor(shell);
    // Ten seconds leaves a loaded machine time to start a real login shell.
    AgentPath::Probe real = [&] { return AgentPath::newTerminal(shell, home_, 10); };

    // An empty temporary home puts nothing in PATH, so the folder must be missing before the block
    // is written.
    auto before = real();
    ASSERT_TRUE(before);
    EXPECT_FALSE(before->findsLocalBin(home_));
    EXPECT_FALSE(before->readsProfilesElsewhere(home_));
    AgentPath::PathOutcome outcome = AgentPath::putCommandOnPath(places, real);
    ASSERT_TRUE(outcome.state);
    EXPECT_EQ(outcome.state->name(), "in-profile");
    // A third, fresh login shell confirms the written block works beyond the proof made inside
    // `putCommandOnPath`.
    EXPECT_TRUE(real()->findsLocalBin(home_));
  }
  // ZDOTDIR set in ~/.zshenv: zsh reads its profile from elsewhere.
  fs::remove(home_ / ".zprofile");
  // With ZDOTDIR pointing at home/zdot, zsh reads its .zprofile there, so the state is by-hand and
  // no ~/.zprofile is created.
  fs::create_directories(home_ / "zdot");
  writeAll(home_ / ".zshenv", "ZDOTDIR=\"$HOME/zdot\"\n");
  AgentPath::Probe zsh = [&] { return AgentPath::newTerminal("/bin/zsh", home_, 10); };
  EXPECT_EQ(AgentPath::state(placesFor("/bin/zsh"), zsh).name(), "by-hand");
  EXPECT_FALSE(fs::exists(home_ / ".zprofile"));
}

// Bash reads ~/.profile when no ~/.bash_profile exists, so the folder is already on PATH. Writing
// a .bash_profile would stop bash reading ~/.profile, and none is created.
TEST_F(AgentPathTest, DebiansProfileAlreadyPutsLocalBinOnABashLoginsPath) {
  // As Debian's /etc/skel/.profile does.
  writeAll(home_ / ".profile",
           "if [ -d \"$HOME/.local/bin\" ] ; then\n    PATH=\"$HOME/.local/bin:$PATH\"\nfi\n");
  AgentPath::Probe bash = [&] { return AgentPath::newTerminal("/bin/bash", home_, 10); };
  AgentPath::PathOutcome outcome = AgentPath::putCommandOnPath(placesFor("/bin/bash"), bash);
  EXPECT_EQ(outcome.state->name(), "on-path");
  EXPECT_FALSE(fs::exists(home_ / ".bash_profile"));
}

// The script starts a background `sleep`, records its pid and then waits on it. The probe must
// give up after three seconds and also end the `sleep`, which shares the shell's process group.
TEST_F(AgentPathTest, EndsAShellThatHangsWithEverythingItStarted) {
  fs::path shell = root_ / "hanging-shell";
  fs::path pidFile = root_ / "child.pid";
  // The rename makes the pid file appear whole; the time-out leaves a loaded machine time to
  // start the shell and its child.
  writeAll(shell, "#!/bin/sh\nsleep 600 &\necho $! > '" + pidFile.string() + ".new' && mv '" +
                      pidFile.string() + ".new' '" + pidFile.string() + "'\nwait\n");
  fs::permissions(shell, fs::perms::owner_all);

  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(AgentPath::newTerminal(shell.string(), home_, 3));
  // Twenty seconds is a generous bound showing the time-out, not the child's 600 seconds, decided
  // the return.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));

  ASSERT_TRUE(fs::exists(pidFile)) << "the shell did not start its child in time";
  pid_t child = std::stoi(readAll(pidFile));
  // The orphaned child may linger a moment as a zombie until it is reaped.
  auto running = [child] {
    // The third field of /proc/<pid>/stat is the process state. An unreadable file (the process is
    // gone) or state Z both count as not running.
    std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
    std::string pid, name, state;
    return stat >> pid >> name >> state && state != "Z";
  };
  // Polls for up to 500 × 20 ms = 10 s before the final check.
  for (int i = 0; i < 500 && running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(running());
}

// Redirects TMPDIR so the count sees only this test's `vesk-login-path-` files. A shell that
// cannot start and one that runs must both leave the count unchanged. TMPDIR is put back or unset
// afterwards.
TEST_F(AgentPathTest, ProbeLeavesNoOutputFileBehind) {
  // A folder of this test's own: probes of tests running beside it leave files in /tmp
  // for a moment.
  fs::path temp = home_ / "tmp";
  fs::create_directories(temp);
  const char* oldTmp = std::getenv("TMPDIR");
  std::string savedTmp = oldTmp ? oldTmp : "";
  setenv("TMPDIR", temp.c_str(), 1);
  auto count = [&] {
    int n = 0;
    for (const auto& entry : fs::directory_iterator(temp)) {
      if (entry.path().filename().string().starts_with("vesk-login-path-")) ++n;
    }
    return n;
  };
  int before = count();
  EXPECT_FALSE(AgentPath::newTerminal("/nonexistent/shell", home_, 1));
  // The result is ignored because only the file clean-up is under test.
  AgentPath::newTerminal("/bin/sh", home_, 5);
  EXPECT_EQ(count(), before);
  if (oldTmp) {
    setenv("TMPDIR", savedTmp.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
}

}  // namespace
}  // namespace vesk::agent
