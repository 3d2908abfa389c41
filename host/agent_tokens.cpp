/*
 * Keeps one 32-digit hex token per agent name, plus an optional port, in a JSON file that is
 * written back whole with mode 0600. The constructor loads the file only when the current user
 * owns it and no one else can read or write it. A refused or unparseable file is remembered and
 * set aside on the next save. tokenFor hands out an agent's token, creating and saving one if
 * needed; agentFor maps a presented token back to its agent; savePort records the port. These
 * share one mutex, and save takes no lock itself, so its callers hold it.
 */
#include "host/agent_tokens.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <cerrno>
#include <filesystem>
#include <stdexcept>

#include "core/agent/agent_name.h"
#include "core/base/atomic_file.h"
#include "core/base/json.h"

namespace vesk::host {
namespace {

// Each of 16 random bytes becomes two lowercase hex digits, high half first, so the byte 0xA7
// gives "a7". Returns nullopt when OpenSSL's generator fails.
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
  // Accepts only the exact shape newToken makes, so uppercase digits fail and such a token is
  // renewed on load.
  return text.size() == 32 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// A token that holds no secret: one digit over and over ("000…0", as a planted or hand-made
// file would have it).
bool isGuessable(std::string_view token) {
  return !token.empty() && token.find_first_not_of(token.front()) == std::string_view::npos;
}

// The file's text, or why it can't be trusted: tokens are secrets, so a file that another
// user owns (planted) or that others may read is refused whole.
std::optional<std::string> readOwnFile(const std::string& path, std::string& refusal) {
  // O_NOFOLLOW makes opening a symbolic link fail with ELOOP. Any other failure, such as a missing
  // file, leaves refusal empty, and the constructor then starts with no tokens.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ELOOP) refusal = "is a symbolic link";
    return std::nullopt;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    refusal = "is not a plain file";
  } else if (info.st_uid != ::geteuid()) {
    refusal = "belongs to another user";
  } else if ((info.st_mode & 0077) != 0) {
    refusal = "could be read or written by other users";
  }
  if (!refusal.empty()) {
    ::close(fd);
    return std::nullopt;
  }
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) != 0;) {
    // A read error other than EINTR ends the loop and keeps the text read so far.
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

}  // namespace

AgentTokens::AgentTokens(std::string file, std::function<void(const std::string&)> log)
    : file_(std::move(file)), log_(std::move(log)) {
  std::string refusal;
  std::optional<std::string> text = readOwnFile(file_, refusal);
  // A refused file contributes nothing, so tokens and port start empty.
  if (!refusal.empty()) {
    refused_ = refusal;
    return;
  }
  if (!text) return;
  boost::system::error_code error;
  boost::json::value read = boost::json::parse(*text, error);
  // Valid JSON that is not an object, such as an array, counts as unreadable too.
  const boost::json::object* object = error ? nullptr : read.if_object();
  if (!object) {
    unreadable_ = true;
    return;
  }
  int renewed = 0;
  for (const auto& [agent, token] : base::objectOrEmpty(*object, "tokens")) {
    // Entries with invalid names are skipped, so they disappear at the next save.
    if (!validName(agent) && agent != kUnnamed) continue;
    const boost::json::string* value = token.if_string();
    if (value && isToken(*value) && !isGuessable(*value)) {
      tokens_[std::string(agent)] = *value;
      continue;
    }
    // The agent keeps its place with a secret token; its old URL stops working.
    if (std::optional<std::string> fresh = newToken()) {
      tokens_[std::string(agent)] = *fresh;
      ++renewed;
    }
  }
  // With refused_ set, the next save sets the old file aside under this reason before it writes.
  if (renewed > 0) {
    refused_ = "held " + std::to_string(renewed) + (renewed == 1 ? " token" : " tokens") +
               " that were not 32 hex digits, or one digit repeated";
  }
  // A port of 0 or 70000 is ignored and port_ stays unset.
  if (auto port = base::integralAt(*object, "port"); port && *port > 0 && *port < 65536) {
    port_ = static_cast<int>(*port);
  }
}

bool AgentTokens::validName(std::string_view name) { return agent::AgentName::valid(name); }

std::optional<std::string> AgentTokens::tokenFor(const std::string& agent) {
  if (!validName(agent) && agent != kUnnamed) return std::nullopt;
  std::lock_guard lock(mutex_);
  // An existing token is returned without saving.
  if (auto found = tokens_.find(agent); found != tokens_.end()) return found->second;
  std::optional<std::string> token = newToken();
  if (!token) throw std::runtime_error("Vesk couldn't make a DevTools token");
  tokens_[agent] = *token;
  // If the save fails, the insert is undone, so no token is handed out that is missing from the
  // file, and the next call tries again.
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
    // CRYPTO_memcmp reads token.size() bytes from the candidate. This is 32 bytes, since isToken
    // checked the candidate and every stored token passed isToken or came from newToken.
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
  // A pending refusal forces a save even when the port is unchanged, so the refused file still
  // gets set aside.
  if (port_ == port && !refused_) return;
  port_ = port;
  save();
}

std::optional<std::string> AgentTokens::save() {
  if (unreadable_) {
    // Kept aside once rather than lost.
    base::AtomicFile::copyNew(file_, file_ + ".unreadable-" + base::AtomicFile::newUuid());
    // The flag is cleared so that later saves simply overwrite the file.
    unreadable_ = false;
  }
  if (refused_) {
    // The refused file goes aside, private, and out of the way, so that the new one is made
    // 0600 rather than taking its modes.
    std::string aside = file_ + ".refused-" + base::AtomicFile::newUuid();
    std::string name = std::filesystem::path(file_).filename().string();
    if (auto failure = base::AtomicFile::copyNew(file_, aside)) {
      if (log_) log_(name + " " + *refused_ + "; it can't be kept aside (" + *failure + ")");
    } else {
      ::chmod(aside.c_str(), 0600);
      ::unlink(file_.c_str());
      if (log_) {
        log_(name + " " + *refused_ + "; kept it aside as " +
             std::filesystem::path(aside).filename().string() + " and made new tokens");
      }
    }
    refused_.reset();
  }
  boost::json::object tokens;
  for (const auto& [agent, token] : tokens_) tokens[agent] = token;
  boost::json::object file{{"tokens", std::move(tokens)}};
  if (port_) file["port"] = *port_;
  auto failure =
      base::AtomicFile::replace(file_, base::writeJson(file), 0600, ".agent-tokens-", false);
  if (!failure) ::chmod(file_.c_str(), 0600);
  // Returns nullopt on success, otherwise the failure text that tokenFor puts into its exception.
  return failure;
}

}  // namespace vesk::host
