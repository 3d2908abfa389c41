#include "mcp/codes.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "core/base/home_folder.h"
#include "core/base/json_args.h"
#include "core/base/json_text.h"

extern char** environ;

namespace vesk::mcp::Codes {
namespace {

using agent::CodeMessage;
using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kSearchPath = "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin";
constexpr auto kTerminateGrace = 2s;  // after a termination request, before a kill
constexpr auto kSyncLifetime = 30s;
constexpr auto kSyncSpacing = 15s;
constexpr auto kPassPause = 3s;
constexpr auto kFreshness = 120s;
constexpr Seconds kDefaultSince{300};
constexpr Seconds kDefaultWait{45};
constexpr Seconds kMaxSince{7 * 24 * 3600};
constexpr Seconds kMaxWait{3600};
// Seconds from 1970-01-01 to 2001-01-01, the Messages database's epoch.
constexpr std::int64_t kEpoch2001 = 978307200;

// Children that this process no longer waits on in the foreground: commands terminated at
// their time-out and the Mereloft syncs. One background thread asks each to terminate at
// its time, kills it when it ignores that, and reaps it, so none stays a zombie.
class Reaper {
 public:
  static Reaper& shared() {
    // Never destroyed: the thread may still run while the process exits.
    static Reaper* reaper = new Reaper;
    return *reaper;
  }

  void watch(pid_t pid, Steady::time_point terminateAt, bool terminated) {
    std::lock_guard lock(mutex_);
    Child child{pid, terminateAt, std::nullopt};
    if (terminated) child.killAt = Steady::now() + kTerminateGrace;
    children_.push_back(child);
    if (!started_) {
      try {
        std::thread([this] { loop(); }).detach();
        started_ = true;
      } catch (const std::system_error&) {
        // Without a thread the children are reaped by the next watch or stopAll.
      }
    }
    added_.notify_all();
  }

  void stopAll() {
    auto deadline = Steady::now() + kTerminateGrace + 1s;
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        auto now = Steady::now();
        for (Child& child : children_) child.terminateAt = std::min(child.terminateAt, now);
        sweep(now);
        if (children_.empty() || now >= deadline) return;
      }
      std::this_thread::sleep_for(10ms);
    }
  }

 private:
  struct Child {
    pid_t pid;
    Steady::time_point terminateAt;
    std::optional<Steady::time_point> killAt;
  };

  void loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      added_.wait(lock, [this] { return !children_.empty(); });
      sweep(Steady::now());
      lock.unlock();
      std::this_thread::sleep_for(20ms);
      lock.lock();
    }
  }

  // Called with the lock held.
  void sweep(Steady::time_point now) {
    std::erase_if(children_, [now](Child& child) {
      pid_t result = waitpid(child.pid, nullptr, WNOHANG);
      if (result == child.pid || (result < 0 && errno == ECHILD)) return true;
      if (!child.killAt && now >= child.terminateAt) {
        kill(child.pid, SIGTERM);
        child.killAt = now + kTerminateGrace;
      } else if (child.killAt && now >= *child.killAt) {
        kill(child.pid, SIGKILL);
      }
      return false;
    });
  }

  std::mutex mutex_;
  std::condition_variable added_;
  std::vector<Child> children_;
  bool started_ = false;
};

std::string environmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Only absolute entries: an empty or relative one would make `env` look in the current
// folder, which in server mode is the agent's project.
std::string searchPath(const std::string& front) {
  std::string joined;
  std::string all = front + ":" + environmentValue("PATH");
  std::size_t start = 0;
  while (start <= all.size()) {
    std::size_t end = std::min(all.find(':', start), all.size());
    std::string_view entry(all.data() + start, end - start);
    if (!entry.empty() && entry.front() == '/') {
      if (!joined.empty()) joined += ':';
      joined += entry;
    }
    start = end + 1;
  }
  return joined;
}

// A descriptor at 3 or above, so that setting up the child's 0, 1 and 2 cannot clobber it.
int highDescriptor(int fd) {
  if (fd < 0 || fd > 2) return fd;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  close(fd);
  return moved;
}

// Whether a failed start at one place lets the search go on to the next: the errors for a
// file that is missing there or cannot be run, as the shell's own search treats them.
bool searchGoesOn(int error) {
  return error == ENOENT || error == EACCES || error == ENOTDIR || error == ESTALE ||
         error == ENODEV || error == ETIMEDOUT;
}

// Starts the program named first in `arguments`, searched along `path` (a name with a slash
// as written), with `path` as the child's PATH. Standard input and error are the null device,
// standard output `outFd` (the null device when negative). -1 when it cannot start. The
// search is done here rather than by /usr/bin/env: one exec less per command, which is
// about a third of what a short `sqlite3` run costs.
pid_t spawn(const std::vector<std::string>& arguments, const std::string& path, int outFd) {
  if (arguments.empty() || arguments[0].empty()) return -1;
  std::vector<std::string> words(arguments);
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  std::vector<std::string> variables;
  for (char** entry = environ; entry && *entry; ++entry) {
    if (std::string_view(*entry).substr(0, 5) != "PATH=") variables.emplace_back(*entry);
  }
  variables.push_back("PATH=" + path);
  std::vector<char*> envp;
  for (auto& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (outFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

  // The server ignores SIGPIPE; its children should not inherit that.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigset_t defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  auto start = [&](const std::string& file) {
    int error = posix_spawn(&pid, file.c_str(), &actions, &attributes, argv.data(), envp.data());
    if (error == ENOEXEC) {
      // A script without a "#!" line runs under the shell, as it would from one.
      std::vector<char*> shellArgv{const_cast<char*>("/bin/sh"), const_cast<char*>(file.c_str())};
      shellArgv.insert(shellArgv.end(), argv.begin() + 1, argv.end());
      error = posix_spawn(&pid, "/bin/sh", &actions, &attributes, shellArgv.data(), envp.data());
    }
    return error;
  };

  const std::string& name = arguments[0];
  int error = ENOENT;
  if (name.find('/') != std::string::npos) {
    error = start(name);
  } else {
    std::size_t from = 0;
    while (from < path.size()) {
      std::size_t end = std::min(path.find(':', from), path.size());
      std::string file = path.substr(from, end - from) + "/" + name;
      from = end + 1;
      // Most places on the search path lack the program: skip them without a process.
      if (access(file.c_str(), X_OK) != 0) continue;
      error = start(file);
      if (error == 0 || !searchGoesOn(error)) break;
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return error == 0 ? pid : -1;
}

// Reaps the child when it exits before `deadline`. Where the system offers a process
// descriptor the wait sleeps on it; elsewhere it polls at short intervals.
bool exitsBy(pid_t pid, Steady::time_point deadline, int& status) {
#ifdef SYS_pidfd_open
  int process = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (process >= 0) {
    for (;;) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Steady::now()).count();
      pollfd entry{process, POLLIN, 0};
      int ready =
          left > 0 ? poll(&entry, 1, static_cast<int>(std::min<std::int64_t>(left, INT32_MAX))) : 0;
      if (ready < 0 && errno == EINTR) continue;
      close(process);
      if (ready <= 0) return false;
      break;
    }
  }
#endif
  auto pause = 50us;
  for (;;) {
    pid_t result = waitpid(pid, &status, WNOHANG);
    if (result == pid) return true;
    if (result < 0 && errno != EINTR) {
      status = -1;
      return true;
    }
    if (Steady::now() >= deadline) return false;
    std::this_thread::sleep_for(std::min<Steady::duration>(pause, deadline - Steady::now()));
    pause = std::min<std::chrono::microseconds>(pause * 2, 2ms);
  }
}

void giveUp(pid_t pid) {
  kill(pid, SIGTERM);
  Reaper::shared().watch(pid, Steady::now(), /*terminated=*/true);
}

// Runs `task` on its own thread, or right here when no thread can be had.
std::thread startTask(std::function<void()> task) {
  try {
    return std::thread(task);
  } catch (const std::system_error&) {
    task();
    return std::thread();
  }
}

std::string stringField(const boost::json::object& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || !it->value().is_string()) return {};
  return std::string(it->value().get_string());
}

// The rows of `sqlite3 -json` output; the shell prints nothing for an empty result.
std::optional<std::vector<boost::json::object>> jsonRows(const std::optional<std::string>& output) {
  if (!output) return std::nullopt;
  auto value = base::parseJson(output->empty() ? std::string_view("[]") : *output);
  if (!value || !value->is_array()) return std::nullopt;
  std::vector<boost::json::object> rows;
  for (const auto& element : value->get_array()) {
    if (!element.is_object()) return std::nullopt;
    rows.push_back(element.get_object());
  }
  return rows;
}

std::optional<Clock::time_point> fromNanoseconds2001(std::int64_t nanoseconds) {
  constexpr std::int64_t offset = kEpoch2001 * 1'000'000'000;
  if (nanoseconds > INT64_MAX - offset) return std::nullopt;
  return Clock::time_point(
      std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(nanoseconds + offset)));
}

// A number of milliseconds since 1970, exact for integers; absent outside the clock's range.
std::optional<Clock::time_point> fromMilliseconds(const boost::json::value& value) {
  constexpr std::int64_t limit = INT64_MAX / 1'000'000;
  if (auto whole = base::integralValue(value)) {
    if (*whole > limit || *whole < -limit) return std::nullopt;
    return Clock::time_point(
        std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(*whole * 1'000'000)));
  }
  if (!value.is_double()) return std::nullopt;
  double milliseconds = value.get_double();
  if (!std::isfinite(milliseconds) || std::fabs(milliseconds) >= static_cast<double>(limit)) {
    return std::nullopt;
  }
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(
      std::chrono::nanoseconds(std::llround(milliseconds * 1e6))));
}

std::int64_t millisecondsSince1970(Clock::time_point point) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(point.time_since_epoch()).count();
}

std::string lowercased(const std::string& text) {
  std::string out;
  icu::UnicodeString::fromUTF8(text).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

bool isLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// "yyyy-MM-dd HH:mm" as a local time, whole and strict.
std::optional<Clock::time_point> localMinute(std::string_view text) {
  if (text.size() != 16 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':') {
    return std::nullopt;
  }
  auto number = [&](std::size_t at, std::size_t length) -> std::optional<int> {
    int value = 0;
    for (std::size_t i = at; i < at + length; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      value = value * 10 + (text[i] - '0');
    }
    return value;
  };
  auto year = number(0, 4), month = number(5, 2), day = number(8, 2), hour = number(11, 2),
       minute = number(14, 2);
  if (!year || !month || !day || !hour || !minute) return std::nullopt;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (*month < 1 || *month > 12 || *hour > 23 || *minute > 59 || *day < 1) return std::nullopt;
  int days = kDays[*month - 1] + (*month == 2 && isLeap(*year) ? 1 : 0);
  if (*day > days) return std::nullopt;

  std::tm fields{};
  fields.tm_year = *year - 1900;
  fields.tm_mon = *month - 1;
  fields.tm_mday = *day;
  fields.tm_hour = *hour;
  fields.tm_min = *minute;
  fields.tm_isdst = -1;
  std::time_t seconds = std::mktime(&fields);
  if (seconds == static_cast<std::time_t>(-1)) return std::nullopt;
  return Clock::from_time_t(seconds);
}

std::vector<std::string> lines(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = std::min(text.find('\n', start), text.size());
    if (end > start) out.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::vector<std::string> fields(std::string_view line, char separator) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= line.size()) {
    std::size_t end = std::min(line.find(separator, start), line.size());
    if (end > start) out.emplace_back(line.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace

std::optional<std::string> run(const std::vector<std::string>& arguments, Seconds timeout) {
  if (arguments.empty()) return std::nullopt;
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return std::nullopt;
  int readFd = highDescriptor(pipeFds[0]);
  int writeFd = highDescriptor(pipeFds[1]);
  if (readFd < 0 || writeFd < 0) {
    if (readFd >= 0) close(readFd);
    if (writeFd >= 0) close(writeFd);
    return std::nullopt;
  }
  pid_t pid = spawn(arguments, searchPath(kSearchPath), writeFd);
  close(writeFd);
  if (pid < 0) {
    close(readFd);
    return std::nullopt;
  }

  if (!std::isfinite(timeout.count())) timeout = Seconds(0);
  const auto deadline = Steady::now() + std::chrono::duration_cast<Steady::duration>(
                                            std::clamp(timeout, Seconds(0), kMaxWait));
  auto remainingMs = [&] {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Steady::now()).count();
    return static_cast<int>(std::clamp<std::int64_t>(left, 0, INT32_MAX));
  };

  // Read until end of output, bounded by the deadline: a command that hangs, or whose
  // descendants keep the pipe open, is left behind.
  std::string output;
  char buffer[16384];
  for (;;) {
    int wait = remainingMs();
    pollfd entry{readFd, POLLIN, 0};
    int ready = wait > 0 ? poll(&entry, 1, wait) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      close(readFd);
      giveUp(pid);
      return std::nullopt;
    }
    ssize_t count = read(readFd, buffer, sizeof buffer);
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (count <= 0) break;
    output.append(buffer, static_cast<std::size_t>(count));
  }
  close(readFd);

  // The exit is awaited within the same deadline: closing the output is not exiting.
  int status = 0;
  if (!exitsBy(pid, deadline, status)) {
    giveUp(pid);
    return std::nullopt;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  if (base::validUtf8(output) != output) return std::nullopt;
  return output;
}

std::optional<std::string> dataFromHex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int high = digit(hex[i]);
    int low = digit(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<char>(high * 16 + low));
  }
  return bytes;
}

std::string corpusPath() {
  if (const char* path = std::getenv("VESK_MERELOFT_CORPUS")) return path;
  return base::homeFolder(base::currentEnvironment()) +
         "/Library/Application Support/Mereloft/corpus.db";
}

std::vector<std::string> gmailAccounts() {
  auto output = run({"gog", "auth", "list", "--plain"}, 10s);
  if (!output) return {};
  std::vector<std::string> accounts;
  for (const std::string& line : lines(*output)) {
    std::vector<std::string> parts = fields(line, '\t');
    if (parts.size() <= 2) continue;
    std::vector<std::string> services = fields(parts[2], ',');
    if (std::find(services.begin(), services.end(), "gmail") != services.end()) {
      accounts.push_back(parts[0]);
    }
  }
  return accounts;
}

std::optional<std::vector<CodeMessage>> gmail(const std::string& account) {
  auto output =
      run({"gog", "gmail", "messages", "search", "--account", account, "--json", "--include-body",
           "--no-input", "--max", "10", "newer_than:1h -in:drafts -in:sent -in:chats"},
          20s);
  if (!output) return std::nullopt;
  auto value = base::parseJson(*output);
  if (!value || !value->is_object()) return std::nullopt;

  std::vector<CodeMessage> messages;
  auto list = value->get_object().find("messages");
  if (list == value->get_object().end() || !list->value().is_array()) return messages;
  const auto now = Clock::now();
  for (const auto& element : list->value().get_array()) {
    if (!element.is_object()) continue;
    const auto& object = element.get_object();
    auto minute = localMinute(stringField(object, "date"));
    if (!minute) continue;
    std::string body = stringField(object, "body");
    if (body.find('<') != std::string::npos) body = agent::OneTimeCode::plainText(body);
    messages.push_back(CodeMessage{"Gmail " + account, stringField(object, "from"),
                                   stringField(object, "subject"), std::move(body),
                                   std::min(*minute + 59s, now)});
  }
  return messages;
}

namespace {

// The corpus's Gmail addresses synced in the last 120 s; absent when it can't be read.
std::optional<std::vector<std::string>> freshAccounts(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::exists(path, error)) return std::nullopt;
  const std::int64_t cutoff = millisecondsSince1970(Clock::now() - kFreshness);
  auto rows = jsonRows(
      run({"sqlite3", "-readonly", "-json", path,
           "select lower(email) as email from email_accounts\nwhere provider = 'gmail' and "
           "connected = 1\n  and coalesce(json_extract(coverage, '$.lastSuccessAtMs'), 0) >= " +
               std::to_string(cutoff)},
          5s));
  if (!rows) return std::nullopt;
  std::vector<std::string> fresh;
  for (const auto& row : *rows) {
    auto email = row.find("email");
    if (email != row.end() && email->value().is_string()) {
      fresh.emplace_back(email->value().get_string());
    }
  }
  return fresh;
}

std::optional<std::vector<CodeMessage>> corpusMessages(const std::string& path,
                                                       Clock::time_point since) {
  const std::int64_t cutoff = millisecondsSince1970(since) - 60'000;
  auto rows = jsonRows(
      run({"sqlite3", "-readonly", "-json", path,
           "select a.email as account, m.sent_at as sent, m.subject as subject, m.text as text,\n"
           "       coalesce(json_extract(m.evidence, '$.from[0].name'), '') as name,\n"
           "       coalesce(json_extract(m.evidence, '$.from[0].email'), '') as address\n"
           "from email_messages m join email_accounts a on a.account_id = m.account_id\n"
           "where m.sent_at >= " +
               std::to_string(cutoff) +
               " and m.from_owner = 0 and m.state != 'trash'\norder by m.sent_at desc limit 40"},
          5s));
  if (!rows) return std::nullopt;
  std::vector<CodeMessage> messages;
  for (const auto& row : *rows) {
    auto sent = row.find("sent");
    if (sent == row.end()) continue;
    auto date = fromMilliseconds(sent->value());
    if (!date) continue;
    std::string name = stringField(row, "name");
    std::string address = stringField(row, "address");
    messages.push_back(CodeMessage{"Mereloft " + stringField(row, "account"),
                                   name.empty() ? address : name + " <" + address + ">",
                                   stringField(row, "subject"), stringField(row, "text"), *date});
  }
  return messages;
}

}  // namespace

std::optional<Corpus> mereloftMail(Clock::time_point since) {
  const std::string path = corpusPath();
  auto fresh = freshAccounts(path);
  if (!fresh) return std::nullopt;
  if (fresh->empty()) return Corpus{};
  auto messages = corpusMessages(path, since);
  if (!messages) return std::nullopt;
  return Corpus{std::move(*messages), std::move(*fresh)};
}

std::optional<std::vector<CodeMessage>> texts(Clock::time_point since) {
  const std::string path =
      base::homeFolder(base::currentEnvironment()) + "/Library/Messages/chat.db";
  // Whole seconds since 2001, kept where their count of nanoseconds fits 64 bits.
  constexpr std::int64_t limit = INT64_MAX / 1'000'000'000;
  const std::int64_t cutoff = std::clamp<std::int64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(since.time_since_epoch()).count() -
          kEpoch2001,
      -limit, limit);
  auto rows = jsonRows(
      run({"sqlite3", "-readonly", "-json", path,
           "select m.date as date, coalesce(h.id, '') as sender, coalesce(m.text, '') as text, "
           "hex(m.attributedBody) as body\nfrom message m left join handle h on h.ROWID = "
           "m.handle_id\nwhere m.is_from_me = 0 and m.date >= " +
               std::to_string(cutoff * 1'000'000'000) + " order by m.date desc limit 20"},
          10s));
  if (!rows) return std::nullopt;

  std::vector<CodeMessage> messages;
  for (const auto& row : *rows) {
    auto dateField = row.find("date");
    if (dateField == row.end()) continue;
    auto nanoseconds = base::integralValue(dateField->value());
    if (!nanoseconds) continue;
    auto date = fromNanoseconds2001(*nanoseconds);
    if (!date) continue;
    std::string text = stringField(row, "text");
    if (text.empty()) {
      auto body = row.find("body");
      if (body != row.end() && body->value().is_string()) {
        if (auto bytes = dataFromHex(body->value().get_string())) {
          text = agent::OneTimeCode::attributedBodyText(*bytes).value_or("");
        }
      }
    }
    if (text.empty()) continue;
    messages.push_back(
        CodeMessage{"Messages", stringField(row, "sender"), "", std::move(text), *date});
  }
  return messages;
}

void syncMereloft() {
  const std::string path = corpusPath();
  std::error_code error;
  if (!std::filesystem::exists(path, error)) return;
  auto output = run({"sqlite3", "-readonly", path,
                     "select account_id from email_accounts where provider = 'gmail' and "
                     "connected = 1"},
                    5s);
  if (!output) return;
  // Syncs are bounded by this process's life too: at exit, the ones still running are asked
  // to terminate instead of being left behind without their timer.
  static const bool stopAtExit = std::atexit([] { Reaper::shared().stopAll(); }) == 0;
  (void)stopAtExit;
  const std::string home = base::homeFolder(base::currentEnvironment());
  const std::string syncPath = searchPath(home + "/.local/bin:" + kSearchPath);
  for (const std::string& account : lines(*output)) {
    pid_t pid = spawn({"mereloft", "app", "email", "sync", account}, syncPath, -1);
    if (pid < 0) return;
    Reaper::shared().watch(pid, Steady::now() + kSyncLifetime, /*terminated=*/false);
  }
}

void stopSyncs() { Reaper::shared().stopAll(); }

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
