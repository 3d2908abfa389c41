/*
 * Tests the settings record through its public entry points: the listing form, `set` with accepted
 * and refused text, the `sshHost` and `hours` parsers, GeoPoint parsing, and the stored form's
 * read, its `allowAgents` rules and its round trip. Refusals are compared word for word with the
 * lines `usage` builds, so changing a usage string or the key order means changing these
 * expectations. Every `set` call passes kHome, so downloads expansion never depends on the
 * process's home folder.
 */
#include "core/model/vesk_settings.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <cmath>
#include <functional>
#include <string>

#include "core/base/json.h"

namespace vesk::model {
namespace {

const char* const kHome = "/home/owner";

TEST(VeskSettings, DefaultsAndListingForm) {
  VeskSettings settings;
  // Defaults: geo, private-via and downloads are unset and print as null, next to 12 hours and the
  // first shortcut.
  EXPECT_EQ(base::writeJson(settings.json()),
            R"({"geo":null,"private-via":null,"search":"google","archive-after":12,)"
            R"("quick-bar":"cmd-shift-space","downloads":null,"agents":true})");
  // ASSERT_FALSE because `set` returns no Invalid on success.
  ASSERT_FALSE(settings.set("geo", "tokyo", kHome));
  ASSERT_FALSE(settings.set("private-via", "me@box", kHome));
  ASSERT_FALSE(settings.set("downloads", "/srv/in", kHome));
  // The place name is kept beside the coordinates, and writeJson escapes "/" as "\/".
  EXPECT_EQ(base::writeJson(settings.json()),
            R"({"geo":{"latitude":35.6762,"longitude":139.6503,"place":"tokyo"},)"
            R"("private-via":"me@box","search":"google","archive-after":12,)"
            R"("quick-bar":"cmd-shift-space","downloads":"\/srv\/in","agents":true})");
}

TEST(VeskSettings, QuickBarKeys) {
  EXPECT_EQ(QuickBarKeys::id(QuickBarKey::controlOptionSpace), "ctrl-option-space");
  EXPECT_EQ(QuickBarKeys::name(QuickBarKey::commandShiftSpace), "\u2318\u21e7Space");
  EXPECT_EQ(QuickBarKeys::name(QuickBarKey::controlOptionSpace), "\u2303\u2325Space");
  EXPECT_EQ(QuickBarKeys::name(QuickBarKey::off), "Off");
  EXPECT_EQ(QuickBarKeys::fromId("off"), QuickBarKey::off);
  // fromId is case-sensitive; "OFF" is taken only through `set`, which lowercases first.
  EXPECT_EQ(QuickBarKeys::fromId("OFF"), std::nullopt);
}

// One row: the key, the value, and either the refusal or a check of the result.
struct SetCase {
  const char* key;
  const char* value;
  const char* refusal;  // null: accepted
  // Runs only for accepted rows.
  std::function<bool(const VeskSettings&)> check;
};

TEST(VeskSettings, SetAcceptsAndRefuses) {
  const std::string geoUsage =
      "usage: vesk set geo <place>|<lat,lng>|off; places: austin, la, london, nyc, paris, "
      "seattle, sf, tokyo";
  const std::string noSetting =
      "no setting theme; settings: geo, private-via, search, archive-after, quick-bar, "
      "downloads, agents";
  // "1.5H" and "Kagi" pass through lowercasing, "0h" and "0.5" fall under the 1-hour floor, "nand"
  // is a "d" suffix whose prefix is not finite, "~mallory/x" shows that only "~" and "~/" expand,
  // and "Geo" shows keys are case-sensitive.
  const SetCase cases[] = {
      {"geo", "Tokyo", nullptr,
       [](auto& s) { return s.geo == GeoPoint::places().at("tokyo") && s.geo->place; }},
      {"geo", " 37.5, -122 ", nullptr,
       [](auto& s) {
         // The spaces round both numbers are trimmed and the point carries no place name.
         return s.geo == GeoPoint{37.5, -122, std::nullopt};
       }},
      {"geo", "lat 90 lng -180", nullptr,
       [](auto& s) {
         // Both bounds are inclusive: latitude 90 and longitude -180 are taken, while 91 is
         // refused.
         return s.geo == GeoPoint{90, -180, {}};
       }},
      {"geo", "lat 91 lng 0", geoUsage.c_str(), nullptr},
      {"geo", "1,2,3", geoUsage.c_str(), nullptr},
      {"geo", "inf, 0", geoUsage.c_str(), nullptr},
      {"geo", "nan 1", geoUsage.c_str(), nullptr},
      {"geo", "1e400, 0", geoUsage.c_str(), nullptr},
      {"geo", "0x10, 5", geoUsage.c_str(), nullptr},
      {"geo", "None", nullptr, [](auto& s) { return !s.geo; }},
      {"archive-after", "7d", nullptr, [](auto& s) { return s.archiveAfterHours == 168; }},
      {"archive-after", "36", nullptr, [](auto& s) { return s.archiveAfterHours == 36; }},
      {"archive-after", "1.5H", nullptr, [](auto& s) { return s.archiveAfterHours == 1.5; }},
      {"archive-after", "0.5", "usage: vesk set archive-after <hours>, or 7d (at least 1 hour)",
       nullptr},
      {"archive-after", "0h", "usage: vesk set archive-after <hours>, or 7d (at least 1 hour)",
       nullptr},
      {"archive-after", "inf", "usage: vesk set archive-after <hours>, or 7d (at least 1 hour)",
       nullptr},
      {"archive-after", "1e400", "usage: vesk set archive-after <hours>, or 7d (at least 1 hour)",
       nullptr},
      {"archive-after", "nand", "usage: vesk set archive-after <hours>, or 7d (at least 1 hour)",
       nullptr},
      {"search", "Kagi", nullptr, [](auto& s) { return s.search == SearchEngine::kagi; }},
      {"search", "yahoo", "usage: vesk set search google|duckduckgo|kagi|bing", nullptr},
      {"quick-bar", "OFF", nullptr, [](auto& s) { return s.quickBar == QuickBarKey::off; }},
      {"quick-bar", "space", "usage: vesk set quick-bar cmd-shift-space|ctrl-option-space|off",
       nullptr},
      {"downloads", "~/Downloads/in", nullptr,
       [](auto& s) { return s.downloads == "/home/owner/Downloads/in"; }},
      {"downloads", "~", nullptr, [](auto& s) { return s.downloads == "/home/owner"; }},
      {"downloads", "Downloads", "usage: vesk set downloads <folder>|default", nullptr},
      {"downloads", "~mallory/x", "usage: vesk set downloads <folder>|default", nullptr},
      {"downloads", "default", nullptr, [](auto& s) { return !s.downloads; }},
      {"private-via", "-oProxyCommand=x", "usage: vesk set private-via <ssh host>|off", nullptr},
      {"private-via", "me@box.example", nullptr,
       [](auto& s) { return s.privateVia == "me@box.example"; }},
      {"private-via", "box", nullptr, [](auto& s) { return s.privateVia == "box"; }},
      {"private-via", "box:22", "usage: vesk set private-via <ssh host>|off", nullptr},
      {"private-via", "b\xc3\xa9te", "usage: vesk set private-via <ssh host>|off", nullptr},
      {"private-via", "a b", "usage: vesk set private-via <ssh host>|off", nullptr},
      {"private-via", "off", nullptr, [](auto& s) { return !s.privateVia; }},
      {"agents", "maybe", "usage: vesk set agents on|off", nullptr},
      {"agents", "No", nullptr, [](auto& s) { return !s.allowAgents; }},
      {"agents", "TRUE", nullptr, [](auto& s) { return s.allowAgents; }},
      {"theme", "dark", noSetting.c_str(), nullptr},
      {"Geo", "tokyo",
       "no setting Geo; settings: geo, private-via, search, archive-after, quick-bar, downloads, "
       "agents",
       nullptr},
  };
  for (const SetCase& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = " + c.value);
    VeskSettings settings;
    // Each row starts from set optionals, so an off word visibly clears one and a refusal that
    // touched them would show.
    settings.geo = GeoPoint{1, 2, std::nullopt};
    settings.privateVia = "before";
    settings.downloads = "/before";
    // Kept to prove a refusal leaves every field as it was.
    const VeskSettings before = settings;
    std::optional<VeskSettings::Invalid> refusal = settings.set(c.key, c.value, kHome);
    if (c.refusal) {
      ASSERT_TRUE(refusal);
      EXPECT_EQ(refusal->message, c.refusal);
      EXPECT_EQ(settings, before);
    } else {
      // The streamed message is built only when the assertion fails, that is when refusal holds a
      // value.
      ASSERT_FALSE(refusal) << refusal->message;
      EXPECT_TRUE(c.check(settings));
    }
  }
}

TEST(VeskSettings, SshHostAndHours) {
  EXPECT_EQ(VeskSettings::sshHost(" \tuser_1@host-2.example\t "), "user_1@host-2.example");
  // 253 characters is the longest accepted host; 254 is refused.
  EXPECT_EQ(VeskSettings::sshHost(std::string(253, 'a')), std::string(253, 'a'));
  EXPECT_EQ(VeskSettings::sshHost(std::string(254, 'a')), std::nullopt);
  // Empty and blank text, a leading "-", a slash, a semicolon, a newline and a non-ASCII byte pair
  // are each refused.
  for (const char* refused : {"", "  ", "-x", "a/b", "a;b", "a\nb", "\xd9\xa3"}) {
    SCOPED_TRACE(refused);
    EXPECT_EQ(VeskSettings::sshHost(refused), std::nullopt);
  }
  struct Case {
    const char* text;
    std::optional<double> hours;
  };
  // "1e307d" is finite in days but overflows at 24 times; "1e2" shows exponents read; " 12" shows
  // hours does not trim.
  for (const Case& c :
       {Case{"12", 12}, Case{"12h", 12}, Case{"7D", 168}, Case{"1.5", 1.5}, Case{"h", std::nullopt},
        Case{"d", std::nullopt}, Case{"12x", std::nullopt}, Case{"inf", std::nullopt},
        Case{"infd", std::nullopt}, Case{"1e400", std::nullopt}, Case{"1e307d", std::nullopt},
        Case{" 12", std::nullopt}, Case{"1e2", 100}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(VeskSettings::hours(c.text), c.hours);
  }
}

TEST(GeoPoint, ParseAndJson) {
  // Place names are trimmed and matched without regard to case.
  EXPECT_EQ(GeoPoint::parse("  PARIS "), GeoPoint::places().at("paris"));
  EXPECT_EQ(GeoPoint::parse("-33.9,18.4"), (GeoPoint{-33.9, 18.4, std::nullopt}));
  // Words around and between the two numbers are passed over.
  EXPECT_EQ(GeoPoint::parse("at 10 , and 20"), (GeoPoint{10, 20, std::nullopt}));
  EXPECT_EQ(GeoPoint::parse("10"), std::nullopt);
  // Longitude 180.0001 is just out of range.
  EXPECT_EQ(GeoPoint::parse("0, 180.0001"), std::nullopt);
  EXPECT_EQ(GeoPoint::parse("nowhere"), std::nullopt);
  // An unset place is left out of the JSON.
  EXPECT_EQ(base::writeJson(GeoPoint{1.5, -2, std::nullopt}.json()),
            R"({"latitude":1.5,"longitude":-2})");
}

// The stored form: forgiving keys fall back, strict keys fail the whole read.
TEST(VeskSettings, StoredFormReads) {
  struct Case {
    const char* text;
    bool reads;
    std::function<bool(const VeskSettings&)> check;
  };
  // "Kagi" falls back because stored ids are not lowercased, 0.5 hours is under the floor and a
  // numeric quickBar has the wrong type, so those three keep defaults without failing; a wrong
  // type or refused value in geo, privateVia or downloads fails the read.
  const Case cases[] = {
      {"{}", true, [](auto& s) { return s == VeskSettings{}; }},
      {R"({"search":"yahoo","allowAgents":"yes"})", true,
       [](auto& s) { return s.search == SearchEngine::google && s.allowAgents; }},
      {R"({"search":"Kagi","archiveAfterHours":0.5,"quickBar":7})", true,
       [](auto& s) { return s == VeskSettings{}; }},
      {R"({"search":"bing","archiveAfterHours":36,"quickBar":"off"})", true,
       [](auto& s) {
         return s.search == SearchEngine::bing && s.archiveAfterHours == 36 &&
                s.quickBar == QuickBarKey::off;
       }},
      {R"({"geo":null,"privateVia":null,"downloads":null})", true,
       [](auto& s) { return s == VeskSettings{}; }},
      {R"({"geo":{"latitude":35.6762,"longitude":139.6503,"place":"tokyo"}})", true,
       [](auto& s) { return s.geo == GeoPoint::places().at("tokyo"); }},
      {R"({"geo":{"latitude":1,"longitude":2}})", true,
       [](auto& s) {
         return s.geo == GeoPoint{1, 2, std::nullopt};
       }},
      {R"({"downloads":5})", false, nullptr},
      {R"({"downloads":"relative/in"})", false, nullptr},
      {R"({"privateVia":"-oProxyCommand=x"})", false, nullptr},
      {R"({"privateVia":true})", false, nullptr},
      {R"({"geo":{"latitude":91,"longitude":0}})", false, nullptr},
      {R"({"geo":{"latitude":1e400,"longitude":0}})", false, nullptr},
      {R"({"geo":{"latitude":"1","longitude":0}})", false, nullptr},
      {R"({"geo":{"latitude":1}})", false, nullptr},
      {R"({"geo":"tokyo"})", false, nullptr},
      {"[]", false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    boost::system::error_code error;
    // The error-code overload keeps a text the parser rejects from throwing; such a text leaves
    // read empty.
    boost::json::value json = boost::json::parse(c.text, error);
    std::string why;
    std::optional<VeskSettings> read;
    if (!error) read = VeskSettings::fromJson(json, why);
    ASSERT_EQ(read.has_value(), c.reads) << why;
    if (read) {
      EXPECT_TRUE(c.check(*read));
    } else {
      // A failed read must say why.
      EXPECT_FALSE(why.empty());
    }
  }
}

// A mistyped `allowAgents` never lets agents in by accident.
TEST(VeskSettings, AllowAgentsReadsLikeSet) {
  struct Case {
    const char* text;
    bool allowed;
  };
  // Only a missing key, null, true or one of the "on" words allows agents; the number 1 does not
  // count as true.
  const Case cases[] = {
      {"{}", true},
      {R"({"allowAgents":null})", true},
      {R"({"allowAgents":true})", true},
      {R"({"allowAgents":false})", false},
      {R"({"allowAgents":"YES"})", true},
      {R"({"allowAgents":"on"})", true},
      {R"({"allowAgents":"false"})", false},
      {R"({"allowAgents":"no"})", false},
      {R"({"allowAgents":"maybe"})", false},
      {R"({"allowAgents":0})", false},
      {R"({"allowAgents":1})", false},
      {R"({"allowAgents":[]})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string why;
    // Every text is an object the read accepts, so only allowAgents varies.
    auto read = VeskSettings::fromJson(boost::json::parse(c.text), why);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->allowAgents, c.allowed);
  }
  // A file that fails as a whole: its own word when it has one, else closed.
  EXPECT_TRUE(VeskSettings::allowAgentsAfterFailedRead(R"({"downloads":5,"allowAgents":"yes"})"));
  // The read fails on downloads 5, yet allowAgentsOf still reads the object, and 0 is no word, so
  // agents stay off.
  EXPECT_FALSE(VeskSettings::allowAgentsAfterFailedRead(R"({"downloads":5,"allowAgents":0})"));
  // A missing allowAgents in a parseable object keeps the default of true.
  EXPECT_TRUE(VeskSettings::allowAgentsAfterFailedRead(R"({"downloads":5})"));
  // Truncated JSON, an array and empty text give no object and so turn agents off.
  EXPECT_FALSE(VeskSettings::allowAgentsAfterFailedRead("{\"allowAgents\": tr"));
  EXPECT_FALSE(VeskSettings::allowAgentsAfterFailedRead("[true]"));
  EXPECT_FALSE(VeskSettings::allowAgentsAfterFailedRead(""));
}

TEST(VeskSettings, StoredFormRoundTrips) {
  VeskSettings settings;
  // Every setting is moved off its default so the round trip covers all seven fields; "2d" stores
  // 48 hours.
  ASSERT_FALSE(settings.set("geo", "48.1, 11.5", kHome));
  ASSERT_FALSE(settings.set("private-via", "box", kHome));
  ASSERT_FALSE(settings.set("search", "duckduckgo", kHome));
  ASSERT_FALSE(settings.set("archive-after", "2d", kHome));
  ASSERT_FALSE(settings.set("quick-bar", "ctrl-option-space", kHome));
  ASSERT_FALSE(settings.set("downloads", "/tmp/x", kHome));
  ASSERT_FALSE(settings.set("agents", "off", kHome));
  std::string why;
  EXPECT_EQ(VeskSettings::fromJson(settings.toJson(), why), settings);
  // Defaults write only the four fields that are never optional.
  EXPECT_EQ(base::writeJson(VeskSettings{}.toJson()),
            R"({"search":"google","archiveAfterHours":12,"quickBar":"cmd-shift-space",)"
            R"("allowAgents":true})");
}

}  // namespace
}  // namespace vesk::model
