/*
 * Reads the process environment into a map and finds the home folder: an absolute HOME first, then
 * the password database entry for the real user ID, then "/".
 */
#include "core/base/home_folder.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

extern char** environ;

namespace vesk::base {

Environment currentEnvironment() {
  Environment environment;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string line(*entry);
    auto equals = line.find('=');
    // An entry without "=" is skipped; for a repeated name the first value stays, since emplace
    // does not overwrite.
    if (equals == std::string::npos) continue;
    environment.emplace(line.substr(0, equals), line.substr(equals + 1));
  }
  return environment;
}

std::string homeFolder(const Environment& environment) {
  auto home = environment.find("HOME");
  if (home != environment.end() && !home->second.empty() && home->second.front() == '/') {
    return home->second;
  }
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when the system sets no limit; 16384 bytes are used then.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && found->pw_dir[0] == '/') {
    return found->pw_dir;
  }
  return "/";
}

}  // namespace vesk::base
