#include "core/base/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/base/split.h"

extern char** environ;

namespace vesk::base::ChildProcess {
namespace {

using Clock = std::chrono::steady_clock;

// A time-out that is not a number counts as none; a huge one is cut to a year, so that the
// deadline cannot overflow the clock.
Clock::duration span(double seconds) {
  constexpr double kLongest = 365.0 * 24 * 3600;
  double bounded = seconds > 0 ? std::min(seconds, kLongest) : 0;
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(bounded));
}

Clock::time_point after(double seconds) { return Clock::now() + span(seconds); }

// Rounded up, so that a poll that times out has really reached the deadline.
int millisecondsLeft(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

std::vector<char*> cStrings(const std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (const std::string& s : strings) pointers.push_back(const_cast<char*>(s.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

bool isFolder(const std::string& path) {
  struct stat info {};
  return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool isExecutableFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

// Owns a posix_spawn attribute set and file-action list for one start.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawnattr_init(&attributes_);
    posix_spawn_file_actions_init(&actions_);
  }
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attributes_);
    posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawnattr_t attributes_;
  posix_spawn_file_actions_t actions_;
};

void addStandardStream(posix_spawn_file_actions_t& actions, int source, int target) {
  if (source >= 0) {
    posix_spawn_file_actions_adddup2(&actions, source, target);
  } else {
    posix_spawn_file_actions_addopen(&actions, target, "/dev/null", O_WRONLY, 0);
  }
}

// Sleeps until the child exits or the deadline passes, on a process descriptor where the
// system offers one, so that an exit is seen at once without polling.
void sleepUntilExit(pid_t child, Clock::time_point deadline) {
#ifdef SYS_pidfd_open
  if (millisecondsLeft(deadline) == 0) return;
  int process = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
  if (process < 0) return;
  while (true) {
    pollfd entry{process, POLLIN, 0};
    int ready = ::poll(&entry, 1, millisecondsLeft(deadline));
    if (ready < 0 && errno == EINTR) continue;
    break;
  }
  ::close(process);
#else
  (void)child;
  (void)deadline;
#endif
}

// A descriptor at 3 or above, so that setting up the child's standard streams cannot
// overwrite it (a process started with one of them closed gets them back from pipe()).
int aboveStandardStreams(int fd) {
  if (fd > 2) return fd;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return moved;
}

// Sends `signal` to the child's group, or to the child alone when it leads none.
void signalGroup(pid_t child, int signal) {
  if (::kill(-child, signal) != 0 && errno == ESRCH) ::kill(child, signal);
}

// Children no caller waits on any longer. One background thread asks each to terminate at its
// time, kills it when it ignores that for its grace, and reaps it, so none stays a zombie.
class Reaper {
 public:
  static Reaper& shared() {
    // Never destroyed: its thread may still run while the process exits.
    static Reaper* reaper = new Reaper;
    return *reaper;
  }

  void watch(pid_t pid, Clock::time_point terminateAt, double graceSeconds) {
    std::lock_guard lock(mutex_);
    children_.push_back(Child{pid, terminateAt, std::nullopt, graceSeconds});
    sweep(Clock::now());
    if (!started_) {
      try {
        std::thread([this] { loop(); }).detach();
        started_ = true;
      } catch (const std::system_error&) {
        // Without a thread the children are reaped by the next watch or `endAll`.
      }
    }
    added_.notify_all();
  }

  void endAll(double seconds) {
    auto deadline = after(seconds);
    while (true) {
      {
        std::lock_guard lock(mutex_);
        auto now = Clock::now();
        for (Child& child : children_) child.terminateAt = std::min(child.terminateAt, now);
        sweep(now);
        if (children_.empty() || now >= deadline) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

 private:
  struct Child {
    pid_t pid;
    Clock::time_point terminateAt;
    std::optional<Clock::time_point> killAt;
    double graceSeconds;
  };

  [[noreturn]] void loop() {
    std::unique_lock lock(mutex_);
    while (true) {
      added_.wait(lock, [this] { return !children_.empty(); });
      sweep(Clock::now());
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      lock.lock();
    }
  }

  // Called with the lock held.
  void sweep(Clock::time_point now) {
    std::erase_if(children_, [now](Child& child) {
      pid_t result = ::waitpid(child.pid, nullptr, WNOHANG);
      if (result == child.pid || (result < 0 && errno == ECHILD)) return true;
      if (!child.killAt && now >= child.terminateAt) {
        signalGroup(child.pid, SIGTERM);
        child.killAt = now + span(child.graceSeconds);
      } else if (child.killAt && now >= *child.killAt) {
        signalGroup(child.pid, SIGKILL);
      }
      return false;
    });
  }

  std::mutex mutex_;
  std::condition_variable added_;
  std::vector<Child> children_;
  bool started_ = false;
};

Outcome notStarted(std::string why) {
  Outcome outcome;
  outcome.status = 127;
  outcome.output = std::move(why);
  return outcome;
}

}  // namespace

std::optional<pid_t> start(const Command& command, const StartOptions& options,
                           std::string* error) {
  SpawnSetup setup;
  // This process may block or ignore signals for its own threads; the child starts clean.
  sigset_t all;
  sigfillset(&all);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&setup.attributes_, &all);
  posix_spawnattr_setsigmask(&setup.attributes_, &none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (options.detach == Detach::session) flags |= POSIX_SPAWN_SETSID;
  if (options.detach == Detach::group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&setup.attributes_, 0);
  }
  posix_spawnattr_setflags(&setup.attributes_, flags);

  posix_spawn_file_actions_addopen(&setup.actions_, 0, "/dev/null", O_RDONLY, 0);
  addStandardStream(setup.actions_, options.output, 1);
  addStandardStream(setup.actions_, options.errors, 2);
  // Each passed descriptor is first copied above every target, so that placing one cannot
  // overwrite another still to be placed (pipe() may have returned 3 or 4 itself), and so
  // that dup2 always clears close-on-exec.
  const int firstFree = 3 + static_cast<int>(options.passOn.size());
  std::vector<int> copies;
  for (int fd : options.passOn) {
    int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, firstFree);
    if (copy < 0) {
      for (int made : copies) ::close(made);
      if (error) *error = std::strerror(errno);
      return std::nullopt;
    }
    copies.push_back(copy);
  }
  for (std::size_t i = 0; i < copies.size(); ++i) {
    posix_spawn_file_actions_adddup2(&setup.actions_, copies[i], 3 + static_cast<int>(i));
  }
  // Not every descriptor is close-on-exec (library sockets, inherited ones), so the child is
  // given none beyond the standard ones and those passed on.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions_, firstFree);
  if (isFolder(command.folder)) {
    posix_spawn_file_actions_addchdir_np(&setup.actions_, command.folder.c_str());
  }

  std::vector<char*> argv = cStrings(command.arguments);
  std::vector<char*> envp;
  if (command.environment) envp = cStrings(*command.environment);
  char** environment = command.environment ? envp.data() : environ;
  pid_t child = 0;
  int failure = posix_spawn(&child, command.program.c_str(), &setup.actions_, &setup.attributes_,
                            argv.data(), environment);
  if (failure == ENOEXEC) {
    std::vector<char*> shellArgv{const_cast<char*>("/bin/sh"),
                                 const_cast<char*>(command.program.c_str())};
    if (!argv.empty()) shellArgv.insert(shellArgv.end(), argv.begin() + 1, argv.end());
    if (shellArgv.back() != nullptr) shellArgv.push_back(nullptr);
    failure = posix_spawn(&child, "/bin/sh", &setup.actions_, &setup.attributes_, shellArgv.data(),
                          environment);
  }
  for (int made : copies) ::close(made);
  if (failure != 0) {
    if (error) *error = std::strerror(failure);
    return std::nullopt;
  }
  return child;
}

std::optional<int> exitsWithin(pid_t child, double seconds) {
  auto deadline = after(seconds);
  sleepUntilExit(child, deadline);
  // Without a process descriptor (or should it fail) the exit is polled for, briefly at first.
  auto pause = std::chrono::microseconds(500);
  while (true) {
    int status = 0;
    pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done == child) return status;
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) return -1;
    auto now = Clock::now();
    if (now >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
    pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(20));
  }
}

int endGroup(pid_t child, double graceSeconds) {
  if (child <= 0) return -1;
  // The child leads its own group, so the group's id is its pid.
  if (graceSeconds > 0) {
    ::kill(-child, SIGTERM);
    if (auto status = exitsWithin(child, graceSeconds)) return *status;
  }
  ::kill(-child, SIGKILL);
  // A kill ends a child at once unless the system holds it (a hung disk, a debugger); the
  // caller is not held with it.
  constexpr double kKilledSeconds = 5;
  if (auto status = exitsWithin(child, kKilledSeconds)) return *status;
  giveUp(child, 0);
  return -1;
}

void giveUp(pid_t child, double graceSeconds) {
  if (child <= 0) return;
  signalGroup(child, SIGTERM);
  Reaper::shared().watch(child, Clock::now(), graceSeconds);
}

void endAfter(pid_t child, double seconds, double graceSeconds) {
  if (child <= 0) return;
  Reaper::shared().watch(child, after(seconds), graceSeconds);
}

void endBackgroundChildren(double seconds) { Reaper::shared().endAll(seconds); }

int exitCode(int waitStatus) {
  if (waitStatus < 0) return waitStatus;
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return waitStatus;
}

Outcome run(const Command& command, double seconds, Capture capture, Overrun overrun) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return notStarted(std::strerror(errno));
  int readEnd = aboveStandardStreams(ends[0]);
  int writeEnd = aboveStandardStreams(ends[1]);
  if (readEnd < 0 || writeEnd < 0) {
    std::string why = std::strerror(errno);
    if (readEnd >= 0) ::close(readEnd);
    if (writeEnd >= 0) ::close(writeEnd);
    return notStarted(why);
  }
  std::string error;
  StartOptions options{.output = writeEnd,
                       .errors = capture == Capture::outputAndErrors ? writeEnd : -1,
                       .detach = Detach::session};
  auto child = start(command, options, &error);
  ::close(writeEnd);
  if (!child) {
    ::close(readEnd);
    return notStarted(error);
  }

  Outcome outcome;
  outcome.started = true;
  auto deadline = after(seconds);
  char buffer[16384];
  while (true) {
    int left = millisecondsLeft(deadline);
    pollfd entry{readEnd, POLLIN, 0};
    int ready = left > 0 ? ::poll(&entry, 1, left) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      outcome.timedOut = true;
      break;
    }
    if (ready < 0) break;
    ssize_t got = ::read(readEnd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    outcome.output.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(readEnd);

  // The exit is awaited within the same deadline: closing the output is not exiting.
  std::optional<int> status;
  if (!outcome.timedOut) {
    status = exitsWithin(*child, std::chrono::duration<double>(deadline - Clock::now()).count());
  }
  if (!status) {
    outcome.timedOut = true;
    if (overrun == Overrun::giveUp) {
      giveUp(*child);
      outcome.status = 128 + SIGTERM;
      outcome.signalled = true;
      return outcome;
    }
    // Unreaped, the child keeps its group alive, so the kill reaches everything it started.
    status = endGroup(*child);
  }
  outcome.status = exitCode(*status);
  outcome.signalled = *status >= 0 && WIFSIGNALED(*status);
  return outcome;
}

std::string absoluteSearchPath(std::string_view searchPath) {
  std::string joined;
  for (std::string_view folder : splitFields(searchPath, ':')) {
    if (folder.front() != '/') continue;
    if (!joined.empty()) joined += ':';
    joined += folder;
  }
  return joined;
}

std::optional<std::string> findProgram(const std::string& name, std::string_view searchPath) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) {
    if (isExecutableFile(name)) return name;
    return std::nullopt;
  }
  for (std::string_view folder : splitFields(searchPath, ':')) {
    // A relative entry would look in whatever folder this process happens to be in.
    if (folder.front() != '/') continue;
    std::string candidate = std::string(folder) + "/" + name;
    if (isExecutableFile(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<std::string> findProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  return findProgram(name, path ? path : "/usr/local/bin:/usr/bin:/bin");
}

}  // namespace vesk::base::ChildProcess
