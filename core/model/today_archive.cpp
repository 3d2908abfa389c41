/*
 * Decides which tabs are due for archiving. `after` takes the threshold from the environment when
 * it holds a positive finite number. Both `due` overloads keep tabs by time since their last view,
 * skipping the shown tab and tabs without a URL, and `wallTime` maps a monotonic view time back to
 * wall-clock time.
 */
#include "core/model/today_archive.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace vesk::model::TodayArchive {
namespace {

std::optional<double> positiveFinite(const std::string& text) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  // from_chars accepts no leading '+', so one is skipped here; a lone '+' then leaves an empty
  // range, which is rejected below.
  if (begin != end && *begin == '+') ++begin;
  double value = 0;
  auto [stop, error] = std::from_chars(begin, end, value);
  // "inf", "nan" and "1e400" (out of range) would make the threshold meaningless.
  if (error != std::errc() || stop != end || begin == end) return std::nullopt;
  if (!std::isfinite(value) || value <= 0) return std::nullopt;
  return value;
}

bool isDue(std::int64_t id, const std::string& url, std::optional<std::int64_t> showing,
           double elapsed, double after) {
  if (showing && *showing == id) return false;
  if (url.empty()) return false;
  // Elapsed is counted in thousandths of `after`'s unit: with after 60, a tab is due once 60000
  // have passed.
  return elapsed >= after * 1000;
}

}  // namespace

double after(const std::map<std::string, std::string>& environment, double setting) {
  auto found = environment.find("VESK_ARCHIVE_AFTER_SECONDS");
  if (found == environment.end()) return setting;
  return positiveFinite(found->second).value_or(setting);
}

std::vector<std::int64_t> due(
    const std::vector<std::tuple<std::int64_t, std::string, double>>& tabs,
    std::optional<std::int64_t> showing, double now, double after) {
  std::vector<std::int64_t> ids;
  for (const auto& [id, url, lastViewed] : tabs) {
    if (isDue(id, url, showing, now - lastViewed, after)) ids.push_back(id);
  }
  return ids;
}

std::vector<std::int64_t> due(const std::vector<Candidate>& tabs,
                              std::optional<std::int64_t> showing, double now, double monoNow,
                              double after) {
  std::vector<std::int64_t> ids;
  for (const Candidate& tab : tabs) {
    // A monotonic view time, when present, is measured against monoNow; otherwise the wall-clock
    // times are used.
    double elapsed = tab.viewedMono ? monoNow - *tab.viewedMono : now - tab.lastViewed;
    if (isDue(tab.id, tab.url, showing, elapsed, after)) ids.push_back(tab.id);
  }
  return ids;
}

double wallTime(double lastViewed, std::optional<double> viewedMono, double wallNow,
                double monoNow) {
  if (!viewedMono) return lastViewed;
  // For example, wallNow 10000, monoNow 500 and viewedMono 200 mean the view was 300 ago, at 9700.
  return wallNow - (monoNow - *viewedMono);
}

}  // namespace vesk::model::TodayArchive
