/*
 * Implements four vesk-core verbs, each printing one line to standard output and returning its
 * exit status. `move` runs the spaces migration on a folder and prints its report, or null when
 * there is no report. `words` and `quote` convert between an undo line and its words, and `clock`
 * prints a checkpoint taken now.
 */
#include "tools/vesk-core/archive_verbs.h"

#include <boost/json/array.hpp>
#include <filesystem>
#include <iostream>
#include <optional>

#include "core/base/json.h"
#include "core/commands/sidebar_undo.h"
#include "core/model/clock_checkpoint.h"
#include "core/model/spaces_migration.h"

namespace vesk::tools {

namespace {
constexpr double retryDelay = 5;
}

int move(base::Scheduler& scheduler, const std::vector<std::string>& args) {
  std::optional<std::filesystem::path> arc;
  if (args.size() == 3 && args[1] == "--arc") {
    arc = args[2];
  } else if (args.size() != 1) {
    std::cerr << "usage: vesk-core move <folder> [--arc <file>]\n";
    return 2;
  }
  // Uses the scheduler's clock for the start time and `retryDelay` for the migration's retries.
  auto opened =
      model::SpacesMigration::open(args[0], arc, scheduler.clock().now(), retryDelay, scheduler);
  std::cout << (opened.report ? opened.report->toJsonText() : "null") << "\n";
  return 0;
}

int words(base::Scheduler&, const std::vector<std::string>& args) {
  std::vector<std::string> split = commands::SidebarUndo::words(args[0]);
  boost::json::array array(split.begin(), split.end());
  std::cout << base::writeJson(array) << "\n";
  return 0;
}

int quote(base::Scheduler&, const std::vector<std::string>& args) {
  std::string line;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Quotes each word separately and joins them with single spaces, so `words` on the result
    // gives back the arguments.
    if (i > 0) line += ' ';
    line += commands::SidebarUndo::quote(args[i]);
  }
  std::cout << line << "\n";
  return 0;
}

int clock(base::Scheduler&, const std::vector<std::string>&) {
  std::cout << base::writeJson(model::ClockCheckpoint::now().toJson()) << "\n";
  return 0;
}

}  // namespace vesk::tools
