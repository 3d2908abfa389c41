/*
 * Splits a `vesk` command's words into options, plain words and a first problem in one
 * left-to-right walk in the constructor; has and number then only look up what that walk stored.
 * One decimal reader checks the values of number options during the walk and also serves number()
 * afterwards, so both accept the same texts.
 */
#include "core/commands/command_args.h"

#include <charconv>

namespace vesk::commands {
namespace {

// Accepts only the whole text as a base-10 int64: "3x" stops short of the end,
// "99999999999999999999" overflows, and "" or a lone "+" leaves nothing to read.
std::optional<std::int64_t> decimal(const std::string& text) {
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  // from_chars takes a "-" but not a "+"; a sign alone, or "+-1", is no number.
  if (begin != end && *begin == '+') {
    ++begin;
    if (begin != end && *begin == '-') return std::nullopt;
  }
  std::int64_t value = 0;
  auto [stop, error] = std::from_chars(begin, end, value);
  if (error != std::errc() || stop != end || begin == end) return std::nullopt;
  return value;
}

}  // namespace

CommandArgs::CommandArgs(const std::vector<std::string>& arguments,
                         const std::set<std::string>& switches,
                         const std::set<std::string>& numbers) {
  auto note = [this](std::string found) {
    if (!problem) problem = std::move(found);
  };
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // The size check keeps "--" alone and short words such as "-n" among the plain words.
    if (argument.size() <= 2 || argument.compare(0, 2, "--") != 0) {
      rest.push_back(argument);
      continue;
    }
    std::string name = argument.substr(2);
    if (switches.contains(name)) {
      flags[name] = "";
      continue;
    }
    if (i + 1 == arguments.size()) {
      note("--" + name + " needs a value");
      break;
    }
    const std::string& value = arguments[++i];
    flags[name] = value;
    if (numbers.contains(name)) {
      std::optional<std::int64_t> read = decimal(value);
      // A negative value is flagged here even though decimal reads it; flags keeps the value
      // either way.
      if (!read || *read < 0) note("--" + name + " takes a number from 0");
    }
  }
}

bool CommandArgs::has(const std::string& name) const { return flags.contains(name); }

std::optional<std::int64_t> CommandArgs::number(const std::string& name) const {
  auto found = flags.find(name);
  if (found == flags.end()) return std::nullopt;
  return decimal(found->second);
}

}  // namespace vesk::commands
