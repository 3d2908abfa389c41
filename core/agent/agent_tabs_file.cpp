/*
 * Reads, writes and formats the agent tabs file: a JSON object with "nextId" and a "tabs" list.
 * Each tab carries an id, agent, url, title and "touched" time, plus an optional label, opened
 * time, needs and caption. fromJson rejects the whole file at the first bad tab and says why in
 * `why`. toJson writes the same keys back, with times written by formatAgentDate and read by
 * parseAgentDate as UTC text. The remaining members are pure helpers over tab fields that pick
 * ids, filter tabs by age and produce the shown ages, names and shortened labels.
 */
#include "core/agent/agent_tabs_file.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <cmath>
#include <ctime>

#include "core/base/graphemes.h"
#include "core/base/json.h"

namespace vesk::agent {
namespace {

// cleanLabel appends this after a cut label, and its room of maxLabel - 1 keeps one grapheme free
// for it.
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

// The pieces of `text` between runs of white space (any Unicode white space, line breaks
// included); invalid bytes count as part of a word.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> found;
  // U8_NEXT works on 32-bit offsets, so a longer text is read only up to INT32_MAX bytes.
  std::int32_t length = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
  std::int32_t start = -1;
  for (std::int32_t at = 0; at < length;) {
    std::int32_t begin = at;
    UChar32 c;
    U8_NEXT(text.data(), at, length, c);
    // U8_NEXT gives a negative c for an ill-formed sequence, so such bytes never end a word.
    bool space = c >= 0 && u_isUWhiteSpace(c);
    if (space && start >= 0) {
      found.push_back(text.substr(start, begin - start));
      start = -1;
    } else if (!space && start < 0) {
      start = begin;
    }
  }
  // The last word may run to the end of the text with no white space after it.
  if (start >= 0) found.push_back(text.substr(start, length - start));
  return found;
}

std::string join(const std::vector<std::string_view>& pieces, std::size_t count) {
  std::string joined;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) joined += ' ';
    joined += pieces[i];
  }
  return joined;
}

std::string trimmed(std::string_view text) {
  std::vector<std::string_view> pieces = words(text);
  if (pieces.empty()) return {};
  // Slices the original text from the first word's start to the last word's end, so inner white
  // space is kept: "  a  b " becomes "a  b".
  const char* begin = pieces.front().data();
  const char* end = pieces.back().data() + pieces.back().size();
  return std::string(begin, end);
}

std::optional<std::string> optionalString(const boost::json::object& object, std::string_view key) {
  return base::stringAt(object, key);
}

std::optional<AgentTabsFile::Tab> readTab(const boost::json::value& json, std::size_t index,
                                          std::string& why) {
  // Messages count tabs from 1, while `index` counts from 0.
  std::string where = "tab " + std::to_string(index + 1);
  const boost::json::object* object = json.if_object();
  if (!object) {
    why = where + " isn't an object";
    return std::nullopt;
  }
  AgentTabsFile::Tab tab;
  auto id = base::integralAt(*object, "id");
  auto agent = base::stringAt(*object, "agent");
  auto url = base::stringAt(*object, "url");
  auto title = base::stringAt(*object, "title");
  auto touchedText = base::stringAt(*object, "touched");
  // A "touched" text that parseAgentDate rejects is reported in the same way as a missing one.
  std::optional<double> touched = touchedText ? parseAgentDate(*touchedText) : std::nullopt;
  // Only the first gap in this order is named; a tab lacking both "id" and "url" is reported as
  // missing "id".
  const char* missing = !id        ? "id"
                        : !agent   ? "agent"
                        : !url     ? "url"
                        : !title   ? "title"
                        : !touched ? "touched"
                                   : nullptr;
  if (missing) {
    why = where + " has no readable \"" + missing + "\"";
    return std::nullopt;
  }
  tab.id = *id;
  tab.agent = std::move(*agent);
  tab.url = std::move(*url);
  tab.title = std::move(*title);
  tab.touched = *touched;
  tab.label = optionalString(*object, "label");
  // An unparseable "opened" leaves opened empty instead of rejecting the tab.
  if (auto opened = base::stringAt(*object, "opened")) tab.opened = parseAgentDate(*opened);
  tab.needs = optionalString(*object, "needs");
  tab.caption = optionalString(*object, "caption");
  return tab;
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  // Counts years from March so that any leap day falls last. Worked trace for 1970-01-01: year
  // becomes 1969, era 4, yearOfEra 369 and dayOfYear 306, giving dayOfEra 135080. Then 4 × 146097
  // + 135080 − 719468 = 0.
  year -= month <= 2;
  // Rounds down for negative years, so eras stay whole 400-year blocks before year 0.
  std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  auto yearOfEra = static_cast<unsigned>(year - era * 400);
  unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

bool digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
  // Fails instead of reading past the end; a sign or any other non-digit also fails.
  if (at + count > text.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

}  // namespace

std::int64_t AgentTabsFile::firstFreeId() const {
  std::int64_t largest = 0;
  for (const Tab& tab : tabs) largest = std::max(largest, tab.id);
  // Guards largest + 1 against overflow. Otherwise ids 3 and 7 with nextId 5 give 8, while nextId
  // 10 gives 10. With no tabs, the result is nextId or 1, whichever is larger.
  if (largest == INT64_MAX) return INT64_MAX;
  return std::max(nextId, largest + 1);
}

std::vector<AgentTabsFile::Tab> AgentTabsFile::reopening(double now) const {
  std::vector<Tab> kept;
  for (const Tab& tab : tabs) {
    // Times are in seconds. A tab exactly keepFor old is dropped, a future touched time is kept,
    // and a tab with an empty URL is never reopened.
    if (now - tab.touched < keepFor && !tab.url.empty()) kept.push_back(tab);
  }
  return kept;
}

bool AgentTabsFile::expired(double touched, const std::optional<std::string>& needs, double now) {
  // A tab with needs never expires. The boundary matches reopening, so a tab is either reopened or
  // expired once it is keepFor old.
  return !needs && now - touched >= keepFor;
}

std::string AgentTabsFile::age(double seconds) {
  // Written as a negated comparison so NaN also gives "now".
  if (!(seconds >= 60)) return "now";
  struct Unit {
    double size;
    const char* suffix;
  };
  static constexpr Unit kUnits[] = {{86400, "d"}, {3600, "h"}, {60, "m"}};
  for (const Unit& unit : kUnits) {
    // The largest whole unit wins, truncated: 90 gives "1m", 7200 gives "2h" and 90000 gives "1d".
    // The cap keeps the long long conversion in range.
    if (seconds >= unit.size) {
      double whole = std::floor(seconds / unit.size);
      if (whole > 1e15) whole = 1e15;
      return std::to_string(static_cast<long long>(whole)) + unit.suffix;
    }
  }
  return "now";
}

std::string AgentTabsFile::name(const std::optional<std::string>& label, const std::string& agent,
                                const std::string& url) {
  if (label) {
    // A label made only of white space falls through to the URL-based name.
    std::string shown = trimmed(*label);
    if (!shown.empty()) return shown;
  }
  auto parsed = boost::urls::parse_uri(url);
  if (parsed && parsed->has_authority()) {
    std::string host = parsed->host();
    if (host.starts_with("www.")) host.erase(0, 4);
    if (!host.empty()) return agent + " \xC2\xB7 " + host;
  }
  // A URL with no authority, or one that fails to parse, gives the agent name alone.
  return agent;
}

std::optional<std::string> AgentTabsFile::cleanLabel(const std::optional<std::string>& label) {
  if (!label) return std::nullopt;
  std::vector<std::string_view> pieces = words(*label);
  if (pieces.empty()) return std::nullopt;
  // Runs of white space become single spaces, and a blank label gives no label at all.
  std::string joined = join(pieces, pieces.size());
  if (base::graphemeCount(joined) <= static_cast<std::size_t>(maxLabel)) return joined;
  const std::size_t room = maxLabel - 1;
  std::size_t taken = 0;
  while (taken < pieces.size() && base::graphemeCount(join(pieces, taken + 1)) <= room) ++taken;
  // A first word longer than room is cut mid-word at a grapheme boundary.
  std::string cut = taken > 0 ? join(pieces, taken) : base::graphemePrefix(joined, room);
  return cut + std::string(kEllipsis);
}

bool AgentTabsFile::sees(const std::string& tabAgent, const std::string& client, bool named,
                         bool all) {
  // `all`, or a client with no name, sees every tab; a named client sees only tabs whose agent
  // equals its name exactly.
  return all || !named || tabAgent == client;
}

std::optional<AgentTabsFile> AgentTabsFile::fromJson(const boost::json::value& json,
                                                     std::string& why) {
  const boost::json::object* object = json.if_object();
  if (!object) {
    why = "the file isn't a JSON object";
    return std::nullopt;
  }
  auto nextId = base::integralAt(*object, "nextId");
  const boost::json::array* list = base::arrayAt(*object, "tabs");
  if (!nextId || !list) {
    // A missing "nextId" is reported before a missing "tabs" list.
    why = !nextId ? "it has no readable \"nextId\"" : "it has no \"tabs\" list";
    return std::nullopt;
  }
  AgentTabsFile file;
  file.nextId = *nextId;
  file.tabs.reserve(list->size());
  for (std::size_t i = 0; i < list->size(); ++i) {
    auto tab = readTab((*list)[i], i, why);
    // `why` has already been set by readTab, with the tab's position.
    if (!tab) return std::nullopt;
    file.tabs.push_back(std::move(*tab));
  }
  return file;
}

boost::json::value AgentTabsFile::toJson() const {
  boost::json::array list;
  list.reserve(tabs.size());
  for (const Tab& tab : tabs) {
    boost::json::object entry{{"id", tab.id},
                              {"agent", tab.agent},
                              {"url", tab.url},
                              {"title", tab.title},
                              {"touched", formatAgentDate(tab.touched)}};
    // Absent fields are left out, so fromJson reads them back as absent.
    if (tab.label) entry["label"] = *tab.label;
    if (tab.opened) entry["opened"] = formatAgentDate(*tab.opened);
    if (tab.needs) entry["needs"] = *tab.needs;
    if (tab.caption) entry["caption"] = *tab.caption;
    list.push_back(std::move(entry));
  }
  return boost::json::object{{"nextId", nextId}, {"tabs", std::move(list)}};
}

std::string formatAgentDate(double seconds) {
  // NaN or an infinity becomes 0, and floor rounds toward the past: -0.5 is written as the second
  // before 0.
  if (!std::isfinite(seconds)) seconds = 0;
  // Years 1 to 9999 keep the four-digit form.
  seconds = std::clamp(seconds, -62135596800.0, 253402300799.0);
  std::time_t whole = static_cast<std::time_t>(std::floor(seconds));
  std::tm parts{};
  gmtime_r(&whole, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

std::optional<double> parseAgentDate(std::string_view text) {
  int year, month, day, hour, minute, second;
  // The first four digits are checked before the size. A size of at least 20 covers the shortest
  // form (19 characters plus "Z"), so every index up to 19 below is in range.
  if (!digits(text, 0, 4, year) || text.size() < 20 || text[4] != '-' ||
      !digits(text, 5, 2, month) || text[7] != '-' || !digits(text, 8, 2, day) ||
      (text[10] != 'T' && text[10] != 't') || !digits(text, 11, 2, hour) || text[13] != ':' ||
      !digits(text, 14, 2, minute) || text[16] != ':' || !digits(text, 17, 2, second)) {
    return std::nullopt;
  }
  // Each field's range is checked on its own. A second of 60 passes and is carried into the next
  // minute by the sum below.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
    return std::nullopt;
  }
  double fraction = 0;
  std::size_t at = 19;
  // Any number of fraction digits is read, but a dot with no digit after it is rejected.
  if (text[at] == '.') {
    std::size_t start = ++at;
    double scale = 0.1;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      fraction += (text[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    if (at == start) return std::nullopt;
  }
  int offset = 0;
  std::string_view zone = text.substr(at);
  // "Z" leaves the offset at 0; any zone other than Z or ±HH:MM, including trailing text, is
  // rejected.
  if (zone == "Z" || zone == "z") {
  } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
    int hours, minutes;
    if (!digits(zone, 1, 2, hours) || !digits(zone, 4, 2, minutes) || hours > 23 || minutes > 59) {
      return std::nullopt;
    }
    // "+02:00" gives 7200, which is subtracted, so 02:00:00+02:00 equals that day's midnight in
    // UTC.
    offset = (hours * 60 + minutes) * 60 * (zone[0] == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }
  std::int64_t days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  // days × 86400 is computed in 64 bits before converting to double.
  return static_cast<double>(days * 86400 + hour * 3600 + minute * 60 + second - offset) + fraction;
}

}  // namespace vesk::agent
