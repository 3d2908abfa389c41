#pragma once
// The browser's list of downloads: records fed by the application, newest first, what is
// kept between runs, removal and restoring, and the rule that makes a new file's name unique.
// The transfers and the files themselves are the application's.

#include <boost/json/value.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::model {

/// Seconds since 1970, UTC.
using DownloadDate = double;

struct Download {
  enum class State { running, done, canceled, failed };

  std::int64_t id = 0;
  std::string url;
  std::string name;
  std::string path;
  std::int64_t received = 0;
  /// 0 or less: unknown.
  std::int64_t total = 0;
  State state = State::running;
  bool isPrivate = false;
  std::optional<DownloadDate> finished;

  bool operator==(const Download&) const = default;

  bool stopped() const { return state != State::running; }
  /// The share received, never above 1; 1 for a finished one of unknown size, else absent
  /// while the size is unknown.
  std::optional<double> fraction() const;
  /// "Canceled", "Failed", the size when done, "<received> of <total>" while running.
  std::string status() const;

  /// The stored form; "finished" as ISO 8601 UTC, only when present.
  boost::json::value toJson() const;
  /// Absent when a required key is missing or mistyped or the state is unknown.
  static std::optional<Download> fromJson(const boost::json::value& json, std::string& why);
};

/// "running", "done", "canceled" or "failed".
std::string_view stateName(Download::State state);
std::optional<Download::State> stateFromName(std::string_view name);

/// A count of bytes as a file size in units of 1,000: "Zero KB", "1 byte", "999 bytes",
/// "12 KB", "1.5 MB", "1.23 GB"; the unit is chosen after rounding.
std::string byteText(std::int64_t bytes);

/// "2026-12-13T08:05:09Z", whole seconds; and back (absent for other text).
std::string isoDate(DownloadDate date);
std::optional<DownloadDate> parseIsoDate(std::string_view text);

struct RemovedDownload {
  Download download;
  /// Its place in the list just before it was removed.
  std::size_t index = 0;
  bool operator==(const RemovedDownload&) const = default;
};

class Downloads {
 public:
  static constexpr double recentFor = 600;
  static constexpr std::size_t kept = 100;

  Downloads() = default;
  /// The saved list, each taking the id −(position + 1).
  explicit Downloads(const std::vector<Download>& restoring);

  const std::vector<Download>& items() const { return items_; }

  /// The stopped downloads that are not private, newest first, at most `kept`.
  std::vector<Download> saved() const;
  /// Replaces the first item with the id in its place (keeping the first time it stopped)
  /// or puts a new one first.
  void update(Download download, DownloadDate now);
  void remove(std::int64_t id);
  /// The removed items with their places, in list order; unknown and repeated ids count
  /// once or not at all.
  std::vector<RemovedDownload> remove(const std::vector<std::int64_t>& ids);
  /// Puts removed items back at their places; ids already in the list are skipped.
  void restore(std::vector<RemovedDownload> removed);
  void clearFinished(bool isPrivate);
  std::vector<Download> list(bool isPrivate) const;
  bool showsItem(bool isPrivate, DownloadDate now) const;
  std::optional<double> progress(bool isPrivate) const;
  std::size_t running(bool isPrivate) const;
  /// The ids of every stopped item, in list order.
  std::vector<std::int64_t> removable() const;
  std::string nothingRemovable() const;

 private:
  std::vector<Download> items_;
};

/// The saved list as a file: records that don't read are dropped.
struct SavedDownloads {
  std::vector<Download> items;
  bool droppedSome = false;

  bool operator==(const SavedDownloads& other) const { return items == other.items; }
  boost::json::value toJson() const;
  static std::optional<SavedDownloads> fromJson(const boost::json::value& json, std::string& why);
};

/// The file name for a suggested name: "/", ":", control and bidi characters become "_",
/// leading dots and spaces go, an empty name is "download", at most 255 bytes with the
/// extension kept; then the first of the name, "base (1).ext", "base (2).ext", … that no file
/// holds (`existing`, asked first) and no other download claims (`taken`).
std::string uniqueDownloadName(std::string_view name,
                               const std::function<bool(const std::string&)>& existing,
                               const std::set<std::string>& taken);

}  // namespace vesk::model
