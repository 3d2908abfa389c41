/*
 * Screens an agent's DevTools commands against the hosts of its own pages, and refuses addresses
 * of the browser's own pages. browserPage normalises an address the way Chromium's parser does and
 * peels wrapper schemes until it reaches one it can judge. The cookie and storage rules reduce a
 * cookie domain, URL, origin or storage key to a lower-case host through hostOf and
 * withoutBrackets. They then compare it with hosts either exactly (hostAmong) or by domain match
 * (domainAmong). screen picks the verdict by method name, while siteNamed and siteList only
 * describe the named sites for the log.
 */
#include "core/agent/agent_reach.h"

#include <algorithm>
#include <array>
#include <boost/url/parse.hpp>

#include "core/base/json.h"

namespace vesk::agent::AgentReach {
namespace {

constexpr std::string_view kCookiesOutside =
    "Vesk lets an agent write and delete cookies only of the sites its own pages are at";
constexpr std::string_view kDataOutside =
    "Vesk lets an agent clear the data only of the sites its own pages are at";

// Schemes of the browser's own pages.
constexpr std::array<std::string_view, 4> kOwnSchemes = {"chrome", "chrome-untrusted", "devtools",
                                                         "chrome-extension"};
// Schemes whose address holds another one, whose page it shows or whose origin it has.
constexpr std::array<std::string_view, 3> kWrappers = {"view-source", "blob", "filesystem"};

// These three lists decide both screen's verdicts and readsParams. A method in none of them is
// allowed without being read, unless it is Page.navigate.
constexpr std::array<std::string_view, 3> kCookieReads = {
    "Storage.getCookies", "Network.getAllCookies", "Network.getCookies"};
constexpr std::array<std::string_view, 4> kCookieWrites = {
    "Storage.setCookies", "Network.setCookie", "Network.setCookies", "Network.deleteCookies"};
constexpr std::array<std::string_view, 2> kDataClears = {"Storage.clearDataForOrigin",
                                                         "Storage.clearDataForStorageKey"};

template <std::size_t N>
bool among(std::string_view method, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), method) != list.end();
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The address as Chromium's URL parser reads it: spaces and controls at either end dropped,
// tabs and line breaks anywhere.
std::string asParsed(std::string_view url) {
  // Any byte up to 0x20 is trimmed at either end, which covers the space and the C0 controls. The
  // unsigned cast keeps non-ASCII bytes above that bound, so they stay.
  auto dropped = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!url.empty() && dropped(url.front())) url.remove_prefix(1);
  while (!url.empty() && dropped(url.back())) url.remove_suffix(1);
  std::string out;
  for (char c : url) {
    // Inside the address only tab, LF and CR are removed, so "chr\tome:" reads as "chrome:", while
    // an inner space stays.
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

bool isAddress(std::string_view host) {
  // Any colon counts as an address, because hosts reach here with their IPv6 brackets already
  // stripped.
  if (host.find(':') != std::string_view::npos) return true;  // IPv6
  return !host.empty() && host.find_first_not_of("0123456789.") == std::string_view::npos;
}

std::string withoutBrackets(std::string_view host) {
  // Brackets go only when both ends carry one. The lowering here is what lets ".EXAMPLE.com"
  // compare equal to a lower-case host.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return lower(host);
}

bool hostAmong(std::string_view host, const std::vector<std::string>& hosts) {
  return std::find(hosts.begin(), hosts.end(), host) != hosts.end();
}

bool domainAmong(std::string_view domain, const std::vector<std::string>& hosts) {
  return std::any_of(hosts.begin(), hosts.end(),
                     [&](const std::string& host) { return domainMatches(host, domain); });
}

// The host of an origin or of a storage key (its origin, then "^" and the partition's parts).
std::optional<std::string> originHost(std::string_view text) {
  return hostOf(text.substr(0, text.find('^')));
}

}  // namespace

std::optional<std::string> browserPage(std::string_view url) {
  // Lowered once before the loop; later passes only re-trim, since the text is already lower-case.
  std::string text = lower(asParsed(url));
  for (;;) {
    std::size_t colon = text.find(':');
    if (colon == std::string::npos) return std::nullopt;
    std::string_view scheme = std::string_view(text).substr(0, colon);
    if (std::find(kOwnSchemes.begin(), kOwnSchemes.end(), scheme) != kOwnSchemes.end()) {
      return std::string(kBrowserPage);
    }
    if (scheme == "about") {
      std::string_view page = std::string_view(text).substr(colon + 1);
      // Query and fragment are cut first, so "about:blank#top" still counts as blank; any other
      // about: page is refused.
      page = page.substr(0, page.find_first_of("?#"));
      if (page == "blank") return std::nullopt;
      return std::string(kBrowserPage);
    }
    // Any other scheme, such as https or data, ends the check as not a browser page. Text with no
    // colon at all, like "example.com", already returned above.
    if (std::find(kWrappers.begin(), kWrappers.end(), scheme) == kWrappers.end()) {
      return std::nullopt;
    }
    text = asParsed(std::string_view(text).substr(colon + 1));
  }
}

std::optional<std::string> hostOf(std::string_view url) {
  // A host needs an authority, so "about:blank" and data: URLs give none, and an empty authority
  // host is refused just below.
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed || !parsed->has_authority()) return std::nullopt;
  std::string host = withoutBrackets(parsed->host_address());
  if (host.empty()) return std::nullopt;
  return host;
}

bool domainMatches(std::string_view host, std::string_view domain) {
  if (host.empty() || domain.empty()) return false;
  if (host == domain) return true;
  // A domain without a dot never covers another host, so "com" does not cover "example.com".
  // Addresses match only by the exact equality above.
  if (domain.find('.') == std::string_view::npos || isAddress(host) || isAddress(domain)) {
    return false;
  }
  // The byte before the suffix must be a dot, so "badexample.com" does not match "example.com".
  return host.size() > domain.size() && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

bool cookieShared(std::string_view domain, const std::vector<std::string>& hosts) {
  // A leading dot marks a domain cookie, sent to any host under it; without the dot only the exact
  // host receives it.
  if (domain.starts_with('.')) return domainAmong(withoutBrackets(domain.substr(1)), hosts);
  return hostAmong(withoutBrackets(domain), hosts);
}

void keepShared(boost::json::array& cookies, const std::vector<std::string>& hosts) {
  // Built on the same storage as cookies, so the entries moved into it stay in that array's memory
  // resource.
  boost::json::array kept(cookies.storage());
  for (auto& cookie : cookies) {
    const boost::json::object* fields = cookie.if_object();
    if (!fields) continue;
    auto domain = base::stringAt(*fields, "domain");
    // Non-objects and entries without a string domain are dropped, not kept.
    if (domain && cookieShared(*domain, hosts)) kept.push_back(std::move(cookie));
  }
  cookies = std::move(kept);
}

bool writeInside(const boost::json::object& param, const std::vector<std::string>& hosts) {
  // A non-empty domain decides alone, even when a url naming one of the hosts is also given.
  if (auto domain = base::stringAt(param, "domain"); domain && !domain->empty()) {
    std::string_view named = *domain;
    // The dot is dropped and the domain is domain-matched either way, so domain "example.com"
    // passes for the host "shop.example.com".
    if (named.starts_with('.')) named.remove_prefix(1);
    return domainAmong(withoutBrackets(named), hosts);
  }
  auto url = base::stringAt(param, "url");
  auto host = url ? hostOf(*url) : std::nullopt;
  // A url without a host, or no url at all, leaves the write outside.
  return host && hostAmong(*host, hosts);
}

bool readsParams(std::string_view method) {
  return method == "Page.navigate" || among(method, kCookieReads) || among(method, kCookieWrites) ||
         among(method, kDataClears);
}

bool readsCookies(std::string_view method) { return among(method, kCookieReads); }

Reach screen(std::string_view method, const boost::json::object& params,
             const std::vector<std::string>& hosts) {
  // Reads are never refused; the gateway sends them on and filters the reply.
  if (among(method, kCookieReads)) return {Reach::Kind::kFilterCookies};
  if (method == "Network.setCookie" || method == "Network.deleteCookies") {
    if (writeInside(params, hosts)) return {};
    return {Reach::Kind::kRefuse, std::string(kCookiesOutside)};
  }
  if (method == "Storage.setCookies" || method == "Network.setCookies") {
    // Every entry must be an object that writeInside accepts; one failure refuses the whole call,
    // and an empty cookies array passes.
    for (const auto& cookie : base::arrayOrEmpty(params, "cookies")) {
      const boost::json::object* param = cookie.if_object();
      if (!param || !writeInside(*param, hosts)) {
        return {Reach::Kind::kRefuse, std::string(kCookiesOutside)};
      }
    }
    return {};
  }
  if (among(method, kDataClears)) {
    // Each clear method names its target under its own key. A wildcard origin such as "*" has no
    // host and is refused.
    auto named =
        base::stringAt(params, method == "Storage.clearDataForOrigin" ? "origin" : "storageKey");
    auto host = named ? originHost(*named) : std::nullopt;
    if (host && hostAmong(*host, hosts)) return {};
    return {Reach::Kind::kRefuse, std::string(kDataOutside)};
  }
  // Every other method, Page.navigate and Runtime.evaluate included, is allowed unchanged here.
  return {};
}

std::optional<std::string> siteNamed(std::string_view method, const boost::json::object& params) {
  if (!method.starts_with("Storage.")) return std::nullopt;
  // Keys are tried in this order and the first one that yields a host wins; a key whose value has
  // no parsable host is skipped.
  for (const char* key : {"origin", "storageKey", "ownerOrigin", "issuerOrigin", "url"}) {
    if (auto named = base::stringAt(params, key)) {
      if (auto host = originHost(*named)) return host;
    }
  }
  std::vector<std::string> sites;
  for (const auto& cookie : base::arrayOrEmpty(params, "cookies")) {
    const boost::json::object* param = cookie.if_object();
    if (!param) continue;
    std::optional<std::string> site;
    if (auto domain = base::stringAt(*param, "domain"); domain && !domain->empty()) {
      // The leading dot is dropped and duplicates are skipped, so ".a.example" and "a.example" are
      // logged once, in first-seen order.
      site = withoutBrackets(domain->starts_with('.') ? domain->substr(1) : *domain);
    } else if (auto url = base::stringAt(*param, "url")) {
      site = hostOf(*url);
    }
    if (site && !hostAmong(*site, sites)) sites.push_back(*site);
  }
  if (sites.empty()) return std::nullopt;
  return siteList(sites);
}

std::string siteList(const std::vector<std::string>& sites) {
  std::string joined;
  for (const std::string& site : sites) {
    if (!joined.empty()) joined += ", ";
    joined += site;
  }
  return joined;
}

}  // namespace vesk::agent::AgentReach
