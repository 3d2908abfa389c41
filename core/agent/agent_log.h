#pragma once
// The agent log: one JSON line per thing an agent did through the browser, appended by a
// worker thread to a file that rotates into one older file at a size limit. What to log and
// where the file lives are the caller's; every failure here costs only the lines concerned.

#include <boost/json/object.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vesk::agent {

using LogTime = std::chrono::system_clock::time_point;

/// The log's date form, "2026-12-13T08:05:09Z": UTC, whole seconds (fractions dropped).
std::string logDate(LogTime time);

/// Reads a whole-second ISO 8601 date ending in "Z" or a "+hh:mm"/"-hh:mm" offset; absent
/// for times the clock cannot hold (before 1677, after 2262).
std::optional<LogTime> parseLogDate(std::string_view text);

/// The first non-empty line of `text` (a text with none stays as it is), cut to 200
/// user-perceived characters followed by "…" when it is longer.
std::string oneLine(std::string_view text);

/// One event, compared field by field.
struct AgentLogEntry {
  LogTime at;
  /// "cdp", "cli", "ui" or "connect".
  std::string via;
  std::string agent;
  std::string action;
  std::optional<std::int64_t> ms;
  std::optional<std::string> error;
  std::optional<std::string> site;
  std::optional<std::string> task;
  std::optional<std::string> outcome;

  AgentLogEntry() = default;
  /// `error` and `outcome` pass through `oneLine`; the other fields are kept as given.
  AgentLogEntry(LogTime at, std::string via, std::string agent, std::string action,
                std::optional<std::int64_t> ms = std::nullopt,
                std::optional<std::string> error = std::nullopt,
                std::optional<std::string> site = std::nullopt,
                std::optional<std::string> task = std::nullopt,
                std::optional<std::string> outcome = std::nullopt);

  bool operator==(const AgentLogEntry&) const = default;

  /// The host of a URL with a non-empty host (IPv6 without brackets); absent for text that
  /// is no URL and for URLs without a host ("about:blank", "file:///x").
  static std::optional<std::string> siteOf(std::optional<std::string_view> url);

  /// The error a DevTools reply ended with: the "error" object's message ("error" without
  /// one), or "exception: " and what a result's exceptionDetails say; absent on success.
  static std::optional<std::string> errorInReply(const boost::json::object& reply);

  /// `errorInReply` of a reply to `method` still in text form, parsed only when it names
  /// "error" or "exceptionDetails"; text that is no JSON object gives nothing. Chromium's
  /// error replies are small and put "error" right after the id, so past 64 KiB only the
  /// first 256 bytes are looked at for it; exceptionDetails is looked for only in replies of
  /// the Runtime and Debugger domains (or of an unknown method, when `method` is empty).
  static std::optional<std::string> errorInReplyText(std::string_view reply,
                                                     std::string_view method = {});

  /// The fields as JSON in sorted key order, absent ones left out, `at` as `logDate`.
  boost::json::object toJson() const;

  /// The line as the file holds it, without the line feed: keys sorted, "/" as it is,
  /// invalid UTF-8 as U+FFFD.
  std::string line() const;

  /// Reads an object of the file. Absent when "at", "via", "agent" or "action" is missing
  /// or not a string, `at` is no log date, or an optional field is of the wrong kind (null
  /// counts as absent; "ms" is any integral number).
  static std::optional<AgentLogEntry> fromJson(const boost::json::object& object);

  /// Reads one line of the file; absent when it is no such object.
  static std::optional<AgentLogEntry> parse(std::string_view line);
};

/// Appends entries on its own thread ("vesk.agent-log") and reads them back. Destroying it
/// writes every queued line first, then joins the thread.
class AgentLog {
 public:
  /// Touches nothing on disk; the first write opens or creates `url` (0600, in an existing
  /// folder only).
  AgentLog(std::filesystem::path url, std::int64_t limit);
  ~AgentLog();
  AgentLog(const AgentLog&) = delete;
  AgentLog& operator=(const AgentLog&) = delete;

  const std::filesystem::path& url() const { return url_; }
  std::int64_t limit() const { return limit_; }

  /// The rotated file: `url` with its last extension replaced by "1.jsonl".
  std::filesystem::path previous() const;

  /// Encodes on the calling thread and returns at once; the line is written on the worker,
  /// in the order the calls reach it. Never blocks on the file.
  void append(const AgentLogEntry& entry);

  /// Returns once every line appended before the call is written. Not from the worker.
  void flush();

  /// Every entry of `previous` then of `url`, oldest first; unreadable lines skipped. Both
  /// files are read on the worker, after the lines appended before the call.
  std::vector<AgentLogEntry> read();

  /// The last `count` entries that `read` would give, oldest first, decoding only those.
  std::vector<AgentLogEntry> tail(std::size_t count);

  /// Decodes the files' text as `read` does.
  static std::vector<AgentLogEntry> decode(std::string_view text);

 private:
  struct Task {
    std::string line = {};
    std::function<void()> run = {};
    bool stop = false;
  };

  void post(Task task);
  void work();
  void writeLines(std::vector<std::string*>& lines);
  void open();
  void rotate();
  bool writeAll(std::string_view bytes);
  void closeHandle();
  /// Both files' text, previous first, each ended by a line feed; read on the worker.
  std::string readBoth();
  /// `readBoth` run on the worker, after every line queued before it; waits for it.
  std::string readBothOnWorker();

  std::filesystem::path url_;
  std::int64_t limit_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> queue_;
  bool waiting_ = false;
  // Touched only by the worker.
  int handle_ = -1;
  std::int64_t size_ = 0;
  std::thread worker_;
};

}  // namespace vesk::agent
