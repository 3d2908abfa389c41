#pragma once
// A wall time and a monotonic time taken together, with the boot they belong to: enough to
// tell later how far the wall clock was moved in between. Storing it is the caller's business.

#include <boost/json/value.hpp>
#include <optional>
#include <string>

namespace vesk::model {

struct ClockCheckpoint {
  /// Milliseconds of the wall clock since 1970.
  double wall = 0;
  /// Milliseconds of the monotonic clock (`WallClockWatch::monotonicNow`).
  double mono = 0;
  /// The boot session id.
  std::string boot;

  /// The checkpoint of this moment.
  static ClockCheckpoint now();
  /// The kernel's id of this boot (a lower-case UUID), empty when it cannot be read.
  static std::string bootSession();

  /// How far the wall clock jumped since the checkpoint, in milliseconds: 0 for a drift under
  /// the watch's tolerance; none for another or an unknown boot, or a monotonic time before
  /// the checkpoint's.
  std::optional<double> jump(double wallNow, double monoNow, const std::string& bootNow) const;

  /// Keys "wall", "mono", "boot", all required: absent otherwise.
  static std::optional<ClockCheckpoint> fromJson(const boost::json::value& json, std::string& why);
  boost::json::value toJson() const;
  bool operator==(const ClockCheckpoint&) const = default;
};

}  // namespace vesk::model
