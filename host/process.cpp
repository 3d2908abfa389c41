/*
 * Starts programs with posix_spawn from an argument vector and the host's environment, and waits
 * for them or ends them. spawnProgram sets up the three standard descriptors and a clean signal
 * state. runProgram and endProcess share waitUntil, which polls waitpid every 10 ms until a
 * deadline. When the deadline passes, they send SIGKILL and wait with a blocking waitpid.
 * findProgram searches PATH for an executable regular file.
 */
#include "host/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

// The child is given the host's environment unchanged.
extern char** environ;

namespace vesk::host {
namespace {

// Polls for the child's end until the deadline; true when it has been reaped.
bool waitUntil(pid_t pid, std::chrono::steady_clock::time_point deadline, int* status) {
  while (true) {
    pid_t done = ::waitpid(pid, status, WNOHANG);
    // ECHILD means the process is not a child of this one or was already reaped. It counts as
    // done, so callers don't sit out the deadline.
    if (done == pid || (done < 0 && errno == ECHILD)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

std::optional<pid_t> spawnProgram(const std::vector<std::string>& argv,
                                  const SpawnOptions& options) {
  if (argv.empty()) return std::nullopt;
  std::vector<char*> args;
  // posix_spawn takes non-const char pointers. The strings in argv outlive the call.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in order in the child: 0 from /dev/null, then 1 on the output file, then 2
  // duplicated from 1, so both share one appended file.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const char* output = options.outputFile.empty() ? "/dev/null" : options.outputFile.c_str();
  // Mode 0600 applies only when the file is created here.
  posix_spawn_file_actions_addopen(&actions, 1, output, O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // Not every descriptor of the host is close-on-exec (library sockets, inherited ones), so the
  // child is given none beyond the three standard ones.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  // The host blocks and ignores signals for its own threads; the child starts clean.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigfillset(&defaults);
  // An empty mask clears the blocked signals, and a full default set resets every signal's
  // handling to its default.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (options.ownGroup) {
    flags |= POSIX_SPAWN_SETPGROUP;
    // A process group of 0 makes the child the leader of a new group whose id is its own pid.
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  posix_spawnattr_setflags(&attributes, flags);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);

  pid_t pid = 0;
  // posix_spawn does not search PATH, so args[0] must be a path, such as one returned by
  // findProgram.
  int failed = ::posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) {
    // posix_spawn returns its error code instead of setting errno, so it is copied into errno as
    // the header promises.
    errno = failed;
    return std::nullopt;
  }
  return pid;
}

std::optional<std::string> findProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  // The `<=` reads the entry after the last colon. Empty entries and relative folders are skipped.
  // For "/usr/bin:" the second entry is empty, then start reaches 10, past the size of 9.
  while (start <= folders.size()) {
    std::size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    std::string folder = folders.substr(start, end - start);
    if (!folder.empty() && folder.front() == '/') {
      std::string candidate = folder + "/" + name;
      struct stat info {};
      if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
          ::access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<int> runProgram(const std::vector<std::string>& argv, double timeoutSeconds) {
  std::optional<pid_t> pid = spawnProgram(argv);
  if (!pid) return std::nullopt;
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::milliseconds(static_cast<long>(timeoutSeconds * 1000));
  if (!waitUntil(*pid, deadline, &status)) {
    ::kill(*pid, SIGKILL);
    ::waitpid(*pid, &status, 0);
    return std::nullopt;
  }
  // A program ended by a signal also gives absent, the same as a timeout.
  if (!WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

void endProcess(pid_t pid, double graceSeconds) {
  // An id of 0 would signal the caller's own group and -1 every process it may signal, so both are
  // ignored.
  if (pid == 0 || pid == -1) return;
  ::kill(pid, SIGTERM);
  // For a group, only the leader is waited for.
  pid_t leader = pid < 0 ? -pid : pid;
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::milliseconds(static_cast<long>(graceSeconds * 1000));
  if (!waitUntil(leader, deadline, &status)) {
    ::kill(pid, SIGKILL);
    ::waitpid(leader, &status, 0);
  }
}

}  // namespace vesk::host
