/*
 * Tests `Archive` against real files in a fresh temporary folder per test. A manual scheduler
 * makes delayed writes happen only when the test advances time, and a log capture checks what was
 * reported. The cases cover JSON shape, `owner`, the entry limit, list and search, retagging, get,
 * take and settle, rollback of `addSaved` on a failed write, non-finite times and recovery from a
 * damaged file. `open()` builds a new `Archive` over the same path, which is how the tests see
 * what was written.
 */
#include "core/model/archive.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>

#include "core/base/core_log.h"
#include "core/base/json.h"

namespace vesk::model {
namespace {

namespace fs = std::filesystem;

// Every helper entry has no favicon and time 1000, and defaults to profile `personal` with no
// space, so it is listed under its profile.
ArchivedTab tab(const std::string& id, const std::string& url, const std::string& title,
                const std::string& profile = "personal",
                std::optional<std::string> space = std::nullopt) {
  return ArchivedTab{id, url, title, std::nullopt, 1000, profile, std::move(space)};
}

std::vector<std::string> ids(const std::vector<ArchivedTab>& tabs) {
  std::vector<std::string> result;
  for (const auto& one : tabs) result.push_back(one.id);
  return result;
}

class ArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // `mkdtemp` replaces the trailing XXXXXX in place in the buffer, giving each test its own
    // folder.
    std::string pattern = (fs::path(::testing::TempDir()) / "archive-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    url_ = root_ / "archive.json";
  }
  // Removes the whole folder, including any copies kept aside.
  void TearDown() override { fs::remove_all(root_); }

  static std::string read(const fs::path& path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
  }
  // The 5 is the retry delay; every archive a test opens shares the one scheduler.
  std::unique_ptr<Archive> open() { return std::make_unique<Archive>(url_, 5, scheduler_); }

  fs::path root_;
  fs::path url_;
  base::ManualScheduler scheduler_;
  base::CoreLog::Capture log_;
};

TEST_F(ArchiveTest, JsonKeysInOrderAndOptionalsOnlyWhenPresent) {
  ArchivedTab full{"a1", "https://a.com/", "A", "https://a.com/i.png", 1.5e12, "qel", "s4"};
  // The expected text shows slashes written escaped and 1.5e12 written as `1.5e+12`.
  EXPECT_EQ(
      base::writeJson(full.toJson()),
      R"({"id":"a1","url":"https:\/\/a.com\/","title":"A","favicon":"https:\/\/a.com\/i.png",)"
      R"("archived":1.5e+12,"profile":"qel","space":"s4"})");
  // Without favicon and space, neither key appears.
  EXPECT_EQ(base::writeJson(tab("a2", "u", "t").toJson()),
            R"({"id":"a2","url":"u","title":"t","archived":1000,"profile":"personal"})");
  std::string why;
  // Reading back what was written gives an equal entry.
  EXPECT_EQ(ArchivedTab::fromJson(full.toJson(), why), full);
}

TEST_F(ArchiveTest, Owner) {
  std::vector<Space> spaces{{"personal", "Personal", "personal", "blue"},
                            {"s4", "Side", "qel", "red"},
                            {"qel", "QEL", "qel", "purple"}};
  // No space, so the home is profile `qel`, which is also a space id; the first pass finds it.
  EXPECT_EQ(tab("1", "u", "t", "qel").owner(spaces), "qel");
  EXPECT_EQ(tab("1", "u", "t", "qel", "s4").owner(spaces), "s4");
  // A deleted space: the first space of the profile.
  EXPECT_EQ(tab("1", "u", "t", "qel", "s9").owner(spaces), "s4");
  // Neither a space `s9` nor a space of profile `work` exists, so the home comes back as it is.
  EXPECT_EQ(tab("1", "u", "t", "work", "s9").owner(spaces), "s9");
  EXPECT_EQ(tab("1", "u", "t", "work").owner(spaces), "work");
}

TEST_F(ArchiveTest, TheEntryPastTheLimitDropsTheOldest) {
  auto archive = open();
  // Fills the archive exactly to the limit; nothing is dropped yet.
  for (std::size_t i = 0; i < Archive::limit; ++i) {
    archive->add(tab("t" + std::to_string(i), "https://a.com/" + std::to_string(i), "A"));
  }
  EXPECT_EQ(archive->all().size(), 2000u);
  EXPECT_EQ(archive->all().front().id, "t0");
  // One past the limit drops `t0`, the oldest.
  archive->add(tab("new", "https://new.com/", "New"));
  ASSERT_EQ(archive->all().size(), 2000u);
  EXPECT_EQ(archive->all().front().id, "t1");
  EXPECT_EQ(archive->all().back().id, "new");
  // Written once, half a second after the burst began.
  EXPECT_FALSE(fs::exists(url_));
  // One write covers the whole burst of adds.
  scheduler_.advance(0.5);
  ASSERT_TRUE(fs::exists(url_));
  auto reopened = open();
  // Reopening reads back the same entries in the same order.
  EXPECT_EQ(reopened->all(), archive->all());
}

// Entries 1 and 3 share a URL, entry 2 belongs to `qel`, and entry 5's title starts with a
// non-ASCII capital.
TEST_F(ArchiveTest, ListAndSearch) {
  auto archive = open();
  archive->add(tab("1", "https://docs.example.com/Rust", "The Rust Book"));
  archive->add(tab("2", "https://news.example.com/", "Rust news", "qel"));
  archive->add(tab("3", "https://docs.example.com/Rust", "The Rust Book, again"));
  archive->add(tab("4", "https://blog.example.com/go", "Go and rust"));
  archive->add(tab("5", "https://www.example.com/", "Élan Book"));
  archive->add(tab("6", "https://docs.example.com/python", "Python docs"));

  // Entry 2 is missing because its home is `qel`.
  EXPECT_EQ(ids(archive->list("personal", 10)),
            (std::vector<std::string>{"6", "5", "4", "3", "1"}));
  EXPECT_EQ(ids(archive->list("personal", 2)), (std::vector<std::string>{"6", "5"}));
  EXPECT_EQ(ids(archive->list("qel", 10)), (std::vector<std::string>{"2"}));

  struct Case {
    const char* text;
    std::vector<std::string> ids;
  };
  // For `rust docs`, entries 1 and 3 match but share a URL, so only the newer 3 appears. `rust`
  // also matches 4 by its title. The `élan` cases need lower-casing beyond ASCII, and no entry
  // holds both `rust` and `python`.
  for (const Case& c : {
           // One word in the URL, the other in the title; one entry per URL, the newest.
           Case{"rust docs", {"3"}},
           Case{"  RUST  BOOK\n", {"3"}},
           Case{"rust", {"4", "3"}},
           Case{"élan", {"5"}},
           Case{"ÉLAN book", {"5"}},
           Case{"rust python", {}},
           Case{" \t\n", {"6", "5", "4", "3", "1"}},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ids(archive->search(c.text, "personal", 10)), c.ids);
  }
  // The limit cuts the results after the two newest.
  EXPECT_EQ(ids(archive->search("example", "personal", 2)), (std::vector<std::string>{"6", "5"}));
  // Search keeps up with changes.
  archive->take("3");
  archive->add(tab("7", "https://rust.example.com/", "Docs"));
  EXPECT_EQ(ids(archive->search("rust docs", "personal", 10)),
            (std::vector<std::string>{"7", "1"}));
}

TEST_F(ArchiveTest, RetagThenList) {
  auto archive = open();
  archive->add(tab("1", "u1", "t", "qel", "s4"));
  archive->add(tab("2", "u2", "t", "qel"));
  archive->add(tab("3", "u3", "t", "qel", "s4"));
  archive->add(tab("4", "u4", "t", "personal"));
  // Lets the pending write happen, so the later `pending()` checks see only later changes.
  scheduler_.advance(1);

  // A deleted space's entries show under its heir.
  archive->retag("s4", "qel");
  EXPECT_TRUE(archive->list("s4", 10).empty());
  EXPECT_EQ(ids(archive->list("qel", 10)), (std::vector<std::string>{"3", "2", "1"}));
  EXPECT_TRUE(archive->store().pending());
  scheduler_.advance(1);

  // The unknown id `missing` is ignored.
  archive->retag(std::set<std::string>{"1", "4", "missing"}, "s5");
  EXPECT_EQ(ids(archive->list("s5", 10)), (std::vector<std::string>{"4", "1"}));
  scheduler_.advance(1);
  // Nothing changes, nothing is written.
  archive->retag(std::set<std::string>{"1"}, "s5");
  archive->retag("nowhere", "s5");
  EXPECT_FALSE(archive->store().pending());
}

TEST_F(ArchiveTest, GetTakeAndSettle) {
  auto archive = open();
  archive->add(tab("1", "u1", "t"));
  archive->add(tab("2", "u2", "t"));
  archive->add(tab("3", "u3", "t"));
  ASSERT_TRUE(archive->flush());
  EXPECT_EQ(archive->get("2")->url, "u2");
  EXPECT_EQ(archive->get("9"), std::nullopt);
  EXPECT_EQ(archive->take("2")->url, "u2");
  EXPECT_EQ(archive->take("2"), std::nullopt);
  EXPECT_TRUE(archive->store().pending());
  ASSERT_TRUE(archive->flush());

  // Unknown ids: true, and nothing written.
  fs::remove(url_);
  EXPECT_TRUE(archive->settle({"8", "9"}));
  EXPECT_FALSE(fs::exists(url_));
  EXPECT_FALSE(archive->store().pending());

  // Writes at once, without advancing the scheduler.
  EXPECT_TRUE(archive->settle({"1", "9"}));
  ASSERT_TRUE(fs::exists(url_));
  // 2 was taken and 1 settled, leaving only 3.
  EXPECT_EQ(ids(open()->all()), (std::vector<std::string>{"3"}));
}

TEST_F(ArchiveTest, AddSavedWritesAtOnceOrPutsTheListBack) {
  // A path inside a folder that does not exist yet; the first write is expected to create it.
  url_ = root_ / "sub" / "archive.json";
  auto archive = open();
  archive->add(tab("1", "u1", "t"));
  EXPECT_TRUE(archive->addSaved({tab("2", "u2", "t"), tab("3", "u3", "t")}));
  EXPECT_EQ(ids(open()->all()), (std::vector<std::string>{"1", "2", "3"}));

  // A file where the folder should be: every write fails.
  fs::remove_all(root_ / "sub");
  std::ofstream(root_ / "sub") << "in the way";
  // This search builds the cache before the failed write, so the rollback must throw that cache
  // away.
  EXPECT_EQ(archive->search("u", "personal", 10).size(), 3u);
  EXPECT_FALSE(archive->addSaved({tab("4", "u4", "t")}));
  EXPECT_EQ(ids(archive->all()), (std::vector<std::string>{"1", "2", "3"}));
  // The rolled-back entry is gone from the search as well as from the list.
  EXPECT_EQ(archive->search("u4", "personal", 10).size(), 0u);
  EXPECT_EQ(archive->search("u", "personal", 10).size(), 3u);
}

TEST_F(ArchiveTest, NonFiniteTimesBecomeNow) {
  auto archive = open();
  ArchivedTab odd = tab("1", "u1", "t");
  odd.archived = std::numeric_limits<double>::infinity();
  archive->add(odd);
  odd.archived = std::nan("");
  // NaN goes through the `addSaved` path, infinity through `add`.
  ASSERT_TRUE(archive->addSaved({odd}));
  for (const auto& one : archive->all()) {
    // The manual clock has not moved, so both entries get the same time.
    EXPECT_EQ(one.archived, scheduler_.clock().now() * 1000);
  }
  // The file reads back whole.
  EXPECT_EQ(open()->all().size(), 2u);
  // Nothing was logged, so the written file read back cleanly.
  EXPECT_TRUE(log_.lines().empty());
}

// Entry 2 has a number for its title; entry 3 has null optionals, which count as absent.
TEST_F(ArchiveTest, OneDamagedEntryCostsOnlyItself) {
  std::ofstream(url_) << R"([{"id":"1","url":"u1","title":"t","archived":5,"profile":"personal"},)"
                      << R"({"id":"2","url":"u2","title":7,"archived":5,"profile":"personal"},)"
                      << R"({"id":"3","url":"u3","title":"t","archived":5,"profile":"personal",)"
                      << R"("favicon":null,"space":null}])";
  auto archive = open();
  EXPECT_EQ(ids(archive->all()), (std::vector<std::string>{"1", "3"}));
  // Kept aside before the file is written over.
  std::vector<std::string> kept;
  // Finds the copy of the damaged file kept beside it.
  for (const auto& entry : fs::directory_iterator(root_)) {
    std::string name = entry.path().filename().string();
    if (name.starts_with("archive.json.unreadable-")) kept.push_back(name);
  }
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_NE(read(root_ / kept[0]).find("\"title\":7"), std::string::npos);
  ASSERT_EQ(log_.lines().size(), 1u);
  // One log line names the file and the copy.
  EXPECT_EQ(log_.lines()[0], "[vesk] " + url_.string() + " didn't load in full (kept as " +
                                 kept[0] + "): parts of it didn't load");
  // The delayed write replaces the file with the two good entries.
  scheduler_.advance(0.5);
  EXPECT_EQ(ids(open()->all()), (std::vector<std::string>{"1", "3"}));

  // Not a list at all: empty, and kept aside too.
  std::ofstream(url_, std::ios::trunc) << R"({"id":"1"})";
  // A top level that is an object reads as an empty archive.
  EXPECT_TRUE(open()->all().empty());
}

}  // namespace
}  // namespace vesk::model
