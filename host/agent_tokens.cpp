#include "host/agent_tokens.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/stat.h>

#include <boost/json/parse.hpp>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/agent/agent_name.h"
#include "core/base/atomic_file.h"
#include "core/base/json.h"

namespace vesk::host {
namespace {

std::optional<std::string> newToken() {
  unsigned char bits[16];
  if (RAND_bytes(bits, sizeof bits) != 1) return std::nullopt;
  static const char* digits = "0123456789abcdef";
  std::string token;
  for (unsigned char byte : bits) {
    token.push_back(digits[byte >> 4]);
    token.push_back(digits[byte & 15]);
  }
  return token;
}

bool isToken(std::string_view text) {
  return text.size() == 32 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

AgentTokens::AgentTokens(std::string file) : file_(std::move(file)) {
  std::ifstream in(file_, std::ios::binary);
  if (!in) return;
  std::stringstream text;
  text << in.rdbuf();
  boost::system::error_code error;
  boost::json::value read = boost::json::parse(text.str(), error);
  const boost::json::object* object = error ? nullptr : read.if_object();
  if (!object) {
    unreadable_ = true;
    return;
  }
  for (const auto& [agent, token] : base::objectOrEmpty(*object, "tokens")) {
    const boost::json::string* value = token.if_string();
    if (value && isToken(*value) && (validName(agent) || agent == kUnnamed)) {
      tokens_[std::string(agent)] = *value;
    }
  }
  if (auto port = base::integralAt(*object, "port"); port && *port > 0 && *port < 65536) {
    port_ = static_cast<int>(*port);
  }
}

bool AgentTokens::validName(std::string_view name) { return agent::AgentName::valid(name); }

std::optional<std::string> AgentTokens::tokenFor(const std::string& agent) {
  if (!validName(agent) && agent != kUnnamed) return std::nullopt;
  std::lock_guard lock(mutex_);
  if (auto found = tokens_.find(agent); found != tokens_.end()) return found->second;
  std::optional<std::string> token = newToken();
  if (!token) throw std::runtime_error("Vesk couldn't make a DevTools token");
  tokens_[agent] = *token;
  if (auto failure = save()) {
    tokens_.erase(agent);
    throw std::runtime_error("Vesk couldn't save the agent tokens: " + *failure);
  }
  return token;
}

std::optional<std::string> AgentTokens::agentFor(std::string_view candidate) const {
  if (!isToken(candidate)) return std::nullopt;
  std::lock_guard lock(mutex_);
  std::optional<std::string> agent;
  // Every token is compared, each in constant time, so the time says nothing of a match.
  for (const auto& [name, token] : tokens_) {
    if (CRYPTO_memcmp(token.data(), candidate.data(), token.size()) == 0) agent = name;
  }
  return agent;
}

std::optional<int> AgentTokens::savedPort() const {
  std::lock_guard lock(mutex_);
  return port_;
}

void AgentTokens::savePort(int port) {
  std::lock_guard lock(mutex_);
  if (port_ == port) return;
  port_ = port;
  save();
}

std::optional<std::string> AgentTokens::save() {
  if (unreadable_) {
    // Kept aside once rather than lost.
    base::AtomicFile::copyNew(file_, file_ + ".unreadable-" + base::AtomicFile::newUuid());
    unreadable_ = false;
  }
  boost::json::object tokens;
  for (const auto& [agent, token] : tokens_) tokens[agent] = token;
  boost::json::object file{{"tokens", std::move(tokens)}};
  if (port_) file["port"] = *port_;
  auto failure =
      base::AtomicFile::replace(file_, base::writeJson(file), 0600, ".agent-tokens-", false);
  if (!failure) ::chmod(file_.c_str(), 0600);
  return failure;
}

}  // namespace vesk::host
