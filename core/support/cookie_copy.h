#pragma once
// Cookies as DevTools reports them (Storage.getCookies, Network.getAllCookies) turned into
// the records the other engine's cookie store takes, leaving out those that cannot be
// carried faithfully: partitioned ones and, while partitions are unknown, secure cookies
// meant for cross-site use. Fetching and storing are the application's.

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <optional>
#include <string>
#include <vector>

namespace vesk::support {

/// A cookie for the system's store.
struct HTTPCookie {
  enum class SameSite { lax, strict };

  std::string name;
  std::string value;
  std::string domain;
  std::string path;
  bool secure = false;
  bool httpOnly = false;
  /// Seconds since 1970; absent for a session cookie.
  std::optional<double> expires;
  std::optional<SameSite> sameSite;

  bool operator==(const HTTPCookie&) const = default;
};

namespace CookieCopy {

/// The cookies that can be copied, in order. Elements that are not objects are skipped.
std::vector<HTTPCookie> cookies(const boost::json::array& cookies, bool partitionsKnown);

/// The record for one DevTools cookie; absent unless "name" and "value" are strings and
/// "domain" a non-empty string.
std::optional<HTTPCookie> properties(const boost::json::object& cookie);

}  // namespace CookieCopy

}  // namespace vesk::support
