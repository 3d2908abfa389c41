/*
 * Tests the spaces file's lenient reading, its two writers, the profile, color and trimming
 * helpers, picking a space from typed text, and the rewrite of Chromium's local state. The helpers
 * `readFile` and `fixture` feed each test JSON text, either inline or from files under
 * core/model/testdata. Table-driven tests wrap each row in `SCOPED_TRACE`, so a failure names the
 * input that caused it.
 */
#include "core/model/spaces_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/base/json.h"

namespace vesk::model {
namespace {

// Text that does not parse as JSON gives nullopt, the same as a file of the wrong shape; the
// reason string is thrown away.
std::optional<SpacesFile> readFile(std::string_view text) {
  auto json = base::parseJson(text);
  if (!json) return std::nullopt;
  std::string why;
  return SpacesFile::fromJson(*json, why);
}

// Looks under VESK_SOURCE_DIR, or under the working directory when it is unset; a file that cannot
// be opened yields an empty string, which is why callers assert on emptiness.
std::string fixture(const std::string& name) {
  const char* root = std::getenv("VESK_SOURCE_DIR");
  std::ifstream file(std::string(root ? root : ".") + "/core/model/testdata/" + name);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Expected results per row: absent counters become 1; a non-integer version or nextSpaceId
// silently becomes 1; a missing or non-integral nextId or nextFavoriteId also becomes 1 but sets
// droppedSome. Integral doubles such as 5.0 count, while 6.5 and 1e300 do not.
TEST(SpacesFileTest, CountersFallBackAndOnlyTheIdCountersMarkTheLoss) {
  struct Case {
    const char* text;
    std::int64_t version, nextId, nextFavoriteId, nextSpaceId;
    bool dropped;
  };
  for (const Case& c : {
           Case{R"({"spaces":[]})", 1, 1, 1, 1, true},
           Case{R"({"version":2,"nextId":5,"nextFavoriteId":6,"nextSpaceId":"7","spaces":[]})", 2,
                5, 6, 1, false},
           Case{R"({"version":"x","nextId":5.0,"nextFavoriteId":6,"spaces":[]})", 1, 5, 6, 1,
                false},
           Case{R"({"nextId":"5","nextFavoriteId":6,"nextSpaceId":3,"spaces":[]})", 1, 1, 6, 3,
                true},
           Case{R"({"nextId":5,"nextFavoriteId":6.5,"spaces":[]})", 1, 5, 1, 1, true},
           Case{R"({"nextId":9223372036854775807,"nextFavoriteId":1e300,"spaces":[]})", 1,
                9223372036854775807, 1, 1, true},
       }) {
    SCOPED_TRACE(c.text);
    auto file = readFile(c.text);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->version, c.version);
    EXPECT_EQ(file->nextId, c.nextId);
    EXPECT_EQ(file->nextFavoriteId, c.nextFavoriteId);
    EXPECT_EQ(file->nextSpaceId, c.nextSpaceId);
    EXPECT_EQ(file->droppedSome, c.dropped);
  }
}

// Each input is the wrong shape: a non-object top level, "spaces" that is not an array, or neither
// key at all, or "profiles" given as an array.
TEST(SpacesFileTest, WholeReadFailsOnlyForTheWrongShape) {
  for (const char* text : {R"([])", R"({"spaces":{}})", R"({"spaces":null})", R"({"nextId":1})",
                           R"({"profiles":[]})", R"("x")"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(readFile(text));
  }
}

// Six entries go in and four come out: the second "personal" (a repeated id) and the entry without
// an id are dropped.
TEST(SpacesFileTest, EntriesReadOnTheirOwn) {
  auto file = readFile(R"({"nextId":1,"nextFavoriteId":1,"spaces":[
    {"id":"personal","name":"Me","profile":"personal","color":"blue"},
    {"id":"personal","name":"Second"},
    {"name":"no id"},
    {"id":"side project"},
    {"id":"s9","name":"Nine","profile":"p","color":"red","pinned":{},"favorites":[
      {"id":"f1","url":"u","title":"t"},{"id":"f2","url":"u"}]},
    {"id":"s10","name":"Ten","profile":"p","color":"red","pinned":null,"favorites":[]}]})");
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->droppedSome);
  ASSERT_EQ(file->spaces.size(), 4u);
  EXPECT_EQ(file->spaces[0].name, "Me");
  EXPECT_FALSE(file->spaces[0].droppedSome);

  const auto& bare = file->spaces[1];
  // An entry with only an id is filled in the way `SpacesFile::entry` fills it: the capitalised id
  // as name, the id as profile, and gray.
  EXPECT_EQ(bare.space(), (Space{"side project", "Side Project", "side project", "gray"}));
  EXPECT_TRUE(bare.pinned.empty());
  EXPECT_TRUE(bare.favorites.empty());
  EXPECT_TRUE(bare.droppedSome);

  // Pinned given as an object loses the whole list, and the favorite without a title is dropped,
  // leaving one.
  EXPECT_TRUE(file->spaces[2].droppedSome);
  EXPECT_EQ(file->spaces[2].favorites.size(), 1u);
  EXPECT_FALSE(file->spaces[3].droppedSome);  // null counts as absent
}

// Seven items become four: p4 (folder without "open"), p5 (a numeric favicon) and p6 (no title)
// are dropped, so p7 ends up at index 3.
TEST(SpacesFileTest, PinnedItemsReadByKindAndDropWhatFails) {
  auto file = readFile(R"({"nextId":1,"nextFavoriteId":1,"spaces":[{"id":"s1","name":"A",
    "profile":"a","color":"gray","pinned":[
      {"id":"p1","name":"F","open":false,"kind":"folder"},
      {"id":"p2","url":"u","title":"t","parent":"p1","favicon":null},
      {"id":"p3","url":"u","title":"t","kind":7},
      {"id":"p4","name":"F","kind":"folder"},
      {"id":"p5","url":"u","title":"t","favicon":5},
      {"id":"p6","url":"u"},
      {"id":"p7","url":"u","title":"t","kind":"Folder"}]}]})");
  ASSERT_TRUE(file);
  const auto& pinned = file->spaces[0].pinned;
  ASSERT_EQ(pinned.size(), 4u);
  ASSERT_TRUE(pinned[0].folder());
  EXPECT_FALSE(pinned[0].folder()->open);
  ASSERT_TRUE(pinned[1].tab());
  EXPECT_EQ(pinned[1].parent(), "p1");
  EXPECT_FALSE(pinned[1].tab()->favicon);
  EXPECT_TRUE(pinned[2].tab());  // a kind that is not the string "folder" reads as a tab
  EXPECT_EQ(pinned[3].id(), "p7");
  EXPECT_TRUE(file->spaces[0].droppedSome);
  EXPECT_TRUE(file->droppedSome);
}

// The fixture must be byte-for-byte the shared writer's output plus one trailing newline, must
// read back equal, and the direct writer must match the shared one.
TEST(SpacesFileTest, WritesKeysInOrderAndReadsItsOwnOutputBack) {
  std::string clean = fixture("spaces_clean.json");
  auto file = readFile(clean);
  ASSERT_TRUE(file);
  EXPECT_FALSE(file->droppedSome);
  std::string written = base::writeJson(file->toJson());
  EXPECT_EQ(written + "\n", clean);
  auto again = readFile(written);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *file);
  EXPECT_EQ(file->toJsonText(), written);

  // The direct writer escapes as the shared one does.
  SpacesFile odd;
  // A negative counter, an id full of characters that need escaping (quote, slash, backslash,
  // newline, a control byte, bytes that are not valid UTF-8), empty strings and an entry with no
  // items all test that both writers escape alike.
  odd.nextId = -3;
  odd.spaces.push_back(SpacesFile::entry(
      "q\"u/o\\te\n\x01\xff", {PinnedTab{"p1", "a</script>", "\u00e9\xe2\x82", "", "p\t"},
                               PinnedFolder{"p2", "", false, std::nullopt, "folder"}}));
  odd.spaces.back().favorites.push_back(Favorite{"f1", "u", "t", std::nullopt});
  odd.spaces.push_back(SpacesFile::entry("empty", {}));
  EXPECT_EQ(odd.toJsonText(), base::writeJson(odd.toJson()));
  EXPECT_EQ(SpacesFile{}.toJsonText(), base::writeJson(SpacesFile{}.toJson()));
}

// The legacy "profiles" form orders built-in profiles first using the table's names and colors,
// gives the rest capitalised names and gray, and flags the dropped pin.
TEST(SpacesFileTest, LegacyFileListsBuiltInProfilesFirst) {
  auto file = readFile(fixture("spaces_legacy.json"));
  ASSERT_TRUE(file);
  ASSERT_EQ(file->spaces.size(), 3u);
  EXPECT_EQ(file->spaces[0].space(), (Space{"personal", "Personal", "personal", "blue"}));
  EXPECT_EQ(file->spaces[1].space(), (Space{"qel", "QEL", "qel", "purple"}));
  EXPECT_EQ(file->spaces[2].space(),
            (Space{"side project", "Side Project", "side project", "gray"}));
  EXPECT_EQ(file->spaces[0].pinned.size(), 1u);  // p9 has a number for its URL
  EXPECT_EQ(file->nextId, 3);
  EXPECT_TRUE(file->droppedSome);

  // The two profile values have different shapes; only one entry survives and the loss is flagged.
  auto notAList = readFile(R"({"nextId":1,"profiles":{"personal":{},"qel":[]}})");
  ASSERT_TRUE(notAList);
  EXPECT_EQ(notAList->spaces.size(), 1u);
  EXPECT_TRUE(notAList->droppedSome);
}

TEST(SpacesFileTest, PinnedBySpaceKeepsTheFirstOfSharedIds) {
  SpacesFile file;
  file.spaces.push_back(SpacesFile::entry("a", {PinnedTab{"p1", "u", "t", {}, {}}}));
  file.spaces.push_back(SpacesFile::entry("a", {PinnedTab{"p2", "u", "t", {}, {}}}));
  auto byId = file.pinnedBySpace();
  ASSERT_EQ(byId.size(), 1u);
  EXPECT_EQ(byId["a"].at(0).id(), "p1");
  // Replacing items clears the first "a" entry, and an id that matches no space adds nothing.
  file.setPinnedBySpace({{"a", {}}, {"unknown", {}}});
  EXPECT_TRUE(file.spaces[0].pinned.empty());
  EXPECT_EQ(file.spaces.size(), 2u);
}

TEST(SpacesFileTest, ProfilesAndColors) {
  // "Alpha" sorts before "beta" because comparison is by byte, and uppercase bytes come first.
  EXPECT_EQ(profileOrder({"zeta", "qel", "Alpha", "personal", "beta"}),
            (std::vector<std::string>{"personal", "qel", "Alpha", "beta", "zeta"}));
  EXPECT_EQ(SpacesFile::entry("qel", {}).space(), (Space{"qel", "QEL", "qel", "purple"}));
  EXPECT_EQ(capitalised("two  words\tmore élan ünter"), "Two  Words\tMore Élan Ünter");
  EXPECT_EQ(capitalised("mIxed cASE"), "MIxed CASE");
  EXPECT_EQ(trimmed("\u3000 name\u00a0\n"), "name");
  EXPECT_EQ(trimmed(" \t "), "");
  EXPECT_EQ(SpaceColor::rgb("green"), (SpaceColor::Rgb{0.26, 0.72, 0.42}));
  EXPECT_EQ(SpaceColor::rgb("teal"), SpaceColor::rgb("gray"));
  EXPECT_EQ(SpaceColor::palette.front(), "blue");
  EXPECT_TRUE(SpaceColor::inPalette("gray"));
  EXPECT_FALSE(SpaceColor::inPalette("Gray"));
}

// A query that reads as a number is only ever a position, so "5" finds nothing even though no id
// or name is tried. "STRASSE" matching "Straße" shows full case folding, not byte-wise case
// comparison.
TEST(SpacePickTest, NumbersThenIdsThenNames) {
  std::vector<Space> spaces{{"s1", "Personal", "personal", "blue"},
                            {"s2", "QEL", "qel", "purple"},
                            {"s3", "s2", "personal", "gray"},
                            {"s4", "Straße", "personal", "gray"}};
  struct Case {
    const char* query;
    const char* picked;  // null: nothing
  };
  for (const Case& c :
       {Case{"2", "s2"}, Case{"+1", "s1"}, Case{" 4 ", "s4"}, Case{"0", nullptr},
        Case{"5", nullptr}, Case{"-1", nullptr}, Case{"99999999999999999999999", nullptr},
        Case{"2a", nullptr}, Case{"  personal \n", "s1"}, Case{"qel", "s2"},
        Case{"s2", "s2"},  // the id beats the space named "s2"
        Case{"S2", "s3"},  // ids match exactly; names ignore case
        Case{"s3", "s3"}, Case{"STRASSE", "s4"}, Case{"", nullptr}, Case{"nobody", nullptr}}) {
    SCOPED_TRACE(c.query);
    auto picked = SpacePick::find(c.query, spaces);
    ASSERT_EQ(picked.has_value(), c.picked != nullptr);
    if (picked) {
      EXPECT_EQ(picked->id, c.picked);
    }
  }
}

// After both sides get the same two edits to "profile", the parsed values must be equal, and a
// double's exact source text must survive the rewrite.
TEST(StartupProfileTest, RewritesChromiumsLocalStateKeepingEverythingElse) {
  std::string captured = fixture("local_state_chromium156.json");
  ASSERT_FALSE(captured.empty());
  auto result = StartupProfile::pinned(captured);
  ASSERT_TRUE(result.bytes);
  auto before = base::parseJson(captured);
  auto after = base::parseJson(*result.bytes);
  ASSERT_TRUE(before && after);
  auto& profile = after->as_object()["profile"].as_object();
  EXPECT_EQ(profile["last_used"], "Default");
  EXPECT_EQ(profile["last_active_profiles"], boost::json::array());
  // Every other value is the same, doubles included, to the last bit.
  auto& old = before->as_object()["profile"].as_object();
  old["last_used"] = "Default";
  old["last_active_profiles"] = boost::json::array();
  EXPECT_EQ(*before, *after);
  EXPECT_NE(result.bytes->find("\"active_time\":1797154166.031669"), std::string::npos);

  // Rewriting already-pinned output again reports neither bytes nor an error, so the rewrite can
  // be repeated without effect.
  EXPECT_FALSE(StartupProfile::pinned(*result.bytes).bytes);  // already pinned
  EXPECT_FALSE(StartupProfile::pinned(*result.bytes).error);
}

// Expected results per row: already Default with no active list leaves the file alone; the rewrite
// keeps key order, appends "last_active_profiles", keeps 2.5 and the unescaped "/"; a non-object
// "profile" is replaced; a non-object or empty input is an error.
TEST(StartupProfileTest, Cases) {
  struct Case {
    const char* localState;
    const char* rewritten;  // null: left alone
    bool error;
  };
  for (
      const Case& c : {
          Case{R"({"profile":{"last_used":"Default"},"a":1.0})", nullptr, false},
          Case{
              R"({"profile":{"last_used":"Profile 1","x":[1,2.5]},"b":"c/d"})",
              R"({"profile":{"last_used":"Default","x":[1,2.5],"last_active_profiles":[]},"b":"c/d"})",
              false},
          Case{R"({"profile":{"last_used":"Default","last_active_profiles":["Default"]}})",
               R"({"profile":{"last_used":"Default","last_active_profiles":[]}})", false},
          Case{R"({"profile":7})",
               R"({"profile":{"last_used":"Default","last_active_profiles":[]}})", false},
          Case{R"([1])", nullptr, true},
          Case{"", nullptr, true},
      }) {
    SCOPED_TRACE(c.localState);
    auto result = StartupProfile::pinned(c.localState);
    EXPECT_EQ(result.error.has_value(), c.error);
    ASSERT_EQ(result.bytes.has_value(), c.rewritten != nullptr);
    if (result.bytes) {
      EXPECT_EQ(*result.bytes, c.rewritten);
    }
  }
}

}  // namespace
}  // namespace vesk::model
