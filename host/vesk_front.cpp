/*
 * Turns the words typed after `vesk` into one Action: printed help or usage, a run of vesk-mcp, or
 * words to send to the browser. decide checks help requests first, then a group with verbs typed
 * alone, then a row that needs an argument and got none. Only after those checks does it resolve
 * the words through the command table and choose between running the server and sending.
 * serverArguments maps code and setup words to vesk-mcp's arguments, and errorLine gives refusals
 * the {"error": …} shape.
 */
#include "host/vesk_front.h"

#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json/serialize.hpp>

#include "core/base/framing.h"
#include "core/commands/command_table.h"

namespace vesk::host::VeskFront {
namespace {

namespace CommandTable = commands::CommandTable;
using commands::VeskCommand;

bool isHelp(const std::string& word) { return word == "help" || word == "--help" || word == "-h"; }

Print groupHelp(const std::string& group) {
  // A known group prints its help to stdout with status 0; an unknown one goes to stderr with
  // status 2.
  if (std::optional<std::string> text = CommandTable::help(group)) return {*text, false, 0};
  return {"vesk: no group `" + group + "`; `vesk help` lists them", true, 2};
}

bool hasVerbs(const std::string& group) {
  const auto& rows = CommandTable::commands();
  return std::any_of(rows.begin(), rows.end(), [&](const VeskCommand& row) {
    return row.group == group && row.verb.has_value();
  });
}

// The row the user typed: its group and verb, or a group without verbs; with the number of
// words it took.
const VeskCommand* typedRow(const std::vector<std::string>& words, std::size_t& taken) {
  // The first row of the group wins. A verbless row matches at once, so the table order decides
  // between it and any verb rows that come after it.
  for (const VeskCommand& row : CommandTable::commands()) {
    if (row.group != words[0]) continue;
    if (row.verb && words.size() >= 2 && *row.verb == words[1]) {
      taken = 2;
      return &row;
    }
    if (!row.verb) {
      taken = 1;
      return &row;
    }
  }
  return nullptr;
}

}  // namespace

Action decide(const std::vector<std::string>& words) {
  // With no words, the index goes to stderr with status 2, unlike a plain `help`.
  if (words.empty()) return Print{CommandTable::index(), true, 2};
  if (isHelp(words[0])) {
    if (words.size() == 1) return Print{CommandTable::index(), false, 0};
    return groupHelp(words[1]);
  }
  // `--help` and `-h` count as a help request only when they are the second word.
  if (words.size() >= 2 && (words[1] == "--help" || words[1] == "-h")) return groupHelp(words[0]);
  // A group alone would reach the browser as its own word (`setup` turns setup on).
  if (words.size() == 1 && hasVerbs(words[0])) {
    return Print{*CommandTable::help(words[0]), true, 2};
  }
  std::size_t taken = 0;
  const VeskCommand* row = typedRow(words, taken);
  // Needs both a row that wants an argument and no words past the row's own: `geo set` takes 2
  // words and has 2.
  if (row && row->requiresArgument() && words.size() == taken) {
    return Print{errorLine("usage: " + row->usage()), false, 2};
  }
  // Resolving maps the typed form to the browser's words; in the tests, `agent list` becomes
  // `agent tabs`.
  std::vector<std::string> resolved = CommandTable::resolve(words);
  if (auto arguments = serverArguments(resolved)) return RunServer{std::move(*arguments)};
  return Send{std::move(resolved)};
}

std::optional<std::vector<std::string>> serverArguments(const std::vector<std::string>& words) {
  if (words.empty()) return std::nullopt;
  if (words[0] == "code") return words;
  if (words[0] != "setup") return std::nullopt;
  if (words.size() >= 2 && words[1] == "status") return words;
  std::vector<std::string> arguments = {"setup"};
  auto rest = words.begin() + 1;
  if (words.size() >= 2 && words[1] == "remove") {
    arguments.push_back("off");
    ++rest;
  } else {
    arguments.push_back("on");
  }
  // `rest` skips `remove` when it was replaced, so `setup remove --client x` gives `setup off
  // --client x`.
  arguments.insert(arguments.end(), rest, words.end());
  return arguments;
}

std::string executableFolder() {
  char path[PATH_MAX];
  // readlink does not add a terminator, so one byte less is requested and the returned length
  // builds the string.
  ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return ".";
  std::string me(path, static_cast<std::size_t>(length));
  // A path with no '/' makes rfind return npos, and substr then keeps the whole string.
  return me.substr(0, me.rfind('/'));
}

std::string errorLine(const std::string& message) {
  return boost::json::serialize(base::Framing::refusal(message));
}

}  // namespace vesk::host::VeskFront
