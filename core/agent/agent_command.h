#pragma once
// Where one DevTools command from an agent's client goes: on to a session, answered empty,
// turned into a new agent tab, or refused. Which targets the agent may see is the gateway's.

#include <boost/json/object.hpp>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::agent {

struct AgentCommand {
  enum class Kind {
    /// Answer `{"id", "error": {"code", "message"}}` (the `sessionId` echoed); send nothing.
    kRefuse,
    /// Open an agent tab at `url` instead of creating a DevTools target; answer `{"targetId"}`.
    kOpenTab,
    /// Send the command on to `session`.
    kForward,
    /// Answer `{}` and do nothing.
    kAnswerEmpty,
  };

  /// DevTools' own code for a session it doesn't know; clients re-attach on it.
  static constexpr int kSessionNotFound = -32001;
  /// The code of every other refusal.
  static constexpr int kRefused = -32000;

  Kind kind = Kind::kAnswerEmpty;
  /// kRefuse: the error's code and message.
  int code = 0;
  std::string message;
  /// kOpenTab: the address, "about:blank" when the command named none.
  std::string url;
  /// kForward: the session to send on (the browser session when the command had none).
  std::string session;

  bool operator==(const AgentCommand&) const = default;

  static AgentCommand refuse(int code, std::string message);
  static AgentCommand openTab(std::string url);
  static AgentCommand forward(std::string session);
  static AgentCommand answerEmpty();

  /// Whether a session id belongs to the connection.
  using Owns = std::function<bool(std::string_view session)>;

  /// The decision on `method` with `params`. `sessionId` is the command's string `sessionId`
  /// (absent when it has none); `browserSession` is the connection's browser-level session;
  /// `owns` is asked only about other sessions. A session the connection doesn't own is refused
  /// before anything else, so a guessed id learns nothing. Methods that reach past the agent's
  /// own pages (extensions, traces, the profile's permissions, cookies and data as a whole)
  /// are refused, as are pages at `AgentReach::browserPage` addresses.
  static AgentCommand route(std::string_view method, const boost::json::object& params,
                            const std::optional<std::string_view>& sessionId,
                            std::string_view browserSession, const Owns& owns);
};

}  // namespace vesk::agent
