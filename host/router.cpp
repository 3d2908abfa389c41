/*
 * Routes one command's words to a handler. CommandTable::row finds the row for the words, and the
 * row's group picks a handler from the map given at construction. Empty words, unknown words and
 * groups without a handler each become a refusal object.
 */
#include "host/router.h"

#include <utility>

#include "core/base/framing.h"
#include "core/base/graphemes.h"
#include "core/commands/command_table.h"

namespace vesk::host {
namespace {

// Words quoted back in a refusal are cut to 40 with graphemeCut, so the message stays short.
std::string shortWord(const std::string& word) { return base::graphemeCut(word, 40); }

}  // namespace

Router::Router(std::map<std::string, Handler> handlers) : handlers_(std::move(handlers)) {}

boost::json::object Router::run(const Words& words) const {
  if (words.empty()) return base::Framing::refusal("Vesk got an empty command");
  const commands::VeskCommand* row = commands::CommandTable::row(words);
  if (!row) {
    std::string named = shortWord(words[0]);
    // At most the first two words are quoted, as in `agent tabs`.
    if (words.size() >= 2) named += " " + shortWord(words[1]);
    return base::Framing::refusal("Vesk doesn't know the command `" + named + "`");
  }
  auto handler = handlers_.find(row->group);
  // A group that is present with an empty function is treated the same as a missing one.
  if (handler == handlers_.end() || !handler->second) return notAvailable(row->group);
  return handler->second(words);
}

// The list of served groups is fixed text, not read from the handler map.
boost::json::object notAvailable(const std::string& group) {
  return base::Framing::refusal("Vesk on Linux has no `" + group +
                                "` commands: this host serves agent, log, settings, geo, "
                                "private-via, engine, download, code and setup.");
}

}  // namespace vesk::host
