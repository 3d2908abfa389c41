#pragma once
// Outside programs run by setup (the agent apps' commands, a probed login shell): each in a
// session of its own, so that a time-out can end the whole process group and nothing lingers.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace vesk::agent::ChildProcess {

/// Starts `path` with `arguments` (argument zero included) and `environment` ("NAME=value")
/// in a new session: standard input from the null device, standard output and error to the
/// given descriptors (-1: the null device), working folder `folder` when it is a folder,
/// default signal actions, an empty signal mask and every other descriptor closed.
/// Absent when the start fails; `error` then holds the system's description.
std::optional<pid_t> spawnInItsOwnSession(const std::string& path,
                                          const std::vector<std::string>& arguments,
                                          const std::vector<std::string>& environment,
                                          const std::string& folder, int output, int errors,
                                          std::string* error = nullptr);

/// Polls every 20 ms for the child's exit until `seconds` have passed. The wait status when
/// it exited (a failed poll counts as exited, with status -1); absent on time-out.
std::optional<int> exitsWithin(pid_t child, double seconds);

/// Kills the child's whole process group and reaps the child.
void endGroup(pid_t child);

/// The exit status of a wait status: the code, or 128 + the signal.
int exitCode(int waitStatus);

struct Outcome {
  int status = 0;      ///< exit code; 127 when it could not start
  std::string output;  ///< standard output and error together, or the start failure
  bool timedOut = false;
};

/// Runs a command to its end with standard output and error in one pipe. When `seconds`
/// pass first, its process group is killed and `timedOut` set.
Outcome run(const std::string& path, const std::vector<std::string>& arguments,
            const std::vector<std::string>& environment, const std::string& folder, double seconds);

}  // namespace vesk::agent::ChildProcess
