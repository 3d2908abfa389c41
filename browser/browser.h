#pragma once
// The run's one agent session: its agent name, its DevTools connection and the agent
// tabs it has used. The browser itself owns the tabs and decides who may use them; this only
// remembers them and explains refusals. The page probes the tools share are in probes.h.

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "browser/cdp_connection.h"
#include "browser/page_loads.h"

namespace vesk::browser {

/// What a cut outline left unread (frame_snapshot.h).
struct OutlineRest;

class Browser {
 public:
  /// What an outline reference stands for.
  struct NodeRef {
    std::int64_t backendNodeId = 0;
    /// The frame whose tree the node came from; empty for the main frame.
    std::string frameId;
  };

  struct TabState {
    explicit TabState(std::int64_t tabId) : id(tabId) {}
    const std::int64_t id;
    std::string targetId;
    /// Valid only on the connection it was made on.
    std::optional<std::string> session;
    /// References of the tab's last snapshot ("e1", ...); the snapshot replaces them whole.
    /// Past a cut, those read so far; `rest` reads on to the others when they are asked for.
    std::map<std::string, NodeRef> refs;
    std::shared_ptr<OutlineRest> rest;
    /// The page already had a dialog open when it was attached: Chromium neither replays
    /// its opening event nor answers the domain enables, so the connection can't know it.
    bool blockedByDialog = false;
  };

  /// What `session` hands a tool: the connection, the tab's DevTools session and its state.
  struct Attached {
    std::shared_ptr<CDPConnection> cdp;
    std::string session;
    std::shared_ptr<TabState> state;
  };

  /// Sends words to the browser's control socket; `Control::run` unless a test swaps it.
  using ControlRunner = std::function<boost::json::object(const std::vector<std::string>&)>;

  /// Pauses of the probes, shortened by tests.
  struct Timing {
    /// How often a loading page's state is asked for when no event says it.
    std::chrono::nanoseconds settleStep = std::chrono::milliseconds(200);
    std::chrono::nanoseconds waitSlice = std::chrono::milliseconds(100);
    /// How long each domain enable may take when a tab is attached.
    std::chrono::nanoseconds enableWait = std::chrono::seconds(10);
    /// How long the first enable may take before the page is checked for a dialog.
    std::chrono::nanoseconds firstEnableWait = std::chrono::seconds(3);
    /// How long a trivial script may take before the page counts as held by a dialog.
    std::chrono::nanoseconds blockedProbe = std::chrono::seconds(1);
    /// How long after an action a navigation it started may take to show in the events.
    std::chrono::nanoseconds navigationGrace = std::chrono::milliseconds(30);
  };

  explicit Browser(std::string agentName);
  Browser(std::string agentName, ControlRunner control);
  Browser(std::string agentName, ControlRunner control, Timing timing);

  /// This process's agent name; `initialize` may change it.
  const std::string& agent() const { return agent_; }
  void setAgent(std::string name) { agent_ = std::move(name); }

  /// The DevTools connection made last; null before the first, and possibly closed.
  const std::shared_ptr<CDPConnection>& connection() const { return connection_; }

  /// The record of an agent tab used in this run, by the browser's tab id; null when unknown.
  std::shared_ptr<TabState> tab(std::int64_t id) const;

  /// The tab used last: the default for tools called without `tab`.
  std::optional<std::int64_t> current() const { return current_; }

  /// Runs one control-socket command.
  boost::json::object control(const std::vector<std::string>& words) const;

  /// The live connection, making one (endpoint, `Browser.getVersion` check) when there is
  /// none or it has closed; every tab's session is then cleared.
  std::shared_ptr<CDPConnection> cdp();

  /// The given tab, else the current one; throws "No tab yet..." when there is neither.
  std::int64_t tabId(std::optional<std::int64_t> tab) const;

  /// The tab's DevTools session, attaching (and re-attaching a session Chromium dropped)
  /// when needed. Makes the tab current.
  Attached session(std::int64_t id);

  /// Records a tab this agent just opened and makes it current.
  void adopt(std::int64_t id, std::string targetId);

  /// Drops the tab's record; clears `current` when it was this tab.
  void forget(std::int64_t id);

  /// Throws the agent's sentence unless the browser lists the tab as this agent's, in
  /// `tabs` or `shown` ("belongs to another agent", "No agent tab"). Asks "agent tabs".
  void confirmOwnTab(std::int64_t id) const;

  /// The tab attached on this session, if any.
  TabState* tabOn(const std::string& session) const;

  /// What the attached pages' main frames have done, from the connection's events.
  PageLoads& loads() { return *loads_; }
  const PageLoads& loads() const { return *loads_; }

  const Timing& timing() const { return timing_; }

 private:
  std::string lookupTarget(std::int64_t id) const;
  /// Tells `loads` which document the main frame has at the attach.
  void seedMainFrame(CDPConnection& cdp, const std::string& session);

  std::string agent_;
  std::shared_ptr<CDPConnection> connection_;
  std::map<std::int64_t, std::shared_ptr<TabState>> tabs_;
  std::optional<std::int64_t> current_;
  ControlRunner control_;
  Timing timing_;
  /// Shared with the connection's event handler, which may outlive a replaced connection.
  std::shared_ptr<PageLoads> loads_ = std::make_shared<PageLoads>();
};

}  // namespace vesk::browser
