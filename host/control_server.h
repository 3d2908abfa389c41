#pragma once
// The control socket's listening side: one private folder, one socket only its owner's user
// may use, one host per folder, and every connection served on its own thread.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vesk::host {

/// Why the server could not start; the message is for the person who started the host.
class StartError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// The process at the other end of a connection, as the kernel vouches for it.
struct Peer {
  pid_t pid = 0;
  uid_t uid = 0;
};

class ControlServer {
 public:
  /// Answers one request (its decoded words) with one reply line, JSON and a line feed.
  using Handler = std::function<std::string(const std::vector<std::string>& words)>;
  /// The same, told which process sent the request.
  using PeerHandler =
      std::function<std::string(const std::vector<std::string>& words, const Peer& peer)>;

  struct Limits {
    std::size_t maxRequestBytes = 1 << 20;
    /// Connections served at once. When all are taken, the one silent longest that is not
    /// being answered makes room for a newcomer; only when every one is being answered is the
    /// newcomer told the host is busy.
    std::size_t maxConnections = 256;
    /// How long a connection may stay silent before it is dropped.
    int idleSeconds = 30;
    /// How long a reply may wait for a client that does not read before it is dropped.
    int sendSeconds = 5;
  };

  /// Takes the folder: creates it (0700) or narrows an existing one of ours to 0700, takes
  /// the folder's host lock, replaces a stale socket and listens on "control.sock" (0600).
  /// Throws `StartError` when another host holds the folder or the folder is not usable.
  ControlServer(const std::string& folder, Handler handler);
  ControlServer(const std::string& folder, Handler handler, Limits limits);
  ControlServer(const std::string& folder, PeerHandler handler);
  ControlServer(const std::string& folder, PeerHandler handler, Limits limits);
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  const std::string& socketPath() const { return socketPath_; }

  /// Accepts connections on a background thread until `stop`.
  void start();

  /// Stops accepting, ends open connections, waits for their threads and removes the socket.
  void stop();

 private:
  using Clock = std::chrono::steady_clock;
  struct Connection {
    Clock::time_point heard;  ///< when it last sent something, or connected
    bool answering = false;   ///< its request is with the handler
    bool dropped = false;     ///< shut to make room; its thread is on the way out
  };

  void acceptLoop();
  void serve(int fd, Peer peer);
  /// Whether `fd` may join: there is room, or an idle connection was dropped to make some.
  /// Called with the mutex held.
  bool makeRoom();

  std::string folder_;
  std::string socketPath_;
  PeerHandler handler_;
  Limits limits_;
  int lockFd_ = -1;
  int listenFd_ = -1;
  std::thread acceptThread_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable idle_;
  std::map<int, Connection> connections_;
  bool stopped_ = false;
};

/// Makes `folder` (and missing parents) a directory only the current user can use.
/// Throws `StartError` when it is not a directory of ours.
void makePrivateFolder(const std::string& folder);

}  // namespace vesk::host
