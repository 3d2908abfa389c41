#pragma once
// The host's agent tabs and the control-socket commands on them: which agent owns which
// page, its label, caption and hand-off state. The pages themselves live in the browser.

#include <boost/json/object.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/pages.h"

namespace vesk::host {

/// The address `agent open` opens for typed text: an address or a search, as in the address
/// bar; text that is empty once trimmed opens a blank page.
std::string addressFor(const std::string& text);

struct AgentTab {
  std::int64_t id = 0;
  std::string agent;
  std::string label;
  /// Empty while the page is being opened again after a browser restart.
  std::string targetId;
  /// The last address known for the page, to open it again after a restart.
  std::string url;
  std::string needs;
  std::string caption;
  bool handedOff = false;
  bool shown = false;
  /// When the agent opened it; a task's length runs from here.
  std::chrono::system_clock::time_point opened;
};

class AgentTabs {
 public:
  struct Hooks {
    /// One line for the host's log.
    std::function<void(const std::string& line)> log;
    /// A desktop notification for the Owner.
    std::function<void(const std::string& summary, const std::string& body)> notify;
  };
  struct Options {
    /// Captions are drawn on the page only when the Owner can see it.
    bool drawCaptions = false;
    bool bringToFront = false;
  };

  AgentTabs(Pages& pages, Hooks hooks, Options options);

  /// Carries out one command (its words) and returns the reply object; refusals are
  /// `{"error": text}` objects. Safe to call from several threads at once.
  boost::json::object run(const std::vector<std::string>& words);

  /// A copy of the tab `word` names (its id); absent when there is none.
  std::optional<AgentTab> find(const std::string& word);

  /// The browser was started again: every tab is opened anew at its last address (looked
  /// up in `lastKnown` by its old target id), keeping its id, owner, label and notes.
  void reopenAll(const std::map<std::string, PageInfo>& lastKnown);

  /// A page closed from the browser's side; its tab is forgotten.
  void pageGone(const std::string& targetId);

  /// The agent of each tab's page, by target id (pages being opened again are left out).
  std::map<std::string, std::string> owners();

 private:
  using Words = std::vector<std::string>;
  boost::json::object endpoint(const Words& words);
  boost::json::object tabs(const Words& words);
  boost::json::object open(const Words& words);
  boost::json::object handoff(const Words& words);
  boost::json::object show(const Words& words);
  boost::json::object caption(const Words& words);
  boost::json::object label(const Words& words);
  boost::json::object done(const Words& words);
  boost::json::object close(const Words& words);

  /// A copy of the tab named by `word` once `change` has run on it under the lock; absent
  /// when there is no such tab.
  std::optional<AgentTab> changeTab(const std::string& word,
                                    const std::function<void(AgentTab&)>& change = {});
  void bringForward(const std::string& targetId);
  void drawCaption(std::int64_t id, const std::string& targetId, const std::string& text);
  void forgetAndClose(std::int64_t id);
  void log(const std::string& line) const;

  Pages& pages_;
  Hooks hooks_;
  Options options_;
  std::mutex mutex_;
  std::map<std::int64_t, AgentTab> tabs_;
  std::int64_t nextId_ = 1;
};

}  // namespace vesk::host
