#include "core/agent/agent_command.h"

#include <array>
#include <utility>

#include "core/agent/agent_reach.h"

namespace vesk::agent {
namespace {

constexpr std::string_view kOtherContext =
    "Vesk opens agent pages only in the Owner's profile; use the default context";

// An agent's client can't close or crash the browser, or change where downloads go.
constexpr std::array<std::string_view, 5> kAnsweredEmpty = {
    "Browser.close", "Browser.crash", "Browser.crashGpuProcess", "Browser.setDownloadBehavior",
    "Page.setDownloadBehavior"};

struct Refused {
  std::string_view method;
  std::string_view message;
};

constexpr std::string_view kWholeBrowser =
    "Vesk doesn't give agents what the whole browser does (traces, processes, histograms)";
constexpr std::string_view kWholeProfile =
    "Vesk doesn't let agents clear the whole profile's cookies or data; delete the cookies of "
    "your own pages' sites with Network.deleteCookies";
constexpr std::string_view kPermissions =
    "Vesk doesn't let agents change the browser's permissions";

constexpr std::array<Refused, 13> kRefusedMethods = {{
    {"Target.attachToBrowserTarget",
     "Vesk gives each agent one browser session; send browser requests without a sessionId"},
    {"Target.sendMessageToTarget", "Vesk routes requests by sessionId; attach with flatten: true"},
    // It would hand the page's own scripts the whole browser.
    {"Target.exposeDevToolsProtocol",
     "Vesk doesn't give pages a DevTools channel; send DevTools requests over this connection"},
    // Each of these reaches past the agent's own pages into the Owner's whole profile.
    {"Target.createBrowserContext", kOtherContext},
    {"SystemInfo.getProcessInfo", kWholeBrowser},
    {"Browser.getHistograms", kWholeBrowser},
    {"Browser.getHistogram", kWholeBrowser},
    {"Storage.clearCookies", kWholeProfile},
    {"Network.clearBrowserCookies", kWholeProfile},
    {"Storage.runBounceTrackingMitigations", kWholeProfile},
    {"Browser.grantPermissions", kPermissions},
    {"Browser.setPermission", kPermissions},
    {"Browser.resetPermissions", kPermissions},
}};

// Whole domains refused: an extension runs in every tab; a trace sees every page.
constexpr std::array<Refused, 2> kRefusedDomains = {{
    {"Extensions.", "Vesk doesn't let agents load or change the browser's extensions"},
    {"Tracing.", kWholeBrowser},
}};

}  // namespace

AgentCommand AgentCommand::refuse(int code, std::string message) {
  AgentCommand command;
  command.kind = Kind::kRefuse;
  command.code = code;
  command.message = std::move(message);
  return command;
}

AgentCommand AgentCommand::openTab(std::string url) {
  AgentCommand command;
  command.kind = Kind::kOpenTab;
  command.url = std::move(url);
  return command;
}

AgentCommand AgentCommand::forward(std::string session) {
  AgentCommand command;
  command.kind = Kind::kForward;
  command.session = std::move(session);
  return command;
}

AgentCommand AgentCommand::answerEmpty() { return AgentCommand{}; }

AgentCommand AgentCommand::route(std::string_view method, const boost::json::object& params,
                                 const std::optional<std::string_view>& sessionId,
                                 std::string_view browserSession, const Owns& owns) {
  std::string_view session = sessionId.value_or(browserSession);
  if (session != browserSession && !(owns && owns(session))) {
    return refuse(kSessionNotFound, "Session with given id not found.");
  }
  for (std::string_view empty : kAnsweredEmpty) {
    if (method == empty) return answerEmpty();
  }
  for (const Refused& refused : kRefusedMethods) {
    if (method == refused.method) return refuse(kRefused, std::string(refused.message));
  }
  for (const Refused& refused : kRefusedDomains) {
    if (method.starts_with(refused.method)) return refuse(kRefused, std::string(refused.message));
  }
  const boost::json::value* url = params.if_contains("url");
  std::string_view address =
      url && url->is_string() ? std::string_view(url->get_string()) : std::string_view();
  if (method == "Page.navigate") {
    if (auto refusal = AgentReach::browserPage(address)) return refuse(kRefused, *refusal);
    return forward(std::string(session));
  }
  if (method != "Target.createTarget") return forward(std::string(session));
  if (params.contains("browserContextId")) return refuse(kRefused, std::string(kOtherContext));
  if (auto refusal = AgentReach::browserPage(address)) return refuse(kRefused, *refusal);
  if (!address.empty()) return openTab(std::string(address));
  return openTab("about:blank");
}

}  // namespace vesk::agent
