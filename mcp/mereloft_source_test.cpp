/*
 * Tests reading the corpus through mereloftMail when it is missing, present, moved by the
 * environment variable or not a database. Also tests syncMereloft's children: one per selected
 * account, reaped when done, and ended by stopSyncs even when they ignore TERM.
 */
#include <gtest/gtest.h>

#include "mcp/code_source_fixture.h"

namespace vesk::mcp {
namespace {

using namespace testing;

TEST_F(CodesTest, MereloftCorpus) {
  EXPECT_EQ(Codes::mereloftMail(Clock::now()), std::nullopt);  // no file

  // makeCorpus returns the time it used, in milliseconds; the newest message was sent 5,123 ms
  // before it.
  const std::int64_t made = makeCorpus(corpusDb());
  auto corpus = Codes::mereloftMail(Clock::now() - 60s);
  ASSERT_TRUE(corpus.has_value());
  EXPECT_EQ(corpus->fresh, std::vector<std::string>{"me@gmail.com"});
  ASSERT_EQ(corpus->messages.size(), 2u);
  EXPECT_EQ(corpus->messages[0].source, "Mereloft Me@Gmail.com");
  EXPECT_EQ(corpus->messages[0].sender, "Example <codes@example.com>");
  EXPECT_EQ(corpus->messages[0].subject, "Your code");
  EXPECT_EQ(corpus->messages[0].text, "Code 654321");
  EXPECT_EQ(corpus->messages[1].sender, "friend@mail.org");
  EXPECT_EQ(corpus->messages[1].source, "Mereloft old@gmail.com");
  EXPECT_LT(corpus->messages[1].date, corpus->messages[0].date);
  EXPECT_EQ(millis(corpus->messages[0].date), made - 5'123);

  // The environment variable wins over the home folder's corpus.
  fs::path elsewhere = home_ / "elsewhere" / "corpus.db";
  setenv("VESK_MERELOFT_CORPUS", elsewhere.c_str(), 1);
  // The variable points at a file not yet made, so the corpus in the home folder is ignored.
  EXPECT_EQ(Codes::mereloftMail(Clock::now()), std::nullopt);
  makeCorpus(elsewhere, "other@gmail.com");
  ASSERT_TRUE(Codes::mereloftMail(Clock::now()).has_value());
  EXPECT_EQ(Codes::mereloftMail(Clock::now())->fresh, std::vector<std::string>{"other@gmail.com"});

  // A corpus that is not a database is absent, not an error.
  std::ofstream(elsewhere, std::ios::trunc) << "not sqlite";
  EXPECT_EQ(Codes::mereloftMail(Clock::now()), std::nullopt);
}

TEST_F(CodesTest, SyncMereloftStartsOneSyncPerConnectedAccountAndBoundsThem) {
  fs::path local = home_ / ".local/bin";
  // $4 is the account id, so each sync writes its arguments to its own file.
  stub("mereloft", "echo \"$@\" > \"$HOME/synced-$4\"", local);
  Codes::syncMereloft();  // no corpus: nothing
  makeCorpus(corpusDb());
  Codes::syncMereloft();
  // The shell creates each file before it writes the line: wait for the lines.
  auto written = [&](const char* name) {
    std::error_code error;
    return fs::file_size(home_ / name, error) > 0 && !error;
  };
  EXPECT_TRUE(eventually([&] { return written("synced-A1") && written("synced-A2"); }));
  EXPECT_FALSE(fs::exists(home_ / "synced-A3"));
  EXPECT_FALSE(fs::exists(home_ / "synced-A4"));
  std::ifstream synced(home_ / "synced-A1");
  std::string line;
  std::getline(synced, line);
  EXPECT_EQ(line, "app email sync A1");
  EXPECT_TRUE(eventually([] { return childCount() == 0; })) << "finished syncs are reaped";

  // This stub ignores TERM, yet stopSyncs is still expected to end both children within 4 s.
  stub("mereloft", "trap '' TERM\nexec sleep 60", local);
  Codes::syncMereloft();
  EXPECT_TRUE(eventually([] { return childCount() == 2; }));
  auto start = std::chrono::steady_clock::now();
  Codes::stopSyncs();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
  EXPECT_EQ(childCount(), 0);
}

}  // namespace
}  // namespace vesk::mcp
