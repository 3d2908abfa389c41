/*
 * Starts outside programs with posix_spawn, each in a session of its own, and waits on them
 * against a deadline. spawnInItsOwnSession sets the child's descriptors, signals and folder. run
 * points one pipe at both output and error, reads it until end of file or the deadline, then reaps
 * the child through exitsWithin or kills its whole group. Time spent reading is taken off the time
 * left for the exit wait, and exitCode turns wait statuses into shell-style numbers.
 */
#include "core/agent/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace vesk::agent::ChildProcess {
namespace {

using Clock = std::chrono::steady_clock;

// The pointers are valid only while `strings` lives unchanged; the trailing null ends the list as
// argv and envp require.
std::vector<char*> cStrings(const std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (const std::string& s : strings) pointers.push_back(const_cast<char*>(s.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// An empty, missing or non-folder path counts as no folder, so the child keeps the parent's
// working folder.
bool isFolder(const std::string& path) {
  struct stat info {};
  return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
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
  // A copy would destroy the same attribute and action objects twice.
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawnattr_t attributes_;
  posix_spawn_file_actions_t actions_;
};

}  // namespace

std::optional<pid_t> spawnInItsOwnSession(const std::string& path,
                                          const std::vector<std::string>& arguments,
                                          const std::vector<std::string>& environment,
                                          const std::string& folder, int output, int errors,
                                          std::string* error) {
  SpawnSetup setup;
  sigset_t all;
  sigfillset(&all);
  sigset_t none;
  sigemptyset(&none);
  // Every signal gets its default action, so handlers or ignored signals here don't reach the
  // child, and the empty mask unblocks all of them; neither applies without the matching flags
  // below.
  posix_spawnattr_setsigdefault(&setup.attributes_, &all);
  posix_spawnattr_setsigmask(&setup.attributes_, &none);
  posix_spawnattr_setflags(&setup.attributes_,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  // File actions run in order in the child: 0, 1 and 2 are set first, then everything from 3 up is
  // closed, including the original output and error descriptors once copied.
  posix_spawn_file_actions_addopen(&setup.actions_, 0, "/dev/null", O_RDONLY, 0);
  if (output >= 0) {
    posix_spawn_file_actions_adddup2(&setup.actions_, output, 1);
  } else {
    posix_spawn_file_actions_addopen(&setup.actions_, 1, "/dev/null", O_WRONLY, 0);
  }
  if (errors >= 0) {
    posix_spawn_file_actions_adddup2(&setup.actions_, errors, 2);
  } else {
    posix_spawn_file_actions_addopen(&setup.actions_, 2, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addclosefrom_np(&setup.actions_, 3);
  if (isFolder(folder)) posix_spawn_file_actions_addchdir_np(&setup.actions_, folder.c_str());

  std::vector<char*> argv = cStrings(arguments);
  std::vector<char*> envp = cStrings(environment);
  pid_t child = 0;
  // posix_spawn returns an error number instead of setting errno, so strerror is given `failure`.
  int failure = posix_spawn(&child, path.c_str(), &setup.actions_, &setup.attributes_, argv.data(),
                            envp.data());
  if (failure != 0) {
    if (error) *error = std::strerror(failure);
    return std::nullopt;
  }
  return child;
}

// A zero or negative `seconds` still makes one WNOHANG check before reporting a time-out.
std::optional<int> exitsWithin(pid_t child, double seconds) {
  auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(seconds));
  while (true) {
    int status = 0;
    pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done == child) return status;
    // EINTR retries at once without sleeping; any other failure, such as no such child, ends the
    // wait with -1.
    if (done < 0 && errno != EINTR) return -1;
    if (done < 0) continue;
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void endGroup(pid_t child) {
  // The child leads its own session, so its group id is its pid.
  ::kill(-child, SIGKILL);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

int exitCode(int waitStatus) {
  if (waitStatus < 0) return waitStatus;
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  // For example, a child ended by SIGKILL (9) gives 137.
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return waitStatus;
}

Outcome run(const std::string& path, const std::vector<std::string>& arguments,
            const std::vector<std::string>& environment, const std::string& folder,
            double seconds) {
  Outcome outcome;
  int ends[2];
  // O_CLOEXEC keeps both ends out of other programs; the child still gets the write end because
  // dup2 onto 1 and 2 clears the flag on the copies.
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    outcome.status = 127;
    outcome.output = std::strerror(errno);
    return outcome;
  }
  std::string error;
  // The write end is closed right after, so the read below sees end of file once the child and all
  // it started have closed theirs.
  auto child = spawnInItsOwnSession(path, arguments, environment, folder, ends[1], ends[1], &error);
  ::close(ends[1]);
  if (!child) {
    ::close(ends[0]);
    outcome.status = 127;
    outcome.output = error;
    return outcome;
  }

  auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(seconds));
  char buffer[4096];
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      outcome.timedOut = true;
      break;
    }
    pollfd entry{ends[0], POLLIN, 0};
    int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      outcome.timedOut = true;
      break;
    }
    if (ready < 0) break;
    ssize_t got = ::read(ends[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // Zero bytes means every writer has closed the pipe; a read error also ends reading.
    if (got <= 0) break;
    outcome.output.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(ends[0]);

  if (!outcome.timedOut) {
    double left = std::chrono::duration<double>(deadline - Clock::now()).count();
    // Only what is left of the deadline is granted, so a child that closed its output but keeps
    // running is still killed on time.
    if (auto status = exitsWithin(*child, left > 0 ? left : 0)) {
      outcome.status = exitCode(*status);
      return outcome;
    }
    outcome.timedOut = true;
  }
  // Unreaped, the child keeps its group alive, so the kill reaches everything it started.
  ::kill(-*child, SIGKILL);
  int status = 0;
  while (::waitpid(*child, &status, 0) < 0 && errno == EINTR) {
  }
  // Usually 137 for SIGKILL, unless the child exited before the kill landed.
  outcome.status = exitCode(status);
  return outcome;
}

}  // namespace vesk::agent::ChildProcess
