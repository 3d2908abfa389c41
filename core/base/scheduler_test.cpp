/*
 * Traces the manual scheduler through due times, cancels and work scheduled by work, and checks
 * that the Asio scheduler never runs cancelled work or work left behind when it is destroyed.
 */
#include "core/base/scheduler.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <string>

namespace vesk::base {
namespace {

TEST(ManualSchedulerTest, RunsDueWorkInOrderAtItsOwnTime) {
  ManualScheduler scheduler(100);
  std::string ran;
  std::vector<double> times;
  scheduler.after(2, [&] {
    ran += "b";
    times.push_back(scheduler.clock().now());
    // Work scheduled by work runs within the same advance when it falls due.
    scheduler.after(0.5, [&] { ran += "d"; });
  });
  scheduler.after(1, [&] { ran += "a"; });
  Scheduler::Token dropped = scheduler.after(1.5, [&] { ran += "x"; });
  scheduler.after(2, [&] { ran += "c"; });
  scheduler.after(-3, [&] { ran += "0"; });
  scheduler.cancel(dropped);
  scheduler.cancel(12345);
  // From 100 to 102.4, "0" (its -3 delay became 0) runs at 100 and "a" at 101. "b" and "c" run at
  // 102 in scheduling order, while "d" is due at 102.5 and keeps waiting.
  scheduler.advance(2.4);
  EXPECT_EQ(ran, "0abc");
  EXPECT_EQ(times, std::vector<double>{102});
  EXPECT_DOUBLE_EQ(scheduler.clock().now(), 102.4);
  EXPECT_NEAR(scheduler.nextIn(), 0.1, 1e-9);
  scheduler.advance(0.1);
  EXPECT_EQ(ran, "0abcd");
  EXPECT_EQ(scheduler.waiting(), 0u);
}

TEST(AsioSchedulerTest, RunsUncancelledWorkAndDropsTheRest) {
  boost::asio::io_context context;
  std::string ran;
  {
    AsioScheduler scheduler(context);
    scheduler.after(0, [&] { ran += "a"; });
    Scheduler::Token token = scheduler.after(0, [&] { ran += "x"; });
    scheduler.cancel(token);
    context.run();
    // run returns when the context runs out of work and leaves it stopped, so restart is needed
    // before the second run.
    context.restart();
    scheduler.after(0, [&] { ran += "y"; });
  }
  // The scheduler is gone; its waiting work must not run.
  context.run();
  EXPECT_EQ(ran, "a");
}

}  // namespace
}  // namespace vesk::base
