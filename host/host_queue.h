#pragma once
// The host's one thread for the browser's settings, downloads and their DevTools work: the
// stores' scheduler runs on it, Chromium's events are handed to it, and control-socket
// commands wait on it, so none of that state needs a lock of its own.

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <exception>
#include <functional>
#include <future>
#include <thread>

#include "core/base/scheduler.h"

namespace vesk::host {

class HostQueue {
 public:
  HostQueue();
  /// Stops the thread; work still queued never runs.
  ~HostQueue();
  HostQueue(const HostQueue&) = delete;
  HostQueue& operator=(const HostQueue&) = delete;

  base::Scheduler& scheduler() { return scheduler_; }

  /// Queues `work` and returns at once.
  void post(std::function<void()> work) { boost::asio::post(context_, std::move(work)); }

  /// Runs `work` on the queue's thread and answers its result (its exception rethrown);
  /// called from the queue's own thread it runs at once.
  template <class F>
  auto run(F work) -> decltype(work()) {
    if (std::this_thread::get_id() == thread_.get_id()) return work();
    using Result = decltype(work());
    std::packaged_task<Result()> task(std::move(work));
    std::future<Result> result = task.get_future();
    boost::asio::post(context_, [&task] { task(); });
    return result.get();
  }

  bool onQueue() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  boost::asio::io_context context_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  base::AsioScheduler scheduler_;
  std::thread thread_;
};

}  // namespace vesk::host
