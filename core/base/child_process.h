#pragma once
// Outside programs, started from an argument vector (never a shell string) with default signal
// actions, standard input from the null device and no descriptor beyond the standard three;
// every wait is bounded and every child reaped, in the background when the caller gives up on
// it. Programs are found along a search path. What to run and for how long is the caller's.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::base::ChildProcess {

struct Command {
  /// The program's path; `arguments` include argument zero. A file the system cannot run
  /// itself (a script without a "#!" line) runs under /bin/sh, as a shell would run it.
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
  /// Descriptors the child gets as 3, 4, ... in this order (a DevTools pipe); this process
  /// keeps its own.
  std::vector<int> passOn{};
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
/// Reaps the child and returns its wait status; -1 when the wait fails, or when even the kill
/// has not ended it within a few seconds (it is then reaped in the background).
int endGroup(pid_t child, double graceSeconds = 0);

/// How long a child given up on has to leave after SIGTERM before it is killed.
inline constexpr double kGraceSeconds = 2;

/// Gives up on a child without waiting for it: its group (the child alone when it has no group
/// of its own) is asked to terminate now, killed when still running `graceSeconds` later, and
/// reaped in the background, so that it never stays a zombie.
void giveUp(pid_t child, double graceSeconds = kGraceSeconds);

/// Leaves a child to run on its own for up to `seconds`, then gives up on it as above; it is
/// reaped in the background whenever it ends.
void endAfter(pid_t child, double seconds, double graceSeconds = kGraceSeconds);

/// For a process about to exit: gives up at once on every child left to the background and
/// waits up to `seconds` for them to be reaped. Those that ignore the request are killed after
/// their grace, within the wait when it is long enough.
void endBackgroundChildren(double seconds = kGraceSeconds + 1);

/// The exit status of a wait status: the code, or 128 + the signal; -1 stays -1.
int exitCode(int waitStatus);

/// What a child's standard error joins.
enum class Capture {
  outputAndErrors,  ///< one pipe, in the order written
  outputOnly,       ///< standard error goes to the null device
};

/// What becomes of a child still running at its time-out.
enum class Overrun {
  kill,    ///< its group is killed and reaped before `run` returns
  giveUp,  ///< `giveUp`: asked to terminate, killed after the grace, reaped in the background
};

struct Outcome {
  /// Exit code, or 128 + the signal; 127 when it could not start; 128 + SIGTERM for a child
  /// given up on at its time-out.
  int status = 0;
  std::string output;  ///< what it wrote, or why it could not start
  bool started = false;
  bool timedOut = false;
  bool signalled = false;  ///< ended by a signal, the time-out's own included
};

/// Runs the command to its end in a session of its own, capturing its output. When `seconds`
/// pass first (reading the output or awaiting the exit), `timedOut` is set and the child's
/// group is ended as `overrun` says.
Outcome run(const Command& command, double seconds, Capture capture = Capture::outputAndErrors,
            Overrun overrun = Overrun::kill);

/// The absolute entries of a colon-separated search path, in order, joined with ":". Empty and
/// relative entries are left out: they would look in whatever folder this process is in.
std::string absoluteSearchPath(std::string_view searchPath);

/// The full path of the executable file `name` names: a name with a "/" as written, else the
/// first place along `searchPath`'s absolute entries that holds one.
std::optional<std::string> findProgram(const std::string& name, std::string_view searchPath);

/// The same along this process's `PATH` (the system's folders when it is unset).
std::optional<std::string> findProgram(const std::string& name);

}  // namespace vesk::base::ChildProcess
