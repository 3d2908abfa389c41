/*
 * Takes a checkpoint from the boot id file and the watch's two clocks, and compares a later
 * reading against it only within the same boot, leaving the arithmetic to clockDrift. Checkpoints
 * convert to and from JSON objects, with `why` naming what made a parse fail.
 */
#include "core/model/clock_checkpoint.h"

#include <boost/json/object.hpp>
#include <fstream>
#include <iterator>

#include "core/base/json.h"
#include "core/model/wall_clock_watch.h"

namespace vesk::model {

ClockCheckpoint ClockCheckpoint::now() {
  ClockCheckpoint checkpoint;
  checkpoint.boot = bootSession();
  checkpoint.mono = WallClockWatch::monotonicNow();
  checkpoint.wall = WallClockWatch::wallNow();
  return checkpoint;
}

std::string ClockCheckpoint::bootSession() {
  // An empty result on an unopenable file or a read error means an unknown boot, which `jump`
  // answers with none.
  std::ifstream file("/proc/sys/kernel/random/boot_id");
  if (!file) return {};
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return {};
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

std::optional<double> ClockCheckpoint::jump(double wallNow, double monoNow,
                                            const std::string& bootNow) const {
  // Monotonic times of another boot count from another zero.
  if (bootNow.empty() || bootNow != boot) return std::nullopt;
  // Both readings are passed beside the stored pair, wall first then monotonic for each.
  return clockDrift(wall, mono, wallNow, monoNow);
}

std::optional<ClockCheckpoint> ClockCheckpoint::fromJson(const boost::json::value& json,
                                                         std::string& why) {
  const boost::json::object* object = json.if_object();
  if (!object) {
    why = "a clock checkpoint isn't an object";
    return std::nullopt;
  }
  auto wall = base::numberAt(*object, "wall");
  auto mono = base::numberAt(*object, "mono");
  auto boot = base::stringAt(*object, "boot");
  if (!wall || !mono || !boot) {
    why = "a clock checkpoint lacks \"wall\", \"mono\" or \"boot\"";
    return std::nullopt;
  }
  return ClockCheckpoint{*wall, *mono, std::move(*boot)};
}

boost::json::value ClockCheckpoint::toJson() const {
  return boost::json::object{{"wall", wall}, {"mono", mono}, {"boot", boot}};
}

}  // namespace vesk::model
