#pragma once
// The user's home folder and the process environment as a plain map, so that
// callers (setup, the code sources, the control socket) can be given another one in tests.

#include <map>
#include <string>

namespace vesk::base {

using Environment = std::map<std::string, std::string>;

/// The process's environment now.
Environment currentEnvironment();

/// `HOME` when it begins with "/", else the account's home folder from the password
/// database, else "/" when even that is missing.
std::string homeFolder(const Environment& environment);

}  // namespace vesk::base
