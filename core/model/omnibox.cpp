#include "core/model/omnibox.h"

#include <unicode/regex.h>

#include <array>
#include <atomic>
#include <boost/json/parse.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/pct_string_view.hpp>
#include <boost/url/url.hpp>
#include <cmath>
#include <memory>

#include "core/model/omnibox_text.h"

namespace vesk::model::Omnibox {
namespace {

// Atomic, so the engine can be changed on one thread while others build search URLs.
std::atomic<SearchEngine> engine{SearchEngine::google};

// `rawValue` indexes this array by the `Kind` value, so its order has to follow the enum's.
constexpr std::array<std::string_view, 9> kKindNames = {"tab",      "favorite", "pinned",
                                                        "archived", "history",  "navigate",
                                                        "search",   "suggest",  "extension"};

struct Patterns {
  std::unique_ptr<icu::RegexPattern> webScheme, mailScheme, appScheme, localhost, ipv4, domain;
};

// Returns null when a pattern doesn't compile. `finds` treats null as "no match", so a bad pattern
// only disables its own rule.
std::unique_ptr<icu::RegexPattern> compile(const char16_t* source) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError where;
  std::unique_ptr<icu::RegexPattern> pattern(icu::RegexPattern::compile(
      icu::UnicodeString(source), UREGEX_CASE_INSENSITIVE, where, status));
  if (U_FAILURE(status)) return nullptr;
  return pattern;
}

// Compiled once; the statics' initialisation is thread-safe.
const Patterns& patterns() {
  // Initialised in field order, from webScheme to domain.
  static const Patterns compiled{
      compile(u"^(https?|file|about|data|view-source|blob|chrome|chrome-extension):"),
      compile(u"^(mailto|tel):"),
      compile(u"^[a-z][a-z0-9+.-]*://\\S+$"),
      compile(u"^localhost(:\\d+)?([/?#].*)?$"),
      compile(u"^(\\d{1,3}\\.){3}\\d{1,3}(:\\d+)?([/?#].*)?$"),
      compile(u"^([a-z0-9-]+\\.)+[a-z]{2,}(:\\d+)?([/?#].*)?$"),
  };
  return compiled;
}

// Whether the pattern matches from the start of `text` ("find", as the patterns anchor
// themselves).
bool finds(const std::unique_ptr<icu::RegexPattern>& pattern, const icu::UnicodeString& text) {
  if (!pattern) return false;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text, status));
  if (U_FAILURE(status)) return false;
  // Every pattern starts with "^", so `find` succeeds only on a match at the start of the text.
  bool found = matcher->find(status);
  return U_SUCCESS(status) && found;
}

std::string_view withoutSchemeAndWww(std::string_view address) {
  for (std::string_view scheme : {"https://", "http://"}) {
    if (OmniboxText::startsWithIgnoringCase(address, scheme)) {
      address.remove_prefix(scheme.size());
      break;
    }
  }
  if (OmniboxText::startsWithIgnoringCase(address, "www.")) address.remove_prefix(4);
  return address;
}

bool isPageQueryItem(std::string_view name) {
  // Names are compared after lowercasing and must match whole: "Q" counts, "qq" does not.
  static constexpr std::string_view kItems[] = {"q", "query", "search", "v", "id", "p", "page"};
  std::string lower = OmniboxText::lowercased(name);
  for (std::string_view item : kItems) {
    if (lower == item) return true;
  }
  return false;
}

}  // namespace

std::string_view rawValue(Kind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }

std::optional<Kind> kindFromRaw(std::string_view raw) {
  for (std::size_t i = 0; i < kKindNames.size(); ++i) {
    if (kKindNames[i] == raw) return static_cast<Kind>(i);
  }
  return std::nullopt;
}

SearchEngine searchEngine() { return engine.load(); }

void setSearchEngine(SearchEngine chosen) { engine.store(chosen); }

std::string_view searchURL() { return SearchEngines::searchURL(searchEngine()); }

std::optional<std::string_view> suggestURL() { return SearchEngines::suggestURL(searchEngine()); }

std::string searchURL(std::string_view words) {
  return std::string(searchURL()) + encodeURIComponent(words);
}

std::optional<Destination> classify(std::string_view typed) {
  std::string_view text = OmniboxText::trimmed(typed);
  // The size check exists because ICU takes lengths as int32_t.
  if (text.empty() || text.size() > INT32_MAX) return std::nullopt;
  bool spaced = OmniboxText::hasWhiteSpace(text);
  const Patterns& p = patterns();
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  std::string address(text);
  if (!spaced && finds(p.webScheme, unicode)) return Destination::navigate(address);
  if (finds(p.mailScheme, unicode)) return Destination::navigate(address);
  if (!spaced) {
    if (finds(p.appScheme, unicode)) return Destination::navigate(address);
    if (finds(p.localhost, unicode) || finds(p.ipv4, unicode)) {
      return Destination::navigate("http://" + address);
    }
    if (finds(p.domain, unicode)) return Destination::navigate("https://" + address);
  }
  // The destination keeps the trimmed text as typed, and the search URL percent-encodes that text.
  return Destination::search(address, searchURL(text));
}

std::string encodeURIComponent(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Every byte outside this set is written as %XX with uppercase hex, one escape per UTF-8 byte. A
  // space gives "%20" and "é" gives "%C3%A9".
  static constexpr std::string_view kKept =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.!~*'()";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (kKept.find(c) != std::string_view::npos) {
      out.push_back(c);
      continue;
    }
    auto byte = static_cast<unsigned char>(c);
    out.push_back('%');
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 15]);
  }
  return out;
}

std::string displayURL(std::string_view address) {
  std::string_view shown = withoutSchemeAndWww(address);
  // Removes at most one trailing slash.
  if (shown.ends_with('/')) shown.remove_suffix(1);
  return std::string(shown);
}

std::string host(std::string_view address) {
  auto parsed = boost::urls::parse_uri_reference(address);
  // A reference with no authority, such as "foo/bar", yields an empty host.
  if (!parsed || !parsed->has_authority()) return {};
  std::string name = parsed->host();
  if (OmniboxText::startsWithIgnoringCase(name, "www.")) name.erase(0, 4);
  return name;
}

std::string pageKey(std::string_view address) {
  std::string text(address);
  // An address that doesn't parse skips the query filtering, but is still stripped and lowercased
  // below.
  if (auto parsed = boost::urls::parse_uri_reference(address)) {
    boost::urls::url url(*parsed);
    url.remove_fragment();
    if (parsed->has_query()) {
      // Items are split here rather than through Boost's query iterators, which in 1.81 read
      // past the end of an empty query.
      std::string kept;
      std::string_view query = parsed->encoded_query();
      while (true) {
        std::size_t end = query.find('&');
        std::string_view item = query.substr(0, end);
        std::string_view name = item.substr(0, item.find('='));
        // A name with a malformed percent escape fails to decode here, and its item is dropped.
        auto decoded = boost::urls::make_pct_string_view(name);
        if (!item.empty() && decoded && isPageQueryItem(decoded->decode())) {
          if (!kept.empty()) kept.push_back('&');
          kept.append(item);
        }
        if (end == std::string_view::npos) break;
        query.remove_prefix(end + 1);
      }
      // When no item is kept, the "?" goes as well, so "a.com/?utm=1" keys as "a.com".
      if (kept.empty()) {
        url.remove_query();
      } else {
        url.set_encoded_query(kept);
      }
    }
    text = std::string(url.buffer());
  }
  std::string_view key = withoutSchemeAndWww(text);
  if (key.ends_with('/')) key.remove_suffix(1);
  return OmniboxText::lowercased(key);
}

std::string ago(double time, double now) {
  // Times are in milliseconds, 60000 to a minute.
  double minutes = (now - time) / 60000;
  // NaN and far-off times must not reach an integer conversion.
  if (!(minutes > 0)) minutes = 0;
  // The cap keeps the conversion below within int64_t's range.
  minutes = std::min(minutes, 1e15);
  auto m = static_cast<std::int64_t>(minutes);
  // The thresholds are in minutes: 1440 is a day, 2880 two days, 10080 a week, 43200 thirty days
  // and 525600 a year. 4320 minutes gives "3d ago", 14400 gives "1w ago" and 144000 gives "3mo
  // ago".
  if (m < 1) return "just now";
  if (m < 60) return std::to_string(m) + "m ago";
  if (m < 1440) return std::to_string(m / 60) + "h ago";
  if (m < 2880) return "yesterday";
  std::int64_t days = m / 1440;
  if (m < 10080) return std::to_string(days) + "d ago";
  if (m < 43200) return std::to_string(days / 7) + "w ago";
  if (m < 525600) return std::to_string(days / 30) + "mo ago";
  return std::to_string(days / 365) + "y ago";
}

std::string detail(const Item& item, double now) {
  std::string line = displayURL(item.url);
  static constexpr std::string_view kDot = " \xC2\xB7 ";
  // A `lastVisit` of zero or less adds no time, and a single visit adds no count.
  if (item.lastVisit > 0) {
    line += kDot;
    line += ago(item.lastVisit, now);
  }
  if (item.visits > 1) {
    line += kDot;
    line += std::to_string(item.visits) + " visits";
  }
  return line;
}

std::vector<Item> parseSuggestions(std::string_view bytes, std::string_view query,
                                   std::size_t limit) {
  std::vector<Item> items;
  boost::system::error_code error;
  boost::json::value reply = boost::json::parse(bytes, error);
  if (error) return items;
  const boost::json::array* outer = reply.if_array();
  // Expects the reply to be an array whose second element is the array of suggestion strings. Any
  // other shape gives no items.
  if (!outer || outer->size() < 2) return items;
  const boost::json::array* suggestions = (*outer)[1].if_array();
  if (!suggestions) return items;
  std::string typed = OmniboxText::lowercased(OmniboxText::trimmed(query));
  for (const boost::json::value& element : *suggestions) {
    // `limit` counts kept items only. A limit of zero gives none.
    if (items.size() >= limit) break;
    const boost::json::string* text = element.if_string();
    if (!text) continue;
    std::string suggestion(text->data(), text->size());
    // A suggestion equal to the trimmed query, ignoring case, adds nothing and is skipped.
    if (OmniboxText::lowercased(suggestion) == typed) continue;
    Item item;
    item.kind = Kind::suggest;
    item.url = searchURL(suggestion);
    item.title = std::move(suggestion);
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace vesk::model::Omnibox
