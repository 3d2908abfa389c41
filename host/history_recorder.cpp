#include "host/history_recorder.h"

#include <boost/url/decode_view.hpp>
#include <boost/url/pct_string_view.hpp>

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
    return stopping_ ||
           (queue_.empty() && !busy_ && (checks_.empty() || checks_.begin()->first > now));
  });
}

void HistoryRecorder::work(const std::filesystem::path& folder) {
  model::History history(folder / "history.db", folder / "history.json");
  if (!history.isOpen()) HostLog::write("can't open the history in " + folder.string());
  std::map<std::string, Seen> seen;

  auto record = [&](const std::string& targetId, const PageInfo& page) {
    Seen& known = seen[targetId];
    std::string title = isPlaceholderTitle(page.title, page.url) ? "" : page.title;
    if (page.url != known.url) {
      known = {page.url, title};
      if (!isWebAddress(page.url)) return;
      history.visit(page.url, title, millisecondsNow());
      std::lock_guard lock(mutex_);
      for (auto delay : options_.titleChecks) {
        checks_.emplace(Clock::now() + delay, Check{targetId, page.url});
      }
      return;
    }
    if (title.empty() || title == known.title || !isWebAddress(page.url)) return;
    known.title = title;
    history.setTitle(page.url, title);
  };

  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait_until(lock, checks_.empty() ? Clock::time_point::max() : checks_.begin()->first,
                        [&] {
                          return stopping_ || !queue_.empty() ||
                                 (!checks_.empty() && checks_.begin()->first <= Clock::now());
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
      lock.lock();
    } else if (stopping_) {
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
      lock.lock();
    }
    busy_ = false;
    changed_.notify_all();
  }
}

}  // namespace vesk::host
