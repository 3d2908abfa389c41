#pragma once
// Whether a new terminal finds ~/.local/bin (where the `vesk` command is linked), the
// two-line PATH block setup adds to the login shell's profile, proven by starting a real login
// shell and taken back when it had no effect, and the line a user adds by hand otherwise.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/agent/agent_switch.h"

namespace vesk::agent {

namespace ShellPathBlock {

inline constexpr std::string_view markPrefix = "# orvanth-mereloft-path:";
inline constexpr std::string_view mark =
    "# orvanth-mereloft-path: added by Orvanth or Mereloft so their agent commands run in a new "
    "terminal";
inline constexpr std::string_view line = "export PATH=\"$HOME/.local/bin:$PATH\"";

/// The line to add by hand, in the syntax of `shell` (a path or a name).
std::string handLine(std::string_view shell);
/// Some line begins with `markPrefix`, whoever wrote the block.
bool isIn(std::string_view text);
/// The text with the block at its end, after one empty line; unchanged when a block is in.
std::string adding(std::string_view text);
/// The text without every exact block and the empty line before each.
std::string removing(std::string_view text);
/// A piece of the PATH `path` is home/.local/bin, with or without a final "/".
bool findsLocalBin(std::string_view path, const std::filesystem::path& home);

}  // namespace ShellPathBlock

/// What a probed new login shell saw.
struct NewTerminal {
  std::string path;
  std::optional<std::string> profileFolder;  ///< zsh's ZDOTDIR, else the home folder

  bool findsLocalBin(const std::filesystem::path& home) const;
  /// The shell read its profile files from a folder other than `home`.
  bool readsProfilesElsewhere(const std::filesystem::path& home) const;

  bool operator==(const NewTerminal&) const = default;
};

struct AgentPathState {
  enum class Kind { inProfile, wouldAdd, noCommand, onPath, byHand, unchecked };
  Kind kind = Kind::unchecked;
  std::optional<std::filesystem::path> profile;  ///< for inProfile and wouldAdd

  /// "in-profile", "would-add", "no-command", "on-path", "by-hand" or "unchecked".
  std::string_view name() const;
  /// wouldAdd, byHand and unchecked: the user may have to add the line himself.
  bool needsLineByHand() const;

  bool operator==(const AgentPathState&) const = default;
};

namespace AgentPath {

/// Probes a new terminal; called at most once per use.
using Probe = std::function<std::optional<NewTerminal>()>;

/// Reads the state; changes nothing.
AgentPathState state(const AgentSwitchPlaces& places, const Probe& newTerminal);

struct PathOutcome {
  std::optional<AgentPathState> state;  ///< absent when it failed
  std::optional<AgentSwitchError> error;
};

/// Adds the block when the state is wouldAdd, proves it with a new terminal (taking it back
/// when it had no effect) and returns the resulting state.
PathOutcome putCommandOnPath(const AgentSwitchPlaces& places, const Probe& newTerminal);

/// Removes the block from ~/.zprofile and ~/.bash_profile once ~/.local/bin holds nothing.
std::optional<AgentSwitchError> removePathIfUnused(const AgentSwitchPlaces& places);

/// Starts `shell` as an interactive login shell in its own session with `home` as HOME and
/// reads the PATH it ends up with. Absent when it cannot start, prints nothing usable, or
/// outlives `timeoutSeconds` (its whole process group is then killed).
std::optional<NewTerminal> newTerminal(const std::string& shell, const std::filesystem::path& home,
                                       double timeoutSeconds);

/// The SHA-256 (lowercase hex) of the shell's path and its start-up files' names, sizes and
/// contents; a changed shell or file gives another value.
std::string startupFingerprint(const AgentSwitchPlaces& places);

}  // namespace AgentPath
}  // namespace vesk::agent
