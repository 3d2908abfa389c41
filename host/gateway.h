#pragma once
// The agents' DevTools endpoint on 127.0.0.1: each agent connects with its own token, gets
// one browser session of its own on Chromium's pipe, and sees only the targets of its own
// agent tabs. Framing rules and command routing come from core/agent; the tabs, tokens and
// Chromium's connection are the host's.

#include <boost/json/object.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vesk::browser {
class CDPConnection;
}

namespace vesk::host {

class AgentTokens;

/// One DevTools command of an agent, about to be answered, for the agent log.
struct GatewayCall {
  /// The agent its token was made for ("unnamed" for the unnamed endpoint).
  std::string agent = {};
  /// The page target the command's session belongs to (a frame's or a worker's session
  /// counts for its page); empty for browser-level commands.
  std::string tab = {};
  /// That page's address as last known; empty at browser level.
  std::string url = {};
  std::string method = {};
  /// The site a `Storage.*` command names (else the agent's own pages' sites), which the log
  /// shows instead of the page's.
  std::optional<std::string> site = {};
  /// From the command's arrival until its reply goes out.
  double milliseconds = 0;
  /// `AgentLogEntry::errorInReply` of the reply sent; absent when it succeeded.
  std::optional<std::string> error = {};
  /// When the command arrived.
  std::chrono::system_clock::time_point arrived = {};
};

/// What one client may hold of the host. A local process can open connections without a
/// token, and an agent can stop reading: both are bounded here.
struct GatewayLimits {
  /// A request head must be whole, and its answer out, this long after the accept.
  std::chrono::milliseconds headTime{10'000};
  /// Connections still on their head; the oldest makes way for a new one.
  std::size_t maxHeads = 64;
  /// Every connection, agents' WebSockets included; past it new ones get 503. Held below
  /// half the descriptors the process may open.
  std::size_t maxConnections = 256;
  /// Bytes waiting to go out to one client behind the message being written; a client
  /// that lets more pile up is closed with 1008. One message alone always goes out.
  std::size_t maxQueued = 128u << 20;
  /// Bytes of one client's messages held back (before its browser session, behind a
  /// read-only check); past it the client is closed with 1008.
  std::size_t maxHeld = 128u << 20;
  /// How long accepting pauses when the process is out of descriptors.
  std::chrono::milliseconds acceptPause{250};
  /// How long a closing client has to take its last messages before it is cut.
  std::chrono::milliseconds closeTime{5'000};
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
    /// Told of every command just before its reply goes out (refusals too), on the
    /// gateway's thread; must return at once.
    std::function<void(const GatewayCall&)> finished;
    /// Told of every accepted WebSocket before its upgrade is answered, on the gateway's
    /// thread; must return at once.
    std::function<void(const std::string& agent, std::chrono::system_clock::time_point at)>
        connected;
    /// Whether the agent may only read; called on the gateway's thread.
    std::function<bool(const std::string& agent)> readOnly;
    /// One line for the host's log (never a token).
    std::function<void(const std::string&)> log;
  };

  using Limits = GatewayLimits;

  Gateway(AgentTokens& tokens, Hooks hooks, Limits limits = {});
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

  /// An agent with WebSocket connections open now.
  struct Connected {
    std::string agent;
    int connections = 0;
    /// When the earliest of its open connections came.
    std::chrono::system_clock::time_point since;
  };
  /// Every agent connected now, by name; safe from any thread.
  std::vector<Connected> connectedAgents() const;

  struct Impl;

 private:
  AgentTokens& tokens_;
  std::shared_ptr<Impl> impl_;
};

}  // namespace vesk::host
