/*
 * Reads and writes the spaces file and holds the text helpers that the spaces code shares.
 * SpacesFile::fromJson reads two layouts: the current one, a "spaces" array of entries, and an
 * older "profiles" object that maps each profile to its pinned items and becomes one entry per
 * profile. Reading is lenient: an element that does not read is dropped and `droppedSome` is set,
 * and only a top level of the wrong shape fails the whole read. toJson and toJsonText write the
 * same fields in the same order. SpacePick, SpaceColor and StartupProfile are small lookups and
 * rewrites built on the same helpers.
 */
#include "core/model/spaces_file.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <boost/json/object.hpp>
#include <charconv>
#include <climits>
#include <unordered_set>

#include "core/base/json.h"
#include "core/model/json_file.h"

namespace vesk::model {
namespace json = boost::json;

// The order of this list is the order profileOrder gives. entry() takes the name and color for a
// known profile from here.
const std::array<BuiltInProfile, 2> builtInProfiles{{
    {"personal", "Personal", "blue"},
    {"qel", "QEL", "purple"},
}};

namespace {

// A linear search by id. It returns null for any profile not in builtInProfiles.
const BuiltInProfile* builtIn(std::string_view profile) {
  for (const auto& known : builtInProfiles) {
    if (known.id == profile) return &known;
  }
  return nullptr;
}

// A string member, or none when absent or of another kind.
std::optional<std::string> text(const json::object& object, std::string_view key) {
  return base::stringAt(object, key);
}

// A list member read element by element. Absent (or null): empty. Not an array: empty and
// dropped. Elements that do not read are dropped.
template <class T>
std::vector<T> listAt(const json::object& object, std::string_view key, bool& droppedSome) {
  const json::value* member = base::memberAt(object, key);
  if (!member || member->is_null()) return {};
  const json::array* array = member->if_array();
  if (!array) {
    // The flag is only ever raised here, never cleared, so one flag can collect drops across
    // several lists, as Entry::fromJson does for "pinned" and "favorites".
    droppedSome = true;
    return {};
  }
  return readLenientArray<T>(*array, droppedSome);
}

}  // namespace

// Strips Unicode white space from both ends of UTF-8 text, stepping one code point at a time with
// ICU's macros. Those macros take 32-bit indices, so the length is clamped. A malformed sequence
// (c < 0) counts as not white space and stops the trim. Example: "  ab \n" gives start 2 and end
// 4, so the result is "ab". Text that is all white space leaves start at the length and never
// enters the backward walk, so it comes out empty.
std::string trimmed(std::string_view input) {
  std::size_t start = 0;
  std::size_t end = input.size();
  auto length = static_cast<std::int32_t>(std::min<std::size_t>(input.size(), INT32_MAX));
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(input.data());
  std::int32_t at = 0;
  while (at < length) {
    std::int32_t before = at;
    UChar32 c;
    U8_NEXT(bytes, at, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) {
      start = static_cast<std::size_t>(before);
      break;
    }
    start = static_cast<std::size_t>(at);
  }
  at = length;
  while (at > static_cast<std::int32_t>(start)) {
    std::int32_t after = at;
    UChar32 c;
    U8_PREV(bytes, 0, at, c);
    if (c < 0 || !u_isUWhiteSpace(c)) {
      end = static_cast<std::size_t>(after);
      break;
    }
    end = static_cast<std::size_t>(at);
  }
  if (end < start) end = start;
  return std::string(input.substr(start, end - start));
}

// Byte-equal text returns early. Anything else is compared after full Unicode case folding, so
// "Work" matches "WORK".
bool equalIgnoringCase(std::string_view a, std::string_view b) {
  if (a == b) return true;
  icu::UnicodeString left = icu::UnicodeString::fromUTF8(a);
  icu::UnicodeString right = icu::UnicodeString::fromUTF8(b);
  return left.foldCase() == right.foldCase();
}

// Upper-cases the first code point of each run that follows white space, using the root locale.
// The rest is copied unchanged, so "my profile" becomes "My Profile". The letter is upper-cased as
// a substring, so a letter whose upper case is longer, such as "ß" becoming "SS", can grow.
std::string capitalised(std::string_view input) {
  icu::UnicodeString source = icu::UnicodeString::fromUTF8(input);
  icu::UnicodeString out;
  bool wordStart = true;
  for (std::int32_t i = 0; i < source.length();) {
    UChar32 c = source.char32At(i);
    std::int32_t next = source.moveIndex32(i, 1);
    if (u_isUWhiteSpace(c)) {
      wordStart = true;
      out.append(c);
    } else if (wordStart) {
      wordStart = false;
      icu::UnicodeString letter(source, i, next - i);
      out.append(letter.toUpper(icu::Locale::getRoot()));
    } else {
      out.append(c);
    }
    i = next;
  }
  std::string result;
  out.toUTF8String(result);
  return result;
}

// Built-in profiles come first in builtInProfiles order, and every other profile ranks after them,
// sorted by byte order. Example: {"zeta", "qel", "alpha", "personal"} becomes personal, qel,
// alpha, zeta.
std::vector<std::string> profileOrder(std::vector<std::string> profiles) {
  auto rank = [](const std::string& profile) -> std::size_t {
    for (std::size_t i = 0; i < builtInProfiles.size(); ++i) {
      if (builtInProfiles[i].id == profile) return i;
    }
    return builtInProfiles.size();
  };
  std::stable_sort(profiles.begin(), profiles.end(), [&](const auto& a, const auto& b) {
    std::size_t ra = rank(a);
    std::size_t rb = rank(b);
    if (ra != rb) return ra < rb;
    // Two built-ins of equal rank share an id, so they compare as equal. The stable sort then
    // keeps duplicates in their input order.
    return ra == builtInProfiles.size() && a < b;
  });
  return profiles;
}

// Builds the entry for one profile of the older layout, using the profile as both the id and the
// profile. An unknown profile gets its capitalised name and "gray".
SpacesFile::Entry SpacesFile::entry(const std::string& profile, std::vector<PinnedItem> pinned) {
  Entry entry;
  entry.id = profile;
  entry.profile = profile;
  if (const BuiltInProfile* known = builtIn(profile)) {
    entry.name = known->name;
    entry.color = known->color;
  } else {
    entry.name = capitalised(profile);
    entry.color = "gray";
  }
  entry.pinned = std::move(pinned);
  return entry;
}

// Only a string "id" is required, and a value that is not an object fails here too. The caller
// ignores `why` and simply drops the entry.
std::optional<SpacesFile::Entry> SpacesFile::Entry::fromJson(const json::value& value,
                                                             std::string& why) {
  const json::object* object = value.if_object();
  auto id = object ? text(*object, "id") : std::nullopt;
  if (!id) {
    why = "a space has no id";
    return std::nullopt;
  }
  Entry entry;
  entry.id = *id;
  // `object` is non-null here because an id was found in it. A missing name, profile or color
  // falls back to the capitalised id, the id or "gray", and marks the entry.
  auto fallBack = [&](std::string_view key, std::string fallback) {
    if (auto found = text(*object, key)) return std::move(*found);
    entry.droppedSome = true;
    return fallback;
  };
  entry.name = fallBack("name", capitalised(entry.id));
  entry.profile = fallBack("profile", entry.id);
  entry.color = fallBack("color", "gray");
  entry.pinned = listAt<PinnedItem>(*object, "pinned", entry.droppedSome);
  entry.favorites = listAt<Favorite>(*object, "favorites", entry.droppedSome);
  return entry;
}

// Writes all six members, including "pinned" and "favorites" as arrays even when they are empty.
json::value SpacesFile::Entry::toJson() const {
  json::object object;
  object.reserve(6);
  object.emplace("id", id);
  object.emplace("name", name);
  object.emplace("profile", profile);
  object.emplace("color", color);
  json::array pinnedJson;
  pinnedJson.reserve(pinned.size());
  for (const auto& item : pinned) pinnedJson.push_back(item.toJson());
  object.emplace("pinned", std::move(pinnedJson));
  json::array favoritesJson;
  favoritesJson.reserve(favorites.size());
  for (const auto& favorite : favorites) favoritesJson.push_back(favorite.toJson());
  object.emplace("favorites", std::move(favoritesJson));
  return object;
}

// With a "spaces" member, the current layout is read. Otherwise the older "profiles" layout is
// read and migrated.
std::optional<SpacesFile> SpacesFile::fromJson(const json::value& value, std::string& why) {
  const json::object* object = value.if_object();
  if (!object) {
    why = "the file isn't a JSON object";
    return std::nullopt;
  }
  SpacesFile file;
  // A counter that is absent or not an integer keeps its default from SpacesFile. Only the
  // counters passed `marks` report that as a drop.
  auto counter = [&](std::string_view key, std::int64_t& out, bool marks) {
    if (auto number = base::integralAt(*object, key)) {
      out = *number;
    } else if (marks) {
      file.droppedSome = true;
    }
  };
  if (object->contains("spaces")) {
    counter("version", file.version, false);
    counter("nextId", file.nextId, true);
    counter("nextFavoriteId", file.nextFavoriteId, true);
    counter("nextSpaceId", file.nextSpaceId, false);
    // A "spaces" member that exists but is not an array fails the whole read instead of being
    // dropped.
    const json::array* spaces = base::arrayAt(*object, "spaces");
    if (!spaces) {
      why = "\"spaces\" isn't an array";
      return std::nullopt;
    }
    std::unordered_set<std::string> seen;
    for (const json::value& element : *spaces) {
      std::string ignored;
      auto entry = Entry::fromJson(element, ignored);
      if (!entry) {
        file.droppedSome = true;
        continue;
      }
      // When two entries share an id, the first one in the file is kept and each later one is
      // dropped.
      if (!seen.insert(entry->id).second) {
        file.droppedSome = true;
        continue;
      }
      if (entry->droppedSome) file.droppedSome = true;
      file.spaces.push_back(std::move(*entry));
    }
    return file;
  }
  // The older layout holds only nextId, so the other counters keep their defaults and no entry
  // gets favorites.
  counter("nextId", file.nextId, true);
  const json::object* profiles = base::objectAt(*object, "profiles");
  if (!profiles) {
    why = "the file has neither \"spaces\" nor a \"profiles\" object";
    return std::nullopt;
  }
  std::vector<std::string> ids;
  for (const auto& member : *profiles) ids.emplace_back(member.key());
  // Example: {"profiles": {"work": [], "personal": []}} gives the spaces personal (Personal, blue)
  // then work (Work, gray). A member that is not an array is dropped.
  for (const std::string& profile : profileOrder(ids)) {
    const json::array* items = base::arrayAt(*profiles, profile);
    if (!items) {
      file.droppedSome = true;
      continue;
    }
    file.spaces.push_back(entry(profile, readLenientArray<PinnedItem>(*items, file.droppedSome)));
  }
  return file;
}

// The same content as toJsonText, built as a boost::json value tree.
json::value SpacesFile::toJson() const {
  json::object object;
  object.reserve(5);
  object.emplace("version", version);
  object.emplace("nextId", nextId);
  object.emplace("nextFavoriteId", nextFavoriteId);
  object.emplace("nextSpaceId", nextSpaceId);
  json::array list;
  list.reserve(spaces.size());
  for (const auto& entry : spaces) list.push_back(entry.toJson());
  object.emplace("spaces", std::move(list));
  return object;
}

namespace {

// The direct writer: keys in each type's order, strings as the shared writer escapes them.
class TextWriter : public base::JsonTextWriter {
 public:
  using JsonTextWriter::JsonTextWriter;

  // An item is written with the tab layout when tab() is non-null, and as a folder otherwise. A
  // folder's "kind" is always its last key.
  void item(const PinnedItem& item) {
    open();
    if (const PinnedTab* tab = item.tab()) {
      string("id", tab->id);
      string("url", tab->url);
      string("title", tab->title);
      optional("favicon", tab->favicon);
      optional("parent", tab->parent);
    } else {
      const PinnedFolder& folder = *item.folder();
      string("id", folder.id);
      string("name", folder.name);
      boolean("open", folder.open);
      optional("parent", folder.parent);
      string("kind", folder.kind);
    }
    close();
  }
  void favorite(const Favorite& favorite) {
    open();
    string("id", favorite.id);
    string("url", favorite.url);
    string("title", favorite.title);
    optional("favicon", favorite.favicon);
    close();
  }
};

}  // namespace

// Writes the text straight into one string without building a value tree. The reserve is only an
// estimate, and the string grows past it as needed.
std::string SpacesFile::toJsonText() const {
  std::string out;
  out.reserve(256 + spaces.size() * 256);
  TextWriter writer(out);
  writer.open();
  writer.integer("version", version);
  writer.integer("nextId", nextId);
  writer.integer("nextFavoriteId", nextFavoriteId);
  writer.integer("nextSpaceId", nextSpaceId);
  writer.list("spaces", spaces, [&](const Entry& entry) {
    writer.open();
    writer.string("id", entry.id);
    writer.string("name", entry.name);
    writer.string("profile", entry.profile);
    writer.string("color", entry.color);
    writer.list("pinned", entry.pinned, [&](const PinnedItem& item) { writer.item(item); });
    writer.list("favorites", entry.favorites,
                [&](const Favorite& favorite) { writer.favorite(favorite); });
    writer.close();
  });
  writer.close();
  return out;
}

// Copies each entry's pinned list under its space id. try_emplace keeps the first of any repeated
// ids.
std::map<std::string, std::vector<PinnedItem>> SpacesFile::pinnedBySpace() const {
  std::map<std::string, std::vector<PinnedItem>> byId;
  for (const auto& entry : spaces) byId.try_emplace(entry.id, entry.pinned);
  return byId;
}

// Replaces the pinned lists only of entries whose id is in the map. Map ids without an entry are
// ignored, so no space is added or removed.
void SpacesFile::setPinnedBySpace(const std::map<std::string, std::vector<PinnedItem>>& pinned) {
  for (auto& entry : spaces) {
    auto found = pinned.find(entry.id);
    if (found != pinned.end()) entry.pinned = found->second;
  }
}

namespace SpaceColor {

// An exact, case-sensitive match against the palette.
bool inPalette(std::string_view color) {
  return std::find(palette.begin(), palette.end(), color) != palette.end();
}

// A name missing from the table, "gray" included, gets the neutral fallback color.
Rgb rgb(std::string_view color) {
  struct Named {
    std::string_view name;
    Rgb rgb;
  };
  static constexpr Named table[] = {
      {"blue", {0.24, 0.48, 0.96}},  {"purple", {0.56, 0.36, 0.92}}, {"pink", {0.93, 0.36, 0.64}},
      {"red", {0.91, 0.30, 0.28}},   {"orange", {0.96, 0.56, 0.20}}, {"yellow", {0.93, 0.76, 0.18}},
      {"green", {0.26, 0.72, 0.42}},
  };
  for (const auto& named : table) {
    if (named.name == color) return named.rgb;
  }
  return {0.55, 0.57, 0.62};
}

}  // namespace SpaceColor

namespace SpacePick {
namespace {

// An optional sign and decimal digits, nothing else. Too large to hold: beyond any list.
std::optional<long long> position(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  long long value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  (void)end;
  // from_chars fails here only by overflow, since every character is already a digit. Both results
  // it maps to fall outside any list's 1-based range.
  if (error != std::errc()) return negative ? -1 : LLONG_MAX;
  return negative ? -value : value;
}

}  // namespace

// The query is trimmed first. Text that is all digits with an optional sign is always read as a
// 1-based position and never as an id or name: "2" is the second space, while "0", "-1" and
// anything past the end give none. Otherwise an exact id wins, and then the first case-insensitive
// name match in list order.
std::optional<Space> find(std::string_view query, const std::vector<Space>& spaces) {
  std::string wanted = trimmed(query);
  if (auto number = position(wanted)) {
    if (*number < 1 || static_cast<unsigned long long>(*number) > spaces.size()) return {};
    return spaces[static_cast<std::size_t>(*number - 1)];
  }
  // The exact id first: an undo line's "s4" means that space even beside one named "s4".
  for (const Space& space : spaces) {
    if (space.id == wanted) return space;
  }
  for (const Space& space : spaces) {
    if (equalIgnoringCase(space.name, wanted)) return space;
  }
  return std::nullopt;
}

}  // namespace SpacePick

namespace StartupProfile {

// A Result with neither bytes nor an error means the local state already names `folder` as last
// used with no active profiles, so there is nothing to write.
Result pinned(std::string_view localState) {
  Result result;
  auto parsed = base::parseJson(localState);
  if (!parsed || !parsed->is_object()) {
    result.error = parsed ? "the local state isn't a JSON object" : "the local state isn't JSON";
    return result;
  }
  json::object& top = parsed->as_object();
  json::object profile = base::objectOrEmpty(top, "profile");
  // `active` is read from `profile` before `profile` is modified below, so the check sees the
  // original list.
  const json::array& active = base::arrayOrEmpty(profile, "last_active_profiles");
  if (base::stringAt(profile, "last_used") == std::string(folder) && active.empty()) {
    return result;
  }
  // Only these two members change. Every other member of "profile" and of the top level is kept,
  // because the edited copy is stored back whole.
  profile["last_used"] = folder;
  profile["last_active_profiles"] = json::array();
  top["profile"] = std::move(profile);
  // Chromium's own form: doubles keep their ".0", "/" stays as it is.
  base::JsonStyle style;
  style.escapeSlash = false;
  style.markDoubles = true;
  result.bytes = base::writeJson(*parsed, style);
  return result;
}

}  // namespace StartupProfile

}  // namespace vesk::model
