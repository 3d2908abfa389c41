/*
 * Encodes agent events as sorted-key JSON lines and reads them back, with the date, one-line and
 * DevTools-error helpers the entries use. AgentLog sends every write and read through a queue
 * served by one worker thread: append, flush, read and tail post Tasks, and work() drains the
 * queue in batches. Each run of consecutive line tasks goes out before any closure task runs. The
 * worker alone owns the file handle and its byte count. It opens the file lazily, rotates it into
 * previous() once the next line would pass the limit, and ends a torn last line on open. Reads run
 * on the worker too, so they see every line queued before them.
 */
#include "core/agent/agent_log.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/parser.hpp>
#include <boost/url/parse.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <future>

#include "core/base/graphemes.h"
#include "core/base/json.h"

namespace vesk::agent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// The number of graphemes oneLine keeps before the ellipsis.
constexpr std::size_t kLineLimit = 200;

// Digits at `text[at, at + count)`; absent when any is not a digit.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
  // There is no bounds check: callers fix the text length first, as parseLogDate does with its 20
  // or 25 bytes. At most four digits are read, so the int cannot overflow.
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// The byte length of the line break starting at `text[i]`, or 0.
std::size_t lineBreakAt(std::string_view text, std::size_t i) {
  // Multi-byte sequences count only when every byte fits inside the text. A CR LF pair reads as
  // two one-byte breaks, and oneLine skips the empty segment between them.
  switch (static_cast<unsigned char>(text[i])) {
    case '\n':
    case '\v':
    case '\f':
    case '\r':
      return 1;
    case 0xC2:
      // The following bytes are checked against the size first, so a lead byte at the very end is
      // no break.
      return i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85 ? 2 : 0;
    case 0xE2:
      if (i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
          (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
           static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
        return 3;
      }
      return 0;
    default:
      return 0;
  }
}

// A member that must be a string when present; null reads as absent.
bool optionalString(const boost::json::object& object, std::string_view key,
                    std::optional<std::string>& into) {
  // Returns false only for a present value of the wrong kind; `into` is left untouched when the
  // key is absent or null.
  const boost::json::value* value = base::memberAt(object, key);
  if (value == nullptr || value->is_null()) return true;
  if (!value->is_string()) return false;
  into = std::string(value->get_string());
  return true;
}

// Reads many lines with one parser and one block of memory reused for each, which halves
// the cost of reading a full log; a line the fast path refuses gets the lenient parse.
class LineReader {
 public:
  // The parser starts on the default storage; each read resets it onto the reused buffer.
  LineReader() : parser_(boost::json::storage_ptr(), options()) {}

  std::optional<AgentLogEntry> read(std::string_view line) {
    // The previous line's value has already become an entry, so its memory can be reused. A line
    // whose values pass the 4096-byte buffer makes the resource allocate more, and that memory is
    // freed here on the next read.
    resource_.release();
    parser_.reset(boost::json::storage_ptr(&resource_));
    boost::system::error_code ec;
    parser_.write(line.data(), line.size(), ec);
    // A well-formed line that is not an object is rejected here without a second try, since parse
    // would reject it as well.
    if (!ec) {
      boost::json::value value = parser_.release();
      if (const boost::json::object* object = value.if_object()) {
        return AgentLogEntry::fromJson(*object);
      }
      return std::nullopt;
    }
    return AgentLogEntry::parse(line);
  }

 private:
  static boost::json::parse_options options() {
    boost::json::parse_options options;
    // Nesting deeper than the library default is accepted, the same limit errorInReplyText uses.
    options.max_depth = 1000;
    return options;
  }

  unsigned char buffer_[4096];
  boost::json::monotonic_resource resource_{buffer_, sizeof buffer_};
  boost::json::parser parser_;
};

}  // namespace

// Floor, not truncation: a time before 1970 with a fraction moves to the earlier second, so the
// clock fields stay non-negative.
std::string logDate(LogTime time) {
  sys_seconds seconds = floor<std::chrono::seconds>(time);
  sys_days day = floor<days>(seconds);
  year_month_day date(day);
  hh_mm_ss<std::chrono::seconds> clock(seconds - day);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02lldZ", int(date.year()),
                unsigned(date.month()), unsigned(date.day()), int(clock.hours().count()),
                int(clock.minutes().count()), static_cast<long long>(clock.seconds().count()));
  return text;
}

std::optional<LogTime> parseLogDate(std::string_view text) {
  // "2026-12-13T08:05:09Z" is 20 bytes; the same time with "+02:00" in place of "Z" is 25.
  if (text.size() != 20 && text.size() != 25) return std::nullopt;
  if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':') {
    return std::nullopt;
  }
  auto y = digits(text, 0, 4), mo = digits(text, 5, 2), d = digits(text, 8, 2);
  auto h = digits(text, 11, 2), mi = digits(text, 14, 2), s = digits(text, 17, 2);
  // Month and day are left to date.ok(), which refuses "2026-02-30"; a leap second of 60 is
  // refused here.
  if (!y || !mo || !d || !h || !mi || !s || *h > 23 || *mi > 59 || *s > 59) return std::nullopt;
  year_month_day date{year{*y}, month{unsigned(*mo)}, day{unsigned(*d)}};
  if (!date.ok()) return std::nullopt;
  std::chrono::seconds offset{0};
  if (text.size() == 20) {
    if (text[19] != 'Z') return std::nullopt;
  } else {
    if ((text[19] != '+' && text[19] != '-') || text[22] != ':') return std::nullopt;
    auto oh = digits(text, 20, 2), om = digits(text, 23, 2);
    if (!oh || !om || *oh > 23 || *om > 59) return std::nullopt;
    // Example: "2026-12-13T10:05:09+02:00" gives an offset of 2 h, and subtracting it yields
    // 08:05:09 UTC.
    offset = hours{*oh} + minutes{*om};
    if (text[19] == '-') offset = -offset;
  }
  sys_seconds utc = sys_days(date) + hours{*h} + minutes{*mi} + std::chrono::seconds{*s} - offset;
  // The clock counts nanoseconds in 64 bits: it reaches from 1677 to 2262.
  if (utc < ceil<std::chrono::seconds>(LogTime::min()) ||
      utc > floor<std::chrono::seconds>(LogTime::max())) {
    return std::nullopt;
  }
  return LogTime(utc);
}

std::string oneLine(std::string_view text) {
  std::string_view first;
  bool found = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size();) {
    // The end of the text counts as one more break, so a last line with no break after it is still
    // taken.
    std::size_t breakLength = i < text.size() ? lineBreakAt(text, i) : 1;
    if (breakLength == 0) {
      ++i;
      continue;
    }
    // Empty segments are skipped: in "\r\n\r\nabc" the start moves past each break until it
    // reaches "abc".
    if (i > start) {
      first = text.substr(start, i - start);
      found = true;
      break;
    }
    i += breakLength;
    start = i;
  }
  // Text made only of breaks, or empty text, is kept whole, breaks included.
  if (!found) first = text;
  // Each character takes at least one byte: a short text needs no counting.
  if (first.size() <= kLineLimit || base::graphemeCount(first) <= kLineLimit) {
    return std::string(first);
  }
  // Example: a first line of 250 graphemes becomes its first 200 followed by the ellipsis.
  return base::graphemePrefix(first, kLineLimit) + "\xE2\x80\xA6";
}

AgentLogEntry::AgentLogEntry(LogTime at_, std::string via_, std::string agent_, std::string action_,
                             std::optional<std::int64_t> ms_, std::optional<std::string> error_,
                             std::optional<std::string> site_, std::optional<std::string> task_,
                             std::optional<std::string> outcome_)
    : at(at_),
      via(std::move(via_)),
      agent(std::move(agent_)),
      action(std::move(action_)),
      ms(ms_),
      error(error_ ? std::optional<std::string>(oneLine(*error_)) : std::nullopt),
      site(std::move(site_)),
      task(std::move(task_)),
      outcome(outcome_ ? std::optional<std::string>(oneLine(*outcome_)) : std::nullopt) {}

std::optional<std::string> AgentLogEntry::siteOf(std::optional<std::string_view> url) {
  if (!url) return std::nullopt;
  auto parsed = boost::urls::parse_uri(*url);
  // Text that fails URI parsing, such as a bare host with no scheme, gives nothing.
  if (!parsed || !parsed->has_authority()) return std::nullopt;
  std::string host = parsed->host_address();
  if (host.empty()) return std::nullopt;
  return host;
}

std::optional<std::string> AgentLogEntry::errorInReply(const boost::json::object& reply) {
  if (const boost::json::object* failure = base::objectAt(reply, "error")) {
    return base::stringOr(*failure, "message", "error");
  }
  const boost::json::object* result = base::objectAt(reply, "result");
  if (result == nullptr) return std::nullopt;
  const boost::json::value* details = base::memberAt(*result, "exceptionDetails");
  // A result without exceptionDetails counts as success, whatever else it holds.
  if (details == nullptr || !details->is_object()) return std::nullopt;
  const boost::json::object& detailsObject = details->get_object();
  // The description is tried first, then the details' text, then a fixed word, so any
  // exceptionDetails object reports an error.
  if (const boost::json::object* exception = base::objectAt(detailsObject, "exception")) {
    if (auto description = base::stringAt(*exception, "description")) {
      return "exception: " + *description;
    }
  }
  if (auto text = base::stringAt(detailsObject, "text")) return "exception: " + *text;
  return std::string("exception: thrown");
}

std::optional<std::string> AgentLogEntry::errorInReplyText(std::string_view reply,
                                                           std::string_view method) {
  // Error replies are small and name "error" first after the id; only the Runtime and
  // Debugger domains answer with exceptionDetails, after the value. So a large reply costs
  // at most one scan, and none outside those domains.
  constexpr std::size_t kSmall = 64 * 1024;
  constexpr std::size_t kHead = 256;
  auto names = [](std::string_view text, std::string_view key) {
    return ::memmem(text.data(), text.size(), key.data(), key.size()) != nullptr;
  };
  bool mayThrow =
      method.empty() || method.starts_with("Runtime.") || method.starts_with("Debugger.");
  // Example: a 1 MiB reply is searched for "error" only in its first 256 bytes, while a 10 KiB
  // reply is searched in full.
  std::string_view errorPart = reply.size() <= kSmall ? reply : reply.substr(0, kHead);
  // The quoted keys can still match inside string content; the full parse below then decides, and
  // it may find no error.
  if (!names(errorPart, "\"error\"") && !(mayThrow && names(reply, "\"exceptionDetails\""))) {
    return std::nullopt;
  }
  boost::json::parse_options options;
  options.max_depth = 1000;
  boost::system::error_code error;
  boost::json::value parsed = boost::json::parse(reply, error, {}, options);
  // A parse failure or a non-object reply reports no error at all.
  if (error || !parsed.is_object()) return std::nullopt;
  return errorInReply(parsed.get_object());
}

boost::json::object AgentLogEntry::toJson() const {
  // Keys go in sorted order, so the object reads the same in any writer as in the file.
  boost::json::object json;
  // There are at most nine keys, one per field.
  json.reserve(9);
  json["action"] = action;
  json["agent"] = agent;
  json["at"] = logDate(at);
  if (error) json["error"] = *error;
  if (ms) json["ms"] = *ms;
  if (outcome) json["outcome"] = *outcome;
  if (site) json["site"] = *site;
  if (task) json["task"] = *task;
  json["via"] = via;
  return json;
}

std::string AgentLogEntry::line() const {
  return base::writeJson(toJson(), {.sortKeys = true, .escapeSlash = false});
}

std::optional<AgentLogEntry> AgentLogEntry::fromJson(const boost::json::object& object) {
  auto at = base::stringAt(object, "at");
  auto via = base::stringAt(object, "via");
  auto agent = base::stringAt(object, "agent");
  auto action = base::stringAt(object, "action");
  if (!at || !via || !agent || !action) return std::nullopt;
  auto when = parseLogDate(*at);
  if (!when) return std::nullopt;
  AgentLogEntry entry;
  entry.at = *when;
  entry.via = std::move(*via);
  entry.agent = std::move(*agent);
  entry.action = std::move(*action);
  // An ms that integralValue refuses rejects the whole entry; the field is not simply dropped.
  if (const boost::json::value* ms = base::memberAt(object, "ms"); ms && !ms->is_null()) {
    entry.ms = base::integralValue(*ms);
    if (!entry.ms) return std::nullopt;
  }
  if (!optionalString(object, "error", entry.error) ||
      !optionalString(object, "site", entry.site) || !optionalString(object, "task", entry.task) ||
      !optionalString(object, "outcome", entry.outcome)) {
    return std::nullopt;
  }
  return entry;
}

std::optional<AgentLogEntry> AgentLogEntry::parse(std::string_view line) {
  auto value = base::parseJson(line);
  if (!value || !value->is_object()) return std::nullopt;
  return fromJson(value->get_object());
}

// The thread is started in the body, after every member is built, so work() never sees an
// unconstructed mutex, queue or flag.
AgentLog::AgentLog(fs::path url, std::int64_t limit) : url_(std::move(url)), limit_(limit) {
  worker_ = std::thread([this] { work(); });
}

AgentLog::~AgentLog() {
  // Every task on the queue runs before the stop, so queued lines are written. The worker
  // never owns the log, so this never runs on the worker itself.
  post(Task{.stop = true});
  if (worker_.joinable()) worker_.join();
  // After the join the worker is gone, so the handle it owned can be closed here.
  closeHandle();
}

fs::path AgentLog::previous() const {
  fs::path path = url_;
  // Example: "log.jsonl" becomes "log.1.jsonl", and "log" becomes "log.1.jsonl".
  path.replace_extension("1.jsonl");
  return path;
}

void AgentLog::post(Task task) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    // Clearing the flag here means several posts made before the worker wakes cost a single
    // notify.
    wake = waiting_;
    waiting_ = false;
  }
  // Only a sleeping worker needs the system call; a busy one finds the task on its next turn.
  if (wake) wake_.notify_one();
}

void AgentLog::append(const AgentLogEntry& entry) {
  std::string line = entry.line();
  // The line feed also makes the line non-empty, which is how work() tells line tasks from the
  // others.
  line += '\n';
  post(Task{.line = std::move(line)});
}

void AgentLog::flush() {
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  // The closure runs only after every earlier line is written, because work() writes pending lines
  // before any other task. Called on the worker, this would wait forever. `done` lives on this
  // stack, and the wait keeps it alive until set_value.
  post(Task{.run = [&done] { done.set_value(); }});
  finished.wait();
}

std::string AgentLog::readBoth() {
  std::string text;
  // Previous first, so entries come out oldest first. A file that cannot be opened, such as
  // previous() before any rotation, is skipped.
  for (const fs::path& path : {previous(), url_}) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && info.st_size > 0) {
      // Reserves room for the whole file plus the line feed that may be added.
      text.reserve(text.size() + static_cast<std::size_t>(info.st_size) + 1);
    }
    char buffer[1 << 16];
    for (;;) {
      ssize_t got = ::read(fd, buffer, sizeof buffer);
      // An interrupted read is retried; an error or end of file stops reading this file.
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    // A line never continues from one file into the next.
    if (!text.empty() && text.back() != '\n') text += '\n';
  }
  return text;
}

std::vector<AgentLogEntry> AgentLog::decode(std::string_view text) {
  std::vector<AgentLogEntry> entries;
  // The reserve only sizes the vector, at one entry per 128 bytes of text; it sets no limit on the
  // count.
  entries.reserve(text.size() / 128);
  LineReader reader;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    // Empty lines are skipped without a parse, and a last line with no line feed is still read.
    if (end > start) {
      if (auto entry = reader.read(text.substr(start, end - start))) {
        entries.push_back(std::move(*entry));
      }
    }
    // Past the last line feed this moves beyond the size and ends the loop.
    start = end + 1;
  }
  return entries;
}

std::string AgentLog::readBothOnWorker() {
  std::string text;
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  // `text` and `done` are captured by reference from this stack; the wait keeps them alive until
  // the closure has set the value.
  post(Task{.run = [&] {
    text = readBoth();
    done.set_value();
  }});
  finished.wait();
  return text;
}

std::vector<AgentLogEntry> AgentLog::read() { return decode(readBothOnWorker()); }

std::vector<AgentLogEntry> AgentLog::tail(std::size_t count) {
  std::string text = readBothOnWorker();
  std::vector<AgentLogEntry> entries;
  LineReader reader;
  std::string_view view = text;
  std::size_t end = view.size();
  while (entries.size() < count && end > 0) {
    // Example with "a\nb\n": the first turn finds the final feed and an empty line, the next reads
    // "b", and the last reads "a". Lines that cannot be decoded do not count toward `count`.
    std::size_t start = view.rfind('\n', end - 1);
    start = start == std::string_view::npos ? 0 : start + 1;
    if (end > start) {
      if (auto entry = reader.read(view.substr(start, end - start))) {
        entries.push_back(std::move(*entry));
      }
    }
    end = start == 0 ? 0 : start - 1;
  }
  // Entries were gathered newest first, so they are reversed to oldest first.
  return {entries.rbegin(), entries.rend()};
}

void AgentLog::work() {
  ::pthread_setname_np(::pthread_self(), "vesk.agent-log");
  std::deque<Task> batch;
  std::vector<std::string*> lines;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      // The loop guards against spurious wake-ups; waiting_ tells post that a notify is needed.
      while (queue_.empty()) {
        waiting_ = true;
        wake_.wait(lock);
      }
      waiting_ = false;
      // The swap takes the whole queue under the lock, so posts made during the writes land in the
      // now-empty queue.
      batch.swap(queue_);
    }
    bool stop = false;
    for (Task& task : batch) {
      if (!task.line.empty()) {
        // Only pointers are gathered, so that a run of lines becomes one writeLines call.
        lines.push_back(&task.line);
        continue;
      }
      // Lines queued before a closure or a stop are written first; flush, reads and the destructor
      // rely on this.
      writeLines(lines);
      if (task.run) task.run();
      if (task.stop) {
        stop = true;
        break;
      }
    }
    // Lines left at the end of the batch are written even when stopping.
    writeLines(lines);
    // Cleared only after writeLines, because `lines` points into the batch's strings.
    batch.clear();
    if (stop) return;
  }
}

void AgentLog::writeLines(std::vector<std::string*>& lines) {
  if (lines.empty()) return;
  // Consecutive lines go out in one write; a rotation ends the run before it.
  std::string pending;
  for (std::string* line : lines) {
    // open resets size_ from the file. If the open fails, handle_ stays -1 and the line is
    // dropped.
    if (handle_ < 0) open();
    auto length = static_cast<std::int64_t>(line->size());
    auto buffered = static_cast<std::int64_t>(pending.size());
    // The size_ + buffered > 0 test lets the first line into a fresh file even when it alone
    // passes the limit, so rotation cannot repeat forever. Example: with a limit of 1000, size
    // 900, 50 bytes pending and an 80-byte line, the total is 1030; the 50 bytes are written, the
    // file rotates and the 80-byte line starts the new file.
    if (size_ + buffered > 0 && size_ + buffered + length > limit_) {
      // size_ counts only bytes that were actually written.
      if (!pending.empty() && writeAll(pending)) size_ += buffered;
      pending.clear();
      rotate();
    }
    // After a failed rotate or open, the line is dropped.
    if (handle_ >= 0) pending += *line;
  }
  if (!pending.empty() && writeAll(pending)) size_ += static_cast<std::int64_t>(pending.size());
  lines.clear();
}

void AgentLog::open() {
  // Reset first, so a failed open leaves a size of 0.
  size_ = 0;
  // The 0600 mode applies only when the file is created; O_APPEND sends every write to the end.
  int fd = ::open(url_.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  handle_ = fd;
  off_t end = ::lseek(fd, 0, SEEK_END);
  // A new or empty file has no last byte to check.
  if (end <= 0) return;
  size_ = end;
  // A host killed mid-line leaves a torn last line; end it so that only it is lost.
  char last = '\n';
  // pread leaves the offset alone, and the repair is written at the end because of O_APPEND.
  if (::pread(fd, &last, 1, end - 1) == 1 && last != '\n' && writeAll("\n")) ++size_;
}

void AgentLog::rotate() {
  // At most one older file is kept: it is removed, the current file takes its name, and open
  // starts a fresh file at size 0.
  closeHandle();
  std::error_code ignored;
  fs::remove(previous(), ignored);
  fs::rename(url_, previous(), ignored);
  open();
}

bool AgentLog::writeAll(std::string_view bytes) {
  while (!bytes.empty()) {
    // A handle closed by an earlier failure makes the write fail at once.
    if (handle_ < 0) return false;
    ssize_t wrote = ::write(handle_, bytes.data(), bytes.size());
    // An interrupted write is retried; a partial write continues with the rest of the bytes.
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      // Reopened on the next write; these bytes are lost.
      closeHandle();
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return true;
}

void AgentLog::closeHandle() {
  if (handle_ >= 0) ::close(handle_);
  // -1 marks the handle closed, which makes a second call harmless and makes writeLines reopen the
  // file.
  handle_ = -1;
}

}  // namespace vesk::agent
