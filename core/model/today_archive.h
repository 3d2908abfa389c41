#pragma once
// Which Today tabs have gone unviewed long enough to archive themselves, and when a view
// happened as the wall clock shows it now. Moving the tabs is the browser's business.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace vesk::model::TodayArchive {

/// Seconds unviewed before a Today tab is archived, unless the Owner set otherwise.
inline constexpr double defaultAfter = 43200;

/// One Today tab. Times in milliseconds.
struct Candidate {
  std::int64_t id = 0;
  std::string url;
  /// Wall time of the last view.
  double lastViewed = 0;
  /// Monotonic time of the last view; present when it happened since this boot.
  std::optional<double> viewedMono;
};

/// The threshold in seconds: `VESK_ARCHIVE_AFTER_SECONDS` when it reads as a finite number
/// greater than 0, otherwise `setting`.
double after(const std::map<std::string, std::string>& environment, double setting);

/// The ids, in input order, of the tabs other than `showing` with a URL that have gone
/// unviewed for at least `after` seconds by the wall clock. Triples are (id, url, lastViewed).
std::vector<std::int64_t> due(
    const std::vector<std::tuple<std::int64_t, std::string, double>>& tabs,
    std::optional<std::int64_t> showing, double now, double after);

/// The same, measured on the monotonic clock for tabs viewed since this boot, so that a jump
/// of the wall clock archives nothing early or late.
std::vector<std::int64_t> due(const std::vector<Candidate>& tabs,
                              std::optional<std::int64_t> showing, double now, double monoNow,
                              double after);

/// The wall time of the last view as it should be shown now: `lastViewed` without a monotonic
/// time, else the view re-expressed on today's wall clock.
double wallTime(double lastViewed, std::optional<double> viewedMono, double wallNow,
                double monoNow);

}  // namespace vesk::model::TodayArchive
