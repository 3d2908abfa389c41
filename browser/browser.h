#pragma once
// The run's one agent session: its agent name, its DevTools connection and the agent
// tabs it has used, plus the page probes the tools share. The browser itself owns the tabs
// and decides who may use them; this only remembers them and explains refusals.

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "browser/cdp_connection.h"

namespace vesk::browser {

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
    std::map<std::string, NodeRef> refs;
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
    std::chrono::nanoseconds settleStep = std::chrono::milliseconds(200);
    std::chrono::nanoseconds waitSlice = std::chrono::milliseconds(100);
    /// How long each domain enable may take when a tab is attached.
    std::chrono::nanoseconds enableWait = std::chrono::seconds(10);
    /// How long the first enable may take before the page is checked for a dialog.
    std::chrono::nanoseconds firstEnableWait = std::chrono::seconds(3);
    /// How long a trivial script may take before the page counts as held by a dialog.
    std::chrono::nanoseconds blockedProbe = std::chrono::seconds(1);
  };

  explicit Browser(std::string agentName);
  Browser(std::string agentName, ControlRunner control);
  Browser(std::string agentName, ControlRunner control, Timing timing);

  /// This process's agent name; `initialize` may change it.
  std::string agent;
  /// The DevTools connection, made on first need and replaced once closed.
  std::shared_ptr<CDPConnection> connection;
  /// Agent tabs used in this run, by the browser's tab id.
  std::map<std::int64_t, std::shared_ptr<TabState>> tabs;
  /// The tab used last: the default for tools called without `tab`.
  std::optional<std::int64_t> current;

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

  // Page probes.

  /// Runs the expression and returns its value; absent when it is undefined. Throws the
  /// script's exception as the agent's message.
  std::optional<boost::json::value> evaluate(const std::string& expression, CDPConnection& cdp,
                                             const std::string& session, double timeout);

  /// "Tab N: title · url", plus a line about an open dialog. Never throws.
  std::string where(CDPConnection& cdp, const std::string& session, std::int64_t id);

  /// "type: message" of the dialog open on the tab's page, including one that was open
  /// before the tab was attached. Sends nothing.
  std::optional<std::string> dialog(CDPConnection& cdp, const TabState& state) const;

  /// How a dialog open before the tab was attached is described: its text never arrived.
  static constexpr const char* kEarlierDialog = "opened before Vesk attached; its text is unknown";

  /// Like `dialog`, but a dialog from before the attach is looked for again (a short script
  /// probe), since it may have been answered elsewhere; the tab forgets it once it is gone.
  std::optional<std::string> openDialog(CDPConnection& cdp, TabState& state);

  /// Throws "Nothing was sent: the page has a dialog open (...). Answer it with `dialog`
  /// first." when `openDialog` names one: anything sent to the page would wait behind it.
  void refuseBehindDialog(CDPConnection& cdp, TabState& state);

  /// Why `dialog` cannot answer a dialog that was open before the tab was attached.
  static constexpr const char* kEarlierDialogStays =
      "That dialog was open before Vesk attached to the tab, so it can't be answered from here. "
      "`navigate` with url \"reload\" starts the page over without it (what was typed is "
      "lost), or ask the Owner to answer it.";

  /// Waits until the page is interactive, a dialog opens or the time-out passes.
  void settle(CDPConnection& cdp, const std::string& session, double timeout);

  /// The backend node of an outline reference ("e5" or "@e5"). References taken before the
  /// main frame last navigated are refused: their node ids may now name other elements.
  std::int64_t node(const std::string& ref, const TabState& state) const;

  /// The DevTools remote object id of the node.
  std::string objectId(std::int64_t node, CDPConnection& cdp, const std::string& session);

  struct Point {
    double x = 0;
    double y = 0;
  };
  /// Scrolls the node into view and returns the centre of its first visible box.
  Point center(std::int64_t node, CDPConnection& cdp, const std::string& session);

  /// Runs a command addressed to a node and rewrites Chromium's node errors into the two
  /// element messages ("is gone", "isn't drawn").
  static boost::json::object stale(const std::function<boost::json::object()>& body);

  /// Sends `method` with `backendNodeId` (and `params`) through `stale`, 30 s. Errors that do
  /// not say whether the element was removed or hidden ("Element is not focusable", "Could
  /// not compute box model.") are settled by asking the page about the node.
  boost::json::object nodeCall(CDPConnection& cdp, const std::string& session,
                               const std::string& method, std::int64_t node,
                               boost::json::object params = {});

  static constexpr const char* kElementGone =
      "That element is gone, probably because the page changed. Take a new `snapshot`.";
  static constexpr const char* kElementNotDrawn =
      "That element isn't drawn on the page (hidden, or an option of a closed select: use "
      "`select`).";

 private:
  std::string lookupTarget(std::int64_t id) const;
  std::string attach(TabState& state);
  bool heldByDialog(CDPConnection& cdp, const std::string& session);
  /// The tab attached on this session, if any.
  TabState* tabOn(const std::string& session) const;

  /// Sessions whose main frame navigated since their refs were last cleared; written by the
  /// connection's receive thread.
  struct Navigations {
    mutable std::mutex lock;
    std::set<std::string> sessions;
  };

  ControlRunner control_;
  Timing timing_;
  std::shared_ptr<Navigations> navigations_ = std::make_shared<Navigations>();
};

}  // namespace vesk::browser
