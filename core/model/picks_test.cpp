/*
 * Tests for Picks against a temporary folder and a manual scheduler: how picks merge, when the
 * file is saved and how it reads back, trimming at the limit, and recovery from a damaged file.
 * Time only moves through scheduler_.advance, so a save happens only when a test advances past the
 * delay or calls flush.
 */
#include "core/model/picks.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace vesk::model {
namespace {

namespace fs = std::filesystem;

class PicksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vesk-picks-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path file() const { return folder_ / "picks.json"; }
  std::string read() const {
    std::ifstream in(file());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path folder_;
  base::ManualScheduler scheduler_;
};

TEST_F(PicksTest, RecordCountsPerQueryAddressAndProfile) {
  Picks picks(file(), scheduler_);
  // The first two picks merge into one with count 2. The later title wins, and the earlier "icon"
  // stays because the second pick has none. The "work" profile keeps its own pick. Blank text and
  // an empty address are ignored.
  picks.record("  GitHub ", "https://github.com/", "GitHub", "icon", std::nullopt, 1000);
  picks.record("github", "https://github.com/", "GitHub: home", std::nullopt, std::nullopt, 2000);
  picks.record("github", "https://github.com/", "Work", std::nullopt, std::string("work"), 3000);
  picks.record("   ", "https://github.com/", "x", std::nullopt, std::nullopt, 4000);
  picks.record("git", "", "x", std::nullopt, std::nullopt, 4000);

  ASSERT_EQ(picks.list().size(), 2u);
  EXPECT_EQ(picks.list()[0],
            (Pick{"github", "https://github.com/", "GitHub: home", "icon", 2, 2000, std::nullopt}));
  EXPECT_EQ(picks.list(std::string("work")).size(), 1u);
  EXPECT_EQ(picks.list(std::string("work"))[0].count, 1);
  EXPECT_EQ(picks.list(std::nullopt).size(), 1u);
}

TEST_F(PicksTest, SavedHalfASecondAfterAChangeAndReadBack) {
  {
    Picks picks(file(), scheduler_);
    picks.record("docs", "https://docs.example/", "Docs", std::nullopt, std::nullopt, 5.5);
    // 0.4 s is still short of the 0.5 s save delay. The next 0.2 s passes it.
    scheduler_.advance(0.4);
    EXPECT_FALSE(fs::exists(file()));
    scheduler_.advance(0.2);
    ASSERT_TRUE(fs::exists(file()));
    // Slashes come out escaped, the keys follow pickToJson's order, and favicon and profile are
    // left out when they are none.
    EXPECT_EQ(read(),
              R"([{"query":"docs","url":"https:\/\/docs.example\/","title":"Docs","count":1,)"
              R"("last":5.5}])");
    picks.record("mail", "https://mail.example/", "Mail", "m", std::string("p"), 7);
    // flush writes the second pick now, so the reload below sees both.
    EXPECT_TRUE(picks.flush());
  }
  Picks again(file(), scheduler_);
  ASSERT_EQ(again.list().size(), 2u);
  EXPECT_EQ(again.list()[1],
            (Pick{"mail", "https://mail.example/", "Mail", "m", 1, 7, std::string("p")}));
}

TEST_F(PicksTest, TheFiveHundredAndFirstDropsTheLeastRecent) {
  Picks picks(file(), scheduler_);
  // All 500 picks have distinct queries, so each adds an entry and the list reaches the limit
  // exactly.
  for (int i = 0; i < 500; ++i) {
    // The oldest pick is number 7; times otherwise rise with the number.
    double last = i == 7 ? 1 : 100 + i;
    picks.record("q" + std::to_string(i), "https://a.example/", "A", std::nullopt, std::nullopt,
                 last);
  }
  ASSERT_EQ(picks.list().size(), 500u);
  // The 501st pick triggers the sort, which puts the newest at the front and drops q7, whose
  // `last` of 1 is the oldest.
  picks.record("new", "https://a.example/", "A", std::nullopt, std::nullopt, 10000);
  ASSERT_EQ(picks.list().size(), Picks::limit);
  EXPECT_EQ(picks.list().front().query, "new");
  for (const Pick& pick : picks.list()) EXPECT_NE(pick.query, "q7");
}

TEST_F(PicksTest, DamagedElementsAreDroppedAndTheFileKeptAside) {
  // "b" has a string count, "c" a numeric favicon and 7 is not an object, so all three are
  // dropped. "d" stays because a null favicon counts as none.
  std::ofstream(file()) << R"([{"query":"a","url":"u","title":"t","count":2,"last":1},
    {"query":"b","url":"u","title":"t","count":"2","last":1},
    {"query":"c","url":"u","title":"t","count":1,"last":1,"favicon":5},
    {"query":"d","url":"u","title":"t","count":1,"last":1,"favicon":null}, 7])";
  Picks picks(file(), scheduler_);
  ASSERT_EQ(picks.list().size(), 2u);
  EXPECT_EQ(picks.list()[0].query, "a");
  EXPECT_EQ(picks.list()[1].query, "d");
  // The test expects the damaged file to have been kept aside under a name that starts with
  // "picks.json.unreadable-".
  bool keptAside = false;
  for (const auto& entry : fs::directory_iterator(folder_)) {
    keptAside |= entry.path().filename().string().starts_with("picks.json.unreadable-");
  }
  EXPECT_TRUE(keptAside);
}

}  // namespace
}  // namespace vesk::model
