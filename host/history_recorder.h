#pragma once
// The host's history: the pages Chromium shows become visits and titles in the host folder's
// "history.db". Events arrive on the DevTools receive thread and are only queued there; one
// worker of the recorder's own writes the database. No visit is lost without a line in the
// host's log: a damaged database is set aside and a new one started, writes wait out another
// program's lock, and a database removed while the host runs is made again.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/pages.h"

namespace vesk::host {

class HistoryRecorder {
 public:
  /// The page as the browser describes it now; absent when it is gone or can't be asked.
  using LookUp = std::function<std::optional<PageInfo>(const std::string& targetId)>;
  struct Options {
    /// A title a script sets after the load sends no event: the page is read again after
    /// each of these delays following a new address.
    std::vector<std::chrono::milliseconds> titleChecks = {std::chrono::seconds(1),
                                                          std::chrono::seconds(5)};
    /// How long one write waits for another program's lock on the database.
    std::chrono::milliseconds busyTimeout = std::chrono::seconds(2);
    /// After a write found the database locked, when the waiting writes are tried again.
    std::chrono::milliseconds retryDelay = std::chrono::milliseconds(500);
    /// Writes kept while the database is locked; past these the oldest are dropped (logged).
    std::size_t mostWaiting = 10000;
  };

  /// Opens "history.db" in `folder` (importing "history.json" there once) on the worker.
  HistoryRecorder(const std::filesystem::path& folder, LookUp lookUp, Options options);
  /// Writes what is queued, then stops; title checks still waiting are dropped.
  ~HistoryRecorder();

  /// A page target's address or title changed (or it appeared). Only queues; any thread.
  void pageChanged(const std::string& targetId, const PageInfo& page);
  /// The page is gone; a later target with its id starts afresh.
  void pageGone(const std::string& targetId);

  /// Waits until everything queued and every title check due by now is written (or given up
  /// on); writes waiting out a lock are waited for too.
  void drain();

  /// Whether `title` is only Chromium's stand-in for a page without one: its address without
  /// the scheme and "www.", percent-decoded.
  static bool isPlaceholderTitle(const std::string& title, const std::string& url);

 private:
  struct Event {
    std::string targetId;
    std::optional<PageInfo> page;  ///< absent: the page is gone
  };
  struct Check {
    std::string targetId;
    std::string url;
  };
  using Clock = std::chrono::steady_clock;

  void work(const std::filesystem::path& folder);

  LookUp lookUp_;
  Options options_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Event> queue_;
  std::multimap<Clock::time_point, Check> checks_;
  bool busy_ = false;
  bool waiting_ = false;  ///< the worker holds writes for a locked database
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace vesk::host
