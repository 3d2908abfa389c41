/*
 * Implements delayed work in two ways behind one interface, with every delay passed through
 * clampDelay first. The Asio form gives each piece of work its own steady timer, kept in a map by
 * token so that cancel can find it, and drops the entry when the timer fires. The manual form
 * keeps absolute due times in a map. Its advance keeps picking the earliest item due by the
 * target, moves the manual clock to it and runs it.
 */
#include "core/base/scheduler.h"

#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cmath>

namespace vesk::base {
namespace {

double clampDelay(double seconds) {
  // NaN, infinities and negative delays all become 0, so the work is due at once rather than
  // never.
  if (!std::isfinite(seconds) || seconds < 0) return 0;
  // About 30 years: long enough for any store, short enough for every clock's range.
  return std::min(seconds, 1e9);
}

}  // namespace

struct AsioScheduler::Timer {
  explicit Timer(boost::asio::io_context& context) : timer(context) {}
  boost::asio::steady_timer timer;
};

AsioScheduler::AsioScheduler(boost::asio::io_context& context) : context_(context) {}

AsioScheduler::~AsioScheduler() {
  for (auto& [token, timer] : timers_) timer->timer.cancel();
}

Scheduler::Token AsioScheduler::after(double seconds, std::function<void()> work) {
  Token token = next_++;
  auto timer = std::make_shared<Timer>(context_);
  timer->timer.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(clampDelay(seconds))));
  timers_[token] = timer;
  // The handler holds the timer alive; the scheduler may be gone when a cancelled wait ends.
  timer->timer.async_wait(
      [this, token, timer, work = std::move(work)](const boost::system::error_code& error) {
        // A cancel, including the one in the destructor, ends the wait with an error, and the
        // handler returns here without touching the scheduler.
        if (error) return;
        // The entry is erased before the work runs, so a cancel of this token from inside the work
        // finds nothing.
        timers_.erase(token);
        work();
      });
  return token;
}

void AsioScheduler::cancel(Token token) {
  auto found = timers_.find(token);
  if (found == timers_.end()) return;
  found->second->timer.cancel();
  timers_.erase(found);
}

Scheduler::Token ManualScheduler::after(double seconds, std::function<void()> work) {
  Token token = next_++;
  // The due time is absolute on the manual clock, so later advances compare it against their
  // target.
  work_[token] = Item{clock_.now() + clampDelay(seconds), std::move(work)};
  return token;
}

void ManualScheduler::cancel(Token token) { work_.erase(token); }

double ManualScheduler::nextIn() const {
  if (work_.empty()) return -1;
  double due = work_.begin()->second.due;
  for (const auto& [token, item] : work_) due = std::min(due, item.due);
  return due - clock_.now();
}

void ManualScheduler::advance(double seconds) {
  double target = clock_.now() + clampDelay(seconds);
  for (;;) {
    auto next = work_.end();
    for (auto it = work_.begin(); it != work_.end(); ++it) {
      // Strict less-than keeps the first of equal due times in map order, which is token order and
      // so scheduling order.
      if (it->second.due <= target && (next == work_.end() || it->second.due < next->second.due))
        next = it;
    }
    if (next == work_.end()) break;
    // max never moves the clock backwards, even if it was set past an item's due time.
    clock_.set(std::max(clock_.now(), next->second.due));
    // The work is moved out and its entry erased before it runs, so work that schedules or cancels
    // other work can change the map without leaving next dangling.
    std::function<void()> work = std::move(next->second.work);
    work_.erase(next);
    work();
  }
  clock_.set(target);
}

}  // namespace vesk::base
