/*
 * Models the download list: records, their JSON form, readable sizes and dates, and names for
 * saved files. Downloads keeps items newest first; update stamps a finish time once a download
 * stops, remove and restore take entries out and put them back at their old positions, and
 * per-privacy queries report what the list shows. uniqueDownloadName turns a suggested name into
 * one without separators, control or bidirectional characters, within 255 bytes, that neither
 * `existing` nor `taken` holds.
 */
#include "core/model/downloads.h"

#include <algorithm>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "core/base/json.h"
#include "core/base/json_text.h"
#include "core/model/json_file.h"

namespace vesk::model {
namespace {

constexpr std::size_t kMaxNameBytes = 255;
// An "extension" longer than this can't be kept whole beside a base and a " (n)"; the name
// is then cut as a whole.
constexpr std::size_t kMaxExtensionBytes = 200;

std::string trimmedDecimal(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  std::string result = text;
  if (result.find('.') != std::string::npos) {
    while (result.back() == '0') result.pop_back();
    if (result.back() == '.') result.pop_back();
  }
  return result;
}

// Decodes one code point of valid UTF-8 at `i` (the text went through validUtf8 first).
char32_t codePointAt(const std::string& text, std::size_t i, std::size_t& length) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  unsigned char first = byte(0);
  if (first < 0x80) {
    length = 1;
    return first;
  }
  // Lead bytes 110xxxxx start two-byte sequences and 1110xxxx three-byte ones; anything else
  // reaching the end is read as a four-byte lead, which holds for valid input.
  if ((first >> 5) == 0x6) {
    length = 2;
    return ((first & 0x1Fu) << 6) | (byte(1) & 0x3Fu);
  }
  if ((first >> 4) == 0xE) {
    length = 3;
    return ((first & 0x0Fu) << 12) | ((byte(1) & 0x3Fu) << 6) | (byte(2) & 0x3Fu);
  }
  length = 4;
  return ((first & 0x07u) << 18) | ((byte(1) & 0x3Fu) << 12) | ((byte(2) & 0x3Fu) << 6) |
         (byte(3) & 0x3Fu);
}

// Characters that would break a path, or make a name read differently from how it is
// stored: separators, control characters and the bidirectional overrides.
bool replacedInName(char32_t c) {
  // C0 controls, DEL and C1 controls come first; the second test covers the Arabic letter mark,
  // the LRM and RLM marks, and the embedding, override and isolate ranges.
  if (c == '/' || c == ':' || c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)) return true;
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

// The longest prefix of at most `bytes` bytes that ends between two characters.
std::string utf8Prefix(const std::string& text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

std::string_view stateName(Download::State state) {
  switch (state) {
    case Download::State::running:
      return "running";
    case Download::State::done:
      return "done";
    case Download::State::canceled:
      return "canceled";
    case Download::State::failed:
      return "failed";
  }
  return "failed";
}

std::optional<Download::State> stateFromName(std::string_view name) {
  for (auto state : {Download::State::running, Download::State::done, Download::State::canceled,
                     Download::State::failed}) {
    if (stateName(state) == name) return state;
  }
  return std::nullopt;
}

std::string byteText(std::int64_t bytes) {
  if (bytes == 0) return "Zero KB";
  // INT64_MIN has no positive counterpart in int64, so it is printed as INT64_MAX.
  if (bytes < 0) return "-" + byteText(bytes == INT64_MIN ? INT64_MAX : -bytes);
  if (bytes == 1) return "1 byte";
  if (bytes < 1000) return std::to_string(bytes) + " bytes";
  static const char* const kUnits[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
  static const int kDecimals[] = {0, 1, 2, 2, 2, 2};
  double value = static_cast<double>(bytes);
  // Divides by 1000 per unit and rounds at that unit's decimals before testing, so rounding can
  // carry into the next unit: 999,999 bytes is 999.999 KB, rounding to 1000, then 0.999999 MB
  // rounds to 1.0 and prints as 1 MB. EB is returned at any size.
  for (int unit = 0; unit < 6; ++unit) {
    value /= 1000;
    double scale = std::pow(10.0, kDecimals[unit]);
    double rounded = std::round(value * scale) / scale;
    if (rounded < 1000 || unit == 5) {
      return trimmedDecimal(rounded, kDecimals[unit]) + " " + kUnits[unit];
    }
  }
  return {};
}

std::string isoDate(DownloadDate date) {
  // Fractional seconds are floored, so 1.9 prints as second 1; a time gmtime_r can't convert falls
  // back to the epoch.
  std::time_t seconds = static_cast<std::time_t>(std::floor(date));
  std::tm parts{};
  if (!gmtime_r(&seconds, &parts)) return "1970-01-01T00:00:00Z";
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

std::optional<DownloadDate> parseIsoDate(std::string_view text) {
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[19] != 'Z') {
    return std::nullopt;
  }
  // Returns -1 on any non-digit, which the range checks below reject for every field.
  auto number = [&](std::size_t at, std::size_t length) -> int {
    int value = 0;
    for (std::size_t i = at; i < at + length; ++i) {
      if (text[i] < '0' || text[i] > '9') return -1;
      value = value * 10 + (text[i] - '0');
    }
    return value;
  };
  std::tm parts{};
  parts.tm_year = number(0, 4) - 1900;
  parts.tm_mon = number(5, 2) - 1;
  parts.tm_mday = number(8, 2);
  parts.tm_hour = number(11, 2);
  parts.tm_min = number(14, 2);
  parts.tm_sec = number(17, 2);
  // Each field is checked on its own range, with second 60 allowed and day 31 passing for any
  // month.
  if (parts.tm_year < -1900 || parts.tm_mon < 0 || parts.tm_mon > 11 || parts.tm_mday < 1 ||
      parts.tm_mday > 31 || parts.tm_hour < 0 || parts.tm_hour > 23 || parts.tm_min < 0 ||
      parts.tm_min > 59 || parts.tm_sec < 0 || parts.tm_sec > 60) {
    return std::nullopt;
  }
  return static_cast<DownloadDate>(timegm(&parts));
}

std::optional<double> Download::fraction() const {
  // A known total gives received over total, capped at 1 for a download that overran it; without a
  // total only a finished download reports 1.
  if (total > 0) {
    return std::min(1.0, static_cast<double>(received) / static_cast<double>(total));
  }
  if (state == State::done) return 1.0;
  return std::nullopt;
}

std::string Download::status() const {
  switch (state) {
    case State::canceled:
      return "Canceled";
    case State::failed:
      return "Failed";
    case State::done:
      // The larger of the two covers a finished download whose total was unknown (0) or smaller
      // than what arrived.
      return byteText(std::max(received, total));
    case State::running:
      if (total > 0) return byteText(received) + " of " + byteText(total);
      return byteText(received);
  }
  return {};
}

boost::json::value Download::toJson() const {
  boost::json::object object{{"id", id},
                             {"url", url},
                             {"name", name},
                             {"path", path},
                             {"received", received},
                             {"total", total},
                             {"state", stateName(state)},
                             {"isPrivate", isPrivate}};
  if (finished) object["finished"] = isoDate(*finished);
  return object;
}

std::optional<Download> Download::fromJson(const boost::json::value& json, std::string& why) {
  const boost::json::object* object = json.if_object();
  // Set before the checks, so every failure below reports this one message; it stays set on
  // success too.
  why = "a download record did not read";
  if (!object) return std::nullopt;
  auto id = base::integralAt(*object, "id");
  auto url = base::stringAt(*object, "url");
  auto name = base::stringAt(*object, "name");
  auto path = base::stringAt(*object, "path");
  auto received = base::integralAt(*object, "received");
  auto total = base::integralAt(*object, "total");
  auto state = base::stringAt(*object, "state");
  auto isPrivate = base::boolAt(*object, "isPrivate");
  if (!id || !url || !name || !path || !received || !total || !state || !isPrivate) {
    return std::nullopt;
  }
  std::optional<State> known = stateFromName(*state);
  if (!known) return std::nullopt;
  Download download{*id, *url, *name, *path, *received, *total, *known, *isPrivate, std::nullopt};
  // Missing finished leaves none, and text parseIsoDate rejects also gives none without failing
  // the record.
  if (auto finished = base::stringAt(*object, "finished")) {
    download.finished = parseIsoDate(*finished);
  }
  return download;
}

Downloads::Downloads(const std::vector<Download>& restoring) : items_(restoring) {
  for (std::size_t i = 0; i < items_.size(); ++i) {
    // Restored entries get ids -1, -2 and so on in list order, replacing the ids they were saved
    // with.
    items_[i].id = -static_cast<std::int64_t>(i + 1);
  }
}

std::vector<Download> Downloads::saved() const {
  std::vector<Download> result;
  for (const Download& item : items_) {
    // Stops at `kept`, taking non-private stopped entries from the front, where the newest are.
    if (result.size() == kept) break;
    if (!item.isPrivate && item.stopped()) result.push_back(item);
  }
  return result;
}

void Downloads::update(Download download, DownloadDate now) {
  auto found = std::find_if(items_.begin(), items_.end(),
                            [&](const Download& item) { return item.id == download.id; });
  if (found != items_.end()) {
    // A download that runs again loses its finish time; a stopped one keeps the time first
    // stamped, or gets `now`.
    if (download.state == Download::State::running) {
      download.finished.reset();
    } else {
      download.finished = found->finished.value_or(now);
    }
    *found = std::move(download);
    return;
  }
  if (download.stopped() && !download.finished) download.finished = now;
  // New entries go to the front, keeping the list newest first.
  items_.insert(items_.begin(), std::move(download));
}

void Downloads::remove(std::int64_t id) {
  std::erase_if(items_, [id](const Download& item) { return item.id == id; });
}

std::vector<RemovedDownload> Downloads::remove(const std::vector<std::int64_t>& ids) {
  std::set<std::int64_t> wanted(ids.begin(), ids.end());
  std::vector<RemovedDownload> removed;
  std::vector<Download> remaining;
  // Each removed entry is recorded with its index before removal, for restore.
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (wanted.count(items_[i].id)) {
      removed.push_back({items_[i], i});
    } else {
      remaining.push_back(items_[i]);
    }
  }
  items_ = std::move(remaining);
  return removed;
}

void Downloads::restore(std::vector<RemovedDownload> removed) {
  // Ascending order matters: each insert at its old index puts later ones back in place. Removing
  // b (1) and d (3) from a,b,c,d,e leaves a,c,e; b goes back at 1, then d at 3.
  std::stable_sort(removed.begin(), removed.end(),
                   [](const auto& a, const auto& b) { return a.index < b.index; });
  for (RemovedDownload& record : removed) {
    bool present = std::any_of(items_.begin(), items_.end(),
                               [&](const Download& item) { return item.id == record.download.id; });
    // An id already present is skipped, so restoring twice adds nothing.
    if (present) continue;
    // Clamped to the end when the list has shrunk since removal.
    std::size_t at = std::min(record.index, items_.size());
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(at), std::move(record.download));
  }
}

void Downloads::clearFinished(bool isPrivate) {
  std::erase_if(items_, [isPrivate](const Download& item) {
    return item.isPrivate == isPrivate && item.stopped();
  });
}

std::vector<Download> Downloads::list(bool isPrivate) const {
  std::vector<Download> result;
  for (const Download& item : items_) {
    if (item.isPrivate == isPrivate) result.push_back(item);
  }
  return result;
}

bool Downloads::showsItem(bool isPrivate, DownloadDate now) const {
  for (const Download& item : items_) {
    if (item.isPrivate != isPrivate) continue;
    // An unfinished entry, or one finished less than `recentFor` ago, keeps the item shown.
    if (!item.finished || now - *item.finished < recentFor) return true;
  }
  return false;
}

std::optional<double> Downloads::progress(bool isPrivate) const {
  std::int64_t received = 0;
  std::int64_t total = 0;
  bool any = false;
  for (const Download& item : items_) {
    if (item.isPrivate != isPrivate || item.stopped()) continue;
    // One running download of unknown size makes the combined progress unknown.
    if (item.total <= 0) return std::nullopt;
    any = true;
    received += item.received;
    total += item.total;
  }
  if (!any) return std::nullopt;
  return std::min(1.0, static_cast<double>(received) / static_cast<double>(total));
}

std::size_t Downloads::running(bool isPrivate) const {
  return static_cast<std::size_t>(std::count_if(items_.begin(), items_.end(), [&](const auto& i) {
    return i.isPrivate == isPrivate && !i.stopped();
  }));
}

std::vector<std::int64_t> Downloads::removable() const {
  std::vector<std::int64_t> ids;
  for (const Download& item : items_) {
    if (item.stopped()) ids.push_back(item.id);
  }
  return ids;
}

std::string Downloads::nothingRemovable() const {
  if (items_.empty()) return "nothing to remove: the list is empty";
  return "nothing to remove: every download is still running; vesk download cancel <id> stops "
         "one";
}

boost::json::value SavedDownloads::toJson() const {
  boost::json::array array;
  for (const Download& item : items) array.push_back(item.toJson());
  return array;
}

std::optional<SavedDownloads> SavedDownloads::fromJson(const boost::json::value& json,
                                                       std::string& why) {
  const boost::json::array* array = json.if_array();
  if (!array) {
    why = "the downloads are not a JSON array";
    return std::nullopt;
  }
  SavedDownloads saved;
  // Only a non-array fails outright; entries go through readLenientArray, which is handed
  // droppedSome.
  saved.items = readLenientArray<Download>(*array, saved.droppedSome);
  return saved;
}

std::string uniqueDownloadName(std::string_view suggested,
                               const std::function<bool(const std::string&)>& existing,
                               const std::set<std::string>& taken) {
  // Invalid UTF-8 is repaired first, since codePointAt expects valid sequences.
  std::string valid = base::validUtf8(suggested);
  std::string name;
  for (std::size_t i = 0; i < valid.size();) {
    std::size_t length = 1;
    char32_t c = codePointAt(valid, i, length);
    if (replacedInName(c)) {
      name += '_';
    } else {
      name.append(valid, i, length);
    }
    i += length;
  }
  // A leading dot hides the file; a leading space hides the name's start.
  name.erase(0, std::min(name.find_first_not_of(". "), name.size()));
  if (name.empty()) name = "download";

  std::string base = name;
  std::string ext;
  std::size_t dot = name.rfind('.');
  // Splits at the last dot only when it is neither first nor last and the extension is at most 200
  // bytes: "a.tar.gz" splits into base "a.tar" and extension "gz".
  if (dot != std::string::npos && dot != 0 && dot != name.size() - 1 &&
      name.size() - dot - 1 <= kMaxExtensionBytes) {
    ext = name.substr(dot + 1);
    base = name.substr(0, dot);
  }
  auto candidate = [&](const std::string& suffix) {
    std::string tail = suffix + (ext.empty() ? "" : "." + ext);
    // Cuts the base, never the suffix or extension, to fit 255 bytes on a character boundary.
    return utf8Prefix(base, kMaxNameBytes - tail.size()) + tail;
  };
  auto free = [&](const std::string& file) { return !existing(file) && !taken.count(file); };
  // A name that fits is tried whole; a longer one is cut through candidate with no suffix.
  std::string first = name.size() <= kMaxNameBytes ? name : candidate("");
  if (free(first)) return first;
  // Tries " (1)", " (2)" and so on until a name is free: with report.pdf taken, report (1).pdf
  // comes next.
  for (std::uint64_t n = 1;; ++n) {
    std::string next = candidate(" (" + std::to_string(n) + ")");
    if (free(next)) return next;
  }
}

}  // namespace vesk::model
