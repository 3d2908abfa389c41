#include "mcp/codes.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <thread>

namespace vesk::mcp::Codes {
namespace {

using agent::CodeMessage;
using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kSyncSpacing = 15s;
constexpr auto kPassPause = 3s;
constexpr Seconds kDefaultSince{300};
constexpr Seconds kDefaultWait{45};
constexpr Seconds kMaxSince{7 * 24 * 3600};
constexpr Seconds kMaxWait{3600};

// Runs `task` on its own thread, or right here when no thread can be had.
std::thread startTask(std::function<void()> task) {
  try {
    return std::thread(task);
  } catch (const std::system_error&) {
    task();
    return std::thread();
  }
}

std::string lowercased(const std::string& text) {
  std::string out;
  icu::UnicodeString::fromUTF8(text).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

}  // namespace

Recent recent(Clock::time_point since) {
  std::mutex lock;
  // Messages and the corpus need nothing from the other sources; they start at once. The
  // Gmail reads wait only for the corpus's fresh accounts, not for its mail. The corpus
  // starts first: its two statements in a row are the longest chain, and its first one
  // also holds back the Gmail reads. Messages, one short command, fills in behind.
  std::promise<std::set<std::string>> freshPromise;
  std::future<std::set<std::string>> freshFuture = freshPromise.get_future();
  std::optional<Corpus> corpus;
  std::thread corpusTask = startTask([&] {
    const std::string path = corpusPath();
    auto fresh = freshAccounts(path);
    freshPromise.set_value(fresh ? std::set<std::string>(fresh->begin(), fresh->end())
                                 : std::set<std::string>());
    std::optional<Corpus> result;
    if (fresh && fresh->empty()) result = Corpus{};
    if (fresh && !fresh->empty()) {
      if (auto messages = corpusMessages(path, since)) {
        result = Corpus{std::move(*messages), std::move(*fresh)};
      }
    }
    std::lock_guard guard(lock);
    corpus = std::move(result);
  });
  std::optional<std::vector<CodeMessage>> textSlot;
  std::thread textTask = startTask([&] {
    auto result = texts(since);
    std::lock_guard guard(lock);
    textSlot = std::move(result);
  });

  const std::vector<std::string> accounts = gmailAccounts();
  std::vector<std::optional<std::vector<CodeMessage>>> slots(accounts.size());
  std::vector<std::thread> tasks;
  auto readAccount = [&](std::size_t i) {
    tasks.push_back(startTask([&, i] {
      auto result = gmail(accounts[i]);
      std::lock_guard guard(lock);
      slots[i] = std::move(result);
    }));
  };
  // A Gmail account the corpus synced recently is read from the corpus instead.
  const std::set<std::string> fresh = freshFuture.get();
  std::vector<std::size_t> inCorpus;
  for (std::size_t i = 0; i < accounts.size(); ++i) {
    if (fresh.count(lowercased(accounts[i]))) {
      inCorpus.push_back(i);
    } else {
      readAccount(i);
    }
  }
  if (corpusTask.joinable()) corpusTask.join();
  // The corpus listed them but then failed to give its mail: read them through gog after all.
  if (!corpus) {
    for (std::size_t i : inCorpus) readAccount(i);
  }
  for (auto& task : tasks) {
    if (task.joinable()) task.join();
  }
  if (textTask.joinable()) textTask.join();

  Recent gathered;
  auto add = [&](std::string label, std::vector<CodeMessage>& messages) {
    gathered.labels.push_back(std::move(label));
    std::move(messages.begin(), messages.end(), std::back_inserter(gathered.messages));
  };
  for (std::size_t i = 0; i < accounts.size(); ++i) {
    if (slots[i]) add("Gmail " + accounts[i], *slots[i]);
  }
  if (textSlot) add("Messages", *textSlot);
  if (corpus) {
    std::vector<std::string> addresses = corpus->fresh;
    std::sort(addresses.begin(), addresses.end());
    for (const std::string& address : addresses) gathered.labels.push_back("Mereloft " + address);
    std::move(corpus->messages.begin(), corpus->messages.end(),
              std::back_inserter(gathered.messages));
  }
  return gathered;
}

Window window(std::optional<double> sinceSeconds, std::optional<double> waitSeconds,
              Clock::time_point now) {
  auto pick = [](std::optional<double> value, Seconds fallback, Seconds most) {
    if (!value || !std::isfinite(*value)) return fallback;
    return std::clamp(Seconds(*value), Seconds(0), most);
  };
  Seconds since = pick(sinceSeconds, kDefaultSince, kMaxSince);
  return Window{now - std::chrono::duration_cast<Clock::duration>(since),
                pick(waitSeconds, kDefaultWait, kMaxWait)};
}

Search find(const std::optional<std::string>& host, Clock::time_point since, Seconds wait) {
  if (!std::isfinite(wait.count())) wait = Seconds(0);
  wait = std::clamp(wait, Seconds(0), kMaxWait);
  const auto deadline = Steady::now() + std::chrono::duration_cast<Steady::duration>(wait);
  std::optional<Steady::time_point> lastSync;
  for (;;) {
    if (!lastSync || Steady::now() - *lastSync >= kSyncSpacing) {
      syncMereloft();
      lastSync = Steady::now();
    }
    Recent pass = recent(since);
    auto found = agent::OneTimeCode::pick(pass.messages, host, since);
    if (found && (found->fromSite || !host))
      return Search{std::move(found), std::move(pass.labels)};
    if (Steady::now() >= deadline) return Search{std::move(found), std::move(pass.labels)};
    std::this_thread::sleep_for(kPassPause);
  }
}

}  // namespace vesk::mcp::Codes
