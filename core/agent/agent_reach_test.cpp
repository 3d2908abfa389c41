/*
 * Tests the reach rules table by table, each case under SCOPED_TRACE so that a failure names its
 * input. The tables cover how browserPage sees through case, controls and wrapper schemes, and the
 * limits of domain matching. They also check which cookies keepShared keeps, the verdict screen
 * gives each cookie or storage command with readsParams agreeing, and the site siteNamed reports
 * for the log.
 */
#include "core/agent/agent_reach.h"

#include <gtest/gtest.h>

#include "core/base/json_text.h"

namespace vesk::agent::AgentReach {
namespace {

// Each params text in these tables is a JSON object; the helper takes that for granted and
// converts it directly.
boost::json::object objectOf(std::string_view text) {
  return base::parseJson(text).value().as_object();
}

TEST(AgentReachTest, BrowserPagesAreRefusedHoweverWritten) {
  struct Case {
    const char* url;
    bool refused;
  };
  // The refused side lists the forms that still reach a browser page. The allowed side lists
  // look-alikes that stay web or blank addresses.
  for (const Case& c : {
           Case{"chrome://quit", true},
           Case{"CHROME://quit", true},
           Case{"  chrome://restart", true},
           Case{"\x01\x1f chrome://settings \n", true},
           Case{"chr\tome://history", true},
           Case{"ch\nrome:settings", true},
           Case{"chrome-untrusted://print/", true},
           Case{"devtools://devtools/bundled/inspector.html", true},
           Case{"DevTools://x", true},
           Case{"chrome-extension://abcdefghijklmnop/popup.html", true},
           Case{"view-source:chrome://settings", true},
           Case{"VIEW-SOURCE: view-source:chrome://history", true},
           Case{"blob:chrome-extension://abc/1234", true},
           Case{"filesystem:chrome-extension://abc/temporary/x", true},
           // Chromium turns about: pages into chrome: ones; about:blank stays blank.
           Case{"about:settings", true},
           Case{"about:version", true},
           Case{"about:blank", false},
           Case{"ABOUT:BLANK", false},
           Case{"about:blank#top", false},
           Case{"", false},
           Case{"https://example.com/chrome://settings", false},
           Case{"view-source:https://example.com/", false},
           Case{"http://chrome.example/", false},
           Case{"data:text/html,chrome://quit", false},
           Case{"example.com", false},
       }) {
    SCOPED_TRACE(c.url);
    auto refusal = browserPage(c.url);
    // Presence is compared on its own, so a wrong refusal text shows up as a separate failure
    // below.
    EXPECT_EQ(refusal.has_value(), c.refused);
    if (refusal) {
      // Every refusal carries the same kBrowserPage text, whatever form the address took.
      EXPECT_EQ(*refusal, kBrowserPage);
    }
  }
}

TEST(AgentReachTest, DomainMatching) {
  struct Case {
    const char* host;
    const char* domain;
    bool matches;
  };
  for (const Case& c : {
           Case{"example.com", "example.com", true},
           Case{"a.example.com", "example.com", true},
           Case{"a.b.example.com", "b.example.com", true},
           Case{"badexample.com", "example.com", false},
           Case{"example.com", "a.example.com", false},
           Case{"example.com", "com", false},  // never a whole zone
           Case{"localhost", "localhost", true},
           Case{"127.0.0.1", "127.0.0.1", true},
           Case{"1.127.0.0.1", "127.0.0.1", false},
           Case{"::1", "::1", true},
           Case{"", "", false},
       }) {
    SCOPED_TRACE(std::string(c.host) + " / " + c.domain);
    EXPECT_EQ(domainMatches(c.host, c.domain), c.matches);
  }
}

TEST(AgentReachTest, ReadsKeepOnlyTheCookiesOfTheAgentsSites) {
  // One named host and one IPv4 address; the cookies below fall on both sides of each.
  const std::vector<std::string> hosts = {"shop.example.com", "127.0.0.1"};
  // Kept: "own" by exact host, "zone" as a domain cookie of the parent, "ZONE" after lowering, and
  // "local" by exact address. Dropped: host-only cookies of a sibling or parent, a sibling's zone,
  // another site, and entries with no, non-string or no object at all.
  boost::json::array cookies = base::parseJson(R"([
      {"name": "own", "domain": "shop.example.com"},
      {"name": "zone", "domain": ".example.com"},
      {"name": "ZONE", "domain": ".EXAMPLE.com"},
      {"name": "sibling", "domain": "mail.example.com"},
      {"name": "siblingZone", "domain": ".mail.example.com"},
      {"name": "parentHostOnly", "domain": "example.com"},
      {"name": "other", "domain": ".bank.test"},
      {"name": "local", "domain": "127.0.0.1"},
      {"name": "noDomain"},
      {"name": "badDomain", "domain": 5},
      "not a cookie"
    ])")
                                   .value()
                                   .as_array();
  // Survivors keep their original order, which the expected list below relies on.
  keepShared(cookies, hosts);
  std::vector<std::string> kept;
  for (const auto& cookie : cookies) kept.emplace_back(cookie.at("name").as_string());
  EXPECT_EQ(kept, (std::vector<std::string>{"own", "zone", "ZONE", "local"}));

  boost::json::array none =
      base::parseJson(R"([{"name": "a", "domain": ".example.com"}])").value().as_array();
  // With no hosts nothing survives, not even a cookie of a broad domain.
  keepShared(none, {});
  EXPECT_TRUE(none.empty());
}

TEST(AgentReachTest, ScreensCookieWritesAndDataClears) {
  // The agent's single page host; every case is screened against it.
  const std::vector<std::string> hosts = {"shop.example.com"};
  using Kind = Reach::Kind;
  struct Case {
    const char* method;
    const char* params;
    Kind kind;
  };
  for (
      const Case& c : {
          // Reads are filtered whatever urls they name. A domain is lowered and overrides the url,
          // and "com" or a parent url is refused. setCookies is all-or-nothing and an empty list
          // passes. Clears need the origin's exact host, and only a storage key's part before '^'
          // decides.
          Case{"Storage.getCookies", "{}", Kind::kFilterCookies},
          Case{"Network.getAllCookies", "{}", Kind::kFilterCookies},
          Case{"Network.getCookies", R"({"urls":["https://bank.test/"]})", Kind::kFilterCookies},
          Case{"Network.setCookie", R"({"name":"a","value":"1","url":"https://shop.example.com/"})",
               Kind::kAllow},
          Case{"Network.setCookie", R"({"name":"a","value":"1","domain":".example.com"})",
               Kind::kAllow},
          Case{"Network.setCookie", R"({"name":"a","value":"1","domain":"SHOP.example.com"})",
               Kind::kAllow},
          Case{"Network.setCookie", R"({"name":"a","value":"1","url":"https://bank.test/"})",
               Kind::kRefuse},
          // The domain decides, whatever the url says.
          Case{"Network.setCookie",
               R"({"name":"a","value":"1","url":"https://shop.example.com/","domain":"bank.test"})",
               Kind::kRefuse},
          Case{"Network.setCookie", R"({"name":"a","value":"1","domain":"com"})", Kind::kRefuse},
          Case{"Network.setCookie", R"({"name":"a","value":"1","url":"https://example.com/"})",
               Kind::kRefuse},
          Case{"Network.setCookie", R"({"name":"a","value":"1"})", Kind::kRefuse},
          Case{"Network.deleteCookies", R"({"name":"a","url":"https://shop.example.com/x"})",
               Kind::kAllow},
          Case{"Network.deleteCookies", R"({"name":"a","domain":"bank.test"})", Kind::kRefuse},
          Case{"Storage.setCookies",
               R"({"cookies":[{"name":"a","value":"1","url":"https://shop.example.com/"},
                               {"name":"b","value":"1","domain":".example.com"}]})",
               Kind::kAllow},
          Case{"Storage.setCookies",
               R"({"cookies":[{"name":"a","value":"1","url":"https://shop.example.com/"},
                               {"name":"b","value":"1","domain":".bank.test"}]})",
               Kind::kRefuse},
          Case{"Network.setCookies", R"({"cookies":["x"]})", Kind::kRefuse},
          Case{"Storage.setCookies", R"({"cookies":[]})", Kind::kAllow},
          Case{"Storage.clearDataForOrigin",
               R"({"origin":"https://shop.example.com","storageTypes":"all"})", Kind::kAllow},
          Case{"Storage.clearDataForOrigin",
               R"({"origin":"https://bank.test","storageTypes":"all"})", Kind::kRefuse},
          Case{"Storage.clearDataForOrigin", R"({"origin":"*","storageTypes":"all"})",
               Kind::kRefuse},
          Case{
              "Storage.clearDataForStorageKey",
              R"({"storageKey":"https://shop.example.com/^0https://bank.test","storageTypes":"all"})",
              Kind::kAllow},
          Case{"Storage.clearDataForStorageKey",
               R"({"storageKey":"https://bank.test/","storageTypes":"all"})", Kind::kRefuse},
          Case{"Runtime.evaluate", R"({"expression":"1"})", Kind::kAllow},
      }) {
    SCOPED_TRACE(std::string(c.method) + " " + c.params);
    Reach reach = screen(c.method, objectOf(c.params), hosts);
    EXPECT_EQ(reach.kind, c.kind);
    // Only refusals carry a message; allowed and filtered verdicts leave it empty.
    EXPECT_EQ(reach.message.empty(), c.kind != Kind::kRefuse);
    // Every listed method here must be read before relaying except Runtime.evaluate.
    EXPECT_EQ(readsParams(c.method), std::string_view(c.method) != "Runtime.evaluate");
  }
  // Without pages of its own an agent writes nowhere.
  EXPECT_EQ(
      screen("Network.setCookie", objectOf(R"({"url":"https://shop.example.com/"})"), {}).kind,
      Kind::kRefuse);
  // Page.navigate gets no verdict from screen, yet it still has to be read for its address.
  EXPECT_TRUE(readsParams("Page.navigate"));
}

TEST(AgentReachTest, SiteNamedByStorageCalls) {
  struct Case {
    const char* method;
    const char* params;
    std::optional<std::string> site;
  };
  for (const Case& c : {
           // The host is lowered and its port dropped, and any Storage method with an origin names
           // it. Cookies give dotless domains and url hosts, each once, in first-seen order. A
           // non-Storage method names nothing, even with a url.
           Case{"Storage.clearDataForOrigin", R"({"origin":"https://Bank.test:8443"})",
                "bank.test"},
           Case{"Storage.getUsageAndQuota", R"({"origin":"https://a.example/"})", "a.example"},
           Case{"Storage.clearDataForStorageKey", R"({"storageKey":"https://b.example/^0x"})",
                "b.example"},
           Case{"Storage.setCookies",
                R"({"cookies":[{"domain":".a.example"},{"url":"https://b.example/"},
                               {"domain":"a.example"}]})",
                "a.example, b.example"},
           Case{"Storage.getCookies", "{}", std::nullopt},
           Case{"Network.setCookie", R"({"url":"https://a.example/"})", std::nullopt},
       }) {
    SCOPED_TRACE(std::string(c.method) + " " + c.params);
    EXPECT_EQ(siteNamed(c.method, objectOf(c.params)), c.site);
  }
}

}  // namespace
}  // namespace vesk::agent::AgentReach
