/*
 * Exercises linking, unlinking and naming against a fresh temporary root that holds a fake app
 * bundle at Applications/Vesk.app and an empty home folder. SetUp writes the skill's SKILL.md and
 * an owner-executable script, so link finds both. Each test then puts things in the way and checks
 * the links, the moved-aside items and the reported results. now_ is fixed so that set-aside names
 * can be written out exactly.
 */
#include "core/agent/agent_switch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace vesk::agent {
namespace {

namespace fs = std::filesystem;

class AgentSwitchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the X's in place, so it needs the string's writable buffer.
    std::string pattern = (fs::path(::testing::TempDir()) / "agent-switch-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    fs::path resources = root_ / "Applications/Vesk.app/Contents/Resources";
    fs::create_directories(resources / "skills/vesk");
    std::ofstream(resources / "skills/vesk/SKILL.md") << "# Vesk\n";
    std::ofstream(resources / "vesk") << "#!/bin/sh\n";
    // Without the execute bit, isExecutableFile refuses the script and link would skip the command
    // link.
    fs::permissions(resources / "vesk", fs::perms::owner_all);
    fs::create_directories(root_ / "home");
    // No Claude folder is passed, so claudeHome is home/.claude. It does not exist until a test
    // creates it, so skillLinks starts with the agents link alone.
    places_ = AgentSwitchPlaces::make(root_ / "home", resources / "skills/vesk", resources / "vesk",
                                      "/bin/zsh");
  }
  void TearDown() override { fs::remove_all(root_); }

  // lstat, unlike fs::exists, counts a dangling link as present.
  static bool exists(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
  }

  fs::path root_;
  AgentSwitchPlaces places_;
  // A fixed instant makes every set-aside stamp equal to the one spelled in the expected names.
  AgentSwitch::Time now_ = std::chrono::sys_days{std::chrono::year{2025} / 1 / 2} +
                           std::chrono::hours{3} + std::chrono::minutes{4} +
                           std::chrono::seconds{5};
};

TEST_F(AgentSwitchTest, RecognisesLinksIntoAnyCopyOfTheApp) {
  fs::path links = places_.home / "links";
  fs::create_directories(links);
  struct Case {
    const char* name;
    const char* destination;
    bool isVesk;
  };
  // A relative destination is joined to the links folder. A destination that does not exist still
  // counts, because only the path text is examined.
  for (const Case& c : {
           Case{"absolute", "/Applications/Vesk.app/Contents/Resources/skills/vesk", true},
           Case{"a saved copy", "/Users/me/Downloads/Vesk 2.app/Contents/Resources/vesk", true},
           Case{"relative", "../../Applications/Vesk.app/Contents/Resources/skills/vesk", true},
           Case{"broken, into a deleted app", "/gone/Vesk.app/Contents/Resources/vesk", true},
           Case{"the user's own folder", "/Users/me/dotfiles/skills/vesk", false},
           Case{"a name that only starts like it", "/Applications/Vesky/skill", false},
           Case{"another product", "/Applications/Arc.app/Contents", false},
       }) {
    SCOPED_TRACE(c.name);
    fs::path link = links / c.name;
    fs::create_symlink(c.destination, link);
    EXPECT_EQ(AgentSwitch::isVeskLink(link), c.isVesk);
  }
  fs::create_directories(links / "Vesk.app");
  // read_symlink fails on a real folder, so even a folder named like the app is not a Vesk link.
  EXPECT_FALSE(AgentSwitch::isVeskLink(links / "Vesk.app")) << "a folder is not a link";
  EXPECT_FALSE(AgentSwitch::isVeskLink(links / "missing"));
}

// Each prefix is the folder two levels above the item with its leading dot removed: ".claude",
// ".agents" and ".local".
TEST_F(AgentSwitchTest, NamesMovedAsideItemsByPlaceAndTime) {
  EXPECT_EQ(AgentSwitch::setAsideName(places_.claudeSkill(), now_),
            "claude-vesk-2025-01-02T030405Z");
  EXPECT_EQ(AgentSwitch::setAsideName(places_.agentsSkill(), now_),
            "agents-vesk-2025-01-02T030405Z");
  EXPECT_EQ(AgentSwitch::setAsideName(places_.command(), now_), "local-vesk-2025-01-02T030405Z");
}

// Creating the Claude skill folder also creates claudeHome, so skillLinks now includes
// claudeSkill. Nothing is at the agents link, so only two items move, in link's order: the Claude
// skill first, then the command.
TEST_F(AgentSwitchTest, LinksMovingTheUsersOwnThingsAsideOnce) {
  fs::create_directories(places_.claudeSkill());
  std::ofstream(places_.claudeSkill() / "SKILL.md") << "mine\n";
  // A broken link of the user's own is still something in the way.
  fs::create_directories(places_.command().parent_path());
  fs::create_symlink("/nowhere/at/all", places_.command());

  AgentSwitch::LinkResult first = AgentSwitch::link(places_, now_);
  ASSERT_FALSE(first.error) << first.error->message;
  fs::path claudeAside = places_.setAside() / "claude-vesk-2025-01-02T030405Z";
  fs::path commandAside = places_.setAside() / "local-vesk-2025-01-02T030405Z";
  EXPECT_EQ(first.movedAside, (std::vector<fs::path>{claudeAside, commandAside}));
  std::string kept;
  std::getline(std::ifstream(claudeAside / "SKILL.md"), kept);
  EXPECT_EQ(kept, "mine");
  EXPECT_EQ(fs::read_symlink(commandAside), "/nowhere/at/all");

  for (const fs::path& link : {places_.agentsSkill(), places_.claudeSkill()}) {
    EXPECT_EQ(fs::read_symlink(link), places_.skill);
  }
  EXPECT_EQ(fs::read_symlink(places_.command()), places_.script);

  // The second run finds every link already pointing at its target, so it moves nothing.
  AgentSwitch::LinkResult again = AgentSwitch::link(places_, now_);
  EXPECT_FALSE(again.error);
  EXPECT_TRUE(again.movedAside.empty());
}

// All three runs share now_, so the set-aside names collide. The second and third moves must take
// the "-2" and "-3" suffixes instead of replacing the first.
TEST_F(AgentSwitchTest, NeverReplacesAnEarlierMovedAsideItemInTheSameSecond) {
  std::vector<fs::path> moved;
  for (const char* content : {"first", "second", "third"}) {
    // fs::remove deletes the link left by the previous run, not the skill folder it points to.
    fs::remove(places_.agentsSkill());
    fs::create_directories(places_.agentsSkill());
    std::ofstream(places_.agentsSkill() / "note") << content;
    AgentSwitch::LinkResult result = AgentSwitch::link(places_, now_);
    ASSERT_FALSE(result.error);
    ASSERT_EQ(result.movedAside.size(), 1u);
    moved.push_back(result.movedAside[0]);
  }
  ASSERT_NE(moved[0], moved[1]);
  ASSERT_NE(moved[1], moved[2]);
  const std::vector<std::string> contents{"first", "second", "third"};
  for (std::size_t i = 0; i < moved.size(); ++i) {
    std::string text;
    std::getline(std::ifstream(moved[i] / "note"), text);
    EXPECT_EQ(text, contents[i]);
  }
}

// The destination lies under home/Downloads/Vesk.app, so it is a Vesk link and is deleted. The
// set-aside folder is therefore never even created.
TEST_F(AgentSwitchTest, ReplacesLinksIntoAnotherCopyWithoutMovingThem) {
  fs::create_directories(places_.agentsSkill().parent_path());
  fs::create_symlink(places_.home / "Downloads/Vesk.app/Contents/Resources/skills/vesk",
                     places_.agentsSkill());
  AgentSwitch::LinkResult result = AgentSwitch::link(places_, now_);
  EXPECT_FALSE(result.error);
  EXPECT_TRUE(result.movedAside.empty());
  EXPECT_EQ(fs::read_symlink(places_.agentsSkill()), places_.skill);
  EXPECT_FALSE(exists(places_.setAside()));
  EXPECT_FALSE(exists(places_.claudeSkill())) << "no ~/.claude, no link in it";
}

TEST_F(AgentSwitchTest, DropsTheOldCodexLinkAndLeavesTheCommandWhenTheAppHasNone) {
  fs::create_directories(places_.codexSkill().parent_path());
  // The old Codex link points at the real skill inside Vesk.app, so link deletes it. Removing the
  // script makes link skip the command link.
  fs::create_symlink(places_.skill, places_.codexSkill());
  fs::remove(places_.script);
  ASSERT_FALSE(AgentSwitch::link(places_, now_).error);
  EXPECT_FALSE(exists(places_.codexSkill()));
  EXPECT_FALSE(exists(places_.command()));
}

// missingSkill runs before any place call, so the agents link must still be absent.
TEST_F(AgentSwitchTest, ChangesNothingWhenTheAppHasNoSkill) {
  fs::remove(places_.skill / "SKILL.md");
  AgentSwitch::LinkResult result = AgentSwitch::link(places_, now_);
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->message,
            "This Vesk has no skill at " + places_.skill.string() + "; install a newer Vesk.");
  EXPECT_FALSE(exists(places_.agentsSkill()));
}

TEST_F(AgentSwitchTest, StillReportsWhatWasMovedWhenALaterLinkFails) {
  fs::create_directories(places_.agentsSkill());
  fs::create_directories(places_.claudeHome);
  // The agents folder is moved aside first. A file named "skills" then blocks creating the Claude
  // link's parent, so the Claude link fails after one move.
  std::ofstream(places_.claudeHome / "skills") << "a file where a folder should be";
  AgentSwitch::LinkResult result = AgentSwitch::link(places_, now_);
  ASSERT_TRUE(result.error);
  ASSERT_EQ(result.movedAside.size(), 1u);
  EXPECT_TRUE(fs::is_directory(result.movedAside[0]));
}

TEST_F(AgentSwitchTest, UnlinkRemovesOnlyLinksIntoTheApp) {
  ASSERT_FALSE(AgentSwitch::link(places_, now_).error);
  fs::create_directories(places_.codexSkill().parent_path());
  // One Vesk link and one link into the user's own dotfiles are added next to those made by link,
  // so unlink must tell them apart.
  fs::create_symlink("/Applications/Vesk.app/Contents/Resources/skills/vesk", places_.codexSkill());
  fs::create_directories(places_.claudeSkill().parent_path());
  fs::create_symlink(places_.home / "dotfiles/vesk", places_.claudeSkill());
  // isOn is true through the agents link alone, with no app connected.
  EXPECT_TRUE(AgentSwitch::isOn(false, places_));

  EXPECT_FALSE(AgentSwitch::unlink(places_));
  EXPECT_FALSE(exists(places_.agentsSkill()));
  EXPECT_FALSE(exists(places_.codexSkill()));
  EXPECT_FALSE(exists(places_.command()));
  EXPECT_TRUE(fs::is_symlink(places_.claudeSkill()));
  EXPECT_FALSE(AgentSwitch::isOn(false, places_));
  EXPECT_TRUE(AgentSwitch::isOn(true, places_));

  // A regular file at the command path is not a link, so a second unlink leaves it and still
  // succeeds.
  std::ofstream(places_.command()) << "my own vesk\n";
  EXPECT_FALSE(AgentSwitch::unlink(places_));
  EXPECT_TRUE(fs::is_regular_file(places_.command()));
}

TEST(AgentSwitchPlacesTest, DerivesEveryPlaceFromHome) {
  // Only paths are derived here; nothing is created on disk.
  AgentSwitchPlaces places = AgentSwitchPlaces::make("/h", "/A/skill", "/A/vesk", "/bin/zsh");
  EXPECT_EQ(places.claudeHome, "/h/.claude");
  EXPECT_EQ(places.codexHome, "/h/.codex");
  EXPECT_EQ(places.setAside(), "/h/Library/Application Support/Vesk/skill-before-setup");
  EXPECT_EQ(places.blockDidntStickFile(),
            "/h/Library/Application Support/Vesk/agent-path-didnt-stick");
  EXPECT_EQ(places.everySkillLink(),
            (std::vector<fs::path>{"/h/.agents/skills/vesk", "/h/.claude/skills/vesk",
                                   "/h/.codex/skills/vesk"}));
  EXPECT_EQ(AgentSwitchPlaces::homeFolder({{"HOME", "/home/me/./x/../"}}), "/home/me");
  // A relative HOME is not used, and the account's home folder is returned instead.
  EXPECT_EQ(AgentSwitchPlaces::homeFolder({{"HOME", "relative"}}).is_absolute(), true);
}

}  // namespace
}  // namespace vesk::agent
