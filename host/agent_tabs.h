#pragma once
// The host's agent tabs and the control-socket commands on them: which agent owns which
// page, its label, caption and hand-off state, kept in the host's agent-tabs.json so that the
// tabs come back after a restart. The pages themselves live in the browser.

#include <boost/json/object.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/base/clock.h"
#include "host/agent_words.h"
#include "host/pages.h"

namespace vesk::host {

/// The address `agent open` opens for typed text: an address or a search, as in the address
/// bar; text that is empty once trimmed opens a blank page.
std::string addressFor(const std::string& text);

/// The script that draws a caption's runs along the bottom of a page (or, for an empty
/// caption, removes it): text nodes only, in a closed shadow root hidden from assistive
/// technology and from the pointer.
std::string captionScript(const std::string& caption);

struct AgentTab {
  std::int64_t id = 0;
  std::string agent;
  /// Empty when it has none.
  std::string label;
  /// Empty while the page is being opened again after a browser restart.
  std::string targetId;
  /// The last address known for the page, to open it again after a restart.
  std::string url;
  /// An address that began a download in the tab instead of showing a page there.
  std::string downloaded;
  std::string title;
  std::string needs;
  /// Cleaned; empty when it has none.
  std::string caption;
  bool handedOff = false;
  bool shown = false;
  /// When the agent opened it; a task's length runs from here.
  std::chrono::system_clock::time_point opened;
  /// When an agent last used it, in seconds since 1970.
  double touched = 0;
};

/// An agent connected to the host's DevTools endpoint.
struct ConnectedAgent {
  std::string name;
  int connections = 0;
  /// When its first connection came, in seconds since 1970.
  double since = 0;
};

class AgentTabs {
 public:
  struct Hooks {
    /// One line for the host's log.
    std::function<void(const std::string& line)> log = {};
    /// A desktop notification for the Owner.
    std::function<void(const std::string& summary, const std::string& body)> notify = {};
    /// The agents connected now; none when unset.
    std::function<std::vector<ConnectedAgent>()> connectedAgents = {};
  };
  struct Options {
    bool bringToFront = false;
    /// The host's folder; the tabs are kept in its agent-tabs.json. Empty keeps no file.
    std::string folder = {};
    /// The wall clock for `touched` and expiry; the system's when null.
    const base::Clock* clock = nullptr;
    /// The user's home folder's last component, for agents' shown names.
    std::string home = {};
  };

  /// Reads the kept file (one that doesn't read is kept aside and logged); nothing is opened
  /// until `start`.
  AgentTabs(Pages& pages, Hooks hooks, Options options);
  ~AgentTabs();
  AgentTabs(const AgentTabs&) = delete;
  AgentTabs& operator=(const AgentTabs&) = delete;

  /// Opens again, in the file's order, the kept tabs touched within a day, and from then on
  /// closes once a minute the tabs that have expired. Call once the browser is up.
  void start();

  /// Carries out one command (its words, read as `readAgentWords` reads them) and returns the
  /// reply object; refusals are `{"error": text}` objects. `agent stop` and `agent disconnect`
  /// reach the agents' connections, which are the gateway's: the caller carries them out.
  /// Safe to call from several threads at once.
  boost::json::object run(const std::vector<std::string>& words);

  /// A copy of the tab `word` names (its id); absent when there is none.
  std::optional<AgentTab> find(const std::string& word);

  /// An agent used the tab (through the DevTools endpoint); recorded at most once a minute
  /// per tab. Cheap enough for every call.
  void touch(std::int64_t id);
  /// The same for the tab of a page.
  void touchTarget(const std::string& targetId);

  /// The browser was started again: every tab is opened anew at its last address (looked
  /// up in `lastKnown` by its old target id), keeping its id, owner, label and notes.
  void reopenAll(const std::map<std::string, PageInfo>& lastKnown);

  /// A page closed from the browser's side; its tab is forgotten.
  void pageGone(const std::string& targetId);

  /// The agent of each tab's page, by target id. Pages being opened again are left out, and
  /// so are tabs shown to the Owner: they are his now (sessions already attached keep going).
  std::map<std::string, std::string> owners();

  /// A page's address or title changed; returns at once.
  void pageChanged(const std::string& targetId, const PageInfo& page);
  /// A download began in the page `frameId` names. A tab opened straight at the download's
  /// address shows no page: it keeps "about:blank" as its address, so that opening it again
  /// after a restart doesn't download the file again.
  void downloadBegan(const std::string& frameId, const std::string& url);

  /// A page opened by the page `openerId` (a popup). When the opener is an agent tab not shown
  /// to the Owner, the popup becomes a tab of the same agent with the next id; else it stays
  /// the Owner's. Told again of a popup already adopted, nothing changes. Returns at once;
  /// true when it adopted the popup.
  bool popupOpened(const std::string& targetId, const std::string& openerId, const PageInfo& page);

  /// Closes the tabs that have expired (never one waiting on the Owner); `start` runs this
  /// once a minute.
  void closeExpired();

  /// Waits until every change so far is in the file.
  void waitForFile();

  /// Waits until the page scripts asked for so far (captions, passkey watchers) are in place
  /// or given up. They are put in place on a thread of their own, so that no command waits on
  /// a page.
  void waitForPages();

  /// The browser is closing: its pages going away are not the agents' doing, so the file is
  /// no longer written.
  void stop();

 private:
  using Words = std::vector<std::string>;
  struct Store;
  struct PageJobs;

  boost::json::object endpoint(const AgentWords& command);
  boost::json::object tabs(const AgentWords& command);
  boost::json::object open(const AgentWords& command);
  boost::json::object handoff(const AgentWords& command);
  boost::json::object show(const AgentWords& command);
  boost::json::object caption(const AgentWords& command);
  boost::json::object label(const AgentWords& command);
  boost::json::object done(const AgentWords& command);
  boost::json::object close(const AgentWords& command);
  /// Closes every agent tab; `{"ok", "closed": [ids]}`.
  boost::json::object closeAll();

  /// A copy of the tab named by `word` once `change` has run on it under the lock (and, for
  /// an agent's command, once it counts as touched); the file is written when anything
  /// changed. Absent when there is no such tab.
  std::optional<AgentTab> changeTab(const std::string& word,
                                    const std::function<void(AgentTab&)>& change = {},
                                    bool touches = true);
  /// Marks the tab touched when a minute has passed since it last was; true when it did.
  bool touchLocked(AgentTab& tab, double now);
  void handOver(std::int64_t id, const std::string& needs,
                const std::optional<std::string>& caption);
  void bringForward(const std::string& targetId);
  /// Draws the caption on the page jobs' thread; `drawCaptionNow` on the calling one.
  void drawCaption(std::int64_t id, const std::string& targetId, const std::string& text);
  void drawCaptionNow(std::int64_t id, const std::string& targetId, const std::string& text);
  void watchPasskeys(std::int64_t id, const std::string& targetId);
  void passkeyAsked(std::int64_t id, const std::string& payload);
  /// Puts the page's scripts in place, on the page jobs' thread.
  void pageReady(std::int64_t id, const std::string& targetId, const std::string& caption);
  /// Waits for the page jobs queued so far, at most `kPageScriptsWait`. Never on the browser's
  /// receive thread.
  void awaitPageScripts();
  static constexpr std::chrono::milliseconds kPageScriptsWait{2000};
  bool stopped();
  void forgetAndClose(std::int64_t id);
  void scheduleExpiry();
  /// Writes the tabs as they are now, on the store's thread; call with the lock held.
  void saveLocked();
  /// The id for a new tab: the first from `nextId_` up that no tab has, wrapping to 1 after
  /// the largest integer; `nextId_` moves past it. Call with the lock held.
  std::int64_t takeIdLocked();
  double now() const;
  void log(const std::string& line) const;

  Pages& pages_;
  Hooks hooks_;
  Options options_;
  std::mutex mutex_;
  std::map<std::int64_t, AgentTab> tabs_;
  std::int64_t nextId_ = 1;
  bool scriptsMissingLogged_ = false;
  bool stopped_ = false;
  bool keeping_ = false;  // the file was read: changes are written
  std::unique_ptr<Store> store_;
  std::unique_ptr<PageJobs> pageJobs_;
};

}  // namespace vesk::host
