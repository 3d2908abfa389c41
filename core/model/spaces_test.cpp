/*
 * Checks the `Spaces` store: the static helpers that order, nest, show and place pinned items, and
 * store instances opened from a `SpacesFile` in memory or from "spaces.json" in a temporary
 * folder. Each store gets a retry delay of 5 and a manual scheduler, so tests count pending writes
 * with waiting() and run them with advance(). Loading repairs duplicate ids and moves the counters
 * past ids in use, and the counters wrap to 1 at the largest 64-bit value. Further tests cover
 * adding, moving and removing tabs, folders, spaces and favorites, and restoring a removed space
 * from its recorded removal.
 */
#include "core/model/spaces.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <limits>
#include <sstream>

#include "core/base/core_log.h"
#include "core/base/json.h"

namespace vesk::model {
namespace {

namespace fs = std::filesystem;

// The id doubles as title and host, so shapes and URLs are easy to read back; no favicon.
PinnedItem tab(const std::string& id, std::optional<std::string> parent = std::nullopt) {
  return PinnedTab{id, "https://" + id + ".example/", id, std::nullopt, std::move(parent)};
}

PinnedItem folder(const std::string& id, std::optional<std::string> parent = std::nullopt,
                  bool open = true) {
  // Every folder gets the name "Folder <id>" and kind "folder"; open unless told otherwise.
  return PinnedFolder{id, "Folder " + id, open, std::move(parent), "folder"};
}

// "id" or "id<parent" for each item, in order.
std::string shape(const std::vector<PinnedItem>& items) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += ' ';
    out += item.id();
    if (item.parent()) out += "<" + *item.parent();
  }
  return out;
}

std::string rows(const std::vector<PinnedRow>& rows) {
  std::string out;
  for (const auto& row : rows) {
    if (!out.empty()) out += ' ';
    // Depth first, then id: a tab two levels down reads "2b".
    out += std::to_string(row.depth) + row.id();
  }
  return out;
}

// The name "Space <id>" and gray color are fixed, so later checks can tell when a blank rename
// falls back to a generated name.
SpacesFile::Entry space(const std::string& id, const std::string& profile,
                        std::vector<PinnedItem> pinned = {}, std::vector<Favorite> favorites = {}) {
  SpacesFile::Entry entry;
  entry.id = id;
  entry.name = "Space " + id;
  entry.profile = profile;
  entry.color = "gray";
  entry.pinned = std::move(pinned);
  entry.favorites = std::move(favorites);
  return entry;
}

Favorite favorite(const std::string& id, const std::string& url) {
  return Favorite{id, url, "t", std::nullopt};
}

TEST(PinnedTreeTest, OrderedRepairsParentsCyclesAndKeepsDuplicates) {
  struct Case {
    const char* name;
    std::vector<PinnedItem> items;
    const char* expected;
  };
  // Children listed before their folder move after it, and top-level items keep their relative
  // order. A parent that is a tab, is missing, or is the item itself is dropped. In a cycle, the
  // first item listed loses its parent. With duplicate folder ids, the children gather under the
  // first copy and the second stays empty.
  for (const Case& c : std::vector<Case>{
           {"clean",
            {folder("f"), tab("a", "f"), folder("g", "f"), tab("b", "g"), tab("c")},
            "f a<f g<f b<g c"},
           {"children gathered after their folder",
            {tab("a", "f"), tab("c"), folder("f")},
            "c f a<f"},
           {"tab, missing folder, itself",
            {tab("t"), tab("a", "t"), tab("b", "gone"), folder("s", "s")},
            "t a b s"},
           {"two-folder cycle", {folder("x", "y"), folder("y", "x"), tab("z", "y")}, "x y<x z<y"},
           {"duplicate ids",
            {folder("d"), tab("a", "d"), folder("d"), tab("a", "d")},
            "d a<d a<d d"},
       }) {
    SCOPED_TRACE(c.name);
    auto result = Spaces::ordered(c.items);
    EXPECT_EQ(shape(result), c.expected);
    // Ordering never drops or adds items, whatever the repair.
    EXPECT_EQ(result.size(), c.items.size());
  }
}

TEST(PinnedTreeTest, LongChainsAndManyCyclesDoNotRecurse) {
  std::vector<PinnedItem> chain;
  for (int i = 0; i < 5000; ++i) {
    chain.push_back(
        folder("p" + std::to_string(i),
               i ? std::optional<std::string>("p" + std::to_string(i - 1)) : std::nullopt));
  }
  // Reversed so every child comes before its parent, the worst order for gathering; 5000 levels
  // would overflow a recursive walk.
  std::reverse(chain.begin(), chain.end());
  auto ordered = Spaces::ordered(chain);
  ASSERT_EQ(ordered.size(), 5000u);
  EXPECT_EQ(ordered.front().id(), "p0");
  EXPECT_EQ(ordered.back().id(), "p4999");
  EXPECT_EQ(Spaces::tree(ordered).back().row.depth, 4999);
  // Folders made by folder() are open, so all 5000 rows are visible; the subtree of p1 is p1 and
  // the 4998 folders below it.
  EXPECT_EQ(Spaces::visible(ordered, {}).size(), 5000u);
  EXPECT_EQ(Spaces::subtree("p1", ordered).size(), 4999u);

  std::vector<PinnedItem> cycles;
  for (int i = 0; i < 2500; ++i) {
    std::string a = "a" + std::to_string(i);
    std::string b = "b" + std::to_string(i);
    cycles.push_back(folder(a, b));
    cycles.push_back(folder(b, a));
  }
  auto broken = Spaces::ordered(cycles);
  ASSERT_EQ(broken.size(), 5000u);
  // In each pair, the first listed (a) loses its parent and b stays inside it.
  EXPECT_EQ(shape({broken[0], broken[1], broken[2]}), "a0 b0<a0 a1");

  // Two ids shared by thousands of folders, each pair a cycle: one walk, all kept.
  std::vector<PinnedItem> same;
  for (int i = 0; i < 1500; ++i) {
    same.push_back(folder("a", "b"));
    same.push_back(folder("b", "a"));
  }
  auto kept = Spaces::ordered(same);
  ASSERT_EQ(kept.size(), 3000u);
  // Of 3000 items sharing just two ids, exactly one ends up at the top level.
  EXPECT_EQ(
      std::count_if(kept.begin(), kept.end(), [](const auto& item) { return !item.parent(); }), 1);
}

TEST(PinnedTreeTest, TreeSubtreeAndVisible) {
  std::vector<PinnedItem> items{folder("f", std::nullopt, false),
                                tab("a", "f"),
                                folder("g", "f", false),
                                tab("b", "g"),
                                folder("h", "f", true),
                                tab("c", "h"),
                                tab("d")};
  auto tree = Spaces::tree(items);
  ASSERT_EQ(tree.size(), 7u);
  // h is the third child of f (after a and g), hence index 2 at depth 1; d is second at the top
  // level, after f.
  EXPECT_EQ(tree[4].row.depth, 1);
  EXPECT_EQ(tree[4].position, (PinnedPosition{"f", 2}));
  EXPECT_EQ(tree[6].position, (PinnedPosition{std::nullopt, 1}));
  EXPECT_EQ(shape(Spaces::subtree("g", items)), "g<f b<g");
  EXPECT_EQ(shape(Spaces::subtree("f", items)), shape({items.begin(), items.end() - 1}));
  EXPECT_TRUE(Spaces::subtree("zz", items).empty());

  // With f collapsed, only the ids given in the second argument appear under it, at their real
  // depth of 2, while a, g and h stay hidden.
  EXPECT_EQ(rows(Spaces::visible(items, {})), "0f 0d");
  // An open folder inside a collapsed one still hides its contents.
  EXPECT_EQ(rows(Spaces::visible(items, {"b", "c"})), "0f 2b 2c 0d");
  items[0].folder()->open = true;
  // Opening f shows its children, but b stays hidden because g is still collapsed.
  EXPECT_EQ(rows(Spaces::visible(items, {})), "0f 1a 1g 1h 2c 0d");
}

TEST(PinnedTreeTest, PlacesForDropsAndPositions) {
  std::vector<PinnedItem> items{folder("f"), tab("a", "f"), tab("b", "f"), tab("c")};
  auto drawn = Spaces::visible(items, {});
  // Rows are the drawn list f, a, b, c; a row index outside it, such as 4 or -1, gives the end.
  EXPECT_EQ(Spaces::place(0, true, drawn), (PinnedPlace{"f", std::nullopt}));
  EXPECT_EQ(Spaces::place(0, false, drawn), (PinnedPlace{std::nullopt, "f"}));
  EXPECT_EQ(Spaces::place(1, true, drawn), (PinnedPlace{"f", "a"}));
  EXPECT_EQ(Spaces::place(4, false, drawn), PinnedPlace::end());
  EXPECT_EQ(Spaces::place(-1, false, drawn), PinnedPlace::end());

  // Positions count a folder's children without the item being moved. f's children other than a
  // are [b], so index 0 is before b and index 1 is f's end.
  EXPECT_EQ(Spaces::place(PinnedPosition{"f", 0}, "a", items), (PinnedPlace{"f", "b"}));
  EXPECT_EQ(Spaces::place(PinnedPosition{"f", 1}, "a", items), (PinnedPlace{"f", std::nullopt}));
  EXPECT_EQ(Spaces::place(PinnedPosition{std::nullopt, 1}, std::nullopt, items),
            (PinnedPlace{std::nullopt, "c"}));
  // A negative index gives no parent and no `before`.
  EXPECT_EQ(Spaces::place(PinnedPosition{std::nullopt, -3}, std::nullopt, items),
            (PinnedPlace{std::nullopt, std::nullopt}));
}

class SpacesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::path(::testing::TempDir()) / "spaces-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    url_ = root_ / "spaces.json";
  }
  void TearDown() override { fs::remove_all(root_); }

  static std::string read(const fs::path& path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
  }
  std::string fixture(const std::string& name) {
    const char* source = std::getenv("VESK_SOURCE_DIR");
    return read(fs::path(source ? source : ".") / "core/model/testdata" / name);
  }
  std::unique_ptr<Spaces> open(SpacesFile file) {
    // Builds the store from a file held in memory, with a retry delay of 5, the same scheduler and
    // the path url_ for its writes.
    return std::make_unique<Spaces>(std::move(file), url_, 5, scheduler_);
  }
  std::unique_ptr<Spaces> openFile() { return std::make_unique<Spaces>(url_, 5, scheduler_); }
  std::unique_ptr<Spaces> openSpaces(std::vector<SpacesFile::Entry> entries) {
    SpacesFile file;
    file.spaces = std::move(entries);
    // Sets nextId to 100 so ids made during a test start at p100. The advance runs the first
    // write, so later waiting() counts only the test's own changes.
    file.nextId = 100;
    auto store = open(std::move(file));
    scheduler_.advance(1);
    return store;
  }

  fs::path root_;
  fs::path url_;
  base::ManualScheduler scheduler_;
  base::CoreLog::Capture log_;
};

TEST_F(SpacesTest, EmptyFileGetsTheBuiltInSpaces) {
  auto store = openFile();
  auto list = store->list();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], (Space{"personal", "Personal", "personal", "blue"}));
  EXPECT_EQ(list[1], (Space{"qel", "QEL", "qel", "purple"}));
  // A missing file still yields the built-in spaces, with one write scheduled that runs within
  // half a second.
  EXPECT_EQ(scheduler_.waiting(), 1u);
  scheduler_.advance(0.5);
  EXPECT_TRUE(fs::exists(url_));
}

// A file that needs no repair schedules no write: the contents, the modification time and the log
// all stay unchanged.
TEST_F(SpacesTest, CleanFileIsNotRewritten) {
  std::string clean = fixture("spaces_clean.json");
  std::ofstream(url_) << clean;
  struct stat before {};
  ::stat(url_.c_str(), &before);
  auto store = openFile();
  EXPECT_EQ(store->list().size(), 2u);
  EXPECT_EQ(scheduler_.waiting(), 0u);
  scheduler_.advance(10);
  EXPECT_EQ(read(url_), clean);
  struct stat after {};
  ::stat(url_.c_str(), &after);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(SpacesTest, RepairGivesDuplicatesNewIdsInIdOrder) {
  std::ofstream(url_) << fixture("spaces_duplicate_p4.json");
  auto store = openFile();
  // In the fixture, s1 and s2 both hold p4. Space ids are compared as text, s1 before s2, so s1
  // keeps p4 and the copy in s2 becomes p5, moving the counter to 6.
  EXPECT_EQ(store->spaceOf("p4"), "s1");
  EXPECT_EQ(store->spaceOf("p5"), "s2");
  EXPECT_EQ(store->file().nextId, 6);
  // Favorites walk the file's order: s2 comes first there.
  EXPECT_EQ(store->spaceOfFavorite("f1"), "s2");
  EXPECT_EQ(store->spaceOfFavorite("f3"), "s1");
  EXPECT_EQ(store->file().nextFavoriteId, 4);
  scheduler_.advance(0.5);
  auto saved = base::parseJson(read(url_));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->at("nextId"), 6);

  SpacesFile ten;
  ten.nextId = 5;
  // As text "s10" sorts before "s2", so s10 keeps p4 and s2's copy takes p5, the counter's value.
  ten.spaces = {space("s2", "x", {tab("p4")}), space("s10", "x", {tab("p4")})};
  auto other = open(ten);
  EXPECT_EQ(other->spaceOf("p4"), "s10");
  EXPECT_EQ(other->spaceOf("p5"), "s2");
}

TEST_F(SpacesTest, RepairMovesTheCounterPastTheLargestId) {
  struct Case {
    std::int64_t nextId;
    std::vector<std::string> ids;
    std::int64_t expected;
  };
  constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
  // The counter goes one past the largest "p<number>" id, so p9 lifts 3 to 10, and a counter below
  // 1 becomes 1. Ids that do not fit in 64 bits are ignored. p at the largest value leaves the
  // counter unchanged, since one past it cannot be stored.
  for (const Case& c : {Case{3, {"p9", "p2"}, 10}, Case{12, {"p9"}, 12}, Case{-4, {"x1"}, 1},
                        Case{-4, {"p0"}, 1}, Case{5, {"p99999999999999999999"}, 5},
                        Case{5, {"p9223372036854775807"}, 5}, Case{max, {"p1"}, max}}) {
    SCOPED_TRACE(c.nextId);
    SpacesFile file;
    file.nextId = c.nextId;
    std::vector<PinnedItem> items;
    for (const auto& id : c.ids) items.push_back(tab(id));
    file.spaces = {space("s1", "x", items)};
    EXPECT_EQ(open(file)->file().nextId, c.expected);
  }
}

// When the counter's value is in use at the largest integer, it wraps to 1, and the new item takes
// p1, f1 or s1.
TEST_F(SpacesTest, CountersAtTheLargestIntegerWrapToOne) {
  constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
  SpacesFile file;
  file.nextId = max;
  file.nextFavoriteId = max;
  file.nextSpaceId = max;
  file.spaces = {space("s9223372036854775807", "x", {tab("p9223372036854775807")},
                       {favorite("f9223372036854775807", "u")})};
  auto store = open(file);
  EXPECT_EQ(store->add("s9223372036854775807", "u", {}, {}, std::nullopt)->id, "p1");
  EXPECT_EQ(store->file().nextId, 2);
  EXPECT_EQ(store->addFavorite("s9223372036854775807", "u", {}, {})->id, "f1");
  EXPECT_EQ(store->file().nextFavoriteId, 2);
  EXPECT_EQ(store->addSpace("n", "x", "red").id, "s1");
  EXPECT_EQ(store->file().nextSpaceId, 2);

  // A free largest id is used, and the counter wraps after it.
  SpacesFile free;
  free.nextId = max;
  free.spaces = {space("s1", "x")};
  // Here p at the largest value is free, so it is used and the counter then wraps to 1.
  auto other = open(free);
  EXPECT_EQ(other->add("s1", "u", {}, {}, std::nullopt)->id, "p9223372036854775807");
  EXPECT_EQ(other->file().nextId, 1);
}

TEST_F(SpacesTest, PartlyReadFileIsCopiedOnceAndReplaced) {
  std::string damaged =
      R"({"nextId":3,"nextFavoriteId":1,"spaces":[{"id":"s1","name":"A","profile":"a","color":"red","pinned":[{"id":"p1","url":"u","title":"t"},{"id":"p2"}],"favorites":[]}]})";
  std::ofstream(url_) << damaged;
  // The first store copies the damaged file aside and logs once, then is destroyed before its
  // write runs.
  openFile();
  EXPECT_EQ(log_.lines().size(), 1u);
  // Released before its write: the next start copies it again, as it must.
  {
    auto store = openFile();
    EXPECT_EQ(store->items("s1").size(), 1u);
    scheduler_.advance(0.5);
  }
  // The second store logs and copies again because the first never replaced the file; its write
  // then drops the incomplete p2.
  EXPECT_EQ(log_.lines().size(), 2u);
  // The rewritten file reads cleanly, so this third store neither logs nor copies.
  openFile();
  scheduler_.advance(1);
  EXPECT_EQ(log_.lines().size(), 2u);
  int copies = 0;
  for (const auto& entry : fs::directory_iterator(root_)) {
    if (entry.path().filename().string().rfind("spaces.json.unreadable-", 0) == 0) ++copies;
  }
  EXPECT_EQ(copies, 2);
  EXPECT_EQ(read(url_).find("p2"), std::string::npos);
}

TEST_F(SpacesTest, AddPlacesNewTabsAndFolders) {
  auto store = openSpaces({space("s1", "x", {folder("p1"), tab("p2", "p1"), tab("p3")})});
  // Index 1 is inside the folder: the new tab joins it, before that item.
  auto added = store->add("s1", "https://n.example/", std::string(), std::string(), 1L);
  ASSERT_TRUE(added);
  EXPECT_EQ(added->id, "p100");
  EXPECT_EQ(added->title, "https://n.example/");
  EXPECT_FALSE(added->favicon);
  EXPECT_EQ(added->parent, "p1");
  EXPECT_EQ(shape(store->items("s1")), "p1 p100<p1 p2<p1 p3");

  // A negative index places at the very start and an index past the rows at the end.
  EXPECT_EQ(store->add("s1", "u", "t", {}, -5L)->parent, std::nullopt);
  EXPECT_EQ(store->items("s1").front().id(), "p101");
  EXPECT_EQ(store->add("s1", "u", "t", {}, 99L)->id, "p102");
  EXPECT_EQ(store->items("s1").back().id(), "p102");
  // Into a folder without `before`: after the folder's whole contents.
  store->add("s1", "u", "t", {}, PinnedPlace{"p1", std::nullopt});
  EXPECT_EQ(shape(store->items("s1")), "p101 p1 p100<p1 p2<p1 p103<p1 p3 p102");
  // A parent that is not a folder of this space counts as the end.
  EXPECT_EQ(store->add("s1", "u", "t", {}, PinnedPlace{"p3", "p3"})->parent, std::nullopt);
  EXPECT_EQ(store->items("s1").back().id(), "p104");

  // An unknown space adds nothing and uses no id, so after p100 to p104 the counter is 105.
  EXPECT_FALSE(store->add("nowhere", "u", "t", {}, 0L));
  EXPECT_FALSE(store->addFolder("nowhere", "F", PinnedPlace::end()));
  EXPECT_EQ(store->file().nextId, 105);
  // Placing before p1 at the top level puts the new folder at index 1, after p101.
  auto made = store->addFolder("s1", "New", PinnedPlace{std::nullopt, "p1"});
  ASSERT_TRUE(made);
  EXPECT_TRUE(made->open);
  EXPECT_EQ(made->kind, "folder");
  EXPECT_EQ(store->position(made->id), (PinnedPosition{std::nullopt, 1}));
  EXPECT_EQ(scheduler_.waiting(), 1u);
}

TEST_F(SpacesTest, AddSavedUndoesTheTabWhenTheWriteFails) {
  auto store = openSpaces({space("s1", "x")});
  // addSaved writes at once, which is why p100 is already in the file.
  EXPECT_TRUE(store->addSaved("s1", "u", "t", {}, std::nullopt));
  EXPECT_NE(read(url_).find("p100"), std::string::npos);

  fs::remove(url_);
  // A plain file where the folder was makes the write fail; the new tab is taken out again, and
  // the folder is recreated for TearDown.
  fs::remove(root_);
  std::ofstream(root_) << "in the way";
  EXPECT_FALSE(store->addSaved("s1", "u", "t", {}, std::nullopt));
  EXPECT_EQ(shape(store->items("s1")), "p100");
  fs::remove(root_);
  fs::create_directory(root_);
}

TEST_F(SpacesTest, RemoveUpdateRenameAndReveal) {
  auto store = openSpaces({space(
      "s1", "x",
      {folder("p1"), folder("p2", "p1", false), tab("p3", "p2"), tab("p4", "p1"), tab("p5")})});
  // Only the title changes: changes to the id and parent are ignored. A tab update on a folder id
  // is ignored too.
  store->update("p3", [](PinnedTab& tab) {
    tab.title = "New";
    tab.id = "p99";
    tab.parent = std::nullopt;
  });
  EXPECT_EQ(store->get("p3")->title, "New");
  EXPECT_EQ(store->get("p3")->parent, "p2");
  EXPECT_FALSE(store->item("p99"));
  store->update("p1", [](PinnedTab& tab) { tab.title = "never"; });

  // A blank name leaves the folder's name unchanged, and other names are trimmed before they are
  // stored.
  store->rename("p1", " \n ");
  EXPECT_EQ(store->folder("p1")->name, "Folder p1");
  store->rename("p1", "  Reading  ");
  EXPECT_EQ(store->folder("p1")->name, "Reading");

  // Revealing p3 opens every folder above it, including p1, which was just closed.
  store->setOpen("p1", false);
  store->reveal("p3");
  EXPECT_TRUE(store->folder("p1")->open);
  EXPECT_TRUE(store->folder("p2")->open);

  store->remove("p2");  // its tab moves up one level, in place
  EXPECT_EQ(shape(store->items("s1")), "p1 p3<p1 p4<p1 p5");
  store->remove("p1");
  EXPECT_EQ(shape(store->items("s1")), "p3 p4 p5");
  store->remove("unknown");
  EXPECT_EQ(store->list("s1").size(), 3u);
}

TEST_F(SpacesTest, RevealOpensADeepChainAndStopsAtACycle) {
  std::vector<PinnedItem> chain;
  for (int i = 0; i < 5000; ++i) {
    chain.push_back(
        folder("p" + std::to_string(i),
               i ? std::optional<std::string>("p" + std::to_string(i - 1)) : std::nullopt,
               /*open=*/false));
  }
  // Every folder starts closed. Revealing the deepest opens all 4999 ancestors but not p4999
  // itself, which holds nothing to show.
  auto store = openSpaces({space("s1", "x", chain)});
  store->reveal("p4999");
  EXPECT_TRUE(store->folder("p0")->open);
  EXPECT_TRUE(store->folder("p4998")->open);
  EXPECT_FALSE(store->folder("p4999")->open);
  EXPECT_EQ(Spaces::visible(store->items("s1"), {}).size(), 5000u);
}

TEST_F(SpacesTest, MoveKeepsBlocksTogetherAndRefusesCycles) {
  auto store = openSpaces(
      {space("s1", "x",
             {folder("p1"), folder("p2", "p1"), tab("p3", "p2"), tab("p4", "p1"), tab("p5")}),
       space("s2", "x", {folder("p6")})});
  std::string before = shape(store->items("s1"));
  // Moves are refused into the item's own descendant, into itself, into a folder of another space
  // or a tab, or before an item inside the moved block. An unknown id is refused too, and nothing
  // changes.
  EXPECT_FALSE(store->move("p1", PinnedPlace{"p2", std::nullopt}));
  EXPECT_FALSE(store->move("p1", PinnedPlace{"p1", std::nullopt}));
  EXPECT_FALSE(store->move("p1", PinnedPlace{"p6", std::nullopt}));  // another space
  EXPECT_FALSE(store->move("p1", PinnedPlace{"p5", std::nullopt}));  // not a folder
  EXPECT_FALSE(store->move("p1", PinnedPlace{std::nullopt, "p3"}));  // inside the block
  EXPECT_FALSE(store->move("nope", PinnedPlace::end()));
  EXPECT_EQ(shape(store->items("s1")), before);

  // Moving a folder carries its whole block, so p3 goes to the end with p2.
  EXPECT_TRUE(store->move("p2", PinnedPlace::end()));
  EXPECT_EQ(shape(store->items("s1")), "p1 p4<p1 p5 p2 p3<p2");
  // Before itself: it stays where it is, now at the top level of the place's parent.
  EXPECT_TRUE(store->move("p4", PinnedPlace{std::nullopt, "p4"}));
  EXPECT_EQ(shape(store->items("s1")), "p1 p4 p5 p2 p3<p2");
  // Into p2 "before itself": before the next item after it that p2 holds.
  EXPECT_TRUE(store->move("p5", PinnedPlace{"p2", "p5"}));
  EXPECT_EQ(shape(store->items("s1")), "p1 p4 p2 p5<p2 p3<p2");
  // An integer moves by row index: 0 is the top. In "p2 p5 p3 p1 p4", index 2 is p3, so p4 lands
  // before p3 inside p2; an empty index moves to the end.
  store->move("p2", 0L);
  EXPECT_EQ(shape(store->items("s1")), "p2 p5<p2 p3<p2 p1 p4");
  store->move("p4", 2L);  // before p3, inside p2
  EXPECT_EQ(shape(store->items("s1")), "p2 p5<p2 p4<p2 p3<p2 p1");
  store->move("p3", std::optional<long>());
  EXPECT_EQ(shape(store->items("s1")), "p2 p5<p2 p4<p2 p1 p3");
}

TEST_F(SpacesTest, SpacesAreAddedUpdatedAndMoved) {
  SpacesFile file;
  file.nextSpaceId = 5;
  file.spaces = {space("s1", "x"), space("s5", "x"), space("s3", "y")};
  auto store = open(file);
  // nextSpaceId 5 is raised past s5, so the id is s6. A blank name becomes "Space <count>" with
  // four spaces now, and "teal" is not taken, so the color is gray.
  Space added = store->addSpace(" \t", "z", "teal");
  EXPECT_EQ(added, (Space{"s6", "Space 4", "z", "gray"}));
  EXPECT_EQ(store->file().nextSpaceId, 7);
  EXPECT_EQ(store->addSpace(" Trip ", "z", "green"), (Space{"s7", "Trip", "z", "green"}));

  // Only the name and color are kept from the callback. A blank name becomes "Space <id>", and
  // changes to the profile and id are ignored.
  store->updateSpace("s1", [](Space& space) {
    space.name = "  ";
    space.color = "green";
    space.profile = "other";
    space.id = "s42";
  });
  EXPECT_EQ(store->space("s1"), (Space{"s1", "Space s1", "x", "green"}));
  // An unknown color is rejected and the previous one stays.
  store->updateSpace("s1", [](Space& space) { space.color = "chartreuse"; });
  EXPECT_EQ(store->space("s1")->color, "green");

  // With five spaces, a negative index, index 0 where s1 already is, and indexes past the last are
  // refused.
  EXPECT_FALSE(store->moveSpace("s1", -1));
  EXPECT_FALSE(store->moveSpace("s1", 0));
  EXPECT_FALSE(store->moveSpace("s1", std::numeric_limits<long>::max()));
  EXPECT_FALSE(store->moveSpace("s1", 5));
  EXPECT_TRUE(store->moveSpace("s1", 2));
  EXPECT_EQ(store->list()[2].id, "s1");
  EXPECT_EQ(store->first("y")->id, "s3");
  EXPECT_FALSE(store->first("none"));
}

TEST_F(SpacesTest, HeirIsTheNearestSpaceOfTheSameProfile) {
  {
    // The heir is the nearest space with the same profile. B is alone in profile y, so it has no
    // heir and is not removed, and B cannot inherit A because its profile differs.
    auto store = openSpaces({space("A", "x"), space("B", "y"), space("C", "x")});
    EXPECT_EQ(store->heir("A")->id, "C");
    EXPECT_EQ(store->heir("C")->id, "A");
    EXPECT_FALSE(store->heir("B"));
    EXPECT_FALSE(store->heir("Z"));
    EXPECT_FALSE(store->removeSpace("B", std::nullopt));
    EXPECT_FALSE(store->removeSpace("A", std::string("B")));
    EXPECT_EQ(store->list().size(), 3u);
  }
  auto store = openSpaces({space("A", "x"), space("B", "x"), space("C", "x")});
  // A and C are equally near B; the earlier one, A, is chosen.
  EXPECT_EQ(store->heir("B")->id, "A");
  // A held store refuses removals and flush() reports failure.
  store->hold();
  EXPECT_TRUE(store->held());
  EXPECT_FALSE(store->removeSpace("B", std::nullopt));
  EXPECT_FALSE(store->flush());
}

TEST_F(SpacesTest, RemovedSpaceComesBackWithWhatStillExists) {
  auto store = openSpaces({space("s1", "x", {tab("p1")}, {favorite("f1", "u1")}),
                           space("s2", "x", {folder("F"), tab("T", "F"), tab("V")},
                                 {favorite("f2", "u2"), favorite("f3", "u3")}),
                           space("s3", "y")});
  auto removal = store->removal("s2");
  ASSERT_TRUE(removal);
  EXPECT_EQ(removal->index, 1);
  EXPECT_TRUE(removal->archived.empty());
  // Removing s2 into s1 appends its pinned items and favorites to the heir.
  EXPECT_EQ(store->removeSpace("s2", std::string("s1")), "s1");
  EXPECT_EQ(shape(store->items("s1")), "p1 F T<F V");
  EXPECT_EQ(store->favorites("s1").size(), 3u);

  // In the heir: a tab added to F comes back with it; a tab unpinned stays gone.
  store->add("s1", "u", "U", {}, PinnedPlace{"F", std::nullopt});
  store->remove("V");
  store->moveFavorite("f3", 0);
  EXPECT_TRUE(store->restore(*removal));
  EXPECT_FALSE(store->restore(*removal));
  EXPECT_EQ(store->list()[1].id, "s2");
  EXPECT_EQ(shape(store->items("s2")), "F T<F p100<F");
  EXPECT_EQ(shape(store->items("s1")), "p1");
  auto favorites = store->favorites("s2");
  ASSERT_EQ(favorites.size(), 2u);
  EXPECT_EQ(favorites[0].id, "f2");
  EXPECT_EQ(store->favorites("s1").size(), 1u);

  // A place past the end of the list today: the end.
  auto last = store->removal("s2");
  // A recorded index past today's list restores the space at the end.
  last->index = 5;
  store->removeSpace("s2", std::nullopt);
  EXPECT_TRUE(store->restore(*last));
  EXPECT_EQ(store->list().back().id, "s2");
}

TEST_F(SpacesTest, FavoritesAreAddedMovedAndFoundAgain) {
  auto store = openSpaces(
      {space("s1", "x", {}, {favorite("f1", "https://A.Example")}),
       space("s2", "x", {},
             {favorite("f5", "https://a.example/"), favorite("f6", "HTTPS://b.example/x")})});
  std::int64_t counter = store->file().nextFavoriteId;
  // A favorite for an unknown space is refused without using up a counter value.
  EXPECT_FALSE(store->addFavorite("none", "u", {}, {}));
  EXPECT_EQ(store->file().nextFavoriteId, counter);
  auto added = store->addFavorite("s1", "https://c.example/", std::string(), std::string());
  ASSERT_TRUE(added);
  EXPECT_EQ(added->title, "https://c.example/");
  EXPECT_FALSE(added->favicon);
  // The counter went past the largest id f6, so the new favorite is f7.
  EXPECT_EQ(added->id, "f7");

  auto order = [&](const std::string& space) {
    std::string out;
    for (const auto& favorite : store->favorites(space)) out += favorite.id + " ";
    return out;
  };
  scheduler_.advance(1);
  // An index past the end moves the favorite last; moving f6, already first, schedules no write.
  EXPECT_TRUE(store->moveFavorite("f5", 10));
  EXPECT_EQ(order("s2"), "f6 f5 ");
  scheduler_.advance(1);
  EXPECT_TRUE(store->moveFavorite("f6", -3));
  EXPECT_EQ(scheduler_.waiting(), 0u);  // already first: nothing to write
  EXPECT_FALSE(store->moveFavorite("f404", 0));

  EXPECT_EQ(store->favorite("f1", "s1"), "f1");
  // s2's own favorite for the same URL is found through favoriteKey, which lower-cases scheme and
  // host and gives an empty path "/".
  EXPECT_EQ(store->favorite("f1", "s2"), "f5");  // host case and the empty path differ only
  EXPECT_EQ(store->favorite("f7", "s2"), std::nullopt);
  EXPECT_EQ(store->favorite("f404", "s2"), std::nullopt);

  store->updateFavorite("f7", [](Favorite& favorite) { favorite.title = "C"; });
  EXPECT_EQ(store->favorite("f7")->title, "C");
  store->removeFavorite("f7");
  EXPECT_FALSE(store->favorite("f7"));
  EXPECT_EQ(store->allFavorites().size(), 2u);

  EXPECT_EQ(favoriteKey("HTTPS://Example.COM"), "https://example.com/");
  EXPECT_EQ(favoriteKey("https://example.com/Path?Q"), "https://example.com/Path?Q");
  EXPECT_EQ(favoriteKey("not a url"), "not a url");
}

}  // namespace
}  // namespace vesk::model
