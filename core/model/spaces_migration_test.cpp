/*
 * Checks the one-time move from the older pinned and favorites files into the spaces store.
 * `SpacesMigration::open` runs against a fresh temporary folder, and `build`, `byProfile`,
 * `sameURLKey` and `favoriteSpaces` are called directly. Each fixture test copies old files into
 * the folder and opens with a fixed clock and a manual scheduler. It then compares the report, the
 * store's contents, the files on disk and the captured log lines. Scheduled writes run only when a
 * test advances the scheduler, so advancing past the retry delay and finding no "spaces.json"
 * shows a held move wrote nothing.
 */
#include "core/model/spaces_migration.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <fstream>
#include <sstream>

#include "core/base/core_log.h"
#include "core/model/favorites.h"

namespace vesk::model {
namespace {

namespace fs = std::filesystem;
using SpacesMigration::Report;

// A fixed clock in seconds since 1970, so every backup name in a run carries the same date.
constexpr double now = 1'800'000'000;

// Formats `now` as YYYY-MM-DD in the local time zone, the form the backup suffix uses, so the
// expected names hold in any zone; 16 bytes fit the 10 characters and the terminator.
std::string today() {
  time_t seconds = static_cast<time_t>(now);
  tm local{};
  localtime_r(&seconds, &local);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

// Keeps the favorites' order, so comparisons also check where each favorite landed.
std::vector<std::string> favoriteIds(const std::vector<Favorite>& favorites) {
  std::vector<std::string> ids;
  for (const auto& favorite : favorites) ids.push_back(favorite.id);
  return ids;
}

class MigrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills the X's in place, which is why the pattern is a writable std::string passed by
    // data().
    std::string pattern = (fs::path(::testing::TempDir()) / "migration-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    // The store folder sits one level below root_, so tests can put an Arc sidebar beside it
    // (root_ / "Arc") without it showing up in files().
    folder_ = root_ / "Vesk";
    fs::create_directory(folder_);
  }
  void TearDown() override { fs::remove_all(root_); }

  static std::string read(const fs::path& path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
  }
  static fs::path fixtures() {
    const char* source = std::getenv("VESK_SOURCE_DIR");
    return fs::path(source ? source : ".") / "core/model/testdata/migration";
  }
  void copyFixture(const std::string& name) {
    // With a directory source and `recursive`, the fixture directory's contents land directly in
    // folder_, not in a subfolder.
    fs::copy(fixtures() / name, folder_, fs::copy_options::recursive);
  }
  SpacesMigration::Opened open(std::optional<fs::path> arc = std::nullopt,
                               const SpacesMigration::Copy& copy = SpacesMigration::defaultCopy()) {
    // The retry delay of 5 is why held-move tests advance the scheduler by 10: any retry would
    // have had time to run.
    return SpacesMigration::open(folder_, arc, now, 5, scheduler_, copy);
  }
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) {
      names.push_back(entry.path().filename().string());
    }
    // Sorted so comparisons do not depend on the directory's listing order.
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path root_;
  fs::path folder_;
  base::ManualScheduler scheduler_;
  // Log lines after mark_, for checking only what a second `open` in the same test logged.
  std::vector<std::string> since() const {
    return {log_.lines().begin() + static_cast<std::ptrdiff_t>(mark_), log_.lines().end()};
  }

  base::CoreLog::Capture log_;
  std::size_t mark_ = 0;
};

// With no old files, the report is all defaults and the store still holds the two built-in spaces.
TEST_F(MigrationTest, NoOldFiles) {
  auto opened = open();
  ASSERT_TRUE(opened.report);
  EXPECT_EQ(*opened.report, Report{});
  auto spaces = opened.spaces->list();
  ASSERT_EQ(spaces.size(), 2u);
  EXPECT_EQ(spaces[0], (Space{"personal", "Personal", "personal", "blue"}));
  EXPECT_EQ(spaces[1], (Space{"qel", "QEL", "qel", "purple"}));
  EXPECT_TRUE(opened.spaces->allFavorites().at("personal").empty());
  // Written at once.
  EXPECT_EQ(files(), (std::vector<std::string>{"spaces.json"}));
  EXPECT_EQ(log_.lines(), (std::vector<std::string>{
                              "[vesk] moved to spaces: 0 pinned rows, 0 favorites (0 copied to a "
                              "second space)"}));
  EXPECT_EQ(opened.report->toJsonText(),
            R"({"pinnedRows":0,"favorites":0,"favoritesCopied":0,"unreadable":[],"backups":[],)"
            R"("held":false})");
}

// Expected report fields in declaration order: 5 pinned rows, 3 favorites, 1 extra copy, nothing
// unreadable, three backups in the order pinned, favorites, session, and not held.
TEST_F(MigrationTest, LegacyFilesWithArc) {
  copyFixture("legacy");
  std::string pinnedBefore = read(folder_ / "pinned.json");
  auto opened = open(fixtures() / "arc/StorableSidebar.json");
  ASSERT_TRUE(opened.report);
  const std::string date = today();
  Report expected{5,
                  3,
                  1,
                  {},
                  {"pinned.json.pre-spaces-" + date, "favorites.json.pre-spaces-" + date,
                   "session.json.pre-spaces-" + date},
                  false};
  EXPECT_EQ(*opened.report, expected);

  const SpacesFile& file = opened.spaces->file();
  ASSERT_EQ(file.spaces.size(), 3u);
  EXPECT_EQ(file.spaces[0].space(), (Space{"personal", "Personal", "personal", "blue"}));
  EXPECT_EQ(file.spaces[1].space(), (Space{"qel", "QEL", "qel", "purple"}));
  EXPECT_EQ(file.spaces[2].space(), (Space{"work", "Work", "work", "gray"}));
  EXPECT_EQ(file.spaces[0].pinned.size(), 3u);
  EXPECT_EQ(file.spaces[1].pinned.size(), 1u);
  EXPECT_EQ(file.spaces[2].pinned.size(), 1u);
  // Mail was an Arc favorite of both profiles (written differently in each); docs only in
  // "Profile 1"; music in neither, so it stays in Personal.
  EXPECT_EQ(favoriteIds(file.spaces[0].favorites), (std::vector<std::string>{"f1", "f9"}));
  // The copy of mail placed in QEL gets the fresh id f10, one past the largest old id f9, which is
  // why the favorite counter ends at 11.
  EXPECT_EQ(favoriteIds(file.spaces[1].favorites), (std::vector<std::string>{"f10", "f2"}));
  // Matching went through the same-URL key, but the copy keeps the URL exactly as "favorites.json"
  // wrote it.
  EXPECT_EQ(file.spaces[1].favorites[0].url, "https://Mail.Example.com");
  EXPECT_EQ(file.nextFavoriteId, 11);
  EXPECT_EQ(file.nextId, 7);

  // The old files stay; the backups are copies.
  EXPECT_EQ(read(folder_ / "pinned.json"), pinnedBefore);
  EXPECT_EQ(read(folder_ / ("pinned.json.pre-spaces-" + date)), pinnedBefore);
  EXPECT_TRUE(fs::exists(folder_ / "spaces.json"));
  EXPECT_EQ(log_.lines(), (std::vector<std::string>{
                              "[vesk] moved to spaces: 5 pinned rows, 3 favorites (1 copied to a "
                              "second space)"}));

  // The next start finds "spaces.json" and moves nothing.
  mark_ = log_.lines().size();
  // Seven files means "spaces.json", the three old files and their three backups; this second open
  // made no new backups.
  auto again = open(fixtures() / "arc/StorableSidebar.json");
  EXPECT_FALSE(again.report);
  EXPECT_EQ(again.spaces->file().spaces.size(), 3u);
  EXPECT_EQ(files().size(), 7u);
}

// An Arc sidebar that parses but is not understood holds the move: the backups are still made, the
// store is marked held, and the sidebar is named unreadable.
TEST_F(MigrationTest, AnOddArcSidebarHoldsTheMove) {
  copyFixture("legacy");
  auto opened = open(fixtures() / "arc_odd/StorableSidebar.json");
  ASSERT_TRUE(opened.report);
  EXPECT_TRUE(opened.report->held);
  EXPECT_EQ(opened.report->unreadable, (std::vector<std::string>{"StorableSidebar.json"}));
  EXPECT_EQ(opened.report->backups.size(), 3u);
  EXPECT_TRUE(opened.spaces->held());
  EXPECT_EQ(log_.lines(), (std::vector<std::string>{
                              "[vesk] holding the move to spaces: Arc's sidebar isn't one Vesk "
                              "can read, so no favorite's space is known; nothing is written "
                              "this run"}));
  scheduler_.advance(10);
  EXPECT_FALSE(fs::exists(folder_ / "spaces.json"));

  // The next start, the same day, tries again and takes the next backup names.
  mark_ = log_.lines().size();
  // The first backups still exist and no "spaces.json" was written, so the move runs again and
  // each backup takes the "-2" suffix.
  auto again = open(fixtures() / "arc_odd/StorableSidebar.json");
  ASSERT_TRUE(again.report);
  EXPECT_EQ(again.report->backups[0], "pinned.json.pre-spaces-" + today() + "-2");
  EXPECT_TRUE(fs::exists(folder_ / ("session.json.pre-spaces-" + today() + "-2")));
}

// A sidebar path that does not exist is treated as Arc not being installed, while a path that
// exists but cannot be read holds the move.
TEST_F(MigrationTest, AMissingOrUnreadableArcSidebar) {
  copyFixture("legacy");
  // Arc not installed: not a failure, every favorite in Personal.
  auto opened = open(root_ / "Arc/StorableSidebar.json");
  EXPECT_FALSE(opened.report->held);
  EXPECT_EQ(favoriteIds(opened.spaces->favorites("personal")),
            (std::vector<std::string>{"f1", "f2", "f9"}));

  // Removing the written store forces the move to run again; a directory at the sidebar's path
  // makes the read fail as "not a regular file".
  fs::remove(folder_ / "spaces.json");
  fs::create_directories(root_ / "Arc/StorableSidebar.json");
  mark_ = log_.lines().size();
  auto held = open(root_ / "Arc/StorableSidebar.json");
  EXPECT_TRUE(held.report->held);
  EXPECT_EQ(held.report->unreadable, (std::vector<std::string>{"StorableSidebar.json"}));
  EXPECT_EQ(since(), (std::vector<std::string>{
                         "[vesk] couldn't read " + (root_ / "Arc/StorableSidebar.json").string() +
                             " to move to spaces: it is not a regular file",
                         "[vesk] holding the move to spaces: couldn't read "
                         "StorableSidebar.json; nothing is written this run"}));
}

// The lenient reader drops only the damaged favorite. The file is named partly unreadable, but the
// move is not held and the store is written.
TEST_F(MigrationTest, DamagedFavoriteIsLeftOutWithoutHolding) {
  copyFixture("favorites_damaged");
  auto opened = open();
  ASSERT_TRUE(opened.report);
  EXPECT_FALSE(opened.report->held);
  EXPECT_EQ(opened.report->favorites, 1);
  EXPECT_EQ(opened.report->unreadable, (std::vector<std::string>{"favorites.json"}));
  EXPECT_EQ(favoriteIds(opened.spaces->favorites("personal")), (std::vector<std::string>{"f1"}));
  EXPECT_TRUE(fs::exists(folder_ / "spaces.json"));
  EXPECT_EQ(log_.lines(),
            (std::vector<std::string>{"[vesk] moved to spaces: 0 pinned rows, 1 favorites (0 "
                                      "copied to a second space); partly unreadable, left as "
                                      "they were: favorites.json"}));
}

// Text that fails to parse is named unreadable but does not hold the move, unlike a file that
// cannot be read at all. Both files are still backed up and left unchanged, and the store falls
// back to the built-in spaces.
TEST_F(MigrationTest, FilesThatDoNotDecodeAreNamedButDoNotHold) {
  std::ofstream(folder_ / "pinned.json") << "{not json";
  std::ofstream(folder_ / "favorites.json") << R"({"nextId": 4, "items": {}})";
  auto opened = open();
  EXPECT_FALSE(opened.report->held);
  EXPECT_EQ(opened.report->unreadable, (std::vector<std::string>{"pinned.json", "favorites.json"}));
  EXPECT_EQ(opened.report->backups.size(), 2u);
  EXPECT_EQ(read(folder_ / "pinned.json"), "{not json");
  EXPECT_EQ(opened.spaces->list().size(), 2u);
}

TEST_F(MigrationTest, AReadFailureHoldsTheMove) {
  copyFixture("legacy");
  fs::remove(folder_ / "pinned.json");
  // A directory named "pinned.json" exists but cannot be read as a file, so the read itself fails
  // and the move is held.
  fs::create_directory(folder_ / "pinned.json");
  auto opened = open();
  EXPECT_TRUE(opened.report->held);
  EXPECT_EQ(opened.report->unreadable, (std::vector<std::string>{"pinned.json"}));
  EXPECT_TRUE(opened.spaces->held());
  // Ensures the vector is not empty before front() and back() are used below.
  ASSERT_GE(log_.lines().size(), 2u);
  EXPECT_EQ(log_.lines().front(), "[vesk] couldn't read " + (folder_ / "pinned.json").string() +
                                      " to move to spaces: it is not a regular file");
  EXPECT_EQ(log_.lines().back(),
            "[vesk] holding the move to spaces: couldn't read pinned.json; nothing is written "
            "this run");
  scheduler_.advance(10);
  EXPECT_FALSE(fs::exists(folder_ / "spaces.json"));
}

// Only the copy of "favorites.json" fails. The other backups are still made and listed, and the
// single failure holds the whole move.
TEST_F(MigrationTest, AFailingBackupHoldsTheMove) {
  copyFixture("legacy");
  auto failing = [](const fs::path& from, const fs::path&) -> std::optional<std::string> {
    if (from.filename() == "favorites.json") return "No space left on device";
    return std::nullopt;
  };
  auto opened = open(std::nullopt, failing);
  EXPECT_TRUE(opened.report->held);
  EXPECT_EQ(opened.report->backups,
            (std::vector<std::string>{"pinned.json.pre-spaces-" + today(),
                                      "session.json.pre-spaces-" + today()}));
  EXPECT_EQ(log_.lines(),
            (std::vector<std::string>{
                "[vesk] couldn't back up favorites.json: No space left on device",
                "[vesk] holding the move to spaces: a backup failed; nothing is written this "
                "run"}));
  scheduler_.advance(10);
  EXPECT_FALSE(fs::exists(folder_ / "spaces.json"));
}

// The current format is read as is. The built-ins come first ("personal" keeps its stored name
// "Home", and the missing "qel" is added), then alpha before zeta, although the file lists zeta
// first.
TEST(SpacesMigrationBuild, OrderAndNumbers) {
  // Current format with a duplicate built-in and a missing "qel"; favorites with odd ids.
  auto built = SpacesMigration::build(
      R"({"version":3,"nextId":9,"nextSpaceId":4,"spaces":[{"id":"zeta"},)"
      R"({"id":"alpha","pinned":[{"id":"p1","url":"u","title":"t"}]},)"
      R"({"id":"personal","name":"Home","color":"green","profile":"personal"}]})",
      R"({"nextId":"x","items":[{"id":"f12","url":"a","title":"A"},)"
      R"({"id":"fx","url":"b","title":"B"},{"id":"f99999999999999999999","url":"c","title":"C"}]})",
      std::nullopt, false);
  std::vector<std::string> ids;
  for (const auto& entry : built.file.spaces) ids.push_back(entry.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"personal", "qel", "alpha", "zeta"}));
  EXPECT_EQ(built.file.spaces[0].name, "Home");
  EXPECT_EQ(built.file.version, 3);
  EXPECT_EQ(built.file.nextId, 9);
  EXPECT_EQ(built.file.nextSpaceId, 4);
  // nextId "x" is not a number, "fx" has no digits, and the 20-digit id does not fit in 64 bits,
  // so the counter goes one past f12, giving 13; all three favorites are still kept.
  EXPECT_EQ(built.file.nextFavoriteId, 13);
  EXPECT_EQ(built.report.pinnedRows, 1);
  EXPECT_EQ(built.report.favorites, 3);
  // "zeta" read with fallbacks, so the file read only in part.
  EXPECT_EQ(built.report.unreadable, (std::vector<std::string>{"pinned.json"}));
  EXPECT_FALSE(built.report.held);
  EXPECT_FALSE(built.file.droppedSome);

  // With every file absent but Arc's marked as failed, the build is held and names only the
  // sidebar.
  auto arcFailed = SpacesMigration::build(std::nullopt, std::nullopt, std::nullopt, true);
  EXPECT_TRUE(arcFailed.report.held);
  EXPECT_EQ(arcFailed.report.unreadable, (std::vector<std::string>{"StorableSidebar.json"}));
}

// Scheme and host are lower-cased and the path is left as written. An empty path becomes "/", even
// ahead of a query, a port is kept, and text that does not parse is returned unchanged.
TEST(ArcFavorites, SameURLKey) {
  struct Case {
    const char* url;
    const char* key;
  };
  for (const Case& c : {
           Case{"HTTP://A.com", "http://a.com/"},
           Case{"https://Mail.Example.com/Inbox", "https://mail.example.com/Inbox"},
           Case{"https://a.com?q=1", "https://a.com/?q=1"},
           Case{"https://a.com:8443", "https://a.com:8443/"},
           Case{"not a url", "not a url"},
       }) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(ArcFavorites::sameURLKey(c.url), c.key);
  }
}

TEST(ArcFavorites, WhatMakesTheSidebarUnreadable) {
  const std::string item =
      R"({"id":"TA","data":{"itemContainer":{"containerType":{"topApps":{}}}}})";
  // Builds a one-container sidebar whose "topAppsContainerIDs" alternates a profile description
  // with the id of an item.
  auto sidebar = [&](const std::string& pairs, const std::string& items) {
    return R"({"sidebar":{"containers":[{"items":[)" + items + R"(],"topAppsContainerIDs":[)" +
           pairs + "]}]}}";
  };
  struct Case {
    const char* name;
    std::string bytes;
    bool readable;
  };
  // A container without top apps, even beside a non-object entry, still reads. A dangling
  // description, an unknown description shape, an empty directory name, an id that is not a
  // string, an id with no item, or an item that is not a top-apps container each make the whole
  // sidebar unreadable.
  for (const Case& c : {
           Case{"not JSON", "{", false},
           Case{"not an object", "[]", false},
           Case{"no containers", R"({"sidebar":{}})", false},
           Case{"no top apps at all", R"({"sidebar":{"containers":[{"items":[]}, 5]}})", true},
           Case{"fine", sidebar(R"({"default":true},"TA")", item), true},
           Case{"odd", sidebar(R"({"default":true},"TA",{"default":true})", item), false},
           Case{"unknown description", sidebar(R"({"other":1},"TA")", item), false},
           Case{"empty basename",
                sidebar(R"({"custom":{"_0":{"directoryBasename":""}}},"TA")", item), false},
           Case{"id not a string", sidebar(R"({"default":true},5)", item), false},
           Case{"id not indexed", sidebar(R"({"default":true},"TB")", item), false},
           Case{"not top apps", sidebar(R"({"default":true},"TA")", R"({"id":"TA","data":{}})"),
                false},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ArcFavorites::byProfile(c.bytes).has_value(), c.readable);
  }
}

// Each folder in the chain also lists the top container as a child, so the walk must both go
// 200000 levels deep and stop revisiting. The one tab is then found under "Profile 1" with its key
// normalised.
TEST(ArcFavorites, DeepAndCyclicSidebars) {
  // A chain of 200000 folders ending in a tab, and a back link to the top.
  constexpr int depth = 200000;
  std::string items =
      R"({"id":"TA","childrenIds":["L0"],"data":{"itemContainer":{"containerType":{"topApps":{}}}}})";
  for (int i = 0; i < depth; ++i) {
    std::string next = i + 1 < depth ? "L" + std::to_string(i + 1) : "T";
    items += R"(,{"id":"L)" + std::to_string(i) + R"(","childrenIds":[")" + next + R"(","TA"]})";
  }
  items += R"(,{"id":"T","data":{"tab":{"savedURL":"https://Deep.example.com"}}})";
  std::string bytes =
      R"({"sidebar":{"containers":[{"items":[)" + items +
      R"(],"topAppsContainerIDs":[{"custom":{"_0":{"directoryBasename":"Profile 1"}}},"TA"]}]}})";
  auto origins = ArcFavorites::byProfile(bytes);
  ASSERT_TRUE(origins);
  EXPECT_EQ(origins->at("Profile 1"), (std::set<std::string>{"https://deep.example.com/"}));
  // A URL that was a favorite under "Profile 1" maps to the qel space; a URL with no recorded
  // profile falls back to personal.
  EXPECT_EQ(SpacesMigration::favoriteSpaces("https://deep.example.com/", *origins),
            (std::vector<std::string>{"qel"}));
  EXPECT_EQ(SpacesMigration::favoriteSpaces("https://else.example.com/", *origins),
            (std::vector<std::string>{"personal"}));
}

// Reuses the migration fixture only for its temporary folder, scheduler and log capture.
class FavoritesTest : public MigrationTest {};

TEST_F(FavoritesTest, OlderStore) {
  fs::path url = folder_ / "favorites.json";
  {
    Favorites store(url, scheduler_);
    EXPECT_TRUE(store.list().empty());
    // Ids come from a counter starting at f1. A missing title becomes the URL, and an empty
    // favicon becomes none.
    EXPECT_EQ(store.add("https://a.com/", std::nullopt, "").id, "f1");
    Favorite b = store.add("https://b.com/", "B", "https://b.com/i.png");
    EXPECT_EQ(b.id, "f2");
    EXPECT_EQ(store.get("f1")->title, "https://a.com/");
    EXPECT_EQ(store.get("f1")->favicon, std::nullopt);
    store.update("f2", [](Favorite& favorite) { favorite.title = "Bee"; });
    // An update to an unknown id is ignored.
    store.update("f7", [](Favorite& favorite) { favorite.title = "never"; });
    store.remove("f1");
    scheduler_.advance(0.5);
  }
  // nextId stays 3 after f1 is removed, so ids are not reused; the written JSON escapes the
  // slashes.
  EXPECT_EQ(read(url), R"({"nextId":3,"items":[{"id":"f2","url":"https:\/\/b.com\/","title":"Bee",)"
                       R"("favicon":"https:\/\/b.com\/i.png"}]})");
  // Read strictly: one bad item loses the file, which is kept aside first.
  std::ofstream(url, std::ios::trunc) << R"({"nextId":3,"items":[{"id":"f2"}]})";
  // A store opened on an item missing its fields starts empty; two files in the folder show a copy
  // of the bad file was kept beside it.
  Favorites strict(url, scheduler_);
  EXPECT_TRUE(strict.list().empty());
  EXPECT_EQ(files().size(), 2u);
}

}  // namespace
}  // namespace vesk::model
