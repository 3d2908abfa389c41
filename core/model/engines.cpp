/*
 * Decides which engine opens a URL, and turns typed text into the site keys that picks are stored
 * under. siteKey() and engine() both go through parseURL, which uses Boost.URL and lowercases the
 * scheme and host. engine() walks the host's suffixes from most to least specific: first through
 * the picks, then through the fixed WebKit set. picks() calls engine() so that a choice is stored
 * only when it differs, and EnginePicks keeps only the entries whose keys site() returns
 * unchanged.
 */
#include "core/model/engines.h"

#include <boost/json/object.hpp>
#include <boost/url/parse.hpp>

#include "core/model/geo_point.h"

namespace vesk::model::Engines {
namespace {

struct ParsedURL {
  std::string scheme;
  std::string host;
};

std::optional<ParsedURL> parseURL(std::string_view text) {
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed || !parsed->has_authority()) return std::nullopt;
  return ParsedURL{asciiLower(parsed->scheme()), asciiLower(parsed->encoded_host())};
}

}  // namespace

std::string_view id(Engine engine) { return engine == Engine::webkit ? "webkit" : "chromium"; }

std::optional<Engine> fromId(std::string_view text) {
  if (text == "chromium") return Engine::chromium;
  if (text == "webkit") return Engine::webkit;
  return std::nullopt;
}

const std::set<std::string>& drmSites() {
  static const std::set<std::string> kSites = {
      "netflix.com", "hulu.com",       "disneyplus.com",  "max.com",
      "hbomax.com",  "primevideo.com", "peacocktv.com",   "paramountplus.com",
      "espn.com",    "dazn.com",       "crunchyroll.com", "sling.com",
      "fubo.tv",     "starz.com",      "showtime.com",    "spotify.com",
  };
  return kSites;
}

std::optional<std::string> siteKey(std::string_view url) {
  std::optional<ParsedURL> parsed = parseURL(url);
  if (!parsed || parsed->host.empty()) return std::nullopt;
  std::string host = parsed->host;
  if (host.starts_with("www.")) host.erase(0, 4);
  if (host.empty()) return std::nullopt;
  return host;
}

std::optional<std::string> site(std::string_view text) {
  std::string_view trimmed = trimSpacesAndTabs(text);
  if (trimmed.empty() || trimmed.front() == '-') return std::nullopt;
  std::string address(trimmed);
  if (address.find("://") == std::string::npos) address = "https://" + address;
  return siteKey(address);
}

// An empty label catches a leading, trailing or doubled dot. Only a-z is allowed, so keys must
// already be lowercase.
bool isSiteKey(std::string_view key) {
  constexpr std::size_t kLongestName = 253;
  constexpr std::size_t kLongestLabel = 63;
  if (key.empty() || key.size() > kLongestName) return false;
  std::size_t labels = 0;
  std::size_t start = 0;
  while (true) {
    std::size_t end = std::min(key.find('.', start), key.size());
    std::string_view label = key.substr(start, end - start);
    if (label.empty() || label.size() > kLongestLabel) return false;
    if (label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      bool ldh = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
      if (!ldh) return false;
    }
    ++labels;
    if (end == key.size()) break;
    start = end + 1;
  }
  return labels >= 2;
}

std::vector<std::string> suffixes(std::string_view host) {
  std::vector<std::string_view> labels;
  std::size_t start = 0;
  // The loop runs while start <= size, so the last label is reached without a trailing dot. Empty
  // labels from stray dots are skipped: ".a..b." gives "a.b" and "b".
  while (start <= host.size()) {
    std::size_t end = host.find('.', start);
    if (end == std::string_view::npos) end = host.size();
    if (end > start) labels.push_back(host.substr(start, end - start));
    start = end + 1;
  }
  std::vector<std::string> result;
  for (std::size_t from = 0; from < labels.size(); ++from) {
    std::string joined;
    for (std::size_t i = from; i < labels.size(); ++i) {
      if (i > from) joined += '.';
      joined += labels[i];
    }
    result.push_back(std::move(joined));
  }
  return result;
}

Engine engine(std::string_view url, const Overrides& overrides) {
  std::optional<ParsedURL> parsed = parseURL(url);
  if (!parsed || parsed->host.empty()) return Engine::chromium;
  // Other schemes stay in Chromium whatever the picks say.
  if (parsed->scheme != "http" && parsed->scheme != "https") return Engine::chromium;
  std::vector<std::string> candidates = suffixes(parsed->host);
  // Every suffix is checked against the picks before any against the WebKit set, so a pick on a
  // parent beats the built-in set. Among picks the most specific suffix wins: api.example.com →
  // chromium beats example.com → webkit.
  for (const std::string& suffix : candidates) {
    if (auto pick = overrides.find(suffix); pick != overrides.end()) return pick->second;
  }
  for (const std::string& suffix : candidates) {
    if (drmSites().count(suffix)) return Engine::webkit;
  }
  return Engine::chromium;
}

Overrides picks(Overrides overrides, const std::string& siteName, Engine wanted) {
  overrides.erase(siteName);
  // The site's own entry is erased first, so engine() shows what the site gets without it, from a
  // parent pick or the WebKit set. The entry comes back only when that differs; choosing webkit
  // for a WebKit-set site stores nothing.
  if (engine("https://" + siteName, overrides) != wanted) overrides[siteName] = wanted;
  return overrides;
}

}  // namespace vesk::model::Engines

namespace vesk::model {

boost::json::value EnginePicks::toJson() const {
  boost::json::object object;
  for (const auto& [site, engine] : overrides) object[site] = Engines::id(engine);
  return object;
}

std::optional<EnginePicks> EnginePicks::fromJson(const boost::json::value& json, std::string& why) {
  const boost::json::object* object = json.if_object();
  if (!object) {
    why = "the engine picks are not a JSON object";
    return std::nullopt;
  }
  EnginePicks picks;
  for (const auto& [key, value] : *object) {
    std::optional<Engine> engine;
    // An entry is dropped when its value is not a known id string, or when site() would change its
    // key; "B.org" becomes "b.org", so it is dropped.
    if (const auto* text = value.if_string()) engine = Engines::fromId(*text);
    std::optional<std::string> site = Engines::site(key);
    if (!engine || !site || *site != key) {
      picks.droppedSome = true;
      continue;
    }
    picks.overrides[*site] = *engine;
  }
  return picks;
}

}  // namespace vesk::model
