#include "host/history_recorder.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/url/decode_view.hpp>
#include <boost/url/pct_string_view.hpp>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>

#include "core/model/history.h"
#include "core/model/omnibox_text.h"
#include "host/host_log.h"

namespace vesk::host {
namespace {

bool isWebAddress(const std::string& url) {
  return model::OmniboxText::startsWithIgnoringCase(url, "http:") ||
         model::OmniboxText::startsWithIgnoringCase(url, "https:");
}

double millisecondsNow() {
  using namespace std::chrono;
  return static_cast<double>(
      duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

std::string percentDecoded(std::string_view text) {
  auto checked = boost::urls::make_pct_string_view(text);
  if (!checked) return std::string(text);
  return checked->decode();
}

// What the worker knows of one page: the address last recorded and its title.
struct Seen {
  std::string url;
  std::string title;
};

}  // namespace

bool HistoryRecorder::isPlaceholderTitle(const std::string& title, const std::string& url) {
  if (title.empty() || title == url) return true;
  std::string_view shown = url;
  for (std::string_view scheme : {"https://", "http://"}) {
    if (model::OmniboxText::startsWithIgnoringCase(shown, scheme)) {
      shown.remove_prefix(scheme.size());
      break;
    }
  }
  if (model::OmniboxText::startsWithIgnoringCase(shown, "www.")) shown.remove_prefix(4);
  std::string decoded = percentDecoded(shown);
  if (title == decoded) return true;
  return decoded.ends_with('/') && title == decoded.substr(0, decoded.size() - 1);
}

HistoryRecorder::HistoryRecorder(const std::filesystem::path& folder, LookUp lookUp,
                                 Options options)
    : lookUp_(std::move(lookUp)), options_(std::move(options)) {
  worker_ = std::thread([this, folder] { work(folder); });
}

HistoryRecorder::~HistoryRecorder() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  worker_.join();
}

void HistoryRecorder::pageChanged(const std::string& targetId, const PageInfo& page) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back({targetId, page});
  }
  changed_.notify_all();
}

void HistoryRecorder::pageGone(const std::string& targetId) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back({targetId, std::nullopt});
  }
  changed_.notify_all();
}

void HistoryRecorder::drain() {
  std::unique_lock lock(mutex_);
  Clock::time_point now = Clock::now();
  changed_.wait(lock, [&] {
    return stopping_ || (queue_.empty() && !busy_ && !waiting_ &&
                         (checks_.empty() || checks_.begin()->first > now));
  });
}

namespace {

// One write to the database, kept until it is done or given up on.
struct Write {
  std::string url;
  std::string title;
  std::optional<double> visitedAt;  ///< a visit; absent: a new title
  int tries = 0;
};

// The worker's database: opened, watched and mended on the worker's thread only.
class Book {
 public:
  Book(const std::filesystem::path& folder, const HistoryRecorder::Options& options)
      : file_(folder / "history.db"), oldFile_(folder / "history.json"), options_(options) {}

  // Opens the database at once (importing an older history), so that a damaged one is set
  // aside before the first visit; a failure is said and the first write tries again.
  void start() {
    if (current() || !history_ || !history_->openError()) return;
    HostLog::write("can't open " + file_.string() + " yet: " + history_->openError()->message);
  }

  // Writes what waits, in order. Answers false when the database is locked: the rest waits.
  bool write(std::deque<Write>& waiting) {
    while (!waiting.empty()) {
      Write& next = waiting.front();
      if (!current()) {
        if (history_ && history_->openError() && base::sqlite::isBusy(*history_->openError())) {
          return locked(history_->openError()->message);
        }
        std::string why = history_ && history_->openError() ? history_->openError()->message
                                                            : "it can't be opened";
        lose(waiting.size(), "history.db can't be opened (" + why + ")");
        waiting.clear();
        history_.reset();
        return true;
      }
      std::optional<base::sqlite::Error> failed =
          next.visitedAt ? history_->visit(next.url, next.title, *next.visitedAt)
                         : history_->setTitle(next.url, next.title);
      if (!failed) {
        waiting.pop_front();
        freed();
        continue;
      }
      if (base::sqlite::isBusy(*failed)) return locked(failed->message);
      // A write that fails again after the database was mended is not tried for ever.
      if (++next.tries <= 2 && base::sqlite::isDamaged(*failed)) {
        setAside(failed->message);
        continue;
      }
      if (next.tries <= 2 && base::sqlite::isMoved(*failed)) {
        HostLog::write("history.db was removed or replaced while Vesk ran; started a new one");
        history_.reset();
        continue;
      }
      lose(1, "history.db refused it (" + failed->message + ")");
      waiting.pop_front();
    }
    return true;
  }

  // Some writes were dropped: said once, with how many.
  void lose(std::size_t count, const std::string& why) {
    if (count == 0) return;
    HostLog::write("lost " + std::to_string(count) +
                   (count == 1 ? " history write: " : " history writes: ") + why);
  }

 private:
  // The database open at the file's path now, opened (or made) when needed.
  bool current() {
    if (history_ && history_->isOpen()) {
      struct stat info {};
      // Removed or replaced under us: the connection would write into a file nobody sees.
      if (::stat(file_.c_str(), &info) == 0 && info.st_ino == inode_ && info.st_dev == device_) {
        return true;
      }
      HostLog::write("history.db was removed or replaced while Vesk ran; started a new one");
      history_.reset();
    }
    open();
    if (history_->isOpen()) return true;
    if (history_->openError() && base::sqlite::isDamaged(*history_->openError())) {
      setAside(history_->openError()->message);
      open();
    }
    return history_->isOpen();
  }

  void open() {
    history_.reset();
    history_ = std::make_unique<model::History>(file_, oldFile_);
    if (!history_->isOpen()) return;
    history_->setBusyTimeout(static_cast<int>(options_.busyTimeout.count()));
    struct stat info {};
    if (::stat(file_.c_str(), &info) == 0) {
      inode_ = info.st_ino;
      device_ = info.st_dev;
    }
  }

  // Moves the damaged database (and its journal files) aside, never deleting it.
  void setAside(std::string why) {
    history_.reset();
    std::string stamp = std::to_string(static_cast<long long>(::time(nullptr)));
    std::filesystem::path aside = file_.string() + ".damaged-" + stamp;
    for (int n = 2; ::access(aside.c_str(), F_OK) == 0; ++n) {
      aside = file_.string() + ".damaged-" + stamp + "-" + std::to_string(n);
    }
    if (::renameat2(AT_FDCWD, file_.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) != 0) {
      HostLog::write("history.db is damaged (" + why + ") and can't be set aside (" +
                     std::strerror(errno) + "); visits are not recorded");
      return;
    }
    for (const char* journal : {"-wal", "-shm"}) {
      std::string from = file_.string() + journal;
      std::string to = aside.string() + journal;
      if (::access(from.c_str(), F_OK) == 0) ::rename(from.c_str(), to.c_str());
    }
    HostLog::write("history.db is damaged (" + why + "); kept it as " + aside.filename().string() +
                   " and started a new one");
  }

  bool locked(const std::string& why) {
    if (!lockedSaid_) {
      HostLog::write("history.db is locked by another program (" + why +
                     "); Vesk keeps the visits and writes them once it is free");
      lockedSaid_ = true;
    }
    return false;
  }

  void freed() {
    if (!lockedSaid_) return;
    HostLog::write("history.db is free again; the waiting visits are written");
    lockedSaid_ = false;
  }

  std::filesystem::path file_;
  std::filesystem::path oldFile_;
  const HistoryRecorder::Options& options_;
  std::unique_ptr<model::History> history_;
  ino_t inode_ = 0;
  dev_t device_ = 0;
  bool lockedSaid_ = false;
};

}  // namespace

void HistoryRecorder::work(const std::filesystem::path& folder) {
  Book book(folder, options_);
  book.start();
  std::deque<Write> waiting;
  // When a write found the database locked: the time to try again.
  bool retrying = false;
  Clock::time_point retryAt{};
  std::map<std::string, Seen> seen;

  // Keeps a write, dropping the oldest (logged) when too many wait out a lock.
  auto keep = [&](Write write) {
    waiting.push_back(std::move(write));
    if (waiting.size() > options_.mostWaiting) {
      book.lose(1, "too many visits waited for history.db; the oldest is dropped");
      waiting.pop_front();
    }
  };
  auto record = [&](const std::string& targetId, const PageInfo& page) {
    Seen& known = seen[targetId];
    std::string title = isPlaceholderTitle(page.title, page.url) ? "" : page.title;
    if (page.url != known.url) {
      known = {page.url, title};
      if (!isWebAddress(page.url)) return;
      keep({page.url, title, millisecondsNow()});
      std::lock_guard lock(mutex_);
      for (auto delay : options_.titleChecks) {
        checks_.emplace(Clock::now() + delay, Check{targetId, page.url});
      }
      return;
    }
    if (title.empty() || title == known.title || !isWebAddress(page.url)) return;
    known.title = title;
    keep({page.url, title, std::nullopt});
  };
  // Writes what waits unless a lock holds it back until `retryAt`.
  auto flush = [&](bool now) {
    if (waiting.empty() || (retrying && !now && Clock::now() < retryAt)) return;
    retrying = !book.write(waiting);
    if (retrying) retryAt = Clock::now() + options_.retryDelay;
  };

  std::unique_lock lock(mutex_);
  while (true) {
    auto wake = checks_.empty() ? Clock::time_point::max() : checks_.begin()->first;
    if (retrying) wake = std::min(wake, retryAt);
    changed_.wait_until(lock, wake, [&] {
      return stopping_ || !queue_.empty() ||
             (!checks_.empty() && checks_.begin()->first <= Clock::now()) ||
             (retrying && retryAt <= Clock::now());
    });
    if (!queue_.empty()) {
      Event event = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
      lock.unlock();
      if (event.page) {
        record(event.targetId, *event.page);
      } else {
        seen.erase(event.targetId);
      }
      flush(/*now=*/false);
      lock.lock();
    } else if (stopping_) {
      lock.unlock();
      flush(/*now=*/true);
      book.lose(waiting.size(), "history.db was still locked when Vesk stopped");
      lock.lock();
      waiting_ = false;
      break;
    } else if (!checks_.empty() && checks_.begin()->first <= Clock::now()) {
      Check check = std::move(checks_.begin()->second);
      checks_.erase(checks_.begin());
      busy_ = true;
      lock.unlock();
      // The page may have moved on; only a title for the address checked counts.
      std::optional<PageInfo> page = lookUp_ ? lookUp_(check.targetId) : std::nullopt;
      auto known = seen.find(check.targetId);
      if (page && page->url == check.url && known != seen.end() && known->second.url == check.url) {
        record(check.targetId, *page);
      }
      flush(/*now=*/false);
      lock.lock();
    } else if (retrying) {
      lock.unlock();
      flush(/*now=*/false);
      lock.lock();
    }
    busy_ = false;
    waiting_ = !waiting.empty();
    changed_.notify_all();
  }
  changed_.notify_all();
}

}  // namespace vesk::host
