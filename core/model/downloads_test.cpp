/*
 * Tests the download list model: sizes as text, one record's share and status, where update() puts
 * records and which stop time it keeps, restored ids and the capped saved list, removing and
 * putting back by index, per-kind progress and counts, the recent window, the stored JSON form,
 * and the rule for unique file names. Each test builds its own Downloads from make(), which by
 * default gives a public, finished record whose 10 bytes are all received. Order is checked
 * through ids(), newest first.
 */
#include "core/model/downloads.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "core/base/json.h"

namespace vesk::model {
namespace {

using State = Download::State;

// The url, name and path all come from the id, so id 3 has name "f3" and path "/dl/f3". finished
// stays absent so that update() decides it.
Download make(std::int64_t id, State state = State::done, bool isPrivate = false,
              std::int64_t received = 10, std::int64_t total = 10) {
  return Download{id,
                  "https://example.com/" + std::to_string(id),
                  "f" + std::to_string(id),
                  "/dl/f" + std::to_string(id),
                  received,
                  total,
                  state,
                  isPrivate,
                  std::nullopt};
}

// The ids in list order, the form most expectations compare against.
std::vector<std::int64_t> ids(const Downloads& downloads) {
  std::vector<std::int64_t> result;
  for (const Download& item : downloads.items()) result.push_back(item.id);
  return result;
}

TEST(Downloads, ByteText) {
  struct Case {
    std::int64_t bytes;
    const char* text;
  };
  // Rounding decides the unit: 1499 is "1 KB" but 1500 is "2 KB", and 999,500 would round to 1000
  // KB, so it moves up to "1 MB". MB is expected with at most one decimal (2,040,000 is "2 MB")
  // and GB with two ("1.23 GB"), with trailing zeros dropped ("1.2 GB").
  for (const Case& c :
       {Case{0, "Zero KB"}, Case{1, "1 byte"}, Case{2, "2 bytes"}, Case{999, "999 bytes"},
        Case{1000, "1 KB"}, Case{1499, "1 KB"}, Case{1500, "2 KB"}, Case{999'499, "999 KB"},
        Case{999'500, "1 MB"}, Case{1'500'000, "1.5 MB"}, Case{2'000'000, "2 MB"},
        Case{2'040'000, "2 MB"}, Case{999'960'000, "1 GB"}, Case{1'234'000'000, "1.23 GB"},
        Case{1'200'000'000, "1.2 GB"}, Case{5'000'000'000'000, "5 TB"},
        Case{INT64_MAX, "9.22 EB"}}) {
    // One loop covers every case, so the byte count is attached to any failure.
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(byteText(c.bytes), c.text);
  }
}

// 500 of 2000 gives 0.25. With total 0 the size is unknown, so there is no fraction and the status
// shows only what was received.
TEST(Downloads, FractionAndStatus) {
  Download running = make(1, State::running, false, 500, 2000);
  EXPECT_EQ(running.fraction(), 0.25);
  EXPECT_EQ(running.status(), "500 bytes of 2 KB");
  running.total = 0;
  EXPECT_EQ(running.fraction(), std::nullopt);
  EXPECT_EQ(running.status(), "500 bytes");
  // A done record of unknown size counts as whole, and its status is its received size alone.
  Download done = make(2, State::done, false, 3'000'000, 0);
  EXPECT_EQ(done.fraction(), 1.0);
  EXPECT_EQ(done.status(), "3 MB");
  done.total = 1'000'000;  // received beyond the announced size
  // The share is capped at 1 even though 3,000,000 of 1,000,000 would be 3.
  EXPECT_EQ(done.fraction(), 1.0);
  EXPECT_EQ(done.status(), "3 MB");
  // A failed record of unknown size has no fraction, unlike a done one, and its status is the
  // state word, not a size.
  Download failed = make(3, State::failed, false, 5, 0);
  EXPECT_EQ(failed.fraction(), std::nullopt);
  EXPECT_EQ(failed.status(), "Failed");
  EXPECT_EQ(make(4, State::canceled).status(), "Canceled");
}

// New ids go first; an update for a known id keeps its place.
TEST(Downloads, UpdateKeepsPlaceAndFirstFinish) {
  Downloads downloads;
  downloads.update(make(1, State::running), 100);
  downloads.update(make(2, State::running), 101);
  EXPECT_EQ(ids(downloads), (std::vector<std::int64_t>{2, 1}));
  EXPECT_EQ(downloads.items()[1].finished, std::nullopt);

  Download finished = make(1, State::done);
  finished.finished = 5;  // ignored: the list keeps its own time
  downloads.update(finished, 200);
  EXPECT_EQ(ids(downloads), (std::vector<std::int64_t>{2, 1}));
  EXPECT_EQ(downloads.items()[1].finished, 200);
  // A second stop report leaves the first stop time at 200, not 300.
  downloads.update(make(1, State::done), 300);
  EXPECT_EQ(downloads.items()[1].finished, 200);
  // Going back to running clears the stop time, so a later stop records a fresh one.
  downloads.update(make(1, State::running), 400);
  EXPECT_EQ(downloads.items()[1].finished, std::nullopt);

  // A new stopped record without a time takes now, here 500.
  downloads.update(make(3, State::failed), 500);
  EXPECT_EQ(downloads.items()[0].finished, 500);
  // A new record that already carries a stop time keeps it (42), unlike an existing record
  // replaced in place.
  Download arrived = make(4, State::done);
  arrived.finished = 42;
  downloads.update(arrived, 600);
  EXPECT_EQ(downloads.items()[0].finished, 42);
}

TEST(Downloads, RestoringAndSaving) {
  // Restored records get ids −1, −2, −3 by position whatever their saved ids, and keep their other
  // fields, such as the failed state.
  Downloads restored({make(7), make(12), make(40, State::failed)});
  EXPECT_EQ(ids(restored), (std::vector<std::int64_t>{-1, -2, -3}));
  EXPECT_EQ(restored.items()[2].state, State::failed);

  Downloads many;
  // 150 stopped public records, ids 0 to 149; each one goes first, so 149 leads.
  for (int i = 0; i < 150; ++i) many.update(make(i), i);
  // A running record and a private one are added so that saved() must skip both.
  many.update(make(1000, State::running), 1);
  many.update(make(1001, State::done, /*isPrivate=*/true), 1);
  std::vector<Download> saved = many.saved();
  // Only the newest 100 stay: 149 down to 50.
  ASSERT_EQ(saved.size(), Downloads::kept);
  EXPECT_EQ(saved.front().id, 149);
  EXPECT_EQ(saved.back().id, 50);
}

TEST(Downloads, RemoveAndRestore) {
  Downloads downloads;
  // Each update goes first, so adding 5, 3, 9 gives 9, 3, 5.
  for (std::int64_t id : {5, 3, 9}) downloads.update(make(id), 0);
  ASSERT_EQ(ids(downloads), (std::vector<std::int64_t>{9, 3, 5}));
  // The repeated 9 and the unknown 77 add nothing. Results come in list order with their old
  // indexes, 0 and 2.
  std::vector<RemovedDownload> removed = downloads.remove({5, 9, 9, 77});
  ASSERT_EQ(removed.size(), 2u);
  EXPECT_EQ(removed[0].download.id, 9);
  EXPECT_EQ(removed[0].index, 0u);
  EXPECT_EQ(removed[1].download.id, 5);
  EXPECT_EQ(removed[1].index, 2u);
  EXPECT_EQ(ids(downloads), (std::vector<std::int64_t>{3}));
  // Passed out of order, the restore still rebuilds 9, 3, 5.
  downloads.restore({removed[1], removed[0]});
  EXPECT_EQ(ids(downloads), (std::vector<std::int64_t>{9, 3, 5}));

  // Id 3 is already present and is skipped; index 10 is past the end, and 8 lands last.
  downloads.restore({{make(3), 0}, {make(8), 10}});
  EXPECT_EQ(ids(downloads), (std::vector<std::int64_t>{9, 3, 5, 8}));
  // std::int64_t{3} picks the single-id overload, which ignores an unknown id such as 42.
  downloads.remove(std::int64_t{3});
  downloads.remove(std::int64_t{42});
  EXPECT_EQ(ids(downloads), (std::vector<std::int64_t>{9, 5, 8}));
  // No state is tested: a running download is removed like any other.
  downloads.update(make(6, State::running), 0);
  EXPECT_EQ(downloads.remove(std::vector<std::int64_t>{6}).size(), 1u);
}

TEST(Downloads, KindsProgressAndRemovable) {
  Downloads downloads;
  // An empty list has its own message.
  EXPECT_EQ(downloads.nothingRemovable(), "nothing to remove: the list is empty");
  EXPECT_FALSE(downloads.showsItem(false, 0));
  downloads.update(make(1, State::running, false, 100, 1000), 0);
  downloads.update(make(2, State::running, false, 300, 1000), 0);
  // A private running record of unknown size.
  downloads.update(make(3, State::running, true, 1, 0), 0);
  // 0.2 from the two public records, 100 and 300 of 1000 each; the private one plays no part.
  EXPECT_EQ(downloads.progress(false), 0.2);
  // The private kind's only running record has no known size, so its progress is absent.
  EXPECT_EQ(downloads.progress(true), std::nullopt);
  EXPECT_EQ(downloads.running(false), 2u);
  EXPECT_TRUE(downloads.removable().empty());
  // With records present but all running, the message says how to stop one.
  EXPECT_EQ(downloads.nothingRemovable(),
            "nothing to remove: every download is still running; vesk download cancel <id> "
            "stops one");
  // 5000 of 1000 pushes the public progress to 1 and no higher.
  downloads.update(make(4, State::running, false, 5000, 1000), 0);
  EXPECT_EQ(downloads.progress(false), 1.0);
  // One public running record of unknown size makes the whole public progress unknown.
  downloads.update(make(5, State::running, false, 1, 0), 0);
  EXPECT_EQ(downloads.progress(false), std::nullopt);

  downloads.update(make(6, State::done, false), 1000);
  downloads.update(make(7, State::failed, true), 1000);
  // Only stopped records are removable, private ones included, in list order: 7 then 6.
  EXPECT_EQ(downloads.removable(), (std::vector<std::int64_t>{7, 6}));
  // The private list holds the running 3 and the failed 7.
  EXPECT_EQ(downloads.list(true).size(), 2u);
  // Clearing the public kind removes only 6; the private failed 7 and every running record stay.
  downloads.clearFinished(false);
  EXPECT_EQ(ids(downloads), (std::vector<std::int64_t>{7, 5, 4, 3, 2, 1}));
  // The stopped 7 plays no part, and the running 3 still has no known size.
  EXPECT_EQ(downloads.progress(true), std::nullopt);
}

TEST(Downloads, ShowsRecentItems) {
  Downloads downloads;
  // Recent means within recentFor, 600 s, of the stop: shown at 1599, not at 1600.
  downloads.update(make(1, State::done), 1000);
  EXPECT_TRUE(downloads.showsItem(false, 1599));
  EXPECT_FALSE(downloads.showsItem(false, 1600));
  EXPECT_TRUE(downloads.showsItem(false, 10));  // finished "after" now
  // The only record is public, so the private kind shows nothing.
  EXPECT_FALSE(downloads.showsItem(true, 1000));
}

TEST(Downloads, StoredForm) {
  Download done = make(3, State::done);
  // finished is written as ISO text and must read back to the same number.
  done.finished = 1'800'000'000;
  std::string text = base::writeJson(done.toJson());
  // base::writeJson writes "/" as "\/", so the expected text does too.
  EXPECT_EQ(text, R"({"id":3,"url":"https:\/\/example.com\/3","name":"f3","path":"\/dl\/f3",)"
                  R"("received":10,"total":10,"state":"done","isPrivate":false,)"
                  R"("finished":"2027-01-15T08:00:00Z"})");
  std::string why;
  EXPECT_EQ(Download::fromJson(boost::json::parse(text), why), done);

  // Only the first record reads: the second has an unknown state, the third lacks isPrivate, and
  // "junk" is not an object. A total of −1 is accepted.
  auto saved = SavedDownloads::fromJson(
      boost::json::parse(R"([{"id":1,"url":"u","name":"n","path":"p","received":1,"total":-1,)"
                         R"("state":"failed","isPrivate":false},)"
                         R"({"id":2,"url":"u","name":"n","path":"p","received":1,"total":1,)"
                         R"("state":"paused","isPrivate":false},)"
                         R"({"id":2,"url":"u","name":"n","path":"p","received":1,"total":1,)"
                         R"("state":"done"},)"
                         R"("junk"])"),
      why);
  ASSERT_TRUE(saved);
  EXPECT_TRUE(saved->droppedSome);
  ASSERT_EQ(saved->items.size(), 1u);
  // The kept record had no finished key, so it stays absent.
  EXPECT_EQ(saved->items[0].finished, std::nullopt);
  EXPECT_EQ(parseIsoDate("2027-01-15T08:00:00Z"), 1'800'000'000);
  // A space in place of "T" and no "Z" do not parse.
  EXPECT_EQ(parseIsoDate("2027-01-15 08:00:00"), std::nullopt);
}

TEST(Downloads, UniqueNames) {
  auto none = [](const std::string&) { return false; };
  // Turns a set of names into an `existing` callback that answers yes for those names.
  auto files = [](std::set<std::string> present) {
    return [present](const std::string& name) { return present.count(name) > 0; };
  };
  struct Case {
    std::string suggested;
    std::set<std::string> existing;
    std::set<std::string> taken;
    std::string answer;
  };
  const std::string longBase(300, 'x');
  // The extension is what follows the last dot, so "archive.tar.gz" is numbered before ".gz", and
  // after a trailing dot " (1)" goes at the end. Slashes become "_" first, and then only the
  // leading dots go. A too-long extension is itself cut, to 4 + 251 = 255 bytes. With a clash, a
  // long base shrinks to 247 so that 247 + " (1)" + ".pdf" is 255.
  const Case cases[] = {
      {"report.pdf", {}, {}, "report.pdf"},
      {"report.pdf", {"report.pdf"}, {}, "report (1).pdf"},
      {"report.pdf", {"report.pdf"}, {"report (1).pdf"}, "report (2).pdf"},
      {"report.pdf", {}, {"report.pdf"}, "report (1).pdf"},
      {"a/b:c.txt", {}, {}, "a_b_c.txt"},
      {"", {}, {}, "download"},
      {"", {"download"}, {}, "download (1)"},
      {"archive.tar.gz", {"archive.tar.gz"}, {}, "archive.tar (1).gz"},
      {"name.", {"name."}, {}, "name. (1)"},
      {"../../etc/passwd", {}, {}, "_.._etc_passwd"},
      {"..", {}, {}, "download"},
      {" .hidden", {}, {}, "hidden"},
      {"evil\u202Etxt.exe", {}, {}, "evil_txt.exe"},
      {"line\nbreak\x7f.txt", {}, {}, "line_break_.txt"},
      {"bad\xff.txt", {}, {}, "bad\uFFFD.txt"},
      {"big." + longBase, {}, {}, "big." + std::string(251, 'x')},
      {"a." + std::string(40, 'e'),
       {"a." + std::string(40, 'e')},
       {},
       "a (1)." + std::string(40, 'e')},
      {longBase + ".pdf", {}, {}, std::string(251, 'x') + ".pdf"},
      {longBase + ".pdf", {std::string(251, 'x') + ".pdf"}, {}, std::string(247, 'x') + " (1).pdf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.suggested);
    std::string answer = uniqueDownloadName(c.suggested, files(c.existing), c.taken);
    EXPECT_EQ(answer, c.answer);
    EXPECT_LE(answer.size(), 255u);
  }
  // Multi-byte characters are never cut in half.
  std::string wide;
  // 200 two-byte characters make 400 bytes. The base is cut to 250 bytes, 125 whole characters,
  // giving 254 with ".txt", because 251 would split a character.
  for (int i = 0; i < 200; ++i) wide += "\u00e9";
  std::string cut = uniqueDownloadName(wide + ".txt", none, {});
  EXPECT_LE(cut.size(), 255u);
  EXPECT_EQ(cut, wide.substr(0, 250) + ".txt");
  // `existing` is asked first; `taken` only when it says no.
  std::vector<std::string> asked;
  // "a.txt" exists, and "a (1).txt" is free on disk but taken, so "a (2).txt" is asked about and
  // chosen.
  uniqueDownloadName("a.txt",
                     [&](const std::string& name) {
                       asked.push_back(name);
                       return name == "a.txt";
                     },
                     {"a (1).txt"});
  EXPECT_EQ(asked, (std::vector<std::string>{"a.txt", "a (1).txt", "a (2).txt"}));
}

}  // namespace
}  // namespace vesk::model
