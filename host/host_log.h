#pragma once
// The host's log: one line per event on standard error and, once a folder is given, in
// its "host.log" too. Agents' hand-offs and outcomes are written here.

#include <string>

namespace vesk::host::HostLog {

/// Also appends every later line to this file (created 0600).
void openFile(const std::string& path);

/// Writes "vesk-host: " and the line, with the time in the file's copy; its control characters
/// escaped (`base::controlEscaped`), so it stays one line. Thread-safe.
void write(const std::string& line);

}  // namespace vesk::host::HostLog
