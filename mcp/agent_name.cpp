/*
 * Builds the name under which this process's tabs are filed, either from the `VESK_AGENT` override
 * or from the client name joined to the last part of the working folder; the one-argument form
 * feeds the live environment and folder into the other.
 */
#include "mcp/agent_name.h"

#include <unistd.h>

#include <climits>
#include <vector>

namespace vesk::mcp {
namespace {

// The last path component, as a file path would name it: trailing slashes don't count.
std::string lastComponent(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // After trimming, a path of only slashes is left as "/", which `agentName` takes as the root and
  // adds no folder for.
  if (path == "/") return path;
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string currentFolder() {
  std::vector<char> buffer(PATH_MAX + 1);
  // If the working folder can't be read, the result is empty and `agentName` then leaves the
  // folder out.
  if (getcwd(buffer.data(), buffer.size()) == nullptr) return {};
  return buffer.data();
}

}  // namespace

std::string agentName(const std::optional<std::string>& client,
                      const base::Environment& environment, const std::string& workingFolder) {
  auto fixed = environment.find("VESK_AGENT");
  if (fixed != environment.end() && !fixed->second.empty()) return clean(fixed->second);
  std::string base = clean(client.value_or("mcp"));
  std::string folder = lastComponent(workingFolder);
  if (folder.empty() || folder == "/") return base;
  return base + "@" + clean(folder);
}

std::string agentName(const std::optional<std::string>& client) {
  return agentName(client, base::currentEnvironment(), currentFolder());
}

}  // namespace vesk::mcp
