#include "core/agent/agent_command.h"

#include <gtest/gtest.h>

#include <set>

#include "core/base/json_text.h"

namespace vesk::agent {
namespace {

constexpr std::string_view kBrowser = "B-SESSION";
constexpr const char* kNotFound = "Session with given id not found.";
constexpr const char* kWholeBrowser =
    "Vesk doesn't give agents what the whole browser does (traces, processes, histograms)";
constexpr const char* kWholeProfile =
    "Vesk doesn't let agents clear the whole profile's cookies or data; delete the cookies of "
    "your own pages' sites with Network.deleteCookies";
constexpr const char* kPermissions = "Vesk doesn't let agents change the browser's permissions";
constexpr const char* kBrowserPage =
    "Vesk keeps agent pages off the browser's own pages (chrome:, chrome-untrusted:, devtools: "
    "and chrome-extension: addresses); open a web address";

AgentCommand routeOf(std::string_view method, std::string_view paramsJson,
                     std::optional<std::string_view> sessionId) {
  boost::json::object params = base::parseJson(paramsJson).value().as_object();
  std::set<std::string, std::less<>> owned = {"PAGE-1", "PAGE-2"};
  return AgentCommand::route(method, params, sessionId, kBrowser,
                             [&](std::string_view s) { return owned.contains(s); });
}

TEST(AgentCommandTest, RoutesByTable) {
  struct Case {
    const char* method;
    const char* params;
    std::optional<std::string_view> sessionId;
    AgentCommand expected;
  };
  const Case cases[] = {
      // Sessions: none goes to the browser session; an owned one is kept; any other is
      // refused before the method is looked at, answered-empty methods included.
      {"Runtime.evaluate", "{}", std::nullopt, AgentCommand::forward("B-SESSION")},
      {"Runtime.evaluate", "{}", "B-SESSION", AgentCommand::forward("B-SESSION")},
      {"Runtime.evaluate", "{}", "PAGE-2", AgentCommand::forward("PAGE-2")},
      {"Runtime.evaluate", "{}", "PAGE-3",
       AgentCommand::refuse(AgentCommand::kSessionNotFound, kNotFound)},
      {"Runtime.evaluate", "{}", "",
       AgentCommand::refuse(AgentCommand::kSessionNotFound, kNotFound)},
      {"Browser.close", "{}", "OTHER", AgentCommand::refuse(-32001, kNotFound)},
      {"Target.createTarget", "{}", "OTHER", AgentCommand::refuse(-32001, kNotFound)},
      // Answered empty, from any owned session.
      {"Browser.close", "{}", std::nullopt, AgentCommand::answerEmpty()},
      {"Browser.crash", "{}", std::nullopt, AgentCommand::answerEmpty()},
      {"Browser.crashGpuProcess", "{}", std::nullopt, AgentCommand::answerEmpty()},
      {"Browser.setDownloadBehavior", R"({"behavior":"allow"})", std::nullopt,
       AgentCommand::answerEmpty()},
      {"Page.setDownloadBehavior", "{}", "PAGE-1", AgentCommand::answerEmpty()},
      // Refused with their own messages.
      {"Target.attachToBrowserTarget", "{}", std::nullopt,
       AgentCommand::refuse(-32000,
                            "Vesk gives each agent one browser session; send browser requests "
                            "without a sessionId")},
      {"Target.sendMessageToTarget", R"({"message":"{}"})", std::nullopt,
       AgentCommand::refuse(-32000,
                            "Vesk routes requests by sessionId; attach with flatten: true")},
      {"Target.exposeDevToolsProtocol", R"({"targetId":"T"})", "PAGE-1",
       AgentCommand::refuse(-32000,
                            "Vesk doesn't give pages a DevTools channel; send DevTools requests "
                            "over this connection")},
      // New targets become agent tabs.
      {"Target.createTarget", R"({"url":"https://example.com/"})", std::nullopt,
       AgentCommand::openTab("https://example.com/")},
      {"Target.createTarget", R"({"url":"about:blank"})", std::nullopt,
       AgentCommand::openTab("about:blank")},
      {"Target.createTarget", "{}", std::nullopt, AgentCommand::openTab("about:blank")},
      {"Target.createTarget", R"({"url":""})", std::nullopt, AgentCommand::openTab("about:blank")},
      {"Target.createTarget", R"({"url":7})", "PAGE-1", AgentCommand::openTab("about:blank")},
      {"Target.createTarget", R"({"url":"https://a.example/","browserContextId":null})",
       std::nullopt,
       AgentCommand::refuse(-32000,
                            "Vesk opens agent pages only in the Owner's profile; use the "
                            "default context")},
      {"Target.createTarget", R"({"browserContextId":"DEFAULT"})", std::nullopt,
       AgentCommand::refuse(-32000,
                            "Vesk opens agent pages only in the Owner's profile; use the "
                            "default context")},
      // What reaches past the agent's own pages is refused, from any session.
      {"Extensions.loadUnpacked", R"({"path":"/tmp/x"})", std::nullopt,
       AgentCommand::refuse(-32000,
                            "Vesk doesn't let agents load or change the browser's extensions")},
      {"Extensions.getStorageItems", "{}", "PAGE-1",
       AgentCommand::refuse(-32000,
                            "Vesk doesn't let agents load or change the browser's extensions")},
      {"Tracing.start", "{}", std::nullopt, AgentCommand::refuse(-32000, kWholeBrowser)},
      {"Tracing.end", "{}", std::nullopt, AgentCommand::refuse(-32000, kWholeBrowser)},
      {"SystemInfo.getProcessInfo", "{}", std::nullopt,
       AgentCommand::refuse(-32000, kWholeBrowser)},
      {"Browser.getHistograms", "{}", std::nullopt, AgentCommand::refuse(-32000, kWholeBrowser)},
      {"Browser.getHistogram", R"({"name":"x"})", std::nullopt,
       AgentCommand::refuse(-32000, kWholeBrowser)},
      {"Storage.clearCookies", "{}", std::nullopt, AgentCommand::refuse(-32000, kWholeProfile)},
      {"Network.clearBrowserCookies", "{}", "PAGE-1", AgentCommand::refuse(-32000, kWholeProfile)},
      {"Browser.grantPermissions", R"({"permissions":["geolocation"]})", std::nullopt,
       AgentCommand::refuse(-32000, kPermissions)},
      {"Browser.setPermission", "{}", std::nullopt, AgentCommand::refuse(-32000, kPermissions)},
      {"Browser.resetPermissions", "{}", std::nullopt, AgentCommand::refuse(-32000, kPermissions)},
      {"Target.createBrowserContext", "{}", std::nullopt,
       AgentCommand::refuse(-32000,
                            "Vesk opens agent pages only in the Owner's profile; use the "
                            "default context")},
      // Agent pages are never the browser's own pages, however they get there.
      {"Target.createTarget", R"({"url":"chrome://quit"})", std::nullopt,
       AgentCommand::refuse(-32000, kBrowserPage)},
      {"Target.createTarget", R"({"url":" CHROME://history"})", std::nullopt,
       AgentCommand::refuse(-32000, kBrowserPage)},
      {"Target.createTarget", R"({"url":"view-source:chrome://settings"})", std::nullopt,
       AgentCommand::refuse(-32000, kBrowserPage)},
      {"Page.navigate", R"({"url":"chrome://settings"})", "PAGE-1",
       AgentCommand::refuse(-32000, kBrowserPage)},
      {"Page.navigate", R"({"url":"devtools://devtools/x"})", std::nullopt,
       AgentCommand::refuse(-32000, kBrowserPage)},
      {"Page.navigate", R"({"url":"https://example.com/"})", "PAGE-1",
       AgentCommand::forward("PAGE-1")},
      {"Page.navigate", R"({"url":"about:blank"})", "PAGE-1", AgentCommand::forward("PAGE-1")},
      // Everything else goes on, Target methods included.
      {"Target.getTargets", "{}", std::nullopt, AgentCommand::forward("B-SESSION")},
      {"Target.closeTarget", R"({"targetId":"T"})", "PAGE-1", AgentCommand::forward("PAGE-1")},
      {"browser.close", "{}", std::nullopt, AgentCommand::forward("B-SESSION")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.params + " " +
                 std::string(c.sessionId.value_or("(none)")));
    EXPECT_EQ(routeOf(c.method, c.params, c.sessionId), c.expected);
  }
}

TEST(AgentCommandTest, AsksOwnsOnlyAboutOtherSessions) {
  int asked = 0;
  auto owns = [&](std::string_view) {
    ++asked;
    return false;
  };
  boost::json::object none;
  EXPECT_EQ(AgentCommand::route("Page.enable", none, std::nullopt, kBrowser, owns).kind,
            AgentCommand::Kind::kForward);
  EXPECT_EQ(AgentCommand::route("Page.enable", none, kBrowser, kBrowser, owns).kind,
            AgentCommand::Kind::kForward);
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(AgentCommand::route("Page.enable", none, "X", kBrowser, owns).code, -32001);
  EXPECT_EQ(asked, 1);
  // Without a test nothing but the browser session is owned.
  EXPECT_EQ(AgentCommand::route("Page.enable", none, "X", kBrowser, {}).code, -32001);
}

}  // namespace
}  // namespace vesk::agent
