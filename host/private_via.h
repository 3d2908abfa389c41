#pragma once
// The SSH tunnel private windows browse through: `ssh -N -D` to the chosen host, started
// from PATH with an argument vector and started again with a growing pause until the
// setting is turned off; and the refuser, a loopback port held but never listened on, which
// private traffic is sent to while the tunnel is down so it never goes out directly.

#include <sys/types.h>

#include <boost/json/object.hpp>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/model/private_routing.h"

namespace vesk::host {

class PrivateVia {
 public:
  PrivateVia();
  /// Ends the tunnel.
  ~PrivateVia();
  PrivateVia(const PrivateVia&) = delete;
  PrivateVia& operator=(const PrivateVia&) = delete;

  /// The SSH host, or none to end the tunnel; from any thread.
  void setHost(const std::optional<std::string>& host);

  /// Adds "tunnel" ("off", "starting" or "up"), "port" and "proxy" (Chromium's proxy for
  /// private windows, or null) to an answer.
  void describe(boost::json::object& answer);

  int refuserPort() const { return refuserPort_; }

  /// ssh's arguments for a tunnel on `port`; argument zero included.
  static std::vector<std::string> sshArguments(const std::string& program, int port,
                                               const std::string& host);

  /// The listening TCP sockets of a process, from /proc/<pid>/fd and /proc/net/tcp.
  static std::vector<model::PrivateRouting::Listener> listeners(pid_t pid);
  /// The LISTEN entries of a /proc/net/tcp text whose inode is among `inodes`.
  static std::vector<model::PrivateRouting::Listener> listenersIn(
      const std::string& procNetTcp, const std::vector<std::string>& inodes);

 private:
  void supervise();

  int refuser_ = -1;
  int refuserPort_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::string> host_;
  std::uint64_t generation_ = 0;
  pid_t pid_ = 0;
  int port_ = 0;
  bool ending_ = false;
  std::thread supervisor_;
};

}  // namespace vesk::host
