/*
 * Builds the first spaces.json from the older pinned.json and favorites.json, using Arc's sidebar
 * file to decide which space each favorite belongs in. `open` loads spaces.json if it already
 * exists. Otherwise it reads the three sources, hands them to the pure `build`, backs up the old
 * files, and then either flushes the new file or holds it. `ArcFavorites::byProfile` turns the
 * sidebar into a set of URL keys per Arc profile, and `favoriteSpaces` maps those profiles to
 * spaces through `arcProfiles`. Losses and failures are gathered in the `Report`.
 */
#include "core/model/spaces_migration.h"

#include <time.h>

#include <algorithm>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <charconv>
#include <cmath>
#include <map>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/base/atomic_file.h"
#include "core/base/core_log.h"
#include "core/base/json.h"
#include "core/model/json_file.h"

namespace vesk::model {
namespace json = boost::json;
namespace fs = std::filesystem;

namespace {

// Arc profile directories and the profile each maps to, in table order.
constexpr std::pair<std::string_view, std::string_view> arcProfiles[] = {
    {"default", "personal"},
    {"Profile 1", "qel"},
};

// Passes a null object straight through, so nested lookups can be chained without checking each
// level.
const json::object* objectIn(const json::object* object, std::string_view key) {
  return object ? base::objectAt(*object, key) : nullptr;
}

// Example: {"custom":{"_0":{"directoryBasename":"Profile 1"}}} gives "Profile 1", which
// `arcProfiles` maps to "qel"; an object with a "default" key gives "default" whatever its value
// is.
std::optional<std::string> profileKey(const json::value& description) {
  const json::object* object = description.if_object();
  if (!object) return std::nullopt;
  if (object->contains("default")) return std::string("default");
  const json::object* inner = objectIn(objectIn(object, "custom"), "_0");
  if (!inner) return std::nullopt;
  auto name = base::stringAt(*inner, "directoryBasename");
  if (!name || name->empty()) return std::nullopt;
  return name;
}

// True only when data.itemContainer.containerType exists as an object and has a "topApps" key.
bool isTopApps(const json::object& item) {
  const json::object* type =
      objectIn(objectIn(objectIn(&item, "data"), "itemContainer"), "containerType");
  return type && type->contains("topApps");
}

using Index = std::unordered_map<std::string_view, const json::object*>;

// Collects the saved URLs under `start`, depth first with an explicit stack. Items in
// `visited` were collected already into the same set and are not walked again, so that pairs
// sharing lists cost one walk of them.
void walk(std::string_view start, const Index& index, std::set<std::string>& into,
          std::unordered_set<std::string_view>& visited) {
  // The views point into the parsed document, so that document must outlive both the stack and
  // `visited`.
  std::vector<std::string_view> stack{start};
  while (!stack.empty()) {
    std::string_view id = stack.back();
    stack.pop_back();
    auto found = index.find(id);
    // An id that is unknown or already seen is skipped, which also keeps cycles in childrenIds
    // from looping forever.
    if (found == index.end() || !visited.insert(id).second) continue;
    const json::object& item = *found->second;
    const json::object* tab = objectIn(objectIn(&item, "data"), "tab");
    const json::string* url = nullptr;
    if (tab) {
      if (const json::value* saved = base::memberAt(*tab, "savedURL")) url = saved->if_string();
    }
    if (url) {
      std::string_view text = *url;
      if (text.starts_with("http://") || text.starts_with("https://")) {
        into.insert(ArcFavorites::sameURLKey(std::string(text)));
      }
      // An item with a string savedURL is a leaf, even when its URL is not http(s) and so is not
      // collected.
      continue;
    }
    const json::array& children = base::arrayOrEmpty(item, "childrenIds");
    // Reversed onto the stack, so children are visited in their order.
    for (auto child = children.rbegin(); child != children.rend(); ++child) {
      if (const json::string* childId = child->if_string()) stack.push_back(*childId);
    }
  }
}

// "f12" gives 12; "f", "g1", "f1a" and "f-1" give nothing, and so does a number too large for
// int64, because from_chars reports it.
std::optional<std::int64_t> favoriteNumber(std::string_view id) {
  if (id.size() < 2 || id.front() != 'f') return std::nullopt;
  std::string_view digits = id.substr(1);
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::int64_t number = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return number;
}

// Floors the seconds and formats the local calendar date as YYYY-MM-DD, which is used in backup
// names.
std::string localDate(double now) {
  time_t seconds = static_cast<time_t>(std::floor(now));
  tm local{};
  localtime_r(&seconds, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

// Uses symlink_status, so a dangling link still counts as taken; an error reads as absent.
bool present(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

void addOnce(std::vector<std::string>& list, const std::string& name) {
  if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) {
    if (!text.empty()) text += ", ";
    text += name;
  }
  return text;
}

}  // namespace

namespace ArcFavorites {

// Any structural fault in a top-apps pair fails the whole read, while containers without pairs are
// skipped. Each pair walks into its profile's set, and `walked` is kept per container and per
// profile, so lists shared between pairs are walked once.
std::optional<ByProfile> byProfile(std::string_view bytes) {
  auto parsed = base::parseJson(bytes);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json::object* sidebar = base::objectAt(parsed->get_object(), "sidebar");
  const json::array* containers = sidebar ? base::arrayAt(*sidebar, "containers") : nullptr;
  if (!containers) return std::nullopt;
  ByProfile result;
  for (const json::value& element : *containers) {
    const json::object* container = element.if_object();
    if (!container) continue;
    Index index;
    for (const json::value& item : base::arrayOrEmpty(*container, "items")) {
      const json::object* object = item.if_object();
      if (!object) continue;
      const json::value* id = base::memberAt(*object, "id");
      // When two items share an id, the later one replaces the earlier one in the index.
      if (id && id->is_string()) index[id->get_string()] = object;
    }
    const json::array* pairs = base::arrayAt(*container, "topAppsContainerIDs");
    if (!pairs) continue;
    // Pairs alternate a profile description and a container id, so an odd count cannot be split
    // and fails the read.
    if (pairs->size() % 2 != 0) return std::nullopt;
    // The items of this container walked for each profile.
    std::map<std::string, std::unordered_set<std::string_view>> walked;
    for (std::size_t i = 0; i < pairs->size(); i += 2) {
      auto profile = profileKey((*pairs)[i]);
      const json::string* id = (*pairs)[i + 1].if_string();
      if (!profile || !id) return std::nullopt;
      auto found = index.find(*id);
      if (found == index.end() || !isTopApps(*found->second)) return std::nullopt;
      walk(*id, index, result[*profile], walked[*profile]);
    }
  }
  return result;
}

// Sidebar URLs and favorite URLs both go through `favoriteKey`, so they compare as equal exactly
// when `favoriteKey` makes them so.
std::string sameURLKey(const std::string& url) { return favoriteKey(url); }

}  // namespace ArcFavorites

namespace SpacesMigration {

// Keys are written in insertion order: the counts, then the two lists, then the held flag.
std::string Report::toJsonText() const {
  json::array unreadableArray(unreadable.begin(), unreadable.end());
  json::array backupsArray(backups.begin(), backups.end());
  json::object object;
  object["pinnedRows"] = pinnedRows;
  object["favorites"] = favorites;
  object["favoritesCopied"] = favoritesCopied;
  object["unreadable"] = std::move(unreadableArray);
  object["backups"] = std::move(backupsArray);
  object["held"] = held;
  return base::writeJson(object);
}

// Gives nullopt unless the text is an object with an "items" array. Items that fail to read are
// dropped and set droppedSome; nextId stays empty when it is not integral.
std::optional<LenientFavorites> LenientFavorites::read(std::string_view bytes) {
  auto parsed = base::parseJson(bytes);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json::object& object = parsed->get_object();
  const json::array* items = base::arrayAt(object, "items");
  if (!items) return std::nullopt;
  LenientFavorites file;
  file.nextId = base::integralAt(object, "nextId");
  file.items = readLenientArray<Favorite>(*items, file.droppedSome);
  return file;
}

// A copy returns a failure message, or nothing on success; `open` takes it as a parameter so
// another copier can be passed in.
Copy defaultCopy() {
  return
      [](const fs::path& from, const fs::path& to) { return base::AtomicFile::copyNew(from, to); };
}

// Example: a URL found under both "default" and "Profile 1" gives ["personal", "qel"]. A URL found
// under neither, including one whose profile is missing from `origins`, goes to "personal".
std::vector<std::string> favoriteSpaces(const std::string& url,
                                        const ArcFavorites::ByProfile& origins) {
  std::string key = ArcFavorites::sameURLKey(url);
  std::vector<std::string> profiles;
  for (const auto& [arcProfile, profile] : arcProfiles) {
    auto found = origins.find(std::string(arcProfile));
    if (found == origins.end() || !found->second.contains(key)) continue;
    addOnce(profiles, std::string(profile));
  }
  if (profiles.empty()) profiles.push_back("personal");
  return profiles;
}

// Reads only from the given strings and touches no files, so every outcome except backups and
// writing is decided here.
Built build(const std::optional<std::string>& pinned, const std::optional<std::string>& favorites,
            const std::optional<std::string>& arc, bool arcFailed) {
  Built built;
  SpacesFile& file = built.file;
  Report& report = built.report;

  if (pinned) {
    std::string why;
    std::optional<SpacesFile> read;
    if (auto parsed = base::parseJson(*pinned)) read = SpacesFile::fromJson(*parsed, why);
    // A partly lossy pinned.json is listed as unreadable, but what could be read is still kept.
    if (!read || read->droppedSome) report.unreadable.push_back("pinned.json");
    if (read) file = std::move(*read);
  }

  auto has = [&](std::string_view id) {
    return std::any_of(file.spaces.begin(), file.spaces.end(),
                       [&](const SpacesFile::Entry& entry) { return entry.id == id; });
  };
  // Example: [work] becomes [work, qel], then [personal, work, qel]; the reordering below then
  // makes it [personal, qel, work].
  if (!has("qel")) {
    auto at = file.spaces.empty() ? file.spaces.begin() : file.spaces.begin() + 1;
    file.spaces.insert(at, SpacesFile::entry("qel", {}));
  }
  if (!has("personal")) file.spaces.insert(file.spaces.begin(), SpacesFile::entry("personal", {}));

  // Only the first entry for each id is moved into `ordered`, so later entries with a repeated id
  // are discarded. The find always succeeds, because each id came from file.spaces.
  std::vector<std::string> ids;
  for (const auto& entry : file.spaces) {
    if (std::find(ids.begin(), ids.end(), entry.id) == ids.end()) ids.push_back(entry.id);
  }
  std::vector<SpacesFile::Entry> ordered;
  ordered.reserve(ids.size());
  for (const std::string& id : profileOrder(ids)) {
    auto first = std::find_if(file.spaces.begin(), file.spaces.end(),
                              [&](const SpacesFile::Entry& entry) { return entry.id == id; });
    ordered.push_back(std::move(*first));
  }
  file.spaces = std::move(ordered);
  for (const auto& entry : file.spaces) {
    // Counts only the items directly in each kept entry's list.
    report.pinnedRows += static_cast<std::int64_t>(entry.pinned.size());
  }

  std::optional<LenientFavorites> oldFavorites;
  if (favorites) {
    oldFavorites = LenientFavorites::read(*favorites);
    if (!oldFavorites || oldFavorites->droppedSome) report.unreadable.push_back("favorites.json");
  }
  std::vector<Favorite> items =
      oldFavorites ? std::move(oldFavorites->items) : std::vector<Favorite>{};
  report.favorites = static_cast<std::int64_t>(items.size());

  // Starts from the stored nextId, or 1, and moves past the highest "fN" id. Example: nextId 3
  // with f1 and f7 gives 8. The INT64_MAX guard keeps the addition from overflowing.
  std::int64_t next = oldFavorites && oldFavorites->nextId ? *oldFavorites->nextId : 1;
  for (const Favorite& favorite : items) {
    auto number = favoriteNumber(favorite.id);
    if (number && *number < INT64_MAX) next = std::max(next, *number + 1);
  }

  std::optional<ArcFavorites::ByProfile> origins;
  // A failed sidebar read leaves `origins` empty and holds the move. No sidebar at all gives an
  // empty map, which sends every favorite to "personal".
  if (!arcFailed) origins = arc ? ArcFavorites::byProfile(*arc) : ArcFavorites::ByProfile{};
  if (!origins) {
    // While held, favorites are counted but placed in no space.
    addOnce(report.unreadable, "StorableSidebar.json");
    report.held = true;
  } else {
    for (const Favorite& favorite : items) {
      bool first = true;
      for (const std::string& id : favoriteSpaces(favorite.url, *origins)) {
        auto entry = std::find_if(file.spaces.begin(), file.spaces.end(),
                                  [&](const SpacesFile::Entry& one) { return one.id == id; });
        if (entry == file.spaces.end()) continue;
        // The first space keeps the favorite's own id; each further space gets a copy with a fresh
        // "fN" id, counted in favoritesCopied.
        if (first) {
          entry->favorites.push_back(favorite);
          first = false;
          continue;
        }
        Favorite copy = favorite;
        copy.id = "f" + std::to_string(next);
        // The counter stops at INT64_MAX rather than overflowing.
        if (next < INT64_MAX) ++next;
        entry->favorites.push_back(std::move(copy));
        ++report.favoritesCopied;
      }
    }
  }
  // What the reads lost is recorded in report.unreadable, not in the built file's flag.
  file.nextFavoriteId = next;
  file.droppedSome = false;
  return built;
}

// Copies each existing file to "<name>.pre-spaces-<date>", adding "-2", "-3" and so on until the
// name is free. Missing sources are skipped without failing; a failed copy is logged, sets
// `failed`, and the loop moves on to the next file.
BackUp backUp(const std::vector<std::string>& names, const fs::path& folder, double now,
              const Copy& copy) {
  BackUp result;
  std::string date = localDate(now);
  for (const std::string& name : names) {
    std::error_code error;
    fs::path source = folder / name;
    if (!fs::exists(source, error)) continue;
    std::string base = name + ".pre-spaces-" + date;
    std::string backup = base;
    for (int n = 2; present(folder / backup); ++n) backup = base + "-" + std::to_string(n);
    if (auto failure = copy(source, folder / backup)) {
      base::CoreLog::write("[vesk] couldn't back up " + name + ": " + *failure);
      result.failed = true;
      continue;
    }
    result.made.push_back(backup);
  }
  return result;
}

// An existing spaces.json is simply loaded. Otherwise the move is held when the sidebar could not
// be read, when any read failed, or when any backup failed; a held file is not flushed.
Opened open(const fs::path& folder, const std::optional<fs::path>& arcSidebar, double now,
            double retryDelay, base::Scheduler& scheduler, const Copy& copy) {
  Opened opened;
  fs::path spacesFile = folder / "spaces.json";
  std::error_code error;
  if (fs::exists(spacesFile, error)) {
    opened.spaces = std::make_unique<Spaces>(spacesFile, retryDelay, scheduler);
    return opened;
  }

  std::vector<std::string> failures;
  auto read = [&](const fs::path& path) -> std::optional<std::string> {
    internal::FileRead file = internal::readFile(path);
    // A missing file gives nullopt without counting as a failure; only a real read error is logged
    // and listed.
    if (file.bytes || file.missing) return file.bytes;
    base::CoreLog::write("[vesk] couldn't read " + path.string() +
                         " to move to spaces: " + file.error);
    failures.push_back(path.filename().string());
    return std::nullopt;
  };
  std::optional<std::string> arc;
  bool arcFailed = false;
  if (arcSidebar) {
    std::size_t before = failures.size();
    arc = read(*arcSidebar);
    // Only an error while reading the sidebar itself counts; a missing sidebar file does not.
    arcFailed = failures.size() > before;
  }
  std::optional<std::string> pinned = read(folder / "pinned.json");
  std::optional<std::string> favorites = read(folder / "favorites.json");

  Built built = build(pinned, favorites, arc, arcFailed);
  Report& report = built.report;
  // Read failures are added after build's own entries, skipping names already listed.
  for (const std::string& failure : failures) addOnce(report.unreadable, failure);
  // Backups are made even when the move will be held; session.json is backed up although it is not
  // read here.
  BackUp backups = backUp({"pinned.json", "favorites.json", "session.json"}, folder, now, copy);
  report.backups = backups.made;
  bool held = report.held || !failures.empty() || backups.failed;
  report.held = held;

  opened.spaces =
      std::make_unique<Spaces>(std::move(built.file), spacesFile, retryDelay, scheduler);
  if (held) {
    opened.spaces->hold();
    std::string reason;
    // When several problems occur at once, only one reason is logged: read failures first, then
    // backups, then the sidebar.
    if (!failures.empty()) {
      reason = "couldn't read " + joined(failures);
    } else if (backups.failed) {
      reason = "a backup failed";
    } else {
      reason = "Arc's sidebar isn't one Vesk can read, so no favorite's space is known";
    }
    base::CoreLog::write("[vesk] holding the move to spaces: " + reason +
                         "; nothing is written this run");
  } else {
    opened.spaces->flush();
    std::string note;
    if (!report.unreadable.empty()) {
      note = "; partly unreadable, left as they were: " + joined(report.unreadable);
    }
    base::CoreLog::write("[vesk] moved to spaces: " + std::to_string(report.pinnedRows) +
                         " pinned rows, " + std::to_string(report.favorites) + " favorites (" +
                         std::to_string(report.favoritesCopied) + " copied to a second space)" +
                         note);
  }
  opened.report = std::move(report);
  return opened;
}

}  // namespace SpacesMigration

}  // namespace vesk::model
