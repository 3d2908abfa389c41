#pragma once
// Starting outside programs the host relies on (Chromium, notify-send): always from an
// argument vector, never through a shell, with default signals and no inherited mask.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace vesk::host {

struct SpawnOptions {
  /// Standard output and error go to this file (appended), else to /dev/null.
  std::string outputFile;
  /// Its own process group, so that a Ctrl-C at the terminal reaches only the host.
  bool ownGroup = false;
};

/// Starts `argv[0]` (a path) with `argv`; standard input is /dev/null. Absent on failure,
/// with errno set.
std::optional<pid_t> spawnProgram(const std::vector<std::string>& argv,
                                  const SpawnOptions& options = {});

/// The full path of `name` found along `PATH`, if it is an executable file there.
std::optional<std::string> findProgram(const std::string& name);

/// Runs the program and waits up to `timeoutSeconds` for it; a program still running then
/// is killed. Returns its exit status, or absent when it could not start or was killed.
std::optional<int> runProgram(const std::vector<std::string>& argv, double timeoutSeconds);

/// Ends a process (or its group, given a negative id) with SIGTERM, then SIGKILL after
/// `graceSeconds`, and reaps it.
void endProcess(pid_t pid, double graceSeconds);

}  // namespace vesk::host
