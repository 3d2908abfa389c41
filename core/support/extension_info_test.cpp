/*
 * Checks ExtensionInfo against fixture folders under testdata/extensions, a symbolic link made
 * under /tmp, and in-memory tables. The tables hold keys, placeholders, icon values, JSON texts,
 * button lists and pinned lists. Ids are compared to precomputed constants or recomputed through
 * idFor from the resolved path.
 */
#include "core/support/extension_info.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vesk::support {
namespace {

// SHA-256 of the DER key in the keyed fixtures and of "/some/folder", written in a-p by hand.
// Chromium 156 gives the keyed extension this id, bare or in PEM armour.
constexpr const char* kKeyedId = "hjbjmlilcoaajikmfffojknbdiemcdkh";
constexpr const char* kSomeFolderId = "epgiahacjmkcejlhhgjailnbaojhokpn";

// When VESK_SOURCE_DIR is set, it roots the fixtures; otherwise they are read from beside this
// source file.
std::string fixture(const std::string& name) {
  if (const char* root = std::getenv("VESK_SOURCE_DIR")) {
    return (std::filesystem::path(root) / "core/support/testdata/extensions" / name).string();
  }
  return (std::filesystem::path(__FILE__).parent_path() / "testdata/extensions" / name).string();
}

// Resolves the folder as read does, keeping it as given when realpath fails, so the key-less id
// can be recomputed here.
std::string realFolder(const std::string& folder) {
  char* resolved = ::realpath(folder.c_str(), nullptr);
  std::string out = resolved ? resolved : folder;
  std::free(resolved);
  return out;
}

// Uses plain boost::json::parse, which refuses comments, so this relies on keyed_one's manifest
// having neither comments nor a byte-order mark.
std::string bareKey() {
  std::ifstream in(fixture("keyed_one/manifest.json"));
  std::stringstream text;
  text << in.rdbuf();
  return std::string(boost::json::parse(text.str()).as_object().at("key").as_string());
}

TEST(ExtensionInfoTest, ReadsFixtureFolders) {
  struct Case {
    const char* folder;
    const char* name;
    bool hasAction;
    std::optional<std::string> icon;
  };
  for (const Case& c : {
           // Byte-order mark and comments; 16/48/128 pick 48; "big" is no size.
           Case{"basic", "Basic Button", true, "icons/48.png"},
           Case{"keyed_one", "Keyed", true, "icon.png"},
           // Default locale fr has no file: en_US gives the name, its key in another case.
           // Sizes 16 and 19 pick 19, the largest.
           Case{"localized", "Localised App", true, "a19.png"},
           // "../../x" is no locale name: en_US and then en are read.
           Case{"bad_locale", "Plain Title", false, std::nullopt},
           // The action's icon leaves the folder, so the manifest's icons give it; a leading
           // "/" is the folder's root.
           Case{"escaping", "Escaping", true, "icons/32.png"},
           Case{"no_action", "No Action", false, "i.png"},
           // An empty action icon falls back to the icons; of two equal sizes the first.
           Case{"page_action", "Page", true, "p48.png"},
       }) {
    SCOPED_TRACE(c.folder);
    const std::string folder = fixture(c.folder);
    const std::optional<ExtensionInfo> info = ExtensionInfo::read(folder);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->name, c.name);
    EXPECT_EQ(info->hasAction, c.hasAction);
    EXPECT_EQ(info->path, folder);
    // The expected icon is joined to the folder exactly as read joins it, so the paths compare
    // string for string.
    const std::optional<std::string> icon =
        c.icon ? std::optional((std::filesystem::path(folder) / *c.icon).string()) : std::nullopt;
    EXPECT_EQ(info->iconPath, icon);
  }
  // A trailing comma fails parsing, a missing folder has no manifest, and the _locales folder has
  // none either.
  EXPECT_FALSE(ExtensionInfo::read(fixture("trailing_comma")));
  EXPECT_FALSE(ExtensionInfo::read(fixture("missing")));
  EXPECT_FALSE(ExtensionInfo::read(fixture("localized/_locales")));
}

TEST(ExtensionInfoTest, Ids) {
  // The same key in two folders, and in PEM armour, gives one id; no key, the real path's.
  EXPECT_EQ(ExtensionInfo::read(fixture("keyed_one"))->id, kKeyedId);
  EXPECT_EQ(ExtensionInfo::read(fixture("keyed_two"))->id, kKeyedId);
  EXPECT_EQ(ExtensionInfo::read(fixture("pem"))->id, kKeyedId);
  // With no key, the id is the hash of the resolved folder, so realFolder must resolve the same
  // way read does.
  EXPECT_EQ(ExtensionInfo::read(fixture("basic"))->id,
            ExtensionInfo::idFor(std::nullopt, realFolder(fixture("basic"))));
  EXPECT_NE(ExtensionInfo::read(fixture("basic"))->id,
            ExtensionInfo::read(fixture("no_action"))->id);

  // The cases below cut this key at 64 characters, so it must be longer than that.
  const std::string key = bareKey();
  struct Case {
    const char* name;
    std::optional<std::string> key;
    const char* id;
  };
  // Bare keys must be strict: a dropped padding character, a line break, a space or the URL-safe
  // "-" and "_" all fall back to the path's id. Inside armour, line breaks are removed first.
  // Every case hashes "/some/folder", so every fallback lands on kSomeFolderId.
  for (const Case& c : {
           Case{"no key", std::nullopt, kSomeFolderId},
           Case{"bare key", key, kKeyedId},
           Case{"armoured on one line",
                "-----BEGIN PUBLIC KEY-----" + key + "-----END PUBLIC KEY-----", kKeyedId},
           Case{"armoured and wrapped",
                "-----BEGIN PUBLIC KEY-----\n" + key.substr(0, 64) + "\r\n" + key.substr(64) +
                    "\n-----END PUBLIC KEY-----\n",
                kKeyedId},
           Case{"empty key", std::string(), kSomeFolderId},
           Case{"padding missing", key.substr(0, key.size() - 1), kSomeFolderId},
           Case{"line break", key.substr(0, 64) + "\n" + key.substr(64), kSomeFolderId},
           Case{"space", key.substr(0, 64) + " " + key.substr(64), kSomeFolderId},
           Case{"URL-safe letters", "-_" + key.substr(2), kSomeFolderId},
           Case{"armour without a body", "-----BEGIN PUBLIC KEY----------END PUBLIC KEY-----",
                kSomeFolderId},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ExtensionInfo::idFor(c.key, "/some/folder"), c.id);
  }
}

TEST(ExtensionInfoTest, IdFollowsTheRealFolder) {
  // mkdtemp replaces the six Xs in place, so the array must be writable.
  char pattern[] = "/tmp/extension-link-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path temporary = pattern;
  const std::string folder = fixture("basic");
  std::filesystem::create_directory_symlink(realFolder(folder), temporary / "linked");
  const std::string expected = ExtensionInfo::read(folder)->id;
  // A link, a link with a trailing "/", a "./" inside, and the real path with a trailing "/" all
  // resolve to one folder. Each must give the same id, while path keeps each spelling.
  for (const std::string& given :
       {(temporary / "linked").string(), (temporary / "linked/").string(),
        (temporary / "./linked").string(), realFolder(folder) + "/"}) {
    SCOPED_TRACE(given);
    const std::optional<ExtensionInfo> info = ExtensionInfo::read(given);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->id, expected);
    EXPECT_EQ(info->path, given);
  }
  // remove_all deletes the link itself, not the fixture it points to.
  std::filesystem::remove_all(temporary);
}

TEST(ExtensionInfoTest, Messages) {
  const std::string folder = fixture("localized");
  // The localized fixture has no fr file, so fr falls back to en_US. Asking for en gives the en
  // map, which has an extra message. An unsafe locale name is dropped and gives the en_US map
  // again.
  const ExtensionInfo::Messages fromUS = ExtensionInfo::messages(folder, std::string("fr"));
  EXPECT_EQ(fromUS, (ExtensionInfo::Messages{{"appname", "Localised App"}}));
  EXPECT_EQ(ExtensionInfo::messages(folder, std::string("en")),
            (ExtensionInfo::Messages{{"appname", "English App"}, {"extra", "only in en"}}));
  EXPECT_EQ(ExtensionInfo::messages(folder, std::string("../localized/_locales/en")), fromUS);
  // No candidate file of basic reads as an object, so the map is empty.
  EXPECT_TRUE(ExtensionInfo::messages(fixture("basic"), std::nullopt).empty());
}

TEST(ExtensionInfoTest, Localize) {
  const ExtensionInfo::Messages messages{{"appname", "App"}, {"_", "Underscore"}};
  struct Case {
    const char* text;
    const char* shown;
  };
  // Key case is folded both ways. "__MSG___" is too short to hold a name, while "__MSG____" holds
  // "_". A missing closing underscore or a leading "x" leaves the text alone.
  for (const Case& c :
       {Case{"__MSG_appName__", "App"}, Case{"__MSG_APPNAME__", "App"},
        Case{"__MSG_other__", "__MSG_other__"}, Case{"__MSG___", "__MSG___"},
        Case{"__MSG____", "Underscore"}, Case{"__MSG_appName_", "__MSG_appName_"},
        Case{"x__MSG_appName__", "x__MSG_appName__"}, Case{"", ""}, Case{"Plain", "Plain"}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ExtensionInfo::localize(c.text, messages), c.shown);
  }
}

TEST(ExtensionInfoTest, Icon) {
  struct Case {
    const char* json;
    std::optional<std::string> file;
  };
  for (const Case& c : {
           // Sizes sort by number, not in manifest order, and "048" and "48" tie with the first
           // kept. "-5" and "+8" are both below 32, so the larger, 8, wins. A size past 64 bits is
           // ignored, and non-string files, an empty map, an array and a number give nothing.
           Case{R"("icon.png")", "icon.png"},
           Case{R"("")", std::nullopt},
           Case{R"({"16":"a","48":"b","128":"c"})", "b"},
           Case{R"({"128":"c","16":"a","32":"b"})", "b"},
           Case{R"({"16":"a","19":"b"})", "b"},
           Case{R"({"16":"a","large":"b","4.5":"d","":"e"})", "a"},
           Case{R"({"48":"first","048":"second"})", "first"},
           Case{R"({"-5":"neg","+8":"plus"})", "plus"},
           Case{R"({"99999999999999999999":"huge","16":"a"})", "a"},
           Case{R"({"16":5,"19":null})", std::nullopt},
           Case{R"({})", std::nullopt},
           Case{R"(["a.png"])", std::nullopt},
           Case{R"(7)", std::nullopt},
       }) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(ExtensionInfo::icon(boost::json::parse(c.json)), c.file);
  }
}

TEST(ExtensionInfoTest, ParsesLikeChromium) {
  struct Case {
    const char* text;
    bool parses;
  };
  // Two byte-order marks fail because only one is skipped, and an empty text is not JSON.
  for (const Case& c : {Case{"\xEF\xBB\xBF{}", true}, Case{"{/* a */ \"a\": 1 // b\n}", true},
                        Case{"{\"a\": 1,}", false}, Case{"[1,]", false},
                        Case{"\xEF\xBB\xBF\xEF\xBB\xBF{}", false}, Case{"", false}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseExtensionJson(c.text).has_value(), c.parses);
  }
  // A hundred levels of nesting stay within the limit of 200 set for extension files.
  std::string deep(100, '[');
  deep += std::string(100, ']');
  EXPECT_TRUE(parseExtensionJson(deep));
}

// The aggregate order is id, name, path, iconPath, hasAction; path and icon play no part in
// ordering.
ExtensionInfo button(const std::string& id, const std::string& name, bool hasAction = true) {
  return ExtensionInfo{id, name, "/x/" + id, std::nullopt, hasAction};
}

std::vector<std::string> ids(const std::vector<ExtensionInfo>& extensions) {
  std::vector<std::string> out;
  for (const ExtensionInfo& extension : extensions) {
    out.push_back(extension.id);
  }
  return out;
}

TEST(ExtensionInfoTest, ToolbarOrder) {
  const std::vector<ExtensionInfo> extensions{
      button("a", "banana"), button("b", "Apple"),      button("c", "cherry"),
      button("d", "apple"),  button("e", "Zed", false), button("f", "Banana"),
      button("g", "Éclair"), button("h", "eclair"),
  };
  struct Case {
    const char* name;
    std::vector<std::string> pinned;
    std::vector<std::string> order;
  };
  // In the unpinned order, Apple and apple tie, as do banana and Banana, each pair in input order.
  // eclair precedes Éclair, and e has no action, so it never appears.
  for (const Case& c : {
           // Case ignored, input order kept for equal names, accents still count.
           Case{"nothing pinned", {}, {"b", "d", "a", "f", "c", "h", "g"}},
           Case{"pinned first, in pinned order", {"c", "a"}, {"c", "a", "b", "d", "f", "h", "g"}},
           Case{"pinned without an action or unknown",
                {"e", "zz", "b"},
                {"b", "d", "a", "f", "c", "h", "g"}},
           Case{"pinned twice", {"c", "c"}, {"c", "b", "d", "a", "f", "h", "g"}},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ids(ExtensionInfo::toolbarOrder(extensions, c.pinned)), c.order);
  }
  // No extensions means no buttons, whatever is pinned.
  EXPECT_TRUE(ExtensionInfo::toolbarOrder({}, {"a"}).empty());
}

TEST(ExtensionInfoTest, Pinning) {
  using List = std::vector<std::string>;
  struct Case {
    const char* name;
    bool pinned;
    std::optional<std::int64_t> at;
    List list;
    List result;
  };
  for (const Case& c : {
           // x is the id being moved; in "index counts after removal", x lands at 2 of {"a","b"},
           // which is the end.
           Case{"append", true, std::nullopt, {"a", "b"}, {"a", "b", "x"}},
           Case{"move to front", true, 0, {"a", "x", "b"}, {"x", "a", "b"}},
           Case{"negative index", true, -3, {"a", "b"}, {"x", "a", "b"}},
           Case{"past the end", true, 9, {"a", "b"}, {"a", "b", "x"}},
           Case{"index counts after removal", true, 2, {"x", "a", "b"}, {"a", "b", "x"}},
           Case{"every copy removed", true, 1, {"x", "a", "x"}, {"a", "x"}},
           Case{"unpin", false, 0, {"a", "x", "b", "x"}, {"a", "b"}},
           Case{"unpin absent", false, std::nullopt, {"a", "b"}, {"a", "b"}},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ExtensionInfo::pinning("x", c.pinned, c.at, c.list), c.result);
  }
}

TEST(ExtensionInfoTest, AllowedInPrivate) {
  // The fixed set is compared whole, so adding or removing an id means changing this test too.
  EXPECT_EQ(ExtensionInfo::allowedInPrivate(),
            (std::set<std::string>{"aeblfdkhhhdcdjpifhhbdiojplfjncoa",
                                   "bgnkhhnnamicmpeenaelnjfhikgbkllg"}));
}

}  // namespace
}  // namespace vesk::support
