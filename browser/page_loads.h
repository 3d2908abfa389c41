#pragma once
// Follows the main frame of each attached page through its DevTools events: navigations that
// start, documents that commit (by loader id) and how far the current document has loaded.
// Fed on the connection's receive thread; the probes read it and wait on it. It decides what
// the events mean, not how long anyone waits.

#include <boost/json/object.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace vesk::browser {

class PageLoads {
 public:
  /// One session's main frame. The counters are stamps of one sequence shared by all
  /// sessions, so "after the mark" is a plain comparison.
  struct Frame {
    std::string frameId;
    std::string loaderId;
    std::string url;
    std::uint64_t started = 0;    ///< last navigation requested or started
    std::uint64_t committed = 0;  ///< last new document committed
    std::uint64_t stopped = 0;    ///< last time loading stopped, or a same-document navigation
    bool interactive = false;     ///< the current document fired DOMContentLoaded
    bool complete = false;        ///< the current document fired load
  };

  /// The sequence's current stamp: events after it carry larger ones.
  using Mark = std::uint64_t;

  /// Starts following a session; a page's main frame has its target's id.
  void attach(const std::string& session, const std::string& mainFrameId);

  /// What the frame tree said after the attach; ignored once the session's events have
  /// told of a newer document.
  void seed(const std::string& session, const std::string& frameId, const std::string& loaderId,
            const std::string& url);

  void forget(const std::string& session);

  /// One event of the connection.
  void handle(const std::string& method, const boost::json::object& params,
              const std::string& session);

  Mark mark() const;

  /// The session's frame as known now (empty for one not followed).
  Frame frame(const std::string& session) const;

  /// Whether the main frame committed a new document since the flag was last cleared: refs
  /// taken before then may name nodes of a document that is gone. `takeNavigated` clears it.
  bool takeNavigated(const std::string& session);
  bool navigated(const std::string& session) const;

  /// Waits until `done` holds for the session's frame or `until` passes; true when it held.
  bool waitUntil(const std::string& session, std::chrono::steady_clock::time_point until,
                 const std::function<bool(const Frame&)>& done) const;

 private:
  struct Entry {
    Frame frame;
    bool navigated = false;
    bool seen = false;  ///< an event told of a document after the attach
  };
  Entry* mainFrameEvent(const std::string& session, const boost::json::object& params);

  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::uint64_t stamp_ = 0;
  std::map<std::string, Entry> sessions_;
};

}  // namespace vesk::browser
