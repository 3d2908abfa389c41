/*
 * Reads and writes the archive of tabs as a JSON array, held in memory by a `JSONFile` whose
 * `changed()` marks a write due after `writeDelay`. Additions and single removals go through
 * `append` and `erase`, so the lower-cased search cache `lowered_` stays index-aligned with the
 * entries. Paths that compact or restore the list clear `loweredValid_` instead, and `lowered()`
 * rebuilds the cache on the next search. `list` and `search` walk from the end so results come
 * newest first. `addSaved` and `settle` flush at once rather than waiting.
 */
#include "core/model/archive.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <cmath>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "core/base/json.h"
#include "core/model/omnibox_text.h"

namespace vesk::model {
namespace json = boost::json;

namespace {

// Missing or null leaves `out` untouched and answers true. Only a value of another kind answers
// false, which makes `fromJson` reject the entry.
bool optionalString(const json::object& object, std::string_view key,
                    std::optional<std::string>& out) {
  const json::value* value = base::memberAt(object, key);
  if (!value || value->is_null()) return true;
  const json::string* text = value->if_string();
  if (!text) return false;
  out = std::string(*text);
  return true;
}

// Splits at spaces only and drops empty pieces, so `rust  book` gives `rust` and `book`. Other
// whitespace stays inside a word.
std::vector<std::string> searchWords(std::string_view text) {
  std::vector<std::string> words;
  std::string current;
  for (char c : text) {
    if (c != ' ') {
      current += c;
    } else if (!current.empty()) {
      words.push_back(std::move(current));
      current.clear();
    }
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

}  // namespace

// Two passes, so an exact id match wins over any profile match. A tab of profile `qel` in missing
// space `s9` goes to the first space of profile `qel`. With no such space either, `home()` comes
// back unchanged.
std::string ArchivedTab::owner(const std::vector<Space>& spaces) const {
  for (const Space& candidate : spaces) {
    if (candidate.id == home()) return candidate.id;
  }
  for (const Space& candidate : spaces) {
    if (candidate.profile == profile) return candidate.id;
  }
  return home();
}

// The five required keys fail together with one message. `favicon` and `space` are read straight
// into `tab`, since absence or null leaves them empty.
std::optional<ArchivedTab> ArchivedTab::fromJson(const json::value& value, std::string& why) {
  const json::object* object = value.if_object();
  if (!object) {
    why = "an archived tab isn't an object";
    return std::nullopt;
  }
  ArchivedTab tab;
  auto id = base::stringAt(*object, "id");
  auto url = base::stringAt(*object, "url");
  auto title = base::stringAt(*object, "title");
  auto archived = base::numberAt(*object, "archived");
  auto profile = base::stringAt(*object, "profile");
  if (!id || !url || !title || !archived || !profile ||
      !optionalString(*object, "favicon", tab.favicon) ||
      !optionalString(*object, "space", tab.space)) {
    why = "an archived tab has a missing or wrong-typed field";
    return std::nullopt;
  }
  tab.id = std::move(*id);
  tab.url = std::move(*url);
  tab.title = std::move(*title);
  tab.archived = *archived;
  tab.profile = std::move(*profile);
  return tab;
}

json::value ArchivedTab::toJson() const {
  json::object object;
  // At most seven keys. Setting them in this order fixes their order in the written text, and the
  // optional keys appear only when set.
  object.reserve(7);
  object["id"] = id;
  object["url"] = url;
  object["title"] = title;
  if (favicon) object["favicon"] = *favicon;
  object["archived"] = archived;
  object["profile"] = profile;
  if (space) object["space"] = *space;
  return object;
}

std::optional<ArchiveFile> ArchiveFile::fromJson(const json::value& value, std::string& why) {
  const json::array* array = value.if_array();
  if (!array) {
    why = "the archive isn't a list";
    return std::nullopt;
  }
  ArchiveFile file;
  // `readLenientArray` is handed each element and `droppedSome`. Per the tests, a damaged entry
  // costs only itself, and only a non-array top level fails the file.
  file.tabs = readLenientArray<ArchivedTab>(*array, file.droppedSome);
  return file;
}

json::value ArchiveFile::toJson() const {
  json::array array;
  array.reserve(tabs.size());
  for (const ArchivedTab& tab : tabs) array.push_back(tab.toJson());
  return array;
}

// The empty `ArchiveFile` is the value the store holds when no file is there.
Archive::Archive(std::filesystem::path url, double retryDelay, base::Scheduler& scheduler)
    : scheduler_(scheduler),
      file_(std::move(url), ArchiveFile{}, writeDelay, retryDelay, scheduler) {}

void Archive::append(ArchivedTab tab) {
  // A non-finite time would be written as null and make the whole file unreadable.
  if (!std::isfinite(tab.archived)) tab.archived = scheduler_.clock().now() * 1000;
  std::vector<ArchivedTab>& tabs = file_.value.tabs;
  // The cache is extended only once it is built; otherwise the next `lowered()` builds it whole,
  // this entry included.
  if (loweredValid_) {
    lowered_.push_back({OmniboxText::lowercased(tab.url), OmniboxText::lowercased(tab.title)});
  }
  tabs.push_back(std::move(tab));
  // Entries are appended in order, so the front holds the oldest. At 2000 entries one more makes
  // 2001, `extra` is 1, and the first entry goes.
  if (tabs.size() > limit) {
    auto extra = static_cast<std::ptrdiff_t>(tabs.size() - limit);
    tabs.erase(tabs.begin(), tabs.begin() + extra);
    // The cache loses the same count from its front, so index i still describes entry i.
    if (loweredValid_) lowered_.erase(lowered_.begin(), lowered_.begin() + extra);
  }
}

// `index` must be in range; nothing here checks it.
void Archive::erase(std::size_t index) {
  std::vector<ArchivedTab>& tabs = file_.value.tabs;
  tabs.erase(tabs.begin() + static_cast<std::ptrdiff_t>(index));
  if (loweredValid_) lowered_.erase(lowered_.begin() + static_cast<std::ptrdiff_t>(index));
}

// Builds the cache lazily from a const method through the mutable members. Later `append` and
// `erase` calls keep it in step until something clears `loweredValid_`.
const std::vector<Archive::Lowered>& Archive::lowered() const {
  if (loweredValid_) return lowered_;
  const std::vector<ArchivedTab>& tabs = file_.value.tabs;
  lowered_.clear();
  lowered_.reserve(tabs.size());
  for (const ArchivedTab& tab : tabs) {
    lowered_.push_back({OmniboxText::lowercased(tab.url), OmniboxText::lowercased(tab.title)});
  }
  loweredValid_ = true;
  return lowered_;
}

void Archive::add(ArchivedTab tab) {
  append(std::move(tab));
  file_.changed();
}

bool Archive::addSaved(std::vector<ArchivedTab> tabs) {
  // A full copy, so a failed write can restore the list exactly.
  std::vector<ArchivedTab> before = file_.value.tabs;
  for (ArchivedTab& tab : tabs) append(std::move(tab));
  file_.changed();
  if (file_.flush()) return true;
  file_.value.tabs = std::move(before);
  // `append` may have extended the cache and trimmed its front, so it no longer matches the
  // restored list and must be rebuilt.
  loweredValid_ = false;
  return false;
}

// Walks backwards so the newest come first, stopping once `limitCount` are found. A limit of zero
// or less gives an empty list.
std::vector<ArchivedTab> Archive::list(const std::string& space, long limitCount) const {
  std::vector<ArchivedTab> result;
  const std::vector<ArchivedTab>& tabs = file_.value.tabs;
  for (auto it = tabs.rbegin(); it != tabs.rend() && static_cast<long>(result.size()) < limitCount;
       ++it) {
    if (it->home() == space) result.push_back(*it);
  }
  return result;
}

std::vector<ArchivedTab> Archive::search(const std::string& text, const std::string& space,
                                         long limitCount) const {
  // Trimmed and lower-cased before splitting, so a query of only whitespace gives no words and
  // falls back to `list`.
  std::string query = OmniboxText::lowercased(OmniboxText::trimmed(text));
  std::vector<std::string> words = searchWords(query);
  if (words.empty()) return list(space, limitCount);
  const std::vector<ArchivedTab>& tabs = file_.value.tabs;
  const std::vector<Lowered>& lower = lowered();
  std::vector<ArchivedTab> result;
  // Holds views into the entries' own URLs, which do not change during the loop. The first match
  // per URL, the newest, wins.
  std::unordered_set<std::string_view> urls;
  // `i-- > 0` counts from the last index down to 0 without wrapping the unsigned index.
  for (std::size_t i = tabs.size(); i-- > 0 && static_cast<long>(result.size()) < limitCount;) {
    const ArchivedTab& tab = tabs[i];
    if (tab.home() != space) continue;
    bool matches = true;
    // Each word may be found in either the URL or the title, independently: for `rust docs`,
    // `docs` can be in the URL and `rust` in the title.
    for (const std::string& word : words) {
      if (lower[i].url.find(word) == std::string::npos &&
          lower[i].title.find(word) == std::string::npos) {
        matches = false;
        break;
      }
    }
    // The URL is recorded only for a matching entry of this space, so a non-match never hides a
    // later match of the same URL.
    if (!matches || !urls.insert(tab.url).second) continue;
    result.push_back(tab);
  }
  return result;
}

std::optional<ArchivedTab> Archive::get(const std::string& id) const {
  for (const ArchivedTab& tab : file_.value.tabs) {
    if (tab.id == id) return tab;
  }
  return std::nullopt;
}

std::optional<ArchivedTab> Archive::take(const std::string& id) {
  std::vector<ArchivedTab>& tabs = file_.value.tabs;
  for (std::size_t i = 0; i < tabs.size(); ++i) {
    if (tabs[i].id != id) continue;
    ArchivedTab taken = std::move(tabs[i]);
    erase(i);
    file_.changed();
    return taken;
  }
  return std::nullopt;
}

// Matches on `home()`, so entries with no space whose profile equals `from` move too, and each
// gets an explicit `space`. A write is marked due only if some entry moved.
void Archive::retag(const std::string& from, const std::string& to) {
  bool changed = false;
  for (ArchivedTab& tab : file_.value.tabs) {
    if (tab.home() != from) continue;
    tab.space = to;
    changed = true;
  }
  if (changed) file_.changed();
}

void Archive::retag(const std::set<std::string>& ids, const std::string& to) {
  bool changed = false;
  for (ArchivedTab& tab : file_.value.tabs) {
    // Entries already in `to` are skipped so that a call that changes nothing marks no write;
    // unknown ids are ignored.
    if (!ids.contains(tab.id) || tab.space == to) continue;
    tab.space = to;
    changed = true;
  }
  if (changed) file_.changed();
}

// Compacts in place, keeping order: each survivor shifts left over the removed entries, and `kept`
// counts them.
bool Archive::settle(const std::set<std::string>& reopened) {
  std::vector<ArchivedTab>& tabs = file_.value.tabs;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < tabs.size(); ++i) {
    if (reopened.contains(tabs[i].id)) continue;
    if (kept != i) tabs[kept] = std::move(tabs[i]);
    ++kept;
  }
  // Nothing matched, so no write is made and the answer is true.
  if (kept == tabs.size()) return true;
  tabs.resize(kept);
  // The cache no longer lines up with the compacted list, so the next search rebuilds it.
  loweredValid_ = false;
  return file_.flush();
}

}  // namespace vesk::model
