#pragma once
// The agents' DevTools endpoint on 127.0.0.1: each agent connects with its own token, gets
// one browser session of its own on Chromium's pipe, and sees only the targets of its own
// agent tabs. Framing rules and command routing come from core/agent; the tabs, tokens and
// Chromium's connection are the host's.

#include <boost/json/object.hpp>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace vesk::browser {
class CDPConnection;
}

namespace vesk::host {

class AgentTokens;

/// One finished DevTools call of an agent, for the agent log.
struct GatewayCall {
  std::string agent;
  /// The target id of the page the call went to; empty for browser-level calls.
  std::string tab;
  std::string method;
  double milliseconds = 0;
  /// Empty when it succeeded.
  std::string error;
};

class Gateway {
 public:
  struct Hooks {
    /// The agent of each agent tab's page, by target id. Called on the gateway's thread: it
    /// must return at once.
    std::function<std::map<std::string, std::string>()> owners;
    /// Opens an agent tab of `agent` at `url` and returns its target id once its owner is
    /// recorded; throws std::exception with the agent's sentence. Runs on a worker.
    std::function<std::string(const std::string& agent, const std::string& url)> openTab;
    /// Told of every finished call, on the gateway's thread; must return at once.
    std::function<void(const GatewayCall&)> finished;
    /// Whether the agent may only read; called on the gateway's thread.
    std::function<bool(const std::string& agent)> readOnly;
    /// One line for the host's log (never a token).
    std::function<void(const std::string&)> log;
  };

  Gateway(AgentTokens& tokens, Hooks hooks);
  ~Gateway();
  Gateway(const Gateway&) = delete;
  Gateway& operator=(const Gateway&) = delete;

  /// Listens on 127.0.0.1: `port` when given (throws StartError when it is taken), else the
  /// port saved last, else a free one; the port is saved for the next start.
  void start(std::optional<int> port);
  void stop();
  int port() const;

  /// A new browser's connection, on the thread that started it: the gateway relays through
  /// it until it closes, when every agent connection is closed with 1011.
  void attach(const std::shared_ptr<browser::CDPConnection>& cdp);

  /// `{"ws", "http"}` for the agent (the unnamed client when absent), or `{"error"}` for a
  /// name outside the agent-name rules.
  boost::json::object endpoint(const std::optional<std::string>& agent);

  /// Closes every agent connection (1001); agents connect again with their URLs.
  void dropAll();

  struct Impl;

 private:
  AgentTokens& tokens_;
  std::shared_ptr<Impl> impl_;
};

}  // namespace vesk::host
