#pragma once
// Outside programs, started from an argument vector (never a shell string) with default signal
// actions, standard input from the null device and no descriptor beyond the standard three;
// every wait is bounded and every child reaped. What to run and for how long is the caller's.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace vesk::base::ChildProcess {

struct Command {
  /// The program's path; `arguments` include argument zero.
  std::string program{};
  std::vector<std::string> arguments{};
  /// "NAME=value" entries; absent: this process's own environment.
  std::optional<std::vector<std::string>> environment{};
  /// The working folder when it names a folder; else this process's.
  std::string folder{};
};

/// How far a child is set apart from this process.
enum class Detach {
  none,     ///< stays in this process's group
  group,    ///< a group of its own: a Ctrl-C at the terminal reaches only this process
  session,  ///< a session of its own, away from the terminal, so a login shell can't take it
};

struct StartOptions {
  /// Descriptors for standard output and error; -1: the null device.
  int output = -1;
  int errors = -1;
  Detach detach = Detach::session;
};

/// Starts the command with an empty signal mask. Absent when the start fails; `error` then
/// holds the system's description.
std::optional<pid_t> start(const Command& command, const StartOptions& options = {},
                           std::string* error = nullptr);

/// Waits up to `seconds` (0: only looks) for the child's exit and reaps it. Its wait status
/// (a failed wait counts as exited, with status -1); absent on time-out.
std::optional<int> exitsWithin(pid_t child, double seconds);

/// Ends a child started with a group or session of its own, together with everything in its
/// group: SIGTERM, then SIGKILL when it has not exited after `graceSeconds` (at once for 0).
/// Reaps the child and returns its wait status (-1 when the wait fails).
int endGroup(pid_t child, double graceSeconds = 0);

/// The exit status of a wait status: the code, or 128 + the signal; -1 stays -1.
int exitCode(int waitStatus);

/// What a child's standard error joins.
enum class Capture {
  outputAndErrors,  ///< one pipe, in the order written
  outputOnly,       ///< standard error goes to the null device
};

struct Outcome {
  int status = 0;      ///< exit code, or 128 + the signal; 127 when it could not start
  std::string output;  ///< what it wrote, or why it could not start
  bool started = false;
  bool timedOut = false;
  bool signalled = false;  ///< ended by a signal, the time-out's own included
};

/// Runs the command to its end in a session of its own, capturing its output. When `seconds`
/// pass first, its whole group is killed and `timedOut` set.
Outcome run(const Command& command, double seconds, Capture capture = Capture::outputAndErrors);

/// The full path of `name` found along `PATH` (only its absolute entries), if it is an
/// executable file there.
std::optional<std::string> findProgram(const std::string& name);

}  // namespace vesk::base::ChildProcess
