/*
 * Checks the tab record's rules against fixed cases: the next free id, expiry and which tabs
 * reopen, the short age text, display names, label cleaning, which client sees a tab, and the JSON
 * form both written and read back. A fixed `kNow` keeps the expiry cases and the written dates the
 * same on every run. `read` chains the shared JSON parser with `fromJson`, so text that is not
 * JSON reads as none, just like a record that `fromJson` rejects.
 */
#include "core/agent/agent_tabs_file.h"

#include <gtest/gtest.h>

#include "core/base/json.h"

namespace vesk::agent {
namespace {

using Tab = AgentTabsFile::Tab;
constexpr double kNow = 1'800'000'000;  // 2027-01-15T08:00:00Z

// Builds a tab of agent "codex" titled "T" with only the required fields set. The optional fields
// stay none, so each case compares only what it sets.
Tab tab(std::int64_t id, double touched, std::string url = "https://example.com/") {
  return Tab{.id = id, .agent = "codex", .url = std::move(url), .title = "T", .touched = touched};
}

// Returns none both when the text is not JSON and when `fromJson` rejects it. Only a rejection by
// `fromJson` fills `why`, and every failing case below is valid JSON.
std::optional<AgentTabsFile> read(std::string_view text, std::string& why) {
  auto json = base::parseJson(text);
  if (!json) return std::nullopt;
  return AgentTabsFile::fromJson(*json, why);
}

TEST(AgentTabsFile, FirstFreeIdNeverReusesAnIdInTheFile) {
  struct Case {
    std::int64_t nextId;
    std::vector<std::int64_t> ids;
    std::int64_t expected;
  };
  // Traced cases: {5, {3,7}} gives 8, because one past the largest id beats nextId 5. {12, {}}
  // keeps 12. {2, {9,1}} gives 10. {0, {}} gives 1, since ids start there even when nextId says
  // less.
  for (const Case& c :
       {Case{0, {}, 1}, Case{5, {3, 7}, 8}, Case{12, {}, 12}, Case{2, {9, 1}, 10}}) {
    SCOPED_TRACE(c.expected);
    AgentTabsFile file{.nextId = c.nextId};
    for (std::int64_t id : c.ids) file.tabs.push_back(tab(id, kNow));
    EXPECT_EQ(file.firstFreeId(), c.expected);
  }
}

TEST(AgentTabsFile, ExpiryAndReopening) {
  // Exactly `keepFor` seconds since the touch counts as expired, and half a second less does not.
  // A `needs` reason keeps even a tab that has passed the limit.
  EXPECT_TRUE(AgentTabsFile::expired(kNow - 86400, std::nullopt, kNow));
  EXPECT_FALSE(AgentTabsFile::expired(kNow - 86400, "captcha", kNow));
  EXPECT_FALSE(AgentTabsFile::expired(kNow - 86399.5, std::nullopt, kNow));

  AgentTabsFile file;
  // Tab 1 is 23 hours old and waits on the Owner. Tab 2 is as young but has no address. Tab 3 is
  // 25 hours old. Tab 4 is ten seconds old. Only 1 and 4 come back, in file order.
  file.tabs = {tab(1, kNow - 23 * 3600), tab(2, kNow - 23 * 3600, ""), tab(3, kNow - 25 * 3600),
               tab(4, kNow - 10)};
  file.tabs[2].needs = "passkey";  // waiting on the Owner doesn't bring an old tab back
  file.tabs[0].needs = "captcha";
  std::vector<Tab> back = file.reopening(kNow);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].id, 1);
  EXPECT_EQ(back[1].id, 4);
}

TEST(AgentTabsFile, Age) {
  struct Case {
    double seconds;
    const char* text;
  };
  // Whole units round down: 3599 s is "59m", 86399 s is "23h" and 90000 s (25 hours) is "1d".
  // Anything under a minute, negative or NaN reads "now".
  for (const Case& c : {Case{-5, "now"}, Case{0, "now"}, Case{59.9, "now"}, Case{60, "1m"},
                        Case{3599, "59m"}, Case{3600, "1h"}, Case{86399, "23h"}, Case{90000, "1d"},
                        Case{2 * 86400 + 5, "2d"}, Case{NAN, "now"}}) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(AgentTabsFile::age(c.seconds), c.text);
  }
}

TEST(AgentTabsFile, Name) {
  struct Case {
    std::optional<std::string> label;
    const char* url;
    const char* name;
  };
  for (const Case& c : {
           Case{" \n Pay the bill \t", "https://www.example.com/", "Pay the bill"},
           Case{"   ", "https://www.example.com/a", "codex \xC2\xB7 example.com"},
           Case{std::nullopt, "http://docs.example.org:8080/x", "codex \xC2\xB7 docs.example.org"},
           Case{std::nullopt, "about:blank", "codex"},
           Case{std::nullopt, "", "codex"},
           Case{std::nullopt, "not a url", "codex"},
           Case{std::nullopt, "file:///tmp/a.html", "codex"},
       }) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(AgentTabsFile::name(c.label, "codex", c.url), c.name);
  }
}

TEST(AgentTabsFile, CleanLabel) {
  const std::string ellipsis = "\xE2\x80\xA6";
  // 41 characters of short words: cut after the last whole word within 39.
  std::string words41 = "aaaa bbbb cccc dddd eeee ffff gggg hhhh ii";
  // The literal is 42 bytes, so 41 of them make a label one past `maxLabel`. The cut keeps the
  // eight whole four-letter words, which are 39 characters with their spaces, and then adds the
  // ellipsis to make 40.
  ASSERT_EQ(words41.size(), 42u);
  std::string fortyOne = words41.substr(0, 41);
  std::string word50(50, 'x');
  // "é" as e and a combining accent: one character of three bytes.
  std::string accent = "e\xCC\x81";
  std::string accented;
  for (int i = 0; i < 45; ++i) accented += accent;
  std::string accented39;
  for (int i = 0; i < 39; ++i) accented39 += accent;

  struct Case {
    std::optional<std::string> label;
    std::optional<std::string> cleaned;
  };
  for (const Case& c : {
           // A label of exactly 40 characters stays whole. Past 40, the result is 39 characters
           // plus the ellipsis. The cut falls at a word boundary when one lies within 39,
           // otherwise mid-word. Characters are counted as the user sees them, so 45 accented
           // letters of 135 bytes keep 39.
           Case{"  Book \n  flights  ", "Book flights"}, Case{"   ", std::nullopt},
           Case{std::nullopt, std::nullopt}, Case{std::string(40, 'a'), std::string(40, 'a')},
           Case{fortyOne, "aaaa bbbb cccc dddd eeee ffff gggg hhhh" + ellipsis},
           Case{word50, std::string(39, 'x') + ellipsis}, Case{accented, accented39 + ellipsis},
           Case{"a\xE2\x80\x83"
                "b",
                "a b"},  // an em space separates words too
       }) {
    SCOPED_TRACE(c.label.value_or("(none)"));
    EXPECT_EQ(AgentTabsFile::cleanLabel(c.label), c.cleaned);
  }
}

TEST(AgentTabsFile, Sees) {
  // A named client sees only its own agent's tabs unless `all` is set. An unnamed client sees a
  // tab of any agent.
  EXPECT_FALSE(AgentTabsFile::sees("a", "b", /*named=*/true, /*all=*/false));
  EXPECT_TRUE(AgentTabsFile::sees("a", "b", /*named=*/false, /*all=*/false));
  EXPECT_TRUE(AgentTabsFile::sees("a", "b", /*named=*/true, /*all=*/true));
  EXPECT_TRUE(AgentTabsFile::sees("a", "a", /*named=*/true, /*all=*/false));
}

TEST(AgentTabsFile, JsonRoundTrip) {
  // Tab 1 leaves every optional field none, while tab 3 sets them all and has an empty address.
  // The expected text shows that none becomes an absent key, that times are written as UTC date
  // strings in whole seconds, and that the writer escapes slashes.
  AgentTabsFile file{.nextId = 4};
  file.tabs.push_back(tab(1, kNow));
  Tab full = tab(3, kNow - 60, "");
  full.label = "Pay";
  full.opened = kNow - 3600;
  full.needs = "passkey";
  full.caption = "**Pick** one";
  file.tabs.push_back(full);

  std::string text = base::writeJson(file.toJson());
  EXPECT_EQ(text,
            R"({"nextId":4,"tabs":[{"id":1,"agent":"codex","url":"https:\/\/example.com\/",)"
            R"("title":"T","touched":"2027-01-15T08:00:00Z"},{"id":3,"agent":"codex","url":"",)"
            R"("title":"T","touched":"2027-01-15T07:59:00Z","label":"Pay",)"
            R"("opened":"2027-01-15T07:00:00Z","needs":"passkey","caption":"**Pick** one"}]})");
  std::string why;
  // Reading the written text must give back an equal record, optional fields included.
  EXPECT_EQ(read(text, why), file);
}

TEST(AgentTabsFile, ReadIsStrictAboutRequiredKeys) {
  const std::string good = R"("id":1,"agent":"a","url":"","title":"")";
  struct Case {
    std::string text;
    bool reads;
  };
  for (const Case& c : {
           // Each missing or mistyped required key fails the read: nextId as a string, tabs as an
           // object, no touched, an unreadable date, a fractional id, a tab that is not an object,
           // or a top level that is not an object. Explicit nulls for optional keys still read.
           Case{R"({"nextId":1,"tabs":[]})", true},
           Case{R"({"tabs":[]})", false},
           Case{R"({"nextId":"1","tabs":[]})", false},
           Case{R"({"nextId":1,"tabs":{}})", false},
           Case{R"({"nextId":1,"tabs":[{)" + good + "}]}", false},  // no touched
           Case{R"({"nextId":1,"tabs":[{)" + good + R"(,"touched":"yesterday"}]})", false},
           Case{R"({"nextId":1,"tabs":[{"id":1.5,"agent":"a","url":"","title":"",)"
                R"("touched":"2026-12-13T03:22:00Z"}]})",
                false},
           Case{R"({"nextId":1,"tabs":[{)" + good +
                    R"(,"touched":"2026-12-13T03:22:00Z","label":null,"needs":null}]})",
                true},
           Case{R"({"nextId":1,"tabs":[7]})", false},
           Case{"[]", false},
       }) {
    SCOPED_TRACE(c.text);
    std::string why;
    auto file = read(c.text, why);
    EXPECT_EQ(file.has_value(), c.reads);
    if (!c.reads) {
      EXPECT_FALSE(why.empty());
    }
  }
  std::string why;
  // A null label reads as none, rather than failing or becoming an empty string.
  auto file = read(
      R"({"nextId":1,"tabs":[{)" + good + R"(,"touched":"2026-12-13T03:22:00Z","label":null}]})",
      why);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->tabs[0].label, std::nullopt);
}

TEST(AgentTabsFile, Dates) {
  // The fraction of a second is dropped, not rounded, so .9 still writes the same whole second.
  EXPECT_EQ(formatAgentDate(1'797'132'120), "2026-12-13T03:22:00Z");
  EXPECT_EQ(formatAgentDate(1'797'132'120.9), "2026-12-13T03:22:00Z");
  struct Case {
    const char* text;
    std::optional<double> seconds;
  };
  for (const Case& c : {
           // An offset is subtracted to reach UTC, and a fraction of any length is kept. A missing
           // zone, a space in place of the T, month 13 and a dot with no digits all read as none.
           Case{"2026-12-13T03:22:00Z", 1'797'132'120},
           Case{"2026-12-13T03:22:00.5Z", 1'797'132'120.5},
           Case{"2026-12-13T03:22:00.250Z", 1'797'132'120.25},
           Case{"2026-12-13T04:22:00+01:00", 1'797'132'120},
           Case{"1970-01-01T00:00:00Z", 0},
           Case{"2026-12-13T03:22:00", std::nullopt},
           Case{"2026-12-13 03:22:00Z", std::nullopt},
           Case{"2026-13-13T03:22:00Z", std::nullopt},
           Case{"2026-12-13T03:22:00.Z", std::nullopt},
           Case{"", std::nullopt},
       }) {
    SCOPED_TRACE(c.text);
    auto seconds = parseAgentDate(c.text);
    ASSERT_EQ(seconds.has_value(), c.seconds.has_value());
    if (seconds) {
      EXPECT_DOUBLE_EQ(*seconds, *c.seconds);
    }
  }
}

}  // namespace
}  // namespace vesk::agent
