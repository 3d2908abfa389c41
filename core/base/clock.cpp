#include "core/base/clock.h"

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

}  // namespace vesk::base
