#pragma once
// The verbs that live in files of their own; main.cpp only dispatches to them.

#include <string>
#include <vector>

#include "core/base/scheduler.h"

namespace vesk::tool {

/// `session <file>`: opens the session file through its store, writes it back at once and
/// prints the file as written.
int session(base::Scheduler& scheduler, const std::vector<std::string>& args);

/// `call`: one JSON request per line on standard input, one JSON answer per line.
int call(base::Scheduler& scheduler, const std::vector<std::string>& args);

}  // namespace vesk::tool
