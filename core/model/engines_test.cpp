/*
 * Tests how typed text and URLs become site keys, which keys count as sites, splitting into
 * suffixes, choosing the engine from picks and the built-in WebKit set, the rule that picks store
 * only what differs, reading stored picks, and the private routing rules. The cases are tables
 * looped under SCOPED_TRACE, so a failure names its input.
 */
#include "core/model/engines.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "core/model/private_routing.h"

namespace vesk::model {
namespace {

using Engines::Overrides;

TEST(Engines, SiteKeys) {
  struct Case {
    const char* text;
    std::optional<std::string> typed;  // Engines::site
    std::optional<std::string> url;    // Engines::siteKey
  };
  const Case cases[] = {
      {"https://WWW.Example.COM/path?q=1", "example.com", "example.com"},
      {"www.Example.com/a/b", "example.com", std::nullopt},
      {"news.example.com", "news.example.com", std::nullopt},
      {"http://www.", std::nullopt, std::nullopt},
      {"www.", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"  ", std::nullopt, std::nullopt},
      {"-rf", std::nullopt, std::nullopt},
      {"file:///etc/passwd", std::nullopt, std::nullopt},
      {"https://user@Host.example:8080/", "host.example", "host.example"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Engines::site(c.text), c.typed);
    EXPECT_EQ(Engines::siteKey(c.text), c.url);
  }
}

TEST(Engines, WhatCountsAsASite) {
  const std::string label63(63, 'a');
  // 63 + 1 + 63 + 1 + 63 + 1 + 61 = 253 characters, the most allowed; one more "b" makes 254 and
  // fails.
  const std::string name253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  struct Case {
    std::string key;
    bool site;
  };
  // Only lowercase a-z, digits and inner hyphens pass, so an IPv4 address counts, while uppercase,
  // an underscore, raw UTF-8 or a 64-character label do not.
  for (const Case& c : {
           Case{"example.org", true},
           Case{"mail.example.co.uk", true},
           Case{"xn--mnchen-3ya.de", true},
           Case{"my-site.example", true},
           Case{"127.0.0.1", true},
           Case{label63 + ".org", true},
           Case{name253, true},
           Case{"com", false},
           Case{"localhost", false},
           Case{"..", false},
           Case{"*", false},
           Case{"*.example.org", false},
           Case{"example..org", false},
           Case{".example.org", false},
           Case{"example.org.", false},
           Case{"-example.org", false},
           Case{"example-.org", false},
           Case{"exa_mple.org", false},
           Case{"Example.org", false},
           Case{"m\xC3\xBCnchen.de", false},
           Case{label63 + "a.org", false},
           Case{name253 + "b", false},
           Case{std::string(1 << 20, 'a') + ".org", false},
           Case{"", false},
       }) {
    // The trace is cut to 80 characters because one key is over a million bytes.
    SCOPED_TRACE(c.key.substr(0, 80));
    EXPECT_EQ(Engines::isSiteKey(c.key), c.site);
  }
}

TEST(Engines, Suffixes) {
  EXPECT_EQ(Engines::suffixes("a.b.example.com"),
            (std::vector<std::string>{"a.b.example.com", "b.example.com", "example.com", "com"}));
  EXPECT_EQ(Engines::suffixes(".a..b."), (std::vector<std::string>{"a.b", "b"}));
  EXPECT_TRUE(Engines::suffixes("").empty());
}

TEST(Engines, ChoosingTheEngine) {
  EXPECT_EQ(Engines::drmSites().size(), 16u);
  for (const std::string& site : Engines::drmSites()) {
    EXPECT_EQ(Engines::site(site), site);  // lowercase, no www., a key as typed
  }
  const Overrides picked = {{"example.com", Engine::webkit},
                            {"api.example.com", Engine::chromium},
                            {"netflix.com", Engine::chromium}};
  struct Case {
    const char* url;
    Overrides overrides;
    Engine engine;
  };
  // docs.example.com inherits the example.com pick, and v1.api.example.com takes the more specific
  // api pick. An uppercase scheme and host still match. A chromium pick overrides the built-in
  // set, and a host that only ends in the same letters is no suffix match.
  const Case cases[] = {
      {"https://docs.example.com/x", picked, Engine::webkit},
      {"https://v1.api.example.com/x", picked, Engine::chromium},
      {"HTTP://EXAMPLE.com", picked, Engine::webkit},
      {"file:///example.com", picked, Engine::chromium},
      {"ftp://example.com/", picked, Engine::chromium},
      {"https://www.netflix.com/browse", {}, Engine::webkit},
      {"https://www.netflix.com/browse", picked, Engine::chromium},
      {"https://notnetflix.com/", {}, Engine::chromium},
      {"not a url", picked, Engine::chromium},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(Engines::engine(c.url, c.overrides), c.engine);
  }
}

TEST(Engines, PicksRememberOnlyWhatDiffers) {
  // Choosing webkit for a site in the WebKit set drops its entry, while choosing chromium for it
  // is stored.
  EXPECT_EQ(Engines::picks({{"hulu.com", Engine::chromium}}, "hulu.com", Engine::webkit),
            Overrides{});
  EXPECT_EQ(Engines::picks({}, "hulu.com", Engine::chromium),
            (Overrides{{"hulu.com", Engine::chromium}}));
  EXPECT_EQ(Engines::picks({}, "example.org", Engine::chromium), Overrides{});
  EXPECT_EQ(Engines::picks({}, "example.org", Engine::webkit),
            (Overrides{{"example.org", Engine::webkit}}));
  // A subdomain that would inherit its parent's pick needs no entry of its own.
  EXPECT_EQ(Engines::picks({{"example.org", Engine::webkit}}, "a.example.org", Engine::webkit),
            (Overrides{{"example.org", Engine::webkit}}));
}

TEST(Engines, StoredPicksDropWhatDoesNotRead) {
  std::string why;
  // "a.org" names an unknown engine, "B.org" is not in key form, and c.org's value is not a
  // string, so only the first entry survives.
  auto read = EnginePicks::fromJson(
      boost::json::parse(R"({"hulu.com":"chromium","a.org":"gecko","B.org":"webkit","c.org":1})"),
      why);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->droppedSome);
  EXPECT_EQ(read->overrides, (Overrides{{"hulu.com", Engine::chromium}}));
  EXPECT_FALSE(EnginePicks::fromJson(boost::json::parse("[]"), why));
  // Written and read again, the picks come back equal with nothing dropped.
  auto again = EnginePicks::fromJson(read->toJson(), why);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->droppedSome);
  EXPECT_EQ(again->overrides, read->overrides);
}

TEST(PrivateRouting, Rules) {
  using namespace PrivateRouting;
  // A route is SOCKS when the first value is present, on the second port if given, else on the
  // third; without the first value it is direct.
  EXPECT_EQ(route("box", std::nullopt, 9), Route::socks(9));
  EXPECT_EQ(route("box", 1080, 9), Route::socks(1080));
  EXPECT_EQ(route(std::nullopt, 1080, 9), Route::direct());
  EXPECT_EQ(chromiumProxy(Route::socks(1080)), "socks5://127.0.0.1:1080");
  EXPECT_EQ(chromiumProxy(Route::direct()), std::nullopt);
  EXPECT_EQ(webKitProxyPort(Route::socks(7)), 7);
  EXPECT_EQ(webKitProxyPort(Route::direct()), std::nullopt);

  EXPECT_TRUE(tunnelReady(true, 1080, {{"::1", 1080}, {"127.0.0.1", 1080}}));
  EXPECT_FALSE(tunnelReady(false, 1080, {{"127.0.0.1", 1080}}));
  EXPECT_FALSE(tunnelReady(true, 1080, {{"0.0.0.0", 1080}, {"127.0.0.1", 1081}}));
  EXPECT_FALSE(tunnelReady(true, 1080, {}));

  // Favicons go direct unless the flag is set and a second value is present. Then they use the
  // port, or wait while no port is known.
  EXPECT_EQ(faviconFetch(false, "box", 5), (FaviconFetch{FaviconFetch::Kind::direct, 0}));
  EXPECT_EQ(faviconFetch(true, std::nullopt, 5), (FaviconFetch{FaviconFetch::Kind::direct, 0}));
  EXPECT_EQ(faviconFetch(true, "box", 5), (FaviconFetch{FaviconFetch::Kind::socks, 5}));
  EXPECT_EQ(faviconFetch(true, "box", std::nullopt), (FaviconFetch{FaviconFetch::Kind::wait, 0}));
}

}  // namespace
}  // namespace vesk::model
