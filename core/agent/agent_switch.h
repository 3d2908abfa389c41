#pragma once
// Setup's places under the home folder, and the links that make the app's skill and `vesk`
// command visible there. Whatever is in a link's way is moved aside, never deleted; removal
// touches only links that point into an app bundle of this product.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/base/home_folder.h"

namespace vesk::agent {

/// Setup's one error: a sentence for the user.
struct AgentSwitchError {
  std::string message;
};

/// Every path setup works with.
struct AgentSwitchPlaces {
  std::filesystem::path home;
  std::filesystem::path claudeHome;  ///< Claude Code's configuration folder
  std::filesystem::path codexHome;   ///< Codex's configuration folder
  std::filesystem::path skill;       ///< the skill folder inside the app
  std::filesystem::path script;      ///< the `vesk` command inside the app
  std::string shell;                 ///< the user's login shell

  /// `claudeHome` and `codexHome` default to home/.claude and home/.codex.
  static AgentSwitchPlaces make(const std::filesystem::path& home,
                                const std::filesystem::path& skill,
                                const std::filesystem::path& script, const std::string& shell,
                                std::optional<std::filesystem::path> claudeHome = std::nullopt,
                                std::optional<std::filesystem::path> codexHome = std::nullopt);

  std::filesystem::path command() const;      ///< home/.local/bin/vesk
  std::filesystem::path agentsSkill() const;  ///< home/.agents/skills/vesk
  std::filesystem::path claudeSkill() const;  ///< claudeHome/skills/vesk
  std::filesystem::path codexSkill() const;   ///< codexHome/skills/vesk
  /// home/Library/Application Support/Vesk/skill-before-setup
  std::filesystem::path setAside() const;
  /// home/Library/Application Support/Vesk/agent-path-didnt-stick
  std::filesystem::path blockDidntStickFile() const;
  /// agentsSkill, and claudeSkill when something exists at claudeHome.
  std::vector<std::filesystem::path> skillLinks() const;
  std::vector<std::filesystem::path> everySkillLink() const;

  /// The login shell's profile file that setup may edit; absent for shells it doesn't edit
  /// and for a bash that reads ~/.bash_login or ~/.profile instead.
  std::optional<std::filesystem::path> shellProfile() const;
  /// The files the login shell reads at start-up, in the order it reads them.
  std::vector<std::filesystem::path> startupFiles() const;

  /// The user database's login shell when not empty, else `SHELL`, else "/bin/zsh".
  static std::string loginShell(const base::Environment& environment);
  /// `HOME` when it begins with "/", standardised; else the account's home folder.
  static std::filesystem::path homeFolder(const base::Environment& environment);

  bool operator==(const AgentSwitchPlaces&) const = default;
};

namespace AgentSwitch {

using Time = std::chrono::system_clock::time_point;

/// Whether `link` is a symbolic link whose destination (one level, resolved against the
/// link's folder, need not exist) has a component "Vesk….app".
bool isVeskLink(const std::filesystem::path& link);

struct LinkResult {
  std::vector<std::filesystem::path> movedAside;  ///< in the order things were moved
  std::optional<AgentSwitchError> error;          ///< the step that failed; earlier ones stay
};

/// Why `link` would fail for want of the app's skill; absent when it is there.
std::optional<AgentSwitchError> missingSkill(const AgentSwitchPlaces& places);

/// Creates or repairs the skill links and the command link.
LinkResult link(const AgentSwitchPlaces& places, Time now);

/// Removes the skill and command links that point into the app; leaves anything else.
std::optional<AgentSwitchError> unlink(const AgentSwitchPlaces& places);

bool isOn(bool anyAppConnected, const AgentSwitchPlaces& places);

struct PlaceResult {
  std::optional<std::filesystem::path> movedTo;
  std::optional<AgentSwitchError> error;
};

/// Makes `link` a symbolic link to `target`, moving aside whatever else is there.
PlaceResult place(const std::filesystem::path& link, const std::filesystem::path& target,
                  const AgentSwitchPlaces& places, Time now);

/// The moved-aside name of `item`: the folder two levels up without its dots, "-", the
/// item's name, "-", and `now` as 2025-01-02T030405Z.
std::string setAsideName(const std::filesystem::path& item, Time now);

}  // namespace AgentSwitch
}  // namespace vesk::agent
