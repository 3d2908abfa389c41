#pragma once
// How far an agent reaches as the Owner: its pages are never the browser's own pages, and of
// the profile's cookies and site data it shares only those of the sites its own pages are at.
// Which pages are the agent's, and applying the verdicts to DevTools traffic, are the gateway's.

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::agent::AgentReach {

/// The refusal of an agent page at one of the browser's own pages.
inline constexpr std::string_view kBrowserPage =
    "Vesk keeps agent pages off the browser's own pages (chrome:, chrome-untrusted:, devtools: "
    "and chrome-extension: addresses); open a web address";

/// `kBrowserPage` when `url` would show one of the browser's own pages: a chrome:,
/// chrome-untrusted:, devtools: or chrome-extension: address, in any case, with the spaces,
/// controls, tabs and line breaks Chromium drops, also inside view-source:, blob: or
/// filesystem:, and about: addresses other than about:blank (Chromium turns those into
/// chrome: pages). Absent for everything else, the empty text included.
std::optional<std::string> browserPage(std::string_view url);

/// The host of the agent's own pages that the cookie and site rules read: the lower-case
/// host of a URL with one (IPv6 without brackets), absent otherwise ("about:blank").
std::optional<std::string> hostOf(std::string_view url);

/// Whether `host` domain-matches `domain` (both lower-case, no leading dot): the same, or
/// `host` ends with "." and `domain`, where `domain` holds a dot of its own (so a top-level
/// name never matches a whole zone) and neither is an IP address.
bool domainMatches(std::string_view host, std::string_view domain);

/// Whether a page at one of `hosts` would be sent a cookie of `domain` as DevTools names it: a
/// leading dot marks a domain cookie (`domainMatches`), none a host-only one (the same host).
/// Case is ignored.
bool cookieShared(std::string_view domain, const std::vector<std::string>& hosts);

/// Keeps the cookies (objects with a string "domain") that `cookieShared` allows; drops the
/// others and whatever is not such an object.
void keepShared(boost::json::array& cookies, const std::vector<std::string>& hosts);

/// Whether a cookie written or deleted with `param` (DevTools' CookieParam, or the params of
/// `Network.deleteCookies`) stays inside `hosts`: its "domain" (a leading dot ignored) is
/// domain-matched by one of them, or without a domain its "url"'s host is one of them. A
/// cookie naming neither is outside.
bool writeInside(const boost::json::object& param, const std::vector<std::string>& hosts);

/// What the gateway does with one command of an agent beyond routing it.
struct Reach {
  enum class Kind {
    /// Send it on unchanged.
    kAllow,
    /// Answer with an error carrying `message`.
    kRefuse,
    /// Send it on; keep only the cookies `keepShared` allows in the reply's "cookies".
    kFilterCookies,
  };
  Kind kind = Kind::kAllow;
  std::string message = {};

  bool operator==(const Reach&) const = default;
};

/// Whether the verdict on `method` depends on its params or its reply (`Page.navigate`'s
/// address, cookies, site data): such commands can't be relayed without being read.
bool readsParams(std::string_view method);

/// Whether `method` answers cookies (in its result's "cookies").
bool readsCookies(std::string_view method);

/// The verdict on `method` with `params` for an agent whose own pages are at `hosts`.
/// Refused: cookie writes and deletes outside `hosts`, and clearing the data of an origin or
/// storage key at none of them. Cookie reads answer only the cookies of `hosts`.
Reach screen(std::string_view method, const boost::json::object& params,
             const std::vector<std::string>& hosts);

/// The sites as the agent log shows several: joined by ", ".
std::string siteList(const std::vector<std::string>& sites);

/// The site a `Storage.*` command names for the agent log: the host of its "origin",
/// "storageKey", "ownerOrigin", "issuerOrigin" or "url", else the domains of the cookies it
/// writes (joined by ", "); absent when it names none.
std::optional<std::string> siteNamed(std::string_view method, const boost::json::object& params);

}  // namespace vesk::agent::AgentReach
