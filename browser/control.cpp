#include "browser/control.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "browser/tool_error.h"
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

std::string readReply(int fd) {
  std::string reply;
  char buffer[kChunk];
  for (;;) {
    ssize_t count = ::recv(fd, buffer, sizeof(buffer), 0);
    if (count < 0 && errno == EINTR) continue;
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
  std::string request;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i].find('\x1f') != std::string::npos) {
      throw ToolError(
          "Vesk can't take the control character U+001F in a command's text; leave it out.");
    }
    if (i > 0) request += '\x1f';
    for (char c : words[i]) request += c == '\n' ? '\x1e' : c;
  }
  request += '\n';
  return request;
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

  auto micros = options.receiveTimeout.count();
  timeval timeout{};
  timeout.tv_sec = static_cast<time_t>(micros / 1000000);
  timeout.tv_usec = static_cast<suseconds_t>(micros % 1000000);
  ::setsockopt(socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));

  // One write of the whole request; a peer that has gone away must not raise SIGPIPE.
  (void)::send(socket.fd(), request.data(), request.size(), MSG_NOSIGNAL);

  std::string reply = readReply(socket.fd());
  if (reply.empty()) throw ToolError("Vesk did not answer");

  auto value = base::parseJson(reply);
  if (!value || !(value->is_object() || value->is_array())) {
    throw ToolError("Vesk answered: " + base::validUtf8(reply));
  }
  if (value->is_array()) return boost::json::object{{"value", std::move(value->get_array())}};
  auto& object = value->get_object();
  if (auto it = object.find("error"); it != object.end() && it->value().is_string()) {
    throw ToolError(std::string(it->value().get_string()));
  }
  return std::move(object);
}

}  // namespace vesk::browser::Control
