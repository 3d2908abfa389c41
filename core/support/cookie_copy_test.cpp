/*
 * Tests CookieCopy on cookie arrays written inline and on a captured Storage.getCookies response.
 * It checks which cookies survive, and in what order, with partitions unknown and with partitions
 * known. It also checks how single DevTools objects become HTTPCookie records or none. Results are
 * compared as name lists, so a wrong survivor and a wrong order both show up.
 */
#include "core/support/cookie_copy.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vesk::support {
namespace {

// as_array throws when the text is not a JSON array, so a broken fixture fails the test instead of
// giving an empty list.
boost::json::array cookiesFrom(const char* json) { return boost::json::parse(json).as_array(); }

std::vector<std::string> names(const std::vector<HTTPCookie>& cookies) {
  std::vector<std::string> out;
  for (const HTTPCookie& cookie : cookies) {
    out.push_back(cookie.name);
  }
  return out;
}

TEST(CookieCopyTest, KeepsWhatCarriesOver) {
  const boost::json::array cookies = cookiesFrom(R"([
    {"name":"plain","value":"1","domain":"a.com"},
    {"name":"nullKey","value":"1","domain":"a.com","partitionKey":null},
    {"name":"partitioned","value":"1","domain":"a.com",
     "partitionKey":{"topLevelSite":"https://b.com","hasCrossSiteAncestor":false}},
    {"name":"opaque","value":"1","domain":"a.com","partitionKeyOpaque":true},
    {"name":"secureNone","value":"1","domain":"a.com","secure":true,"sameSite":"None"},
    {"name":"secureNoSameSite","value":"1","domain":"a.com","secure":true},
    {"name":"secureLax","value":"1","domain":"a.com","secure":true,"sameSite":"Lax"},
    {"name":"secureStrict","value":"1","domain":"a.com","secure":true,"sameSite":"Strict"},
    {"name":"secureLowerLax","value":"1","domain":"a.com","secure":true,"sameSite":"lax"},
    {"name":"noValue","domain":"a.com"},
    {"name":"noDomain","value":"1","domain":""},
    "not an object", 7, null,
    {"name":"","value":"","domain":"a.com"}
  ])");
  // With partitions unknown, a secure cookie stays only when sameSite is exactly "Lax" or
  // "Strict"; "None", no sameSite and lower-case "lax" all drop. A null partitionKey counts as no
  // partition, and an empty name and value still copy.
  EXPECT_EQ(names(CookieCopy::cookies(cookies, /*partitionsKnown=*/false)),
            (std::vector<std::string>{"plain", "nullKey", "secureLax", "secureStrict", ""}));
  // With partitions known, the only cookies left out are the partitioned and opaque-keyed ones,
  // those without a string value or a non-empty domain, and the non-objects.
  EXPECT_EQ(names(CookieCopy::cookies(cookies, /*partitionsKnown=*/true)),
            (std::vector<std::string>{"plain", "nullKey", "secureNone", "secureNoSameSite",
                                      "secureLax", "secureStrict", "secureLowerLax", ""}));
}

TEST(CookieCopyTest, Properties) {
  using SameSite = HTTPCookie::SameSite;
  struct Case {
    const char* json;
    std::optional<HTTPCookie> expected;
  };
  // The cases cover every field set, an empty path that becomes "/", and wrong-typed fields that
  // fall to their defaults. They check that "None" maps to no sameSite, that a non-boolean
  // "session" leaves expires alone and that a string "expires" is dropped. Four refusals follow:
  // no name, a null value, no domain and an empty domain.
  for (const Case& c : {
           Case{R"({"name":"a","value":"b","domain":".x.com","path":"/p","secure":true,
                    "httpOnly":true,"expires":1900000000.5,"session":false,"sameSite":"Lax"})",
                HTTPCookie{"a", "b", ".x.com", "/p", true, true, 1900000000.5, SameSite::lax}},
           Case{R"({"name":"a","value":"b","domain":"x.com","path":"","sameSite":"Strict"})",
                HTTPCookie{"a", "b", "x.com", "/", false, false, std::nullopt, SameSite::strict}},
           Case{R"({"name":"a","value":"b","domain":"x.com","path":5,"sameSite":"None",
                    "secure":"true","httpOnly":1})",
                HTTPCookie{"a", "b", "x.com", "/", false, false, std::nullopt, std::nullopt}},
           // A session cookie stays one whatever "expires" says; -1 is DevTools' session mark.
           Case{R"({"name":"a","value":"b","domain":"x.com","session":true,"expires":1900000000})",
                HTTPCookie{"a", "b", "x.com", "/", false, false, std::nullopt, std::nullopt}},
           Case{R"({"name":"a","value":"b","domain":"x.com","session":false,"expires":-1})",
                HTTPCookie{"a", "b", "x.com", "/", false, false, std::nullopt, std::nullopt}},
           Case{R"({"name":"a","value":"b","domain":"x.com","session":"yes","expires":5})",
                HTTPCookie{"a", "b", "x.com", "/", false, false, 5.0, std::nullopt}},
           Case{R"({"name":"a","value":"b","domain":"x.com","expires":"5"})",
                HTTPCookie{"a", "b", "x.com", "/", false, false, std::nullopt, std::nullopt}},
           Case{R"({"value":"b","domain":"x.com"})", std::nullopt},
           Case{R"({"name":"a","value":null,"domain":"x.com"})", std::nullopt},
           Case{R"({"name":"a","value":"b"})", std::nullopt},
           Case{R"({"name":"a","value":"b","domain":""})", std::nullopt},
       }) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(CookieCopy::properties(boost::json::parse(c.json).as_object()), c.expected);
  }
}

TEST(CookieCopyTest, CookiesChromiumReports) {
  // Storage.getCookies from Chromium 156 after a page on 127.0.0.1 set a session cookie, a
  // Max-Age+HttpOnly+Lax+Path=/x one, Secure+SameSite=None, Strict, Partitioned, an empty
  // value and a nameless one, plus one set through Network.setCookie with a partitionKey.
  std::filesystem::path folder = std::filesystem::path(__FILE__).parent_path() / "testdata";
  // When VESK_SOURCE_DIR is set, the fixture is read under that root instead of beside this source
  // file.
  if (const char* root = std::getenv("VESK_SOURCE_DIR")) {
    folder = std::filesystem::path(root) / "core/support/testdata";
  }
  // A missing file leaves the text empty; parsing an empty text throws, so the test fails rather
  // than checking nothing.
  std::ifstream in(folder / "cookies/storage_get_cookies.json");
  std::stringstream text;
  text << in.rdbuf();
  const boost::json::array cookies = cookiesFrom(text.str().c_str());
  // Checking the count first ties the name lists below to this capture, so an added or lost entry
  // points at the file.
  ASSERT_EQ(cookies.size(), 8u);
  // Unknown partitions drop "secnone" (Secure with SameSite=None) as well as both partitioned
  // cookies; known partitions restore only "secnone".
  EXPECT_EQ(names(CookieCopy::cookies(cookies, /*partitionsKnown=*/false)),
            (std::vector<std::string>{"maxage", "sess", "strict", "empty", ""}));
  const std::vector<HTTPCookie> known = CookieCopy::cookies(cookies, /*partitionsKnown=*/true);
  EXPECT_EQ(names(known),
            (std::vector<std::string>{"maxage", "sess", "secnone", "strict", "empty", ""}));
  // known[0] is "maxage": its Max-Age shows up as an expires value, and Path, HttpOnly and Lax
  // carried over; known[1], the session cookie, has no expires.
  EXPECT_EQ(known[0].path, "/x");
  EXPECT_TRUE(known[0].httpOnly);
  EXPECT_TRUE(known[0].expires);
  EXPECT_EQ(known[0].sameSite, HTTPCookie::SameSite::lax);
  EXPECT_FALSE(known[1].expires);
  // SameSite=None maps to no sameSite at all rather than to a value, while secure stays set.
  EXPECT_TRUE(known[2].secure);
  EXPECT_FALSE(known[2].sameSite);
}

}  // namespace
}  // namespace vesk::support
