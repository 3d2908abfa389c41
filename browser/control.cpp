#include "browser/control.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "browser/tool_error.h"
#include "core/base/framing.h"
#include "core/base/json_text.h"

namespace vesk::browser::Control {
namespace {

// The narrowest address field among the systems Vesk runs on holds 104 bytes with the zero.
constexpr std::size_t kMaxPathBytes = 103;
static_assert(sizeof(sockaddr_un::sun_path) > kMaxPathBytes);
constexpr std::size_t kChunk = 65536;

/// Closes the socket on every way out of `run`.
class Socket {
 public:
  Socket() : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

/// Only a browser running as this user may take commands for the Owner's tabs.
bool peerIsThisUser(int fd) {
  ucred credentials{};
  socklen_t size = sizeof(credentials);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
  return credentials.uid == ::geteuid();
}

bool pollReadable(int fd, std::chrono::microseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd entry{fd, POLLIN, 0};
    int ready = ::poll(&entry, 1, static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX)));
    if (ready < 0 && errno == EINTR) continue;
    // Readable, closed or failed: the read that follows tells which.
    return ready > 0;
  }
}

// Reads until a line feed ends the reply, the peer closes, or a wait for more times out;
// what arrived by then is the reply.
std::string readReply(int fd, const Options& options) {
  const WaitReadable& wait = options.waitReadable ? options.waitReadable : pollReadable;
  std::string reply;
  char buffer[kChunk];
  for (;;) {
    if (!wait(fd, options.receiveTimeout)) break;
    ssize_t count = ::recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (count < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (count <= 0) break;
    reply.append(buffer, static_cast<std::size_t>(count));
    if (buffer[count - 1] == '\n') break;
  }
  return reply;
}

}  // namespace

std::string folder(const base::Environment& environment) {
  auto profile = environment.find("VESK_PROFILE");
  if (profile != environment.end() && !profile->second.empty()) return profile->second;
  return base::homeFolder(environment) + "/Library/Application Support/Vesk";
}

std::string folder() { return folder(base::currentEnvironment()); }

std::string socketPath(const base::Environment& environment) {
  std::string base = folder(environment);
  if (base.empty() || base.back() != '/') base += '/';
  return base + "control.sock";
}

std::string encode(const std::vector<std::string>& words) {
  std::optional<std::string> request = base::Framing::encodeRequest(words);
  if (!request) {
    throw ToolError(
        "Vesk can't take the control character U+001F in a command's text; leave it out.");
  }
  return std::move(*request);
}

boost::json::object run(const std::vector<std::string>& words) {
  return run(words, Options{socketPath(base::currentEnvironment())});
}

boost::json::object run(const std::vector<std::string>& words, const Options& options) {
  std::string request = encode(words);

  Socket socket;
  if (socket.fd() < 0) throw ToolError("can't open a socket");
  if (options.socketPath.size() > kMaxPathBytes) throw ToolError("socket path too long");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, options.socketPath.data(), options.socketPath.size());
  if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    throw ToolError("Vesk is not running. Ask the Owner to open Vesk; don't launch it yourself.");
  }
  if (!peerIsThisUser(socket.fd())) {
    throw ToolError(
        "The control socket is served by another user, not the Owner's Vesk, so it wasn't "
        "used. Ask the Owner.");
  }

  // One write of the whole request; a peer that has gone away must not raise SIGPIPE.
  (void)::send(socket.fd(), request.data(), request.size(), MSG_NOSIGNAL);

  std::string reply = readReply(socket.fd(), options);
  if (reply.empty()) throw ToolError("Vesk did not answer");

  std::optional<boost::json::object> object = base::Framing::decodeReply(reply);
  if (!object) throw ToolError("Vesk answered: " + base::validUtf8(reply));
  if (auto it = object->find("error"); it != object->end() && it->value().is_string()) {
    throw ToolError(std::string(it->value().get_string()));
  }
  return std::move(*object);
}

}  // namespace vesk::browser::Control
