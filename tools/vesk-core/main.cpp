// vesk-core: the spaces store on real files, from outside. Output on standard output, the
// store's "[vesk] " lines on standard error; exit 0, 1 when a pick finds nothing, 2 on a
// usage error.

#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <functional>
#include <iostream>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/base/scheduler.h"
#include "core/model/spaces.h"
#include "tools/vesk-core/archive_verbs.h"
#include "tools/vesk-core/verbs.h"

namespace {

using vesk::model::Spaces;

constexpr double retryDelay = 5;

struct Command {
  std::string_view name;
  std::string_view usage;
  std::size_t minArgs;
  std::size_t maxArgs;  // 0: any number from minArgs on
  std::function<int(vesk::base::Scheduler&, const std::vector<std::string>&)> run;
};

// Opens the store, runs the write its opening asked for, and prints the file as written.
int spaces(vesk::base::Scheduler& scheduler, const std::vector<std::string>& args) {
  Spaces store(args[0], retryDelay, scheduler);
  if (store.store().pending()) store.flush();
  std::cout << store.file().toJsonText() << "\n";
  return 0;
}

int rows(vesk::base::Scheduler& scheduler, const std::vector<std::string>& args) {
  Spaces store(args[0], retryDelay, scheduler);
  std::unordered_set<std::string> showing(args.begin() + 2, args.end());
  for (const auto& row : Spaces::visible(store.items(args[1]), showing)) {
    std::cout << std::string(static_cast<std::size_t>(row.depth) * 2, ' ') << row.id() << "\n";
  }
  return 0;
}

int pick(vesk::base::Scheduler& scheduler, const std::vector<std::string>& args) {
  Spaces store(args[0], retryDelay, scheduler);
  auto picked = vesk::model::SpacePick::find(args[1], store.list());
  if (!picked) return 1;
  std::cout << picked->id << "\n";
  return 0;
}

const Command commands[] = {
    {"spaces", "spaces <file>", 1, 1, spaces},
    {"rows", "rows <file> <space> [<showing id>...]", 2, 0, rows},
    {"pick", "pick <file> <query>", 2, 2, pick},
    {"move", "move <folder> [--arc <file>]", 1, 3, vesk::tools::move},
    {"words", "words <line>", 1, 1, vesk::tools::words},
    {"quote", "quote <word>...", 1, 0, vesk::tools::quote},
    {"clock", "clock", 0, 0, vesk::tools::clock},
    {"session", "session <file>", 1, 1, vesk::tool::session},
    {"call", "call < <request lines>", 0, 0, vesk::tool::call},
};

int usage() {
  std::cerr << "usage:\n";
  for (const auto& command : commands) std::cerr << "  vesk-core " << command.usage << "\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string_view name = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  for (const auto& command : commands) {
    if (command.name != name) continue;
    if (args.size() < command.minArgs || (command.maxArgs && args.size() > command.maxArgs)) {
      return usage();
    }
    // Writes run only when asked for; a write still waiting at exit is dropped.
    boost::asio::io_context context;
    vesk::base::AsioScheduler scheduler(context);
    return command.run(scheduler, args);
  }
  return usage();
}
