#pragma once
// The `vesk` command's vocabulary as data: its groups and rows, the help built from them, and
// the rewriting of a group and verb into the browser's words. Carrying a command out is the
// browser's business.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::commands {

/// One row of the command table.
struct VeskCommand {
  std::string group;
  /// Absent for the one command of a group without verbs (`code`, `remote-login`).
  std::optional<std::string> verb;
  /// The argument synopsis help shows; empty when the command takes none.
  std::string arguments;
  std::string summary;
  /// The words of the browser command that carries the row out.
  std::vector<std::string> runs;

  bool operator==(const VeskCommand&) const = default;

  /// "vesk", the group, the verb and the arguments when there are some, joined by spaces.
  std::string usage() const;

  /// Whether the synopsis names an argument the command can't do without: a "<" outside
  /// square brackets ("<window id>", "<id...> | --all"; not "[<n>m|<n>h|<n>d]").
  bool requiresArgument() const;
};

namespace CommandTable {

struct Group {
  std::string name;
  std::string summary;
};

/// The twenty groups, in the order every output follows.
const std::vector<Group>& groups();

/// The seventy-two rows, grouped by group in the order of `groups`.
const std::vector<VeskCommand>& commands();

/// The text of `vesk help`: a first line, then one line per group with the names padded to
/// one column; no final line feed.
std::string index();

/// The text of `vesk help <group>`: each row's usage and, on the next line, its summary
/// indented by six spaces; no final line feed. Absent for a word that is no group (the match
/// is exact and case-sensitive).
std::optional<std::string> help(std::string_view group);

/// The browser's words for what the user typed after `vesk`: the first row whose group and
/// verb are the first two words gives its `runs`, followed by the words after the second.
/// Anything else, rows without a verb included, comes back unchanged.
std::vector<std::string> resolve(const std::vector<std::string>& words);

/// The row a browser command carries out: the one whose `runs` is the longest prefix of
/// `words`, the first in table order on a tie ("geo" finds `geo show`). Null when no row's
/// `runs` is a prefix.
const VeskCommand* row(const std::vector<std::string>& words);

}  // namespace CommandTable
}  // namespace vesk::commands
