#pragma once
// Delayed work on one thread (the stores' "main queue"): run a function after some seconds,
// or cancel it first. An Asio timer runs it for real; a manual scheduler runs it when a test
// moves its clock.

#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "core/base/clock.h"

namespace vesk::base {

class Scheduler {
 public:
  /// Names one piece of scheduled work; never 0.
  using Token = std::uint64_t;

  virtual ~Scheduler() = default;

  /// Runs `work` once, `seconds` from now (a negative or non-finite delay counts as 0), on
  /// the scheduler's thread.
  virtual Token after(double seconds, std::function<void()> work) = 0;

  /// Drops the work unless it already ran; an unknown token does nothing.
  virtual void cancel(Token token) = 0;

  /// The wall clock that goes with this scheduler.
  virtual const Clock& clock() const = 0;
};

/// Runs work on an `io_context`'s thread through steady timers. Work still waiting when the
/// scheduler is destroyed never runs.
class AsioScheduler : public Scheduler {
 public:
  explicit AsioScheduler(boost::asio::io_context& context);
  ~AsioScheduler() override;
  AsioScheduler(const AsioScheduler&) = delete;
  AsioScheduler& operator=(const AsioScheduler&) = delete;

  Token after(double seconds, std::function<void()> work) override;
  void cancel(Token token) override;
  const Clock& clock() const override { return systemClock(); }

 private:
  struct Timer;
  boost::asio::io_context& context_;
  std::map<Token, std::shared_ptr<Timer>> timers_;
  Token next_ = 1;
};

/// For tests: time stands still until `advance` moves it, running what falls due in order
/// (equal times in the order they were scheduled), each at its own time.
class ManualScheduler : public Scheduler {
 public:
  explicit ManualScheduler(double start = 1'800'000'000.0) : clock_(start) {}

  Token after(double seconds, std::function<void()> work) override;
  void cancel(Token token) override;
  const Clock& clock() const override { return clock_; }

  /// Moves the clock forward by `seconds`, running the work that falls due on the way,
  /// including work scheduled by that work.
  void advance(double seconds);
  /// The number of pieces of work waiting.
  std::size_t waiting() const { return work_.size(); }
  /// Seconds from now to the next waiting work; negative when nothing waits.
  double nextIn() const;
  ManualClock& manualClock() { return clock_; }

 private:
  struct Item {
    double due;
    std::function<void()> work;
  };
  ManualClock clock_;
  // Keyed by token as well as time, so equal times keep their scheduling order.
  std::map<Token, Item> work_;
  Token next_ = 1;
};

}  // namespace vesk::base
