/*
 * Turns an agent name of the form client@place into what the Owner sees, and decides which names
 * an agent may take. valid and clean both rest on isNameCharacter and the 60-character kNameLimit.
 * display splits the name at its first '@' and maps a known client through kClients. without and
 * client then take apart labels built with the kDot separator, and homeName supplies the place
 * that display hides.
 */
#include "core/agent/agent_name.h"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <utility>

#include "core/base/graphemes.h"
#include "core/base/home_folder.h"

namespace vesk::agent::AgentName {
namespace {

constexpr std::string_view kDot = " \xC2\xB7 ";

// Compared with the whole part before '@', never as a prefix, so "codex-mcp-client" and "codex"
// cannot catch each other's names and their order does not matter.
constexpr std::pair<std::string_view, std::string_view> kClients[] = {
    {"claude-code", "Claude Code"},
    {"codex-mcp-client", "Codex"},
    {"codex", "Codex"},
};

// ASCII only: each byte of a multi-byte character fails this test, so valid refuses any name with
// a non-ASCII letter.
bool isNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '@';
}

constexpr std::size_t kNameLimit = 60;

}  // namespace

bool valid(std::string_view name) {
  // kUnnamed is refused only byte for byte, so "UNNAMED" and "unnamed2" still pass.
  if (name.empty() || name.size() > kNameLimit || name == kUnnamed) return false;
  return std::all_of(name.begin(), name.end(), isNameCharacter);
}

std::string clean(std::string_view text) {
  std::string result;
  std::size_t kept = 0;
  // Counts user-perceived characters, not bytes, so a two-byte letter becomes a single '-'. The
  // callback answers false after the 60th character, which is how the walk is held to kNameLimit;
  // for example, 61 letters give 60.
  base::forEachGrapheme(text, [&](std::string_view character) {
    result += character.size() == 1 && isNameCharacter(character.front()) ? character.front() : '-';
    return ++kept < kNameLimit;
  });
  // Each visited character adds exactly one byte, so the result is empty only when nothing was
  // visited, and that case is named "mcp".
  return result.empty() ? "mcp" : result;
}

std::string display(const std::string& name, const std::string& home) {
  // Without '@', at is npos, substr keeps the whole name as the client, and the place stays empty.
  // "claude-code@" also leaves an empty place, so neither shows one.
  std::size_t at = name.find('@');
  std::string_view client = std::string_view(name).substr(0, at);
  std::string_view place =
      at == std::string::npos ? std::string_view() : std::string_view(name).substr(at + 1);
  for (const auto& [id, shown] : kClients) {
    if (id != client) continue;
    std::string result(shown);
    // A place equal to home is hidden: with home "owner", "claude-code@owner" shows only "Claude
    // Code".
    if (!place.empty() && place != home) {
      result += kDot;
      result += place;
    }
    return result;
  }
  return name;
}

std::string without(const std::string& name, const std::string& label, const std::string& home) {
  if (label == name) return display(name, home);
  // For example, name "codex@p" with the label "codex@p", kDot, "example.com" gives "example.com".
  // A label that merely contains the name elsewhere is returned whole.
  std::string prefix = name + std::string(kDot);
  if (label.starts_with(prefix)) return label.substr(prefix.size());
  return label;
}

std::string without(const std::string& name, const std::string& label) {
  return without(name, label, homeName());
}

// With no separator, find gives npos and substr keeps the whole label.
std::string client(const std::string& label) { return label.substr(0, label.find(kDot)); }

std::string homeName() {
  std::filesystem::path home = base::homeFolder(base::currentEnvironment());
  std::string last = home.lexically_normal().filename().string();
  // lexically_normal leaves a trailing separator as an empty filename, so for "/home/owner/" the
  // last component is taken from the parent path, giving "owner".
  if (last.empty()) last = home.lexically_normal().parent_path().filename().string();
  return last;
}

}  // namespace vesk::agent::AgentName
