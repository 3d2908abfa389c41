/*
 * Converts a JSON array of cookie objects into HTTPCookie values. `cookies` drops elements that
 * are not objects, partitioned cookies and, when partitions are not known, secure cookies without
 * Lax or Strict SameSite. It then hands each survivor to `properties`, which drops any lacking a
 * name, a value or a non-empty domain.
 */
#include "core/support/cookie_copy.h"

#include "core/base/json.h"

namespace vesk::support::CookieCopy {

std::optional<HTTPCookie> properties(const boost::json::object& cookie) {
  std::optional<std::string> name = base::stringAt(cookie, "name");
  std::optional<std::string> value = base::stringAt(cookie, "value");
  std::optional<std::string> domain = base::stringAt(cookie, "domain");
  // Empty names and values are accepted; only the domain must be non-empty.
  if (!name || !value || !domain || domain->empty()) {
    return std::nullopt;
  }
  HTTPCookie result;
  result.name = std::move(*name);
  result.value = std::move(*value);
  result.domain = std::move(*domain);
  result.path = base::stringOr(cookie, "path");
  // A path that comes back empty from `stringOr` becomes "/".
  if (result.path.empty()) {
    result.path = "/";
  }
  // Comparing with `true` makes a missing flag count as false.
  result.secure = base::boolAt(cookie, "secure") == true;
  result.httpOnly = base::boolAt(cookie, "httpOnly") == true;
  const bool session = base::boolAt(cookie, "session") == true;
  const std::optional<double> expires = base::numberAt(cookie, "expires");
  // Session cookies, missing expirations and non-positive expirations all leave `expires` unset.
  if (!session && expires && *expires > 0) {
    result.expires = *expires;
  }
  const std::string sameSite = base::stringOr(cookie, "sameSite");
  // Any other string, including "None" or a different capitalisation, leaves `sameSite` unassigned
  // here.
  if (sameSite == "Lax") {
    result.sameSite = HTTPCookie::SameSite::lax;
  } else if (sameSite == "Strict") {
    result.sameSite = HTTPCookie::SameSite::strict;
  }
  return result;
}

std::vector<HTTPCookie> cookies(const boost::json::array& cookies, bool partitionsKnown) {
  std::vector<HTTPCookie> result;
  for (const boost::json::value& element : cookies) {
    const boost::json::object* cookie = element.if_object();
    if (!cookie) {
      continue;
    }
    const boost::json::value* partitionKey = base::memberAt(*cookie, "partitionKey");
    // Any non-null `partitionKey` or a true opaque flag skips the cookie entirely.
    if ((partitionKey && !partitionKey->is_null()) ||
        base::boolAt(*cookie, "partitionKeyOpaque") == true) {
      continue;
    }
    if (!partitionsKnown && base::boolAt(*cookie, "secure") == true) {
      const std::string sameSite = base::stringOr(*cookie, "sameSite");
      // These are the same exact strings that `properties` maps, so a cookie that survives this
      // test always gets a lax or strict `sameSite`.
      if (sameSite != "Lax" && sameSite != "Strict") {
        continue;
      }
    }
    if (std::optional<HTTPCookie> copied = properties(*cookie)) {
      result.push_back(std::move(*copied));
    }
  }
  return result;
}

}  // namespace vesk::support::CookieCopy
