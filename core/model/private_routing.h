#pragma once
// How private windows reach the network when the Owner chose an SSH host: through a local
// SOCKS tunnel, and while it is down through a port where nothing answers, never directly.
// Running the tunnel is the browser's.

#include <optional>
#include <string>
#include <vector>

namespace vesk::model::PrivateRouting {

/// `socks` through a SOCKS5 proxy on 127.0.0.1 at `port`, or `direct`.
struct Route {
  enum class Kind { socks, direct };
  Kind kind = Kind::direct;
  int port = 0;

  static Route socks(int port) { return {Kind::socks, port}; }
  static Route direct() { return {}; }
  bool operator==(const Route&) const = default;
};

/// One listening socket of the SSH process.
struct Listener {
  std::string address;
  int port = 0;
  bool operator==(const Listener&) const = default;
};

struct FaviconFetch {
  enum class Kind { socks, direct, wait };
  Kind kind = Kind::direct;
  int port = 0;
  bool operator==(const FaviconFetch&) const = default;
};

/// Whether ssh runs and listens at 127.0.0.1 on the tunnel's port.
bool tunnelReady(bool sshRunning, int port, const std::vector<Listener>& sshListeners);

/// Direct without an SSH host; else the tunnel's port when known, else the refuser's.
Route route(const std::optional<std::string>& via, std::optional<int> tunnelPort, int refuserPort);

/// "socks5://127.0.0.1:<port>" for a tunnel; absent for direct.
std::optional<std::string> chromiumProxy(const Route& route);
std::optional<int> webKitProxyPort(const Route& route);

FaviconFetch faviconFetch(bool isPrivate, const std::optional<std::string>& via,
                          std::optional<int> tunnelPort);

}  // namespace vesk::model::PrivateRouting
