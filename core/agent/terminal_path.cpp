/*
 * Decides whether home/.local/bin reaches a new login shell's PATH and, when it can, adds a marked
 * two-line block to the shell's profile. AgentPath::state combines the command-link check, the
 * profile chosen for the shell, whether that profile holds the block, and a probe of a fresh login
 * shell into one AgentPathState kind. putCommandOnPath acts only on wouldAdd. It writes the block,
 * probes again, and if the folder is still missing it takes the block back. It then stores a
 * fingerprint of the startup files, so later checks report byHand until those files change.
 * removePathIfUnused strips the block again once the command's folder is empty.
 */
#include "core/agent/terminal_path.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "core/base/atomic_file.h"
#include "core/base/child_process.h"
#include "core/base/home_folder.h"
#include "core/base/split.h"

namespace vesk::agent {
namespace fs = std::filesystem;

namespace {

std::string shellName(std::string_view shell) {
  return fs::path(std::string(shell)).filename().string();
}

bool itemExists(const fs::path& path) {
  struct stat info {};
  // lstat, so a dangling link still counts as an existing item.
  return ::lstat(path.c_str(), &info) == 0;
}

// Well-formed UTF-8: what a profile must be for us to edit it as text.
bool isUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto byte = static_cast<unsigned char>(text[i]);
    // The lead byte gives the sequence length; a stray continuation byte or a byte of 0xf8 and
    // above gives 0.
    std::size_t length = byte < 0x80           ? 1
                         : (byte >> 5) == 0x6  ? 2
                         : (byte >> 4) == 0xe  ? 3
                         : (byte >> 3) == 0x1e ? 4
                                               : 0;
    if (length == 0 || i + length > text.size()) return false;
    // This masks off the length bits of the lead byte: 0x1f for two bytes, 0x0f for three, 0x07
    // for four.
    std::uint32_t code = length == 1 ? byte : byte & (0x7f >> length);
    for (std::size_t k = 1; k < length; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xc0) != 0x80) return false;
      code = (code << 6) | (next & 0x3f);
    }
    static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms (C0 80 decodes to 0, below 0x80), values beyond U+10FFFF and
    // surrogates.
    if (code < kSmallest[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) {
      return false;
    }
    i += length;
  }
  return true;
}

std::optional<std::string> readBytes(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream bytes;
  bytes << file.rdbuf();
  if (file.bad()) return std::nullopt;
  return std::move(bytes).str();
}

std::optional<std::string> readText(const fs::path& path) {
  struct stat info {};
  // stat follows links, so a link to a directory is refused as well.
  if (::stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return std::nullopt;
  auto bytes = readBytes(path);
  if (!bytes || !isUtf8(*bytes)) return std::nullopt;
  return bytes;
}

fs::path standardised(const fs::path& path) {
  fs::path normal = path.lexically_normal();
  // Drops a trailing separator, so "/home/u/" and "/home/u" compare equal; "/" has no relative
  // path and stays as it is.
  if (normal.has_relative_path() && !normal.has_filename()) normal = normal.parent_path();
  return normal;
}

AgentPathState stateOf(AgentPathState::Kind kind, std::optional<fs::path> profile = {}) {
  return AgentPathState{kind, std::move(profile)};
}

using Kind = AgentPathState::Kind;

AgentSwitchError profileWriteError(const fs::path& profile) {
  return AgentSwitchError{"Couldn't add ~/.local/bin to your PATH in ~/" +
                          profile.filename().string() + "."};
}

// Built in steps: g++ 12 at -O3 misreads the one-expression form as an overlapping copy.
std::string hiddenTempPrefix(const fs::path& file) {
  std::string prefix = ".";
  prefix += file.filename().string();
  prefix += ".vesk-";
  return prefix;
}

bool profileIsEditable(const fs::path& profile) {
  struct stat info {};
  // A missing profile is editable because it will be created; any other lstat failure makes it not
  // editable.
  if (::lstat(profile.c_str(), &info) != 0) return errno == ENOENT;
  // A link into a dotfiles folder or a hard-linked file is the user's arrangement; replacing
  // it by a plain file would quietly break that.
  return S_ISREG(info.st_mode) && info.st_nlink <= 1 && ::access(profile.c_str(), W_OK) == 0 &&
         readText(profile).has_value();
}

std::optional<AgentSwitchError> writeProfile(const fs::path& profile, const std::string& text) {
  auto failed = base::AtomicFile::replace(profile, text, 0644, hiddenTempPrefix(profile),
                                          /*followLinks=*/false);
  // Any failure from the replacement becomes the generic PATH error naming the profile.
  if (failed) return profileWriteError(profile);
  return std::nullopt;
}

bool blockDidntStick(const AgentSwitchPlaces& places) {
  auto remembered = readText(places.blockDidntStickFile());
  // The marker only counts while the startup files hash the same; any edit to them lets the block
  // be tried again.
  return remembered && *remembered == AgentPath::startupFingerprint(places);
}

void rememberBlockDidntStick(bool didntStick, const AgentSwitchPlaces& places) {
  fs::path marker = places.blockDidntStickFile();
  if (!didntStick) {
    ::unlink(marker.c_str());
    return;
  }
  std::error_code error;
  fs::create_directories(marker.parent_path(), error);
  // Best effort: without the marker the block is only tried once more.
  (void)base::AtomicFile::replace(marker, AgentPath::startupFingerprint(places), 0644,
                                  hiddenTempPrefix(marker), /*followLinks=*/false);
}

// Undoes a block that had no effect, leaving alone what someone else wrote meanwhile.
std::optional<AgentSwitchError> takeBack(const std::string& written, const fs::path& profile,
                                         const std::optional<std::string>& earlier) {
  auto text = readText(profile);
  // A profile that is gone or no longer UTF-8 text is left alone.
  if (!text) return std::nullopt;
  if (*text == written) {
    // If the file is still exactly what was written and there was no file before, it is deleted;
    // otherwise the earlier text is restored.
    if (!earlier) {
      if (::unlink(profile.c_str()) != 0 && errno != ENOENT) return profileWriteError(profile);
      return std::nullopt;
    }
    if (*earlier != *text) return writeProfile(profile, *earlier);
    return std::nullopt;
  }
  // Someone changed the file after the write, so only the block lines are removed.
  std::string without = ShellPathBlock::removing(*text);
  if (without != *text) return writeProfile(profile, without);
  return std::nullopt;
}

bool binHoldsAnything(const AgentSwitchPlaces& places) {
  fs::path bin = places.command().parent_path();
  if (!itemExists(bin)) return false;
  DIR* listing = ::opendir(bin.c_str());
  // An unreadable folder counts as holding something, so the block is kept.
  if (!listing) return true;
  bool holds = false;
  while (dirent* entry = ::readdir(listing)) {
    std::string name = entry->d_name;
    // Finder's .DS_Store alone doesn't count as content.
    if (name != "." && name != ".." && name != ".DS_Store") {
      holds = true;
      break;
    }
  }
  ::closedir(listing);
  return holds;
}

}  // namespace

std::optional<fs::path> AgentSwitchPlaces::shellProfile() const {
  std::string name = shellName(shell);
  if (name == "zsh") return home / ".zprofile";
  // A bash login shell reads only the first of .bash_profile, .bash_login and .profile that
  // exists. Creating .bash_profile while one of the others exists would hide that file, so such
  // homes give no profile.
  if (name == "bash") {
    fs::path bashProfile = home / ".bash_profile";
    if (itemExists(bashProfile) ||
        (!itemExists(home / ".bash_login") && !itemExists(home / ".profile"))) {
      return bashProfile;
    }
  }
  return std::nullopt;
}

std::vector<fs::path> AgentSwitchPlaces::startupFiles() const {
  std::string name = shellName(shell);
  // These are the files the fingerprint covers; other shells have none.
  if (name == "zsh")
    return {home / ".zshenv", home / ".zprofile", home / ".zshrc", home / ".zlogin"};
  if (name == "bash") {
    return {home / ".bash_profile", home / ".bash_login", home / ".profile", home / ".bashrc"};
  }
  return {};
}

namespace ShellPathBlock {

std::string handLine(std::string_view shell) {
  std::string name = shellName(shell);
  // csh, tcsh and fish need their own syntax; every other shell gets the block's line.
  if (name == "csh" || name == "tcsh") return "setenv PATH \"$HOME/.local/bin:$PATH\"";
  if (name == "fish") return "fish_add_path $HOME/.local/bin";
  return std::string(line);
}

bool isIn(std::string_view text) {
  for (std::string_view each : base::splitLines(text)) {
    // Only the mark is matched, so a block whose second line was edited still counts as present.
    if (each.starts_with(markPrefix)) return true;
  }
  return false;
}

std::string adding(std::string_view text) {
  std::string result(text);
  if (isIn(text)) return result;
  // A blank line separates the block from existing text: "a" becomes "a\n\n", then the mark and
  // line, each ending in a newline.
  if (!result.empty()) {
    if (!result.ends_with('\n')) result += '\n';
    result += '\n';
  }
  result += mark;
  result += '\n';
  result += line;
  result += '\n';
  return result;
}

std::string removing(std::string_view text) {
  // Accepts a line that ends in CR, so profiles with CRLF endings still match.
  auto is = [](std::string_view candidate, std::string_view expected) {
    return candidate == expected || (candidate.size() == expected.size() + 1 &&
                                     candidate.starts_with(expected) && candidate.back() == '\r');
  };
  std::vector<std::string_view> lines = base::splitLines(text);
  std::vector<std::string_view> kept;
  bool previousKept = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // A mark counts only when the block's line follows it directly; both lines are dropped
    // together.
    if (is(lines[i], mark) && i + 1 < lines.size() && is(lines[i + 1], line)) {
      // This also drops one blank line kept just before the block, undoing the separator that
      // adding inserts.
      if (previousKept && (kept.back().empty() || kept.back() == "\r")) kept.pop_back();
      ++i;
      previousKept = false;
      continue;
    }
    kept.push_back(lines[i]);
    previousKept = true;
  }
  std::string result;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) result += '\n';
    result += kept[i];
  }
  return result;
}

bool findsLocalBin(std::string_view path, const fs::path& home) {
  // Home is normalised first, and a trailing slash on the PATH entry is accepted: home "/home/u/"
  // matches "/home/u/.local/bin/".
  std::string bin = (standardised(home) / ".local" / "bin").string();
  for (std::string_view piece : base::splitFields(path, ':')) {
    if (piece == bin || piece == bin + "/") return true;
  }
  return false;
}

}  // namespace ShellPathBlock

bool NewTerminal::findsLocalBin(const fs::path& home) const {
  return ShellPathBlock::findsLocalBin(path, home);
}

bool NewTerminal::readsProfilesElsewhere(const fs::path& home) const {
  // An absent or empty folder means the profiles are read from home.
  return profileFolder && !profileFolder->empty() &&
         standardised(*profileFolder) != standardised(home);
}

std::string_view AgentPathState::name() const {
  switch (kind) {
    case Kind::inProfile:
      return "in-profile";
    case Kind::wouldAdd:
      return "would-add";
    case Kind::noCommand:
      return "no-command";
    case Kind::onPath:
      return "on-path";
    case Kind::byHand:
      return "by-hand";
    case Kind::unchecked:
      return "unchecked";
  }
  return "unchecked";
}

bool AgentPathState::needsLineByHand() const {
  // These kinds leave the user a line to add by hand.
  return kind == Kind::wouldAdd || kind == Kind::byHand || kind == Kind::unchecked;
}

namespace AgentPath {

std::string startupFingerprint(const AgentSwitchPlaces& places) {
  // NUL separators and the size prefix keep different sets of files from producing the same bytes.
  std::string bytes = places.shell;
  bytes.push_back('\0');
  for (const fs::path& file : places.startupFiles()) {
    std::string name = file.filename().string();
    std::optional<std::string> content = readBytes(file);
    struct stat info {};
    // Unreadable files and directories are hashed as missing, so creating one of these files
    // changes the fingerprint.
    if (content && ::stat(file.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) {
      bytes += name;
      bytes.push_back('\0');
      bytes += std::to_string(content->size());
      bytes.push_back('\0');
      bytes += *content;
    } else {
      bytes += name;
      bytes.append("\0missing\0", 9);
    }
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // SHA-256, returned as lower-case hex (64 characters).
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  char pair[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    hex += pair;
  }
  return hex;
}

AgentPathState state(const AgentSwitchPlaces& places, const Probe& newTerminal) {
  if (!AgentSwitch::isVeskLink(places.command())) return stateOf(Kind::noCommand);
  std::optional<fs::path> profile = places.shellProfile();
  if (!profile) {
    // Debian's stock ~/.profile already puts ~/.local/bin on a bash login's PATH; when a new
    // terminal shows that, there is nothing for the user to add.
    auto terminal = newTerminal();
    // No profile is editable here, so the only way off byHand is a new terminal that already finds
    // the folder.
    if (terminal && terminal->findsLocalBin(places.home)) return stateOf(Kind::onPath);
    return stateOf(Kind::byHand);
  }

  std::optional<std::string> text = readText(*profile);
  bool holdsBlock = text && ShellPathBlock::isIn(*text);
  auto terminal = newTerminal();
  // Without a probe result, an existing block is trusted and anything else is unchecked.
  if (!terminal) return holdsBlock ? stateOf(Kind::inProfile, profile) : stateOf(Kind::unchecked);
  if (terminal->findsLocalBin(places.home)) {
    return holdsBlock ? stateOf(Kind::inProfile, profile) : stateOf(Kind::onPath);
  }
  // The block is there and a new terminal still doesn't find the folder.
  if (holdsBlock) return stateOf(Kind::byHand);

  // zsh whose ZDOTDIR points elsewhere never reads home/.zprofile, so writing there is pointless.
  if (shellName(places.shell) == "zsh" && terminal->readsProfilesElsewhere(places.home)) {
    return stateOf(Kind::byHand);
  }
  // A profile that can't be rewritten in place, or a block that failed before with unchanged
  // startup files, leaves it to the user.
  if (!profileIsEditable(*profile) || blockDidntStick(places)) return stateOf(Kind::byHand);
  return stateOf(Kind::wouldAdd, profile);
}

PathOutcome putCommandOnPath(const AgentSwitchPlaces& places, const Probe& newTerminal) {
  AgentPathState found = state(places, newTerminal);
  if (found.kind != Kind::wouldAdd || !found.profile) return {found, std::nullopt};
  const fs::path& profile = *found.profile;
  // The link is checked again right before the profile is touched.
  if (!AgentSwitch::isVeskLink(places.command())) return {stateOf(Kind::noCommand), std::nullopt};

  std::optional<std::string> earlier;
  if (itemExists(profile)) {
    earlier = readText(profile);
    // An existing profile that can't be read as UTF-8 text is never overwritten.
    if (!earlier) return {std::nullopt, profileWriteError(profile)};
    // The profile is read afresh, so a block added since the state check is not added twice.
    if (ShellPathBlock::isIn(*earlier)) return {stateOf(Kind::inProfile, profile), std::nullopt};
  }
  std::string written = ShellPathBlock::adding(earlier.value_or(""));
  if (auto failed = writeProfile(profile, written)) return {std::nullopt, failed};

  // If the command vanished during the write, the block is removed again once the folder is empty.
  if (!AgentSwitch::isVeskLink(places.command())) {
    if (auto failed = removePathIfUnused(places)) return {std::nullopt, failed};
    return {stateOf(Kind::noCommand), std::nullopt};
  }
  auto terminal = newTerminal();
  // A failed probe is treated as success; only a probe that runs and misses the folder undoes the
  // write.
  if (terminal && !terminal->findsLocalBin(places.home)) {
    if (auto failed = takeBack(written, profile, earlier)) return {std::nullopt, failed};
    rememberBlockDidntStick(true, places);
    return {stateOf(Kind::byHand), std::nullopt};
  }
  rememberBlockDidntStick(false, places);
  return {stateOf(Kind::inProfile, profile), std::nullopt};
}

std::optional<AgentSwitchError> removePathIfUnused(const AgentSwitchPlaces& places) {
  if (binHoldsAnything(places)) return std::nullopt;
  // These are the only profiles shellProfile chooses, so they are the only ones that can hold the
  // block.
  for (const fs::path& profile : {places.home / ".zprofile", places.home / ".bash_profile"}) {
    if (!itemExists(profile) || !profileIsEditable(profile)) continue;
    auto text = readText(profile);
    if (!text || !ShellPathBlock::isIn(*text)) continue;
    std::string without = ShellPathBlock::removing(*text);
    if (without == *text) continue;
    if (auto failed = writeProfile(profile, without)) return failed;
  }
  return std::nullopt;
}

std::optional<NewTerminal> newTerminal(const std::string& shell, const fs::path& home,
                                       double timeoutSeconds) {
  std::error_code error;
  fs::path folder = fs::temp_directory_path(error);
  // /tmp is used when the system temporary folder can't be found.
  if (error) folder = "/tmp";
  fs::path outputPath = folder / ("vesk-login-path-" + base::AtomicFile::newUuid());
  // Exclusive and not following links: a file planted under this name is never written into.
  int output = ::open(outputPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (output < 0) return std::nullopt;

  base::Environment environment = base::currentEnvironment();
  environment["HOME"] = home.string();
  // A fixed minimal PATH means the folder only shows up if the startup files add it. Erasing
  // ZDOTDIR makes zsh start from HOME unless the startup files set it again.
  environment["PATH"] = "/usr/bin:/bin:/usr/sbin:/sbin";
  environment.erase("ZDOTDIR");
  std::vector<std::string> variables;
  for (const auto& [name, value] : environment) variables.push_back(name + "=" + value);

  const std::string script =
      "printf '\\nvesk-login-path:%s\\nvesk-login-zdotdir:%s\\n' \"$PATH\" \"${ZDOTDIR:-$HOME}\"";
  std::optional<NewTerminal> result;
  auto child = base::ChildProcess::start({.program = shell,
                                          .arguments = {shell, "-ilc", script},
                                          .environment = variables,
                                          .folder = home.string()},
                                         {.output = output});
  if (child) {
    if (base::ChildProcess::exitsWithin(*child, timeoutSeconds)) {
      std::string bytes;
      char buffer[4096];
      off_t offset = 0;
      while (true) {
        // pread from offset 0 ignores the file position that the child's writes moved.
        ssize_t got = ::pread(output, buffer, sizeof buffer, offset);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
        offset += got;
      }
      if (isUtf8(bytes)) {
        std::optional<std::string> path;
        std::optional<std::string> profileFolder;
        // Later marker lines overwrite earlier ones, so the last occurrence wins.
        for (std::string_view each : base::splitLines(bytes)) {
          if (each.starts_with("vesk-login-path:")) {
            path = std::string(each.substr(std::string_view("vesk-login-path:").size()));
          } else if (each.starts_with("vesk-login-zdotdir:")) {
            profileFolder =
                std::string(each.substr(std::string_view("vesk-login-zdotdir:").size()));
          }
        }
        // Output without a path line gives no result; the folder may still be absent.
        if (path) result = NewTerminal{*path, profileFolder};
      }
    } else {
      // A shell that outlives the timeout has its group ended and gives no result.
      base::ChildProcess::endGroup(*child);
    }
  }
  ::close(output);
  ::unlink(outputPath.c_str());
  return result;
}

}  // namespace AgentPath
}  // namespace vesk::agent
