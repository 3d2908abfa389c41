#include "core/agent/agent_command.h"

#include <array>
#include <utility>

namespace vesk::agent {
namespace {

// An agent's client can't close or crash the browser, or change where downloads go.
constexpr std::array<std::string_view, 5> kAnsweredEmpty = {
    "Browser.close", "Browser.crash", "Browser.crashGpuProcess", "Browser.setDownloadBehavior",
    "Page.setDownloadBehavior"};

struct Refused {
  std::string_view method;
  std::string_view message;
};

constexpr std::array<Refused, 3> kRefusedMethods = {{
    {"Target.attachToBrowserTarget",
     "Vesk gives each agent one browser session; send browser requests without a sessionId"},
    {"Target.sendMessageToTarget", "Vesk routes requests by sessionId; attach with flatten: true"},
    // It would hand the page's own scripts the whole browser.
    {"Target.exposeDevToolsProtocol",
     "Vesk doesn't give pages a DevTools channel; send DevTools requests over this connection"},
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
  if (method != "Target.createTarget") return forward(std::string(session));
  if (params.contains("browserContextId")) {
    return refuse(kRefused,
                  "Vesk opens agent pages only in the Owner's profile; use the default context");
  }
  const boost::json::value* url = params.if_contains("url");
  if (url && url->is_string() && !url->get_string().empty()) {
    return openTab(std::string(url->get_string()));
  }
  return openTab("about:blank");
}

}  // namespace vesk::agent
