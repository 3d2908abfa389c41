#pragma once
// vesk-core's verbs over the move to spaces, the undo lines' words and the clocks.

#include <string>
#include <vector>

#include "core/base/scheduler.h"

namespace vesk::tools {

/// move <folder> [--arc <file>]: the move's report as one JSON object, or null when
/// "spaces.json" existed; 2 on a usage error.
int move(base::Scheduler& scheduler, const std::vector<std::string>& args);
/// words <line>: the words as a JSON array.
int words(base::Scheduler& scheduler, const std::vector<std::string>& args);
/// quote <word>...: the quoted words joined by spaces.
int quote(base::Scheduler& scheduler, const std::vector<std::string>& args);
/// clock: a clock checkpoint taken now, as JSON.
int clock(base::Scheduler& scheduler, const std::vector<std::string>& args);

}  // namespace vesk::tools
