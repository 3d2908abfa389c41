#pragma once
// The agents' secret DevTools tokens and the endpoint's port, kept in the folder's
// agent-tokens.json (mode 0600, replaced atomically) so that saved URLs survive restarts.
// Tokens are secrets: nothing here logs them.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/agent/agent_name.h"

namespace vesk::host {

class AgentTokens {
 public:
  /// The agent a client without a name is filed under; it sees every agent tab.
  static constexpr std::string_view kUnnamed = agent::AgentName::kUnnamed;

  /// Reads the file leniently; a file that can't be read is copied aside when first replaced.
  /// A file that another user owns, or that group or others may open, is not trusted at all,
  /// and a token that is not 32 lowercase hex digits, or repeats one digit, is not kept: the
  /// first save keeps the old file aside, writes new tokens and tells `log` (never a token).
  explicit AgentTokens(std::string file, std::function<void(const std::string&)> log = {});

  /// Whether `name` may name an agent: 1 to 60 of a-z A-Z 0-9 "-_.@", other than `kUnnamed`.
  static bool validName(std::string_view name);

  /// The agent's token (128 random bits in hex), made and saved when it has none; `kUnnamed`
  /// gives the unnamed client's. Absent for any other name `validName` refuses; throws
  /// std::runtime_error when a new token can't be saved.
  std::optional<std::string> tokenFor(const std::string& agent);

  /// The agent whose token `candidate` is, compared in constant time.
  std::optional<std::string> agentFor(std::string_view candidate) const;

  /// The port saved last, if any.
  std::optional<int> savedPort() const;
  /// Saves the port the endpoint listens on; failures are left to the next save.
  void savePort(int port);

 private:
  std::optional<std::string> save();  // with the lock held; the failure, if any

  std::string file_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> tokens_;  // agent -> token
  std::optional<int> port_;
  bool unreadable_ = false;
  // Why the file's tokens were refused, until the file is kept aside and written anew.
  std::optional<std::string> refused_;
  std::function<void(const std::string&)> log_;
};

}  // namespace vesk::host
