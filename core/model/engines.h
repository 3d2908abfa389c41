#pragma once
// Which engine a page opens in: the Owner's picks per site (for the site and its
// subdomains), then the streaming sites that need WebKit, then Chromium. Applying the
// choice is the browser's.

#include <boost/json/value.hpp>
#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::model {

enum class Engine { chromium, webkit };

namespace Engines {

using Overrides = std::map<std::string, Engine>;

/// "chromium" or "webkit".
std::string_view id(Engine engine);
/// The engine with exactly this id.
std::optional<Engine> fromId(std::string_view id);

/// The sixteen streaming sites (registrable domains, lower case) that open in WebKit unless
/// picked otherwise.
const std::set<std::string>& drmSites();

/// The site key for what the Owner typed: a host or an address, with or without a scheme,
/// path or "www."; absent for an empty text or one beginning with "-".
std::optional<std::string> site(std::string_view text);

/// The lowercased host of a URL without a leading "www."; absent without a URL or a host,
/// and for a host that is only "www.".
std::optional<std::string> siteKey(std::string_view url);

/// Whether a site key names a site a pick can be for: a host name of at least two labels
/// joined by dots, each 1 to 63 of the letters a-z, digits and hyphens (not first or last),
/// 253 characters at most. "com", "..", "*" and "localhost" are not sites.
bool isSiteKey(std::string_view key);

/// The host, then each parent domain, down to the last label.
std::vector<std::string> suffixes(std::string_view host);

/// The engine for a URL: picks decide from the most specific suffix, then the streaming
/// sites; only http and https pages ever leave Chromium.
Engine engine(std::string_view url, const Overrides& overrides);

/// The picks after choosing `engine` for `site`; a choice equal to what the site would get
/// anyway leaves no entry.
Overrides picks(Overrides overrides, const std::string& site, Engine engine);

}  // namespace Engines

/// The stored picks (`engines.json`): an object of site key to engine id. Entries that don't
/// read are dropped, and the file is then kept aside before it is written over.
struct EnginePicks {
  /// Tens of thousands of picks of the longest sites fit.
  static constexpr std::size_t maxFileBytes = 16 << 20;
  Engines::Overrides overrides;
  bool droppedSome = false;

  bool operator==(const EnginePicks& other) const { return overrides == other.overrides; }

  boost::json::value toJson() const;
  static std::optional<EnginePicks> fromJson(const boost::json::value& json, std::string& why);
};

}  // namespace vesk::model
