#include "core/base/clock.h"

#include <time.h>

#include <chrono>

namespace vesk::base {
namespace {

class SystemClock : public Clock {
 public:
  double now() const override {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
  }
};

}  // namespace

const Clock& systemClock() {
  static const SystemClock clock;
  return clock;
}

double monotonicNow() {
  timespec now{};
  // CLOCK_BOOTTIME exists on every Linux this builds for; it cannot fail with a valid pointer.
  clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace vesk::base
