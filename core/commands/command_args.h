#pragma once
// The arguments of one `vesk` command split into options and plain words, with the first
// thing wrong with them. Which options a command takes, and what it does with them, is its
// handler's business.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vesk::commands {

struct CommandArgs {
  /// Each option seen, by its name without "--": a switch maps to "", any other option to its
  /// value; an option given twice keeps the later value.
  std::map<std::string, std::string> flags;
  /// The plain words in order, "--" alone and words with a single "-" among them.
  std::vector<std::string> rest;
  /// The first problem found, for the user: "--NAME needs a value" or "--NAME takes a number
  /// from 0". The fields still hold what was read.
  std::optional<std::string> problem;

  CommandArgs() = default;

  /// Parses; never fails. The word after an option that is no switch is its value, whatever
  /// it looks like; a value of a `numbers` option must be a whole number from 0.
  explicit CommandArgs(const std::vector<std::string>& arguments,
                       const std::set<std::string>& switches = {},
                       const std::set<std::string>& numbers = {});

  bool operator==(const CommandArgs&) const = default;

  /// Whether the option was given, as a switch or with a value.
  bool has(const std::string& name) const;

  /// The option's value as a decimal integer (an optional "+" or "-", then digits, within 64
  /// bits); absent when the option is missing or its value is no such number.
  std::optional<std::int64_t> number(const std::string& name) const;
};

}  // namespace vesk::commands
