/*
 * Drives HistoryRecorder against a real folder and checks the resulting history.db through
 * model::History. The fixture makes a fresh temporary folder for each test and removes it
 * afterwards. It hands the recorder a LookUp that answers from browser_, so a test can change what
 * a later title check reads. Each test keeps the recorder inside a block, so its destructor has
 * written the queue before the database is opened to check it. The loss tests also open host.log
 * and search its text for the lines the recorder must leave.
 */
#include "host/history_recorder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "core/base/sqlite.h"
#include "core/model/history.h"
#include "host/host_log.h"

namespace vesk::host {
namespace {

namespace fs = std::filesystem;

class HistoryRecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X's in place, so the pattern must be a writable array; a null
    // result means no folder was made.
    char pattern[] = "/tmp/vesk-recorder-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path folder_;
  // What the browser says when the recorder reads a page again.
  std::map<std::string, PageInfo> browser_;
  // Guards browser_, since the recorder's worker calls the look-up while the test thread writes to
  // the map.
  std::mutex browserMutex_;

  HistoryRecorder::LookUp lookUp() {
    // An id missing from the map answers absent, as for a page that is gone.
    return [this](const std::string& targetId) -> std::optional<PageInfo> {
      std::lock_guard lock(browserMutex_);
      auto page = browser_.find(targetId);
      if (page == browser_.end()) return std::nullopt;
      return page->second;
    };
  }
};

TEST_F(HistoryRecorderTest, NewAddressesAreVisitsAndLaterTitlesAreKept) {
  {
    // Checks due at once: each new address is read again as soon as its events are written.
    HistoryRecorder recorder(folder_, lookUp(), {.titleChecks = {std::chrono::milliseconds(0)}});
    // The count of 3 below shows that this blank page makes no entry.
    recorder.pageChanged("T1", {"", "about:blank"});
    // This title is the address without its scheme and with its escapes decoded, so it counts as
    // no title; "Page A" on the next event becomes the title.
    recorder.pageChanged("T1",
                         {"127.0.0.1:8080/a?q=\xC3\xA9 y", "http://127.0.0.1:8080/a?q=%C3%A9%20y"});
    recorder.pageChanged("T1", {"Page A", "http://127.0.0.1:8080/a?q=%C3%A9%20y"});
    recorder.pageChanged("T1", {"Page A", "http://127.0.0.1:8080/a?q=%C3%A9%20y"});  // no change
    recorder.pageChanged("T2", {"", "http://127.0.0.1:8080/b"});
    {
      std::lock_guard lock(browserMutex_);
      // Set only after T2's event was queued, so the title "Set by a script" can only reach the
      // database through the title check reading lookUp.
      browser_["T2"] = {"Set by a script", "http://127.0.0.1:8080/b"};
    }
    // drain also waits for the checks due by now, so T2's looked-up title is written before the
    // next events.
    recorder.drain();
    // A fragment is a new address; returning to the first page is its second visit.
    recorder.pageChanged("T2", {"Set by a script", "http://127.0.0.1:8080/b#part"});
    // A different target at the first page's address, which gives that address its second visit.
    recorder.pageChanged("T3",
                         {"127.0.0.1:8080/a?q=\xC3\xA9 y", "http://127.0.0.1:8080/a?q=%C3%A9%20y"});
    // This address must not appear in the database, as the check at the end shows.
    recorder.pageChanged("T4", {"file:///etc/hosts", "file:///etc/hosts"});
    // After pageGone, T2 at the same address counts as a new visit: the "part" entry gets 2 visits
    // although its address never changed.
    recorder.pageGone("T2");
    recorder.pageChanged("T2", {"Reused", "http://127.0.0.1:8080/b#part"});
  }
  // The recorder's destructor at the end of the block wrote everything queued before this opens
  // the file.
  model::History history(folder_ / "history.db");
  EXPECT_EQ(history.count(), 3);
  auto a = history.entry("http://127.0.0.1:8080/a?q=%C3%A9%20y");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->title, "Page A");
  EXPECT_EQ(a->visits, 2);
  auto b = history.entry("http://127.0.0.1:8080/b");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->title, "Set by a script");
  EXPECT_EQ(b->visits, 1);
  auto part = history.entry("http://127.0.0.1:8080/b#part");
  ASSERT_TRUE(part);
  EXPECT_EQ(part->visits, 2) << "a target that is gone starts afresh";
  EXPECT_FALSE(history.contains("file:///etc/hosts"));
}

// Each of these once lost every visit after it, without a word in the host's log.
class HistoryLossTest : public HistoryRecorderTest {
 protected:
  void SetUp() override {
    HistoryRecorderTest::SetUp();
    // The log file is process-wide, and each test points it at its own folder's host.log.
    HostLog::openFile((folder_ / "host.log").string());
  }
  std::string log() {
    std::ifstream in(folder_ / "host.log");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::vector<std::string> named(const std::string& prefix) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder_)) {
      std::string name = entry.path().filename().string();
      if (name.starts_with(prefix)) found.push_back(name);
    }
    return found;
  }
  HistoryRecorder::Options quick() {
    // No title checks are left waiting, and the 20 ms lock wait and retry keep the lock tests
    // short.
    return {.titleChecks = {},
            .busyTimeout = std::chrono::milliseconds(20),
            .retryDelay = std::chrono::milliseconds(20)};
  }
};

TEST_F(HistoryLossTest, ADamagedDatabaseIsSetAsideAndANewOneStarted) {
  // 8192 bytes of 'x' make a file that sqlite cannot read as a database.
  const std::string garbage(8192, 'x');
  std::ofstream(folder_ / "history.db") << garbage;
  {
    HistoryRecorder recorder(folder_, lookUp(), quick());
    recorder.pageChanged("T1", {"A", "http://127.0.0.1:8080/a"});
    recorder.drain();
  }
  model::History history(folder_ / "history.db");
  EXPECT_TRUE(history.contains("http://127.0.0.1:8080/a"));
  std::vector<std::string> aside = named("history.db.damaged-");
  ASSERT_EQ(aside.size(), 1u);
  std::ifstream kept(folder_ / aside[0]);
  std::string bytes((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, garbage) << "moved, never deleted";
  EXPECT_NE(log().find("history.db is damaged (file is not a database); kept it as " + aside[0] +
                       " and started a new one"),
            std::string::npos)
      << log();
}

TEST_F(HistoryLossTest, WritesWaitOutAnotherProgramsLock) {
  // A second connection to the same file plays the other program.
  auto other = base::sqlite::Database::open((folder_ / "history.db").string());
  ASSERT_TRUE(other.value);
  {
    HistoryRecorder recorder(folder_, lookUp(), quick());
    recorder.pageChanged("T1", {"A", "http://127.0.0.1:8080/a"});
    recorder.drain();
    // BEGIN EXCLUSIVE holds the write lock until COMMIT, so the two writes below find the database
    // locked.
    ASSERT_FALSE(other.value->execute("BEGIN EXCLUSIVE"));
    recorder.pageChanged("T1", {"B", "http://127.0.0.1:8080/b"});
    recorder.pageChanged("T2", {"C", "http://127.0.0.1:8080/c"});
    // Held well past the writes' own wait, as another sqlite3 holding the file would.
    for (int i = 0; i < 500 && log().find("locked by another program") == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_NE(log().find("history.db is locked by another program"), std::string::npos) << log();
    // Releasing the lock lets the held writes through on a retry, and drain waits for them.
    ASSERT_FALSE(other.value->execute("COMMIT"));
    recorder.drain();
  }
  model::History history(folder_ / "history.db");
  // Three entries: a, b and c, with none of the held writes dropped.
  EXPECT_EQ(history.count(), 3);
  EXPECT_TRUE(history.contains("http://127.0.0.1:8080/b"));
  EXPECT_TRUE(history.contains("http://127.0.0.1:8080/c"));
  EXPECT_NE(log().find("history.db is free again"), std::string::npos) << log();
  EXPECT_EQ(log().find("lost"), std::string::npos) << log();
}

TEST_F(HistoryLossTest, ALockThatOutlastsTheHostIsLoggedAsALoss) {
  auto other = base::sqlite::Database::open((folder_ / "history.db").string());
  ASSERT_TRUE(other.value);
  {
    HistoryRecorder recorder(folder_, lookUp(), quick());
    recorder.pageChanged("T1", {"A", "http://127.0.0.1:8080/a"});
    recorder.drain();
    ASSERT_FALSE(other.value->execute("BEGIN EXCLUSIVE"));
    // The lock is never released before the destructor runs, so the one queued write is reported
    // as lost.
    recorder.pageChanged("T1", {"B", "http://127.0.0.1:8080/b"});
  }
  EXPECT_NE(log().find("lost 1 history write: history.db was still locked when Vesk stopped"),
            std::string::npos)
      << log();
}

TEST_F(HistoryLossTest, ADatabaseRemovedWhileRunningIsMadeAgain) {
  {
    HistoryRecorder recorder(folder_, lookUp(), quick());
    recorder.pageChanged("T1", {"A", "http://127.0.0.1:8080/a"});
    recorder.drain();
    // The write-ahead log and shared-memory files are removed too, so nothing of the old database
    // remains.
    for (const char* name : {"history.db", "history.db-wal", "history.db-shm"}) {
      fs::remove(folder_ / name);
    }
    recorder.pageChanged("T1", {"B", "http://127.0.0.1:8080/b"});
    recorder.drain();
  }
  model::History history(folder_ / "history.db");
  EXPECT_TRUE(history.contains("http://127.0.0.1:8080/b"));
  EXPECT_NE(log().find("history.db was removed or replaced while Vesk ran; started a new one"),
            std::string::npos)
      << log();
}

TEST_F(HistoryRecorderTest, PlaceholderTitles) {
  struct Case {
    const char* title;
    const char* url;
    bool placeholder;
  };
  const Case cases[] = {
      {"", "https://a.example/", true},
      {"a.example", "https://www.a.example/", true},
      {"a.example/", "https://a.example/", true},
      {"127.0.0.1:8080/a?q=\xC3\xA9 y", "http://127.0.0.1:8080/a?q=%C3%A9%20y", true},
      {"https://a.example/x", "https://a.example/x", true},
      {"A page", "https://a.example/", false},
      {"a.example/other", "https://a.example/", false},
      {"50%zz", "https://50%zz", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(HistoryRecorder::isPlaceholderTitle(c.title, c.url), c.placeholder);
  }
}

}  // namespace
}  // namespace vesk::host
