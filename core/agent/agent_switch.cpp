/*
 * Creates and removes the symbolic links that make an app bundle's skill folder and command script
 * visible under the user's home folder: in the agents' and Claude's skill folders and at
 * ~/.local/bin/vesk. AgentSwitchPlaces derives every path from the home folder and the optional
 * Claude and Codex folders. link checks for the skill first, calls place for each skill link,
 * drops an old Codex link, and then places the command link when the script is executable. place
 * leaves a correct link alone and deletes a link into any Vesk app. Anything else in the way is
 * renamed into the set-aside folder under a timestamped name that does not overwrite. unlink and
 * isOn recognise links only through isVeskLink.
 */
#include "core/agent/agent_switch.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace vesk::agent {
namespace fs = std::filesystem;

namespace {

// Relative, so setAside and blockDidntStickFile join it to the home folder.
const fs::path kVeskSupport = fs::path("Library") / "Application Support" / "Vesk";

// Present as an item of its own: a broken link counts, and no link is followed.
bool itemExists(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// stat follows links, so a link to an executable regular file also passes; a folder or a dangling
// link does not.
bool isExecutableFile(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

// The errno text follows the sentence; for example, ENOENT appends ": No such file or directory".
AgentSwitchError systemError(const std::string& what, int code) {
  return AgentSwitchError{what + ": " + std::strerror(code)};
}

// A folder that already exists is not an error, so callers can run this before every link.
std::optional<AgentSwitchError> createFolders(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return AgentSwitchError{"Couldn't create " + folder.string() + ": " + error.message()};
  return std::nullopt;
}

// A link that is already gone counts as removed, so unlink can run twice; errno is read straight
// after the failing call.
std::optional<AgentSwitchError> removeLink(const fs::path& link) {
  if (::unlink(link.c_str()) != 0 && errno != ENOENT) {
    return systemError("Couldn't remove " + link.string(), errno);
  }
  return std::nullopt;
}

// Moves `from` to `to` only when nothing is at `to`, so an earlier moved-aside item is never
// replaced.
int renameWithoutReplacing(const fs::path& from, const fs::path& to) {
  // Returns 0 or an errno value. With RENAME_NOREPLACE, the kernel refuses an occupied `to`
  // atomically with EEXIST. EINVAL or ENOSYS mean the flag or the call is unsupported here, and
  // any other error is final.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // The file system cannot refuse to replace: check first (a narrow race, but no silent loss
  // of a folder, which rename would only replace when empty).
  if (itemExists(to)) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace

// Only the two agent folders have defaults; home, skill, script and shell are stored as given.
AgentSwitchPlaces AgentSwitchPlaces::make(const fs::path& home, const fs::path& skill,
                                          const fs::path& script, const std::string& shell,
                                          std::optional<fs::path> claudeHome,
                                          std::optional<fs::path> codexHome) {
  return AgentSwitchPlaces{home,
                           claudeHome.value_or(home / ".claude"),
                           codexHome.value_or(home / ".codex"),
                           skill,
                           script,
                           shell};
}

fs::path AgentSwitchPlaces::command() const { return home / ".local" / "bin" / "vesk"; }
fs::path AgentSwitchPlaces::agentsSkill() const { return home / ".agents" / "skills" / "vesk"; }
fs::path AgentSwitchPlaces::claudeSkill() const { return claudeHome / "skills" / "vesk"; }
fs::path AgentSwitchPlaces::codexSkill() const { return codexHome / "skills" / "vesk"; }
fs::path AgentSwitchPlaces::setAside() const { return home / kVeskSupport / "skill-before-setup"; }
fs::path AgentSwitchPlaces::blockDidntStickFile() const {
  return home / kVeskSupport / "agent-path-didnt-stick";
}

std::vector<fs::path> AgentSwitchPlaces::skillLinks() const {
  std::error_code error;
  // The error_code overload makes an unreadable claudeHome count as absent instead of throwing; a
  // file there counts as present.
  if (fs::exists(claudeHome, error)) return {agentsSkill(), claudeSkill()};
  return {agentsSkill()};
}

std::vector<fs::path> AgentSwitchPlaces::everySkillLink() const {
  return {agentsSkill(), claudeSkill(), codexSkill()};
}

std::string AgentSwitchPlaces::loginShell(const base::Environment& environment) {
  // sysconf returns -1 when there is no limit, so a 16384-byte buffer is used instead. If
  // getpwuid_r fails, for example with ERANGE, the code falls through to SHELL.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_shell && found->pw_shell[0] != '\0') {
    return found->pw_shell;
  }
  auto shell = environment.find("SHELL");
  if (shell != environment.end() && !shell->second.empty()) return shell->second;
  return "/bin/zsh";
}

fs::path AgentSwitchPlaces::homeFolder(const base::Environment& environment) {
  // lexically_normal keeps a trailing slash, e.g. "/home/me/./x/../" becomes "/home/me/". The next
  // step strips it, and "/" stays as it is because it has no relative part.
  fs::path home = fs::path(base::homeFolder(environment)).lexically_normal();
  // "/home/me/" and "/home/me" name one folder; keep the form without the final slash.
  if (home.has_relative_path() && !home.has_filename()) home = home.parent_path();
  return home;
}

namespace AgentSwitch {

bool isVeskLink(const fs::path& link) {
  std::error_code error;
  // One level only: a link to a link into the app is judged by the first link's destination.
  fs::path destination = fs::read_symlink(link, error);
  if (error) return false;
  fs::path resolved = destination.is_absolute() ? destination : (link.parent_path() / destination);
  for (const fs::path& component : resolved.lexically_normal()) {
    std::string name = component.string();
    // "Vesk" plus ".app" is 8 characters, so "Vesk.app" and "Vesk 2.app" match, while "Vesky"
    // without ".app" does not.
    if (name.size() >= 8 && name.starts_with("Vesk") && name.ends_with(".app")) return true;
  }
  return false;
}

std::string setAsideName(const fs::path& item, Time now) {
  // For home/.claude/skills/vesk this is ".claude", which becomes "claude". A name made only of
  // dots becomes empty.
  std::string folder = item.parent_path().parent_path().filename().string();
  std::size_t first = folder.find_first_not_of('.');
  std::size_t last = folder.find_last_not_of('.');
  folder = first == std::string::npos ? "" : folder.substr(first, last - first + 1);

  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char stamp[32];
  // The stamp has no colons, so the name is a plain file name on every file system.
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H%M%SZ", &utc);
  return folder + "-" + item.filename().string() + "-" + stamp;
}

PlaceResult place(const fs::path& link, const fs::path& target, const AgentSwitchPlaces& places,
                  Time now) {
  PlaceResult result;
  std::error_code error;
  fs::path destination = fs::read_symlink(link, error);
  // Compares the destination exactly as written, so a link holding another spelling of `target` is
  // removed and made again.
  if (!error && destination == target) return result;

  // Checked before itemExists so links into other copies of the app are deleted rather than set
  // aside.
  if (isVeskLink(link)) {
    if (auto failed = removeLink(link)) {
      result.error = failed;
      return result;
    }
  } else if (itemExists(link)) {
    fs::path folder = places.setAside();
    if (auto failed = createFolders(folder)) {
      result.error = failed;
      return result;
    }
    std::string name = setAsideName(link, now);
    fs::path aside = folder / name;
    int code = renameWithoutReplacing(link, aside);
    // Same-second collisions get "-2" up to "-999"; after that, the last EEXIST is reported as the
    // error.
    for (int n = 2; code == EEXIST && n < 1000; ++n) {
      aside = folder / (name + "-" + std::to_string(n));
      code = renameWithoutReplacing(link, aside);
    }
    if (code != 0) {
      result.error =
          systemError("Couldn't move " + link.string() + " aside to " + aside.string(), code);
      return result;
    }
    result.movedTo = aside;
  }

  if (auto failed = createFolders(link.parent_path())) {
    result.error = failed;
    return result;
  }
  // A relative target is resolved against the process's current folder, so the link stays valid
  // from wherever it is read.
  fs::path absoluteTarget = target.is_absolute() ? target : fs::absolute(target, error);
  if (::symlink(absoluteTarget.c_str(), link.c_str()) != 0) {
    result.error =
        systemError("Couldn't link " + link.string() + " to " + absoluteTarget.string(), errno);
  }
  return result;
}

std::optional<AgentSwitchError> missingSkill(const AgentSwitchPlaces& places) {
  struct stat skillFile {};
  // stat follows links, so SKILL.md may itself be a link; no file is read.
  if (::stat((places.skill / "SKILL.md").c_str(), &skillFile) == 0) return std::nullopt;
  return AgentSwitchError{"This Vesk has no skill at " + places.skill.string() +
                          "; install a newer Vesk."};
}

LinkResult link(const AgentSwitchPlaces& places, Time now) {
  LinkResult result;
  // The skill is checked before any change, so a failure here leaves the home folder untouched.
  if ((result.error = missingSkill(places))) return result;
  auto placeOne = [&](const fs::path& at, const fs::path& target) {
    PlaceResult placed = place(at, target, places, now);
    if (placed.movedTo) result.movedAside.push_back(*placed.movedTo);
    result.error = placed.error;
    return !placed.error;
  };
  for (const fs::path& skillLink : places.skillLinks()) {
    // Stops at the first failing skill link; result keeps what was already moved aside.
    if (!placeOne(skillLink, places.skill)) return result;
  }
  // Codex reads the skill from ~/.agents; an older link in its own folder would list it twice.
  if (isVeskLink(places.codexSkill())) {
    if ((result.error = removeLink(places.codexSkill()))) return result;
  }
  // The command step's error is recorded in result.error, but nothing follows it, so the result is
  // returned either way.
  if (isExecutableFile(places.script)) placeOne(places.command(), places.script);
  return result;
}

std::optional<AgentSwitchError> unlink(const AgentSwitchPlaces& places) {
  for (const fs::path& link :
       {places.agentsSkill(), places.claudeSkill(), places.codexSkill(), places.command()}) {
    if (!isVeskLink(link)) continue;
    if (auto failed = removeLink(link)) return failed;
  }
  return std::nullopt;
}

bool isOn(bool anyAppConnected, const AgentSwitchPlaces& places) {
  // Only the agents link is checked; Claude and command links alone do not count as on.
  return anyAppConnected || isVeskLink(places.agentsSkill());
}

}  // namespace AgentSwitch
}  // namespace vesk::agent
