/*
 * Turns setting text from the Owner into the settings record, and moves the record to and from its
 * two JSON forms. `set` checks the key against `keys`, trims the value and hands it to a per-key
 * parser (`GeoPoint::parse`, `sshHost`, `hours`, the id tables or the folder rule), assigning only
 * once the parser accepts, so a refusal changes nothing. `fromJson` reuses the same parsers for
 * the stored form, failing on a bad `geo`, `privateVia` or `downloads` while the other keys fall
 * back to their defaults. `allowAgentsOf` serves both that read and the reader for damaged files.
 */
#include "core/model/vesk_settings.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/base/home_folder.h"
#include "core/base/json.h"
#include "core/base/json_text.h"

namespace vesk::model {
namespace {

// Expects text already trimmed and lowercased; only geo, private-via and downloads act on it, by
// clearing their value.
bool isOffWord(std::string_view lowered) {
  return lowered == "off" || lowered == "none" || lowered == "default";
}

// Trims and lowercases itself because allowAgentsOf passes stored strings as they are; any word
// but these six is unknown.
std::optional<bool> agentsWord(std::string_view value) {
  std::string lower = asciiLower(trimSpacesAndTabs(value));
  if (lower == "on" || lower == "yes" || lower == "true") return true;
  if (lower == "off" || lower == "no" || lower == "false") return false;
  return std::nullopt;
}

// "~" and "~/…" only: "~name/…" names another account, which this rule never guesses at.
std::optional<std::string> downloadsFolder(std::string_view value, const std::string& home) {
  std::string path(value);
  if (path == "~") {
    path = home;
  } else if (path.starts_with("~/")) {
    std::string base = home;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    // Trailing slashes of home are dropped first and a home of "/" becomes empty, so "~/x" gives
    // "/home/owner/x" or "/x", never a doubled slash.
    path = (base == "/" ? "" : base) + path.substr(1);
  }
  // Anything still relative after expansion is refused, including "~" with an empty or relative
  // home.
  if (!path.starts_with("/")) return std::nullopt;
  return path;
}

// Stored paths are never expanded, so only an absolute path reads.
bool isDownloadsPath(std::string_view stored) { return stored.starts_with("/"); }

}  // namespace

namespace QuickBarKeys {

std::string_view id(QuickBarKey key) {
  switch (key) {
    case QuickBarKey::commandShiftSpace:
      return "cmd-shift-space";
    case QuickBarKey::controlOptionSpace:
      return "ctrl-option-space";
    case QuickBarKey::off:
      return "off";
  }
  // Reached only for a value the switch does not name.
  return "off";
}

std::string_view name(QuickBarKey key) {
  switch (key) {
    case QuickBarKey::commandShiftSpace:
      return "\u2318\u21e7Space";
    case QuickBarKey::controlOptionSpace:
      return "\u2303\u2325Space";
    case QuickBarKey::off:
      return "Off";
  }
  return "Off";
}

// Compares case-sensitively: `set` passes lowercased text, while the stored read passes the text
// as stored.
std::optional<QuickBarKey> fromId(std::string_view text) {
  for (QuickBarKey key : allCases) {
    if (id(key) == text) return key;
  }
  return std::nullopt;
}

}  // namespace QuickBarKeys

std::string VeskSettings::usage(std::string_view key) {
  if (key == "geo") {
    std::vector<std::string> names;
    for (const auto& [name, point] : GeoPoint::places()) names.push_back(name);
    // Sorted so the usage line lists places in a fixed order whatever order places() yields.
    std::sort(names.begin(), names.end());
    std::string text = "<place>|<lat,lng>|off; places: ";
    for (std::size_t i = 0; i < names.size(); ++i) text += (i ? ", " : "") + names[i];
    return text;
  }
  if (key == "private-via") return "<ssh host>|off";
  if (key == "search") {
    std::string text;
    for (SearchEngine engine : SearchEngines::allCases) {
      // Engine ids joined with "|" in allCases order.
      text += (text.empty() ? "" : "|") + std::string(SearchEngines::id(engine));
    }
    return text;
  }
  if (key == "archive-after") return "<hours>, or 7d (at least 1 hour)";
  if (key == "quick-bar") {
    std::string text;
    for (QuickBarKey shortcut : QuickBarKeys::allCases) {
      text += (text.empty() ? "" : "|") + std::string(QuickBarKeys::id(shortcut));
    }
    return text;
  }
  if (key == "downloads") return "<folder>|default";
  if (key == "agents") return "on|off";
  // An unknown key has no usage line; `set` refuses such keys before it ever asks for one.
  return {};
}

std::optional<VeskSettings::Invalid> VeskSettings::set(std::string_view key,
                                                       std::string_view value) {
  return set(key, value, base::homeFolder(base::currentEnvironment()));
}

std::optional<VeskSettings::Invalid> VeskSettings::set(std::string_view key,
                                                       std::string_view rawValue,
                                                       const std::string& home) {
  // Keys match exactly, so "Geo" is unknown, and the refusal lists every key in Settings order.
  if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
    std::string list;
    for (std::string_view each : keys) list += (list.empty() ? "" : ", ") + std::string(each);
    return Invalid{"no setting " + std::string(key) + "; settings: " + list};
  }
  // Geo, private-via and downloads get the trimmed text with its case; search and quick-bar use
  // the lowercased copy.
  std::string_view value = trimSpacesAndTabs(rawValue);
  std::string lower = asciiLower(value);
  // The off words ("off", "none", "default") clear only geo, private-via and downloads; other keys
  // read the text through their own parsers.
  bool off = isOffWord(lower);
  auto refused = [&] { return Invalid{"usage: vesk set " + std::string(key) + " " + usage(key)}; };

  if (key == "geo") {
    if (off) {
      geo.reset();
      // Returns at once, skipping the parse.
      return std::nullopt;
    }
    std::optional<GeoPoint> point = GeoPoint::parse(value);
    if (!point) return refused();
    geo = std::move(point);
  } else if (key == "private-via") {
    if (off) {
      privateVia.reset();
      return std::nullopt;
    }
    std::optional<std::string> host = sshHost(value);
    if (!host) return refused();
    privateVia = std::move(host);
  } else if (key == "search") {
    std::optional<SearchEngine> engine = SearchEngines::fromId(lower);
    if (!engine) return refused();
    search = *engine;
  } else if (key == "archive-after") {
    std::optional<double> given = hours(value);
    // hours already refuses non-finite text; the 1-hour floor refuses "0.5" and "0h".
    if (!given || *given < 1) return refused();
    archiveAfterHours = *given;
  } else if (key == "quick-bar") {
    std::optional<QuickBarKey> shortcut = QuickBarKeys::fromId(lower);
    if (!shortcut) return refused();
    quickBar = *shortcut;
  } else if (key == "downloads") {
    if (off) {
      downloads.reset();
      return std::nullopt;
    }
    std::optional<std::string> folder = downloadsFolder(value, home);
    if (!folder) return refused();
    downloads = std::move(folder);
  } else if (key == "agents") {
    std::optional<bool> allowed = agentsWord(value);
    if (!allowed) return refused();
    allowAgents = *allowed;
  }
  return std::nullopt;
}

boost::json::object VeskSettings::json() const {
  boost::json::object object;
  // Unset optionals appear as null, so the listing always carries all seven keys.
  object["geo"] = geo ? boost::json::value(geo->json()) : boost::json::value(nullptr);
  object["private-via"] = privateVia ? boost::json::value(*privateVia) : nullptr;
  object["search"] = SearchEngines::id(search);
  object["archive-after"] = archiveAfterHours;
  object["quick-bar"] = QuickBarKeys::id(quickBar);
  object["downloads"] = downloads ? boost::json::value(*downloads) : nullptr;
  object["agents"] = allowAgents;
  return object;
}

// Uses field names instead of setting keys and leaves out unset optionals, which fromJson reads
// back as their defaults.
boost::json::value VeskSettings::toJson() const {
  boost::json::object object;
  if (geo) object["geo"] = geo->json();
  if (privateVia) object["privateVia"] = *privateVia;
  object["search"] = SearchEngines::id(search);
  object["archiveAfterHours"] = archiveAfterHours;
  object["quickBar"] = QuickBarKeys::id(quickBar);
  if (downloads) object["downloads"] = *downloads;
  object["allowAgents"] = allowAgents;
  return object;
}

bool VeskSettings::allowAgentsOf(const boost::json::object& stored) {
  const boost::json::value* value = base::memberAt(stored, "allowAgents");
  // Missing or null keeps the default of true; a string goes through the same words `set` accepts,
  // and anything else, 0 and 1 included, turns agents off.
  if (!value || value->is_null()) return true;
  if (value->is_bool()) return value->get_bool();
  if (const auto* text = value->if_string()) return agentsWord(*text).value_or(false);
  return false;
}

bool VeskSettings::allowAgentsAfterFailedRead(std::string_view fileText) {
  std::optional<boost::json::value> json = base::parseJson(fileText);
  // Text that does not parse, or parses to something other than an object, turns agents off.
  if (!json || !json->is_object()) return false;
  return allowAgentsOf(json->get_object());
}

std::optional<VeskSettings> VeskSettings::fromJson(const boost::json::value& json,
                                                   std::string& why) {
  const boost::json::object* object = json.if_object();
  if (!object) {
    why = "the settings are not a JSON object";
    return std::nullopt;
  }
  VeskSettings settings;
  // A null member counts as absent, so a stored null keeps the default.
  auto present = [&](std::string_view key) -> const boost::json::value* {
    const boost::json::value* value = base::memberAt(*object, key);
    return value && !value->is_null() ? value : nullptr;
  };

  if (const auto* geo = present("geo")) {
    const auto* point = geo->if_object();
    std::optional<double> latitude = point ? base::numberAt(*point, "latitude") : std::nullopt;
    std::optional<double> longitude = point ? base::numberAt(*point, "longitude") : std::nullopt;
    const boost::json::value* place = point ? base::memberAt(*point, "place") : nullptr;
    bool placeReads = !place || place->is_null() || place->is_string();
    // Filled with 0 for a missing number only so there is something to validate; the check below
    // refuses it when either number is missing.
    GeoPoint read{latitude.value_or(0), longitude.value_or(0), std::nullopt};
    if (!latitude || !longitude || !placeReads || !read.valid()) {
      why = "\"geo\" is not a location";
      return std::nullopt;
    }
    // Place is copied only after the point passed, and only when it is a string.
    if (place && place->is_string()) read.place = std::string(place->get_string());
    settings.geo = std::move(read);
  }
  if (const auto* via = present("privateVia")) {
    std::optional<std::string> host;
    // sshHost trims, so a stored host with spaces around it reads back trimmed.
    if (const auto* text = via->if_string()) host = sshHost(*text);
    if (!host) {
      why = "\"privateVia\" is not an SSH host";
      return std::nullopt;
    }
    settings.privateVia = std::move(host);
  }
  if (const auto* search = present("search"); search && search->is_string()) {
    // Unlike `set`, the stored id is not lowercased, so "Kagi" falls back to the default engine
    // instead of failing the read.
    if (auto engine = SearchEngines::fromId(search->get_string())) settings.search = *engine;
  }
  if (const auto* after = present("archiveAfterHours")) {
    std::optional<double> hours = base::numberValue(*after);
    // Anything but a finite number of at least 1 hour keeps the default of 12.
    if (hours && std::isfinite(*hours) && *hours >= 1) settings.archiveAfterHours = *hours;
  }
  if (const auto* quick = present("quickBar"); quick && quick->is_string()) {
    if (auto shortcut = QuickBarKeys::fromId(quick->get_string())) settings.quickBar = *shortcut;
  }
  if (const auto* folder = present("downloads")) {
    const auto* text = folder->if_string();
    // A non-string or a relative path fails the whole read.
    if (!text || !isDownloadsPath(*text)) {
      why = "\"downloads\" is not a folder";
      return std::nullopt;
    }
    settings.downloads = std::string(*text);
  }
  // Read from the whole object with its own forgiving rules.
  settings.allowAgents = allowAgentsOf(*object);
  return settings;
}

std::optional<std::string> VeskSettings::sshHost(std::string_view text) {
  std::string_view host = trimSpacesAndTabs(text);
  // The 253 limit counts bytes; "-" is refused only as the first character.
  if (host.empty() || host.front() == '-' || host.size() > 253) return std::nullopt;
  for (char c : host) {
    // ASCII only, so any multibyte UTF-8 character, a space, a colon or a slash is refused.
    bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '.' || c == '-' || c == '_' || c == '@';
    if (!allowed) return std::nullopt;
  }
  return std::string(host);
}

std::optional<double> VeskSettings::hours(std::string_view text) {
  // No trimming here: " 12" is refused, and `set` trims before calling.
  std::string lower = asciiLower(text);
  std::string_view view = lower;
  if (view.ends_with("d")) {
    if (auto days = finiteDecimal(view.substr(0, view.size() - 1))) {
      // A finite day count can still overflow once multiplied: "1e307d" gives about 2.4e308, past
      // the largest double, so it is refused.
      if (!std::isfinite(*days * 24)) return std::nullopt;
      return *days * 24;
    }
  }
  if (view.ends_with("h")) {
    if (auto given = finiteDecimal(view.substr(0, view.size() - 1))) return *given;
  }
  // Reached for plain numbers and for suffixed text whose prefix did not read; the whole text,
  // suffix included, then goes to finiteDecimal.
  return finiteDecimal(view);
}

}  // namespace vesk::model
