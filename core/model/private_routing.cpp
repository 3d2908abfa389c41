/*
 * Pure decisions for private-window networking: whether ssh's listeners show the tunnel is up,
 * which route a window takes, how that route is spelled for each engine's proxy setting, and how
 * favicons are fetched.
 */
#include "core/model/private_routing.h"

namespace vesk::model::PrivateRouting {

bool tunnelReady(bool sshRunning, int port, const std::vector<Listener>& sshListeners) {
  if (!sshRunning) return false;
  for (const Listener& listener : sshListeners) {
    // Only the literal IPv4 loopback address counts, so a listener reported under any other
    // address form leaves the tunnel not ready.
    if (listener.address == "127.0.0.1" && listener.port == port) return true;
  }
  return false;
}

Route route(const std::optional<std::string>& via, std::optional<int> tunnelPort, int refuserPort) {
  if (!via) return Route::direct();
  // With a host chosen but no tunnel port, traffic goes to the refuser port and never directly.
  return Route::socks(tunnelPort.value_or(refuserPort));
}

std::optional<std::string> chromiumProxy(const Route& route) {
  if (route.kind != Route::Kind::socks) return std::nullopt;
  return "socks5://127.0.0.1:" + std::to_string(route.port);
}

std::optional<int> webKitProxyPort(const Route& route) {
  if (route.kind != Route::Kind::socks) return std::nullopt;
  return route.port;
}

FaviconFetch faviconFetch(bool isPrivate, const std::optional<std::string>& via,
                          std::optional<int> tunnelPort) {
  if (!isPrivate || !via) return {FaviconFetch::Kind::direct, 0};
  if (tunnelPort) return {FaviconFetch::Kind::socks, *tunnelPort};
  // With a host but no tunnel yet, the favicon fetch waits rather than using the refuser port.
  return {FaviconFetch::Kind::wait, 0};
}

}  // namespace vesk::model::PrivateRouting
