#pragma once
// The archive of Today tabs: at most `Archive::limit` entries in one JSON file, oldest first,
// with listing, word search, reopening and passing entries to another space. Which tabs are
// archived, and when, is the browser's business (core/model/today_archive.h).

#include <boost/json/value.hpp>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/base/scheduler.h"
#include "core/model/json_file.h"
#include "core/model/spaces_file.h"

namespace vesk::model {

struct ArchivedTab {
  std::string id;
  std::string url;
  std::string title;
  std::optional<std::string> favicon;
  /// When it was archived: milliseconds of the wall clock since 1970.
  double archived = 0;
  /// The profile of the space it came from.
  std::string profile;
  /// The space it belongs to.
  std::optional<std::string> space;

  /// The space id it is listed under: its space, else its profile.
  const std::string& home() const { return space ? *space : profile; }
  /// The space that shows it: its `home()` when a space has that id, else the first space of
  /// its profile, else its `home()` unchanged.
  std::string owner(const std::vector<Space>& spaces) const;

  /// Absent when a required key is missing or any key has the wrong kind (null counts as
  /// absent for the optional ones).
  static std::optional<ArchivedTab> fromJson(const boost::json::value& json, std::string& why);
  boost::json::value toJson() const;
  bool operator==(const ArchivedTab&) const = default;
};

/// The archive file: a JSON array of entries, each read on its own.
struct ArchiveFile {
  std::vector<ArchivedTab> tabs;
  /// Some entry did not read; never written.
  bool droppedSome = false;

  /// Absent only when the top level is not an array.
  static std::optional<ArchiveFile> fromJson(const boost::json::value& json, std::string& why);
  boost::json::value toJson() const;
};

class Archive {
 public:
  static constexpr std::size_t limit = 2000;
  /// Seconds from a change to its write.
  static constexpr double writeDelay = 0.5;

  /// Opens the store; a missing file is an empty archive. A file with damaged entries keeps
  /// the others, and a copy of it is kept aside before it is written over.
  Archive(std::filesystem::path url, double retryDelay, base::Scheduler& scheduler);
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  /// Every entry, oldest first.
  const std::vector<ArchivedTab>& all() const { return file_.value.tabs; }

  /// Appends one entry, dropping the oldest beyond the limit. A non-finite `archived` becomes
  /// the current wall time, since JSON cannot carry it.
  void add(ArchivedTab tab);
  /// Appends each, then writes at once; when the write fails the archive is as it was before
  /// and the answer is false.
  bool addSaved(std::vector<ArchivedTab> tabs);

  /// The space's entries, newest first, at most `limit`.
  std::vector<ArchivedTab> list(const std::string& space, long limit) const;
  /// The space's entries whose lower-cased URL or title holds every word of `text` (split at
  /// spaces), newest first, one per URL, at most `limit`; `list` when `text` is blank.
  std::vector<ArchivedTab> search(const std::string& text, const std::string& space,
                                  long limit) const;

  std::optional<ArchivedTab> get(const std::string& id) const;
  /// Removes the entry and answers it.
  std::optional<ArchivedTab> take(const std::string& id);

  /// Every entry of space `from` moves to space `to`.
  void retag(const std::string& from, const std::string& to);
  /// The entries with these ids move to space `to`.
  void retag(const std::set<std::string>& ids, const std::string& to);

  /// Drops the entries that were reopened and writes at once; true without writing when none
  /// was there, else whether the write succeeded.
  bool settle(const std::set<std::string>& reopened);
  /// Writes now; true on success.
  bool flush() { return file_.flush(); }

  JSONFile<ArchiveFile>& store() { return file_; }

 private:
  struct Lowered {
    std::string url;
    std::string title;
  };
  void append(ArchivedTab tab);
  void erase(std::size_t index);
  const std::vector<Lowered>& lowered() const;

  base::Scheduler& scheduler_;
  JSONFile<ArchiveFile> file_;
  // Lower-cased URL and title of each entry, in step with the entries once built: searching on
  // every keystroke cannot afford to lower-case the whole archive each time.
  mutable std::vector<Lowered> lowered_;
  mutable bool loweredValid_ = false;
};

}  // namespace vesk::model
