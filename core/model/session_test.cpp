/*
 * Tests how a saved session is read from JSON, repaired and written back. Fixture files are read
 * from a `core/model/testdata/session` folder under the `VESK_SOURCE_DIR` root and parsed through
 * `base::parseJson` into `Session::fromJson`. Each table case traces one kind of damage to the
 * counts, indexes and `droppedSome` flag it should leave behind. Later tests cover the strict
 * per-record readers, byte-exact writing by both writers, which space a window shows and which
 * space owns its tabs, the split of restored tabs into sections, and a `JSONFile<Session>` store
 * that sets a partly read file aside and writes it back repaired.
 */
#include "core/model/session.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/base/core_log.h"
#include "core/base/json.h"
#include "core/base/scheduler.h"
#include "core/model/json_file.h"

namespace vesk::model {
namespace {

namespace fs = std::filesystem;

// Reads the whole file into one string.
std::string readText(const fs::path& path) {
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// For example, "tabs_null" becomes `<root>/core/model/testdata/session/tabs_null.json`, with
// `<root>` taken as "." when the variable is unset.
fs::path fixture(const std::string& name) {
  const char* root = std::getenv("VESK_SOURCE_DIR");
  return fs::path(root ? root : ".") / "core/model/testdata/session" / (name + ".json");
}

// Text that does not parse gives nullopt before `Session::fromJson` is reached; the reason it
// writes to `why` is thrown away.
std::optional<Session> readSession(std::string_view text) {
  auto json = base::parseJson(text);
  if (!json) return std::nullopt;
  std::string why;
  return Session::fromJson(*json, why);
}

// Both results are dereferenced without a check, so only use this with text that surely parses and
// reads as a window.
SavedWindow readWindow(std::string_view text) {
  std::string why;
  return *SavedWindow::fromJson(*base::parseJson(text), why);
}

TEST(SessionTest, FixturesReadLenientlyAndRepairIndexes) {
  struct Case {
    // The fixture's base name, without ".json".
    const char* file;
    int windows;  // -1: the session does not read
    std::optional<std::int64_t> version;
    std::size_t tabs;
    std::optional<std::int64_t> active;
    // Maps a space id to the `today` index expected in that space's `spaceFocus` entry, or to
    // nullopt when that index should be dropped.
    std::map<std::string, std::optional<std::int64_t>> today;
    bool droppedSome;
  };
  const Case cases[] = {
      {"no_version", 1, std::nullopt, 1, 0, {}, false},
      {"damaged_tab_before_active", 1, 2, 2, 1, {}, true},
      {"damaged_tab_is_active", 1, 2, 2, std::nullopt, {}, true},
      {"tabs_string", 1, 2, 0, 0, {}, true},
      {"tabs_null", 1, 2, 0, std::nullopt, {}, false},
      {"frame_without_height", 1, 2, 1, 0, {}, false},
      {"focus_past_damaged_row", 1, 2, 2, std::nullopt, {{"s2", 0}}, true},
      {"focus_on_damaged_row", 1, 2, 2, std::nullopt, {{"s2", std::nullopt}}, true},
      {"focus_untagged_rows_count_for_shown_space", 1, 2, 3, 2, {{"s1", 0}, {"s2", 1}}, true},
      {"closed_one_malformed", 1, 2, 0, std::nullopt, {}, true},
      {"window_is_number", 1, 2, 1, 0, {}, true},
      {"windows_missing", -1, std::nullopt, 0, std::nullopt, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::optional<Session> session = readSession(readText(fixture(c.file)));
    // A negative `windows` marks a file that must fail to read at all; no other field of that case
    // is checked.
    if (c.windows < 0) {
      EXPECT_FALSE(session.has_value());
      continue;
    }
    ASSERT_TRUE(session.has_value());
    EXPECT_EQ(session->version, c.version);
    ASSERT_EQ(session->windows.size(), static_cast<std::size_t>(c.windows));
    // Every case that reads has exactly one window, and the assertion above guards this index.
    const SavedWindow& window = session->windows[0];
    EXPECT_EQ(window.tabs.size(), c.tabs);
    EXPECT_EQ(window.active, c.active);
    for (const auto& [space, today] : c.today) {
      // Each listed space must be present in `spaceFocus`, or the lookup with `at` below would
      // throw.
      ASSERT_TRUE(window.spaceFocus && window.spaceFocus->count(space));
      EXPECT_EQ(window.spaceFocus->at(space).today, today) << space;
    }
    EXPECT_EQ(session->droppedSome, c.droppedSome);
  }
}

TEST(SessionTest, FieldsFallBackOnTheirOwnWithoutCountingAsDropped) {
  // A frame that lacks its height drops the frame alone; the window still reads.
  auto frameless = readSession(readText(fixture("frame_without_height")));
  ASSERT_TRUE(frameless);
  EXPECT_FALSE(frameless->windows[0].frame.has_value());

  auto closed = readSession(readText(fixture("closed_one_malformed")));
  // In this file one of the closed rows fails to read, and only the row titled "A" is left.
  ASSERT_TRUE(closed && closed->windows[0].closed);
  ASSERT_EQ(closed->windows[0].closed->size(), 1u);
  EXPECT_EQ(closed->windows[0].closed->at(0).title, "A");

  // Damage to single optional fields falls back to absent without setting `droppedSome`; the
  // window that is left must equal a single tab at index 0.
  auto bad = readSession(readText(fixture("bad_single_fields")));
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->version, std::nullopt);
  EXPECT_FALSE(bad->droppedSome);
  SavedWindow expected{.tabs = {SavedTab{.url = "https://a.example/"}}, .active = 0};
  EXPECT_EQ(bad->windows[0], expected);
}

TEST(SessionTest, IntegersAcceptIntegralNumbersOnly) {
  auto session = readSession(readText(fixture("integral_readings")));
  ASSERT_TRUE(session);
  EXPECT_EQ(session->version, 2);
  ASSERT_EQ(session->windows.size(), 3u);
  // 3.0 reads as 3; the row whose id is 2.5 is dropped, and the active index with it.
  ASSERT_EQ(session->windows[0].tabs.size(), 1u);
  // 3.0 is integral, so it is accepted as the integer 3.
  EXPECT_EQ(session->windows[0].tabs[0].agentTabId, 3);
  EXPECT_EQ(session->windows[0].active, std::nullopt);
  EXPECT_EQ(session->windows[1].active, std::nullopt);  // "0"
  EXPECT_EQ(session->windows[2].active, std::nullopt);  // 1e30
  EXPECT_TRUE(session->droppedSome);

  // A Double takes any number; null is absent for every optional field.
  SavedWindow window = readWindow(
      R"({"tabs":[{"url":"u","lastViewed":17,"title":null,"space":null}],"active":null})");
  ASSERT_EQ(window.tabs.size(), 1u);
  // `lastViewed` is a double, so the integer 17 is read as 17.0.
  EXPECT_EQ(window.tabs[0].lastViewed, 17.0);
  EXPECT_EQ(window.tabs[0], (SavedTab{.url = "u", .lastViewed = 17.0}));
  EXPECT_FALSE(window.droppedSome);
}

TEST(SessionTest, StrictRecordsFailOnAMissingOrMistypedKey) {
  struct Case {
    // One JSON object is tried against both record types, and each flag gives the expected result
    // for its type.
    const char* row;
    bool tabReads;
    bool closedReads;
  };
  // Read down the columns: a `SavedTab` needs only "url", but rejects a mistyped "handover",
  // "agentTabId" or "lastViewed". A `ClosedTab` also needs a "title" and an integral "index",
  // rejects a string "id", and lets those tab-only keys pass. A null for an optional key counts as
  // absent, and an array fails both.
  const Case cases[] = {
      {R"({"url":"u","title":"t","index":0})", true, true},
      {R"({"title":"t","index":0})", false, false},
      {R"({"url":"u","index":0})", true, false},
      {R"({"url":"u","title":"t"})", true, false},
      {R"({"url":"u","title":"t","index":0.5})", true, false},
      {R"({"url":"u","title":"t","index":0,"id":"1"})", true, false},
      {R"({"url":"u","title":"t","index":0,"handover":1})", false, true},
      {R"({"url":"u","title":"t","index":0,"agentTabId":1.5})", false, true},
      {R"({"url":"u","title":"t","index":0,"lastViewed":"now"})", false, true},
      {R"({"url":"u","title":"t","index":0,"space":null,"favicon":null})", true, true},
      {R"(["u"])", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    auto json = base::parseJson(c.row);
    ASSERT_TRUE(json);
    std::string why;
    EXPECT_EQ(SavedTab::fromJson(*json, why).has_value(), c.tabReads);
    EXPECT_EQ(ClosedTab::fromJson(*json, why).has_value(), c.closedReads);
  }
  std::string why;
  // A non-string "favorite" fails `SavedFocus`, and a string "height" fails `SavedFrame`.
  EXPECT_FALSE(SavedFocus::fromJson(*base::parseJson(R"({"favorite":1})"), why));
  EXPECT_FALSE(
      SavedFrame::fromJson(*base::parseJson(R"({"x":0,"y":0,"width":1,"height":"2"})"), why));
}

TEST(SessionTest, FullSessionRoundTripsByteForByte) {
  // Keys in each record's order, "spaceFocus" sorted, no null anywhere.
  const std::string text =
      R"({"version":2,"windows":[{"frame":{"x":10,"y":20.5,"width":1200,"height":800},)"
      R"("sidebarPinned":true,"tabs":[{"url":"https:\/\/a.example\/","title":"A",)"
      R"("favicon":"https:\/\/a.example\/i.png","agent":"claude@repo","lastViewed":1800000000123.5,)"
      R"("pinnedId":"p1","fromArchive":"ar1","agentTabId":4,"caption":"Reading","handover":false,)"
      R"("unseen":true,"task":"check","space":"s1"},{"url":"about:blank"}],"active":1,)"
      R"("activeFavorite":"f1","pinned":[{"url":"https:\/\/p.example\/","pinnedId":"p2"}],)"
      R"("activePinned":"p2","profile":"personal","closed":[{"url":"https:\/\/c.example\/",)"
      R"("title":"C","favicon":"x","index":3,"favoriteId":"f2","pinnedId":"p3","space":"s1",)"
      R"("id":9}],"space":"s1","spaceFocus":{"a":{"today":0},"s1":{"favorite":"f1",)"
      R"("pinned":"p2","today":1}}},{"tabs":[]}]})";
  auto session = readSession(text);
  ASSERT_TRUE(session);
  EXPECT_FALSE(session->droppedSome);
  // `toJsonText` writes the text directly, while `toJson` builds a tree for the shared
  // `base::writeJson`; both must reproduce the input exactly, escaped slashes included.
  EXPECT_EQ(session->toJsonText(), text);
  EXPECT_EQ(base::writeJson(session->toJson()), text);

  // The direct writer and the shared one agree on awkward numbers and strings.
  Session awkward{.windows = {SavedWindow{
                      .frame = SavedFrame{0.1, -0.0, 1e21, 123456789.125},
                      .tabs = {SavedTab{.url = "a\"b\\c</script>\n\u0001\xff",
                                        .lastViewed = 5e-324,
                                        .agentTabId = INT64_MIN}},
                      .spaceFocus = std::map<std::string, SavedFocus>{{"\"q/", {}}},
                  }}};
  EXPECT_EQ(awkward.toJsonText(), base::writeJson(awkward.toJson()));

  // Written in sorted order whatever order the file had.
  auto reordered = readWindow(R"({"tabs":[],"spaceFocus":{"z":{},"b":{"today":2},"a":{}}})");
  EXPECT_EQ(base::writeJson(reordered.toJson()),
            R"({"tabs":[],"spaceFocus":{"a":{},"b":{"today":2},"z":{}}})");

  // "version" is always 2, and droppedSome is never written.
  Session old{.version = 1, .windows = {SavedWindow{}}, .droppedSome = true};
  // Fields that are empty or absent are left out, so an empty window writes only `"tabs":[]`.
  EXPECT_EQ(old.toJsonText(), R"({"version":2,"windows":[{"tabs":[]}]})");
}

TEST(SessionTest, ShownSpaceAndTabOwner) {
  // Two spaces share the "personal" profile and one space's id is itself "personal", so the same
  // name can match both as an id and as a profile.
  const std::vector<Space> spaces = {
      {"s1", "Work", "qel", "blue"},
      {"personal", "Personal", "personal", "green"},
      {"s3", "Play", "personal", "red"},
  };
  struct Case {
    const char* name;
    SavedWindow window;
    std::vector<Space> spaces;
    std::optional<std::string> shown;
    std::string owner;
  };
  // Some traced cases: when `space` names a space that still exists, that space is both shown and
  // owner. "unknown profile" shows the first space, s1, yet keeps "other" as the owner. With no
  // spaces at all nothing is shown, and the owner falls back to `space` or else to "personal".
  const Case cases[] = {
      {"space exists", {.space = "s3"}, spaces, "s3", "s3"},
      {"deleted space, profile is an id",
       {.profile = "personal", .space = "gone"},
       spaces,
       "personal",
       "gone"},
      {"deleted space, profile of a space",
       {.profile = "qel", .space = "gone"},
       spaces,
       "s1",
       "gone"},
      {"unknown profile", {.profile = "other"}, spaces, "s1", "other"},
      {"profile is an id", {.profile = "personal"}, spaces, "personal", "personal"},
      {"profile of a later space", {.profile = "qel"}, {spaces[1], spaces[0]}, "s1", "s1"},
      {"neither, first space's profile", {}, {spaces[2], spaces[1]}, "personal", "s3"},
      {"no spaces", {}, {}, std::nullopt, "personal"},
      {"no spaces, a space", {.space = "s9"}, {}, std::nullopt, "s9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto shown = c.window.shownSpace(c.spaces);
    EXPECT_EQ(shown ? std::optional<std::string>(shown->id) : std::nullopt, c.shown);
    EXPECT_EQ(c.window.tabOwner(c.spaces), c.owner);
  }
  // `spaceOf` uses the tab's own `space` when it has one, and otherwise the window's space passed
  // in, even when the list of spaces is empty.
  EXPECT_EQ(SavedWindow::spaceOf(SavedTab{.url = "u"}, "w", spaces), "w");
  EXPECT_EQ(SavedWindow::spaceOf(SavedTab{.url = "u", .space = "t"}, "w", {}), "t");
}

TEST(SessionTest, RestoredSectionsKeepPinnedRowsTheirSpaceStillHolds) {
  const std::map<std::string, std::string> holders = {{"p1", "w"}, {"p2", "other"}, {"p3", "s"}};
  // Stands in for the spaces store: it gives the space that holds a pinned id now, or nullopt when
  // no space holds it.
  auto owner = [&](const std::string& id) -> std::optional<std::string> {
    auto found = holders.find(id);
    if (found == holders.end()) return std::nullopt;
    return found->second;
  };
  struct Case {
    const char* name;
    std::vector<SavedTab> rows;
    std::vector<SavedTab> pinned;
    std::vector<SavedTab> demoted;
  };
  // A pinned row survives only when its pinned id is held by its own space, which is the window's
  // "w" unless the row names another. Only the first row with a given id survives. Every other row
  // is demoted to the end of today, losing its `pinnedId` and taking the window's space.
  const Case cases[] = {
      {"held by the window's space",
       {{.url = "a", .pinnedId = "p1"}},
       {{.url = "a", .pinnedId = "p1", .space = "w"}},
       {}},
      {"the same item twice",
       {{.url = "a", .pinnedId = "p1"}, {.url = "b", .pinnedId = "p1"}},
       {{.url = "a", .pinnedId = "p1", .space = "w"}},
       {{.url = "b", .space = "w"}}},
      {"held elsewhere", {{.url = "a", .pinnedId = "p2"}}, {}, {{.url = "a", .space = "w"}}},
      {"unknown item", {{.url = "a", .pinnedId = "p9"}}, {}, {{.url = "a", .space = "w"}}},
      {"no pinned id", {{.url = "a"}}, {}, {{.url = "a", .space = "w"}}},
      {"row names its space",
       {{.url = "a", .pinnedId = "p3", .space = "s"}},
       {{.url = "a", .pinnedId = "p3", .space = "s"}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SavedWindow window{.tabs = {SavedTab{.url = "t"}}, .pinned = c.rows};
    auto sections = window.restoredSections("w", owner);
    EXPECT_EQ(sections.pinned, c.pinned);
    std::vector<SavedTab> today = {SavedTab{.url = "t"}};
    today.insert(today.end(), c.demoted.begin(), c.demoted.end());
    EXPECT_EQ(sections.today, today);
  }
  SavedWindow none{.tabs = {SavedTab{.url = "t"}}};
  // With no pinned rows at all, today holds just the window's own tab.
  EXPECT_EQ(none.restoredSections("w", owner).today.size(), 1u);
}

TEST(SessionTest, ClosedTabsAndArchiveIds) {
  SavedWindow window{
      .tabs = {{.url = "a", .fromArchive = "x"}, {.url = "b"}},
      .pinned = std::vector<SavedTab>{{.url = "c", .fromArchive = "y"}},
      .closed = std::vector<ClosedTab>{{.url = "d", .title = "D", .index = 0},
                                       {.url = "e", .title = "E", .index = 1, .space = "s"}},
  };
  // A closed tab that has no space takes the window's "w"; one that names a space keeps it.
  auto closed = window.closedTabs("w");
  ASSERT_EQ(closed.size(), 2u);
  EXPECT_EQ(closed[0].space, "w");
  EXPECT_EQ(closed[1].space, "s");
  EXPECT_TRUE(SavedWindow{}.closedTabs("w").empty());

  Session session{.windows = {window, SavedWindow{.tabs = {{.url = "f", .fromArchive = "x"}}}}};
  // Archive ids are gathered from the tabs and pinned rows of every window into a set, so "x",
  // used twice, appears once.
  EXPECT_EQ(session.reopenedFromArchive(), (std::set<std::string>{"x", "y"}));
  EXPECT_EQ(Session{}.version, 2);
}

TEST(SessionTest, StoreKeepsAPartlyReadFileAsideAndWritesItRepaired) {
  // `mkdtemp` replaces the X's to make a fresh folder, so runs do not share files.
  std::string pattern = (fs::path(::testing::TempDir()) / "session-XXXXXX").string();
  fs::path root = ::mkdtemp(pattern.data());
  fs::path url = root / "session.json";
  fs::copy_file(fixture("damaged_tab_before_active"), url);
  const std::string original = readText(url);

  // The scheduler's clock supplies the time; its whole seconds, 1800000000, become the suffix of
  // the copy that is set aside.
  base::ManualScheduler scheduler(1'800'000'000.5);
  base::CoreLog::Capture log;
  {
    JSONFile<Session> store(url, Session{}, 0.5, 5, scheduler);
    EXPECT_TRUE(store.value.droppedSome);
    ASSERT_EQ(store.value.windows.size(), 1u);
    EXPECT_EQ(store.value.windows[0].active, 1);
    fs::path copy = root / "session.json.unreadable-1800000000";
    // The copy holds the file's bytes exactly as they were before any repair.
    EXPECT_EQ(readText(copy), original);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "[vesk] " + url.string() +
                                  " didn't load in full (kept as session.json.unreadable-"
                                  "1800000000): parts of it didn't load");
    // Writing happens only through the store; `flush` must succeed before the store goes out of
    // scope.
    EXPECT_TRUE(store.flush());
  }
  // The file is rewritten in repaired form: only the tabs that read, with the active index as
  // `Session` repaired it.
  EXPECT_EQ(readText(url), R"({"version":2,"windows":[{"tabs":[{"url":"https:\/\/a.example\/"},)"
                           R"({"url":"https:\/\/c.example\/"}],"active":1}]})");
  fs::remove_all(root);
}

}  // namespace
}  // namespace vesk::model
