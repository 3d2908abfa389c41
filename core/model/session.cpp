/*
 * Reads and writes the saved session as boost::json. Each record type is read through Strict,
 * which fails the whole record when a required key is missing or any present key has the wrong
 * type. SavedWindow reads leniently: bad rows are dropped through rowsAt, and repairIndexes then
 * rewrites active and each focus's today so they still name the same surviving tabs. Writing goes
 * two ways with matching key order: toJson builds a value tree, and toJsonText streams text
 * through TextWriter. The restore rules (shownSpace, tabOwner, restoredSections, closedTabs) work
 * on windows that have already been read.
 */
#include "core/model/session.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <charconv>
#include <cmath>
#include <type_traits>
#include <unordered_set>

#include "core/base/json.h"
#include "core/model/json_file.h"

namespace vesk::model {
namespace json = boost::json;

namespace {

// Reads the keys of one strict record: an absent or null key is none; a present key of the
// wrong type fails the whole record.
class Strict {
 public:
  // Holds a reference, so the object must outlive the reader. Each fromJson keeps both in its own
  // frame.
  explicit Strict(const json::object& object) : object_(object) {}

  bool ok() const { return ok_; }
  const std::string& failedKey() const { return failedKey_; }

  std::optional<std::string> string(std::string_view key) {
    const json::value* member = present(key);
    if (!member) return std::nullopt;
    if (const json::string* text = member->if_string()) return std::string(*text);
    // The comma expression records the failure and still returns none, so the caller gets no value
    // while ok() turns false.
    return fail(key), std::nullopt;
  }
  std::optional<std::int64_t> integer(std::string_view key) {
    const json::value* member = present(key);
    if (!member) return std::nullopt;
    // Any member that base::integralValue does not accept counts as the wrong type and fails the
    // record.
    if (auto value = base::integralValue(*member)) return value;
    return fail(key), std::nullopt;
  }
  std::optional<double> number(std::string_view key) {
    const json::value* member = present(key);
    if (!member) return std::nullopt;
    if (auto value = base::numberValue(*member)) return value;
    return fail(key), std::nullopt;
  }
  std::optional<bool> boolean(std::string_view key) {
    const json::value* member = present(key);
    if (!member) return std::nullopt;
    if (const bool* value = member->if_bool()) return *value;
    return fail(key), std::nullopt;
  }
  template <class T>
  T required(std::string_view key, std::optional<T> value) {
    if (!value) {
      fail(key);
      return T{};
    }
    return std::move(*value);
  }

 private:
  const json::value* present(std::string_view key) const {
    const json::value* member = base::memberAt(object_, key);
    // A key holding JSON null reads as absent. Null therefore fails a record only through
    // required, never as a wrong type.
    return member && !member->is_null() ? member : nullptr;
  }
  void fail(std::string_view key) {
    // Only the first failing key is kept. Braced initialisers evaluate in order, so when both "x"
    // and "y" are missing from a frame, the message names "x".
    if (ok_) failedKey_ = key;
    ok_ = false;
  }

  const json::object& object_;
  bool ok_ = true;
  std::string failedKey_;
};

// Sets why only on failure; on success it is left untouched.
const json::object* recordObject(const json::value& json, std::string_view what, std::string& why) {
  const json::object* object = json.if_object();
  if (!object) why = std::string(what) + " isn't an object";
  return object;
}

template <class T>
std::optional<T> finish(const Strict& strict, std::string_view what, T value, std::string& why) {
  if (strict.ok()) return value;
  why = std::string(what) + " lacks \"" + strict.failedKey() + "\" or has it of the wrong type";
  return std::nullopt;
}

// Each overload writes its key only when the value is present. An absent optional leaves no key
// rather than a null, and reading treats both alike.
void put(json::object& object, std::string_view key, const std::optional<std::string>& value) {
  if (value) object.emplace(key, *value);
}
void put(json::object& object, std::string_view key, const std::optional<std::int64_t>& value) {
  if (value) object.emplace(key, *value);
}
void put(json::object& object, std::string_view key, const std::optional<double>& value) {
  if (value) object.emplace(key, *value);
}
void put(json::object& object, std::string_view key, const std::optional<bool>& value) {
  if (value) object.emplace(key, *value);
}

template <class T>
json::array arrayOf(const std::vector<T>& rows) {
  json::array array;
  array.reserve(rows.size());
  for (const T& row : rows) array.push_back(row.toJson());
  return array;
}

// The rows rule: absent or null gives no list; not an array gives no list and counts as
// dropped; otherwise the rows that read, and `kept` says which did (when asked).
template <class T>
std::optional<std::vector<T>> rowsAt(const json::object& object, std::string_view key,
                                     bool& droppedSome, std::vector<bool>* kept = nullptr) {
  const json::value* member = base::memberAt(object, key);
  if (!member || member->is_null()) return std::nullopt;
  const json::array* array = member->if_array();
  if (!array) {
    droppedSome = true;
    return std::nullopt;
  }
  std::vector<T> rows;
  rows.reserve(array->size());
  if (kept) kept->reserve(array->size());
  std::string why;
  for (const json::value& element : *array) {
    std::optional<T> row = JsonCoding<T>::read(element, why);
    // kept gets one entry per stored element, in order, dropped ones included, so kept[p] tells
    // whether stored row p survived. repairIndexes relies on this one-to-one alignment with the
    // raw array.
    if (kept) kept->push_back(row.has_value());
    if (row) {
      rows.push_back(std::move(*row));
    } else {
      droppedSome = true;
    }
  }
  // An array in which every row failed gives an empty list, not none.
  return rows;
}

// A single-valued field that falls back to none on its own.
template <class T>
std::optional<T> lenientAt(const json::object& object, std::string_view key) {
  const json::value* member = base::memberAt(object, key);
  if (!member || member->is_null()) return std::nullopt;
  // Null is treated as absent before Lenient sees the value. A bad value clears only this field.
  return Lenient<T>::read(*member).value;
}

// All or nothing: a non-object map, or any entry that fails SavedFocus, drops the whole
// spaceFocus. Unlike a dropped row, this does not set droppedSome.
std::optional<std::map<std::string, SavedFocus>> focusAt(const json::object& object) {
  const json::value* member = base::memberAt(object, "spaceFocus");
  if (!member || member->is_null()) return std::nullopt;
  const json::object* entries = member->if_object();
  if (!entries) return std::nullopt;
  std::map<std::string, SavedFocus> focus;
  std::string why;
  for (const auto& entry : *entries) {
    std::optional<SavedFocus> one = SavedFocus::fromJson(entry.value(), why);
    if (!one) return std::nullopt;
    // A later entry with the same key replaces an earlier one.
    focus.insert_or_assign(std::string(entry.key()), std::move(*one));
  }
  return focus;
}

// Where index `i` among the stored positions `list` lands once the dropped rows are gone:
// none when it is out of range or names a dropped row.
std::optional<std::int64_t> remap(std::int64_t i, const std::vector<std::size_t>& list,
                                  const std::vector<bool>& kept) {
  // Worked example: with list {0,2,3} and kept {T,F,F,T}, index 2 names stored row 3, which
  // survived. Among list positions 0 and 1 only row 0 survived, so the result is 1. Index 1 names
  // the dropped row 2 and gives none.
  if (i < 0 || static_cast<std::uint64_t>(i) >= list.size()) return std::nullopt;
  auto at = static_cast<std::size_t>(i);
  if (!kept[list[at]]) return std::nullopt;
  std::int64_t before = 0;
  for (std::size_t j = 0; j < at; ++j) before += kept[list[j]] ? 1 : 0;
  return before;
}

// stored is the raw tabs array and kept must be aligned with it. Positions are therefore counted
// over every stored row, including rows that failed to read.
void repairIndexes(SavedWindow& window, const json::array& stored, const std::vector<bool>& kept) {
  if (window.active) {
    // active counts over all Today tabs, so its list is every stored position.
    std::vector<std::size_t> all(stored.size());
    for (std::size_t p = 0; p < all.size(); ++p) all[p] = p;
    window.active = remap(*window.active, all, kept);
  }
  if (!window.spaceFocus) return;
  std::vector<std::optional<std::string>> tags;
  tags.reserve(stored.size());
  for (const json::value& element : stored) {
    const json::object* row = element.if_object();
    // The space tag is read from the raw row even when that row failed to parse, so a dropped row
    // still holds its slot in its space's list. A non-object element has no tag.
    tags.push_back(row ? base::stringAt(*row, "space") : std::nullopt);
  }
  const std::string shown = window.space.value_or("");
  for (auto& [spaceId, focus] : *window.spaceFocus) {
    if (!focus.today) continue;
    std::vector<std::size_t> list;
    for (std::size_t p = 0; p < tags.size(); ++p) {
      // today counts only among this space's rows, with untagged rows taken as the window's own
      // space. E.g. with tags {a, none, b, a} and window space a, space a's list is positions 0, 1
      // and 3.
      if (tags[p].value_or(shown) == spaceId) list.push_back(p);
    }
    focus.today = remap(*focus.today, list, kept);
  }
}

}  // namespace

std::optional<SavedFrame> SavedFrame::fromJson(const json::value& json, std::string& why) {
  const json::object* object = recordObject(json, "a frame", why);
  if (!object) return std::nullopt;
  Strict read(*object);
  // Members evaluate left to right, so a frame missing several numbers is reported by the first of
  // x, y, width, height.
  SavedFrame frame{
      .x = read.required("x", read.number("x")),
      .y = read.required("y", read.number("y")),
      .width = read.required("width", read.number("width")),
      .height = read.required("height", read.number("height")),
  };
  return finish(read, "a frame", frame, why);
}

json::value SavedFrame::toJson() const {
  return json::object{{"x", x}, {"y", y}, {"width", width}, {"height", height}};
}

std::optional<SavedFocus> SavedFocus::fromJson(const json::value& json, std::string& why) {
  const json::object* object = recordObject(json, "a focus", why);
  if (!object) return std::nullopt;
  Strict read(*object);
  // Every key here is optional, so only a wrong-typed key fails a focus.
  SavedFocus focus{
      .favorite = read.string("favorite"),
      .pinned = read.string("pinned"),
      .today = read.integer("today"),
  };
  return finish(read, "a focus", std::move(focus), why);
}

json::value SavedFocus::toJson() const {
  json::object object;
  put(object, "favorite", favorite);
  put(object, "pinned", pinned);
  put(object, "today", today);
  return object;
}

std::optional<SavedTab> SavedTab::fromJson(const json::value& json, std::string& why) {
  const json::object* object = recordObject(json, "a tab", why);
  if (!object) return std::nullopt;
  Strict read(*object);
  // Only url is required. Every other key may be absent or null, but never of the wrong type.
  SavedTab tab{
      .url = read.required("url", read.string("url")),
      .title = read.string("title"),
      .favicon = read.string("favicon"),
      .agent = read.string("agent"),
      .lastViewed = read.number("lastViewed"),
      .pinnedId = read.string("pinnedId"),
      .fromArchive = read.string("fromArchive"),
      .agentTabId = read.integer("agentTabId"),
      .caption = read.string("caption"),
      .handover = read.boolean("handover"),
      .unseen = read.boolean("unseen"),
      .task = read.string("task"),
      .space = read.string("space"),
  };
  return finish(read, "a tab", std::move(tab), why);
}

json::value SavedTab::toJson() const {
  json::object object;
  object.emplace("url", url);
  put(object, "title", title);
  put(object, "favicon", favicon);
  put(object, "agent", agent);
  put(object, "lastViewed", lastViewed);
  put(object, "pinnedId", pinnedId);
  put(object, "fromArchive", fromArchive);
  put(object, "agentTabId", agentTabId);
  put(object, "caption", caption);
  put(object, "handover", handover);
  put(object, "unseen", unseen);
  put(object, "task", task);
  put(object, "space", space);
  return object;
}

std::optional<ClosedTab> ClosedTab::fromJson(const json::value& json, std::string& why) {
  const json::object* object = recordObject(json, "a closed tab", why);
  if (!object) return std::nullopt;
  Strict read(*object);
  ClosedTab tab{
      .url = read.required("url", read.string("url")),
      .title = read.required("title", read.string("title")),
      .favicon = read.string("favicon"),
      .index = read.required("index", read.integer("index")),
      .favoriteId = read.string("favoriteId"),
      .pinnedId = read.string("pinnedId"),
      .space = read.string("space"),
      .id = read.integer("id"),
  };
  return finish(read, "a closed tab", std::move(tab), why);
}

json::value ClosedTab::toJson() const {
  json::object object;
  object.emplace("url", url);
  object.emplace("title", title);
  put(object, "favicon", favicon);
  object.emplace("index", index);
  put(object, "favoriteId", favoriteId);
  put(object, "pinnedId", pinnedId);
  put(object, "space", space);
  put(object, "id", id);
  return object;
}

std::optional<SavedWindow> SavedWindow::fromJson(const json::value& json, std::string& why) {
  const json::object* object = recordObject(json, "a window", why);
  if (!object) return std::nullopt;
  SavedWindow window;
  window.frame = lenientAt<SavedFrame>(*object, "frame");
  window.sidebarPinned = base::boolAt(*object, "sidebarPinned");
  window.active = base::integralAt(*object, "active");
  window.activeFavorite = base::stringAt(*object, "activeFavorite");
  window.activePinned = base::stringAt(*object, "activePinned");
  window.profile = base::stringAt(*object, "profile");
  window.space = base::stringAt(*object, "space");
  // spaceFocus is read before the tabs so that repairIndexes can adjust it below.
  window.spaceFocus = focusAt(*object);

  std::vector<bool> kept;
  bool tabsDropped = false;
  // Only the tabs list records kept, because only Today positions are stored as indexes. pinned
  // and closed share the separate flag.
  auto tabs = rowsAt<SavedTab>(*object, "tabs", tabsDropped, &kept);
  bool rowsDropped = false;
  window.pinned = rowsAt<SavedTab>(*object, "pinned", rowsDropped);
  window.closed = rowsAt<ClosedTab>(*object, "closed", rowsDropped);
  if (tabs) {
    window.tabs = std::move(*tabs);
    // Repair runs only after a tab row was dropped. A non-array tabs also sets the flag but leaves
    // tabs none, which skips this branch. That is why at("tabs") is known to be an array here.
    if (tabsDropped) repairIndexes(window, object->at("tabs").get_array(), kept);
  }
  // Either flag marks the window, and Session::fromJson carries it up to the session.
  window.droppedSome = tabsDropped || rowsDropped;
  return window;
}

json::value SavedWindow::toJson() const {
  json::object object;
  if (frame) object.emplace("frame", frame->toJson());
  put(object, "sidebarPinned", sidebarPinned);
  // tabs is always written, even when empty. pinned and closed appear only when present, which
  // keeps none distinct from an empty list.
  object.emplace("tabs", arrayOf(tabs));
  put(object, "active", active);
  put(object, "activeFavorite", activeFavorite);
  if (pinned) object.emplace("pinned", arrayOf(*pinned));
  put(object, "activePinned", activePinned);
  put(object, "profile", profile);
  if (closed) object.emplace("closed", arrayOf(*closed));
  put(object, "space", space);
  if (spaceFocus) {
    json::object focus;
    // std::map iterates in key order, so the focus entries come out sorted by space id.
    for (const auto& [spaceId, one] : *spaceFocus) focus.emplace(spaceId, one.toJson());
    object.emplace("spaceFocus", std::move(focus));
  }
  return object;
}

// Tries in turn: the saved space id; then wanted as a space id; then wanted as a space's profile;
// else the first space. E.g. profile "work" with a single space {id personal, profile work} picks
// that space in the third step.
std::optional<Space> SavedWindow::shownSpace(const std::vector<Space>& spaces) const {
  if (space) {
    for (const Space& candidate : spaces) {
      if (candidate.id == *space) return candidate;
    }
  }
  if (spaces.empty()) return std::nullopt;
  // With no profile saved, wanted is the first space's profile, so the profile loop matches the
  // first space at the latest.
  const std::string& wanted = profile ? *profile : spaces.front().profile;
  for (const Space& candidate : spaces) {
    if (candidate.id == wanted) return candidate;
  }
  for (const Space& candidate : spaces) {
    if (candidate.profile == wanted) return candidate;
  }
  return spaces.front();
}

// Unlike shownSpace, a saved space is returned as is even when no space has that id, and an
// unmatched profile is itself returned as the id.
std::string SavedWindow::tabOwner(const std::vector<Space>& spaces) const {
  if (space) return *space;
  if (profile) {
    for (const Space& candidate : spaces) {
      if (candidate.id == *profile) return candidate.id;
    }
    for (const Space& candidate : spaces) {
      if (candidate.profile == *profile) return candidate.id;
    }
    return *profile;
  }
  return spaces.empty() ? std::string("personal") : spaces.front().id;
}

std::string SavedWindow::spaceOf(const SavedTab& tab, const std::string& window,
                                 const std::vector<Space>& /*spaces*/) {
  return tab.space.value_or(window);
}

SavedWindow::Sections SavedWindow::restoredSections(
    const std::string& window,
    const std::function<std::optional<std::string>(const std::string&)>& owner) const {
  // Today starts as every saved Today tab in order. Demoted pinned rows are appended after them.
  Sections sections{.pinned = {}, .today = tabs};
  if (!pinned) return sections;
  std::unordered_set<std::string> seen;
  for (const SavedTab& row : *pinned) {
    std::string rowSpace = row.space.value_or(window);
    bool holds = false;
    if (row.pinnedId) {
      std::optional<std::string> holder = owner(*row.pinnedId);
      // A row stays pinned only if its item is held now by the row's own space and no earlier row
      // claimed the same pinnedId. The insert runs last, so a row whose item is held elsewhere
      // claims nothing. E.g. two rows with pinnedId p in the holding space: the first stays pinned
      // and the second goes to Today.
      holds = holder && *holder == rowSpace && seen.insert(*row.pinnedId).second;
    }
    SavedTab restored = row;
    // Every restored row carries its space explicitly, filled from window when it named none.
    restored.space = rowSpace;
    if (holds) {
      sections.pinned.push_back(std::move(restored));
    } else {
      // A demoted row loses its pinnedId, so it is no longer tied to the pinned item.
      restored.pinnedId.reset();
      sections.today.push_back(std::move(restored));
    }
  }
  return sections;
}

std::vector<ClosedTab> SavedWindow::closedTabs(const std::string& window) const {
  if (!closed) return {};
  // Works on a copy; the stored closed list is left unchanged.
  std::vector<ClosedTab> tabsClosed = *closed;
  for (ClosedTab& tab : tabsClosed) {
    if (!tab.space) tab.space = window;
  }
  return tabsClosed;
}

std::optional<Session> Session::fromJson(const json::value& json, std::string& why) {
  const json::object* object = recordObject(json, "the session", why);
  if (!object) return std::nullopt;
  // A missing or non-array windows fails the whole session, whereas a bad window is only dropped.
  const json::array* windows = base::arrayAt(*object, "windows");
  if (!windows) {
    why = "the session has no list of windows";
    return std::nullopt;
  }
  Session session;
  // Nothing here compares the version read with currentVersion. It stays none when absent.
  session.version = base::integralAt(*object, "version");
  session.windows.reserve(windows->size());
  for (const json::value& element : *windows) {
    Lenient<SavedWindow> window = Lenient<SavedWindow>::read(element);
    // A window that Lenient cannot read is skipped and marks the session as having dropped
    // something.
    if (!window.value) {
      session.droppedSome = true;
      continue;
    }
    session.droppedSome = session.droppedSome || window.value->droppedSome;
    session.windows.push_back(std::move(*window.value));
  }
  return session;
}

json::value Session::toJson() const {
  // The version is always written as currentVersion, whatever was read.
  return json::object{{"version", currentVersion}, {"windows", arrayOf(windows)}};
}

namespace {

// The direct writer: the shared writer's text without building the JSON value first (the
// session is written at every save and can hold tens of thousands of rows).
class TextWriter : public base::JsonTextWriter {
 public:
  using JsonTextWriter::JsonTextWriter;

  // Key order matches SavedTab::toJson, so both writers emit the keys alike.
  void tab(const SavedTab& row) {
    open();
    string("url", row.url);
    optional("title", row.title);
    optional("favicon", row.favicon);
    optional("agent", row.agent);
    optional("lastViewed", row.lastViewed);
    optional("pinnedId", row.pinnedId);
    optional("fromArchive", row.fromArchive);
    optional("agentTabId", row.agentTabId);
    optional("caption", row.caption);
    optional("handover", row.handover);
    optional("unseen", row.unseen);
    optional("task", row.task);
    optional("space", row.space);
    close();
  }
  // Key order matches ClosedTab::toJson, with url, title and index always written.
  void closedTab(const ClosedTab& row) {
    open();
    string("url", row.url);
    string("title", row.title);
    optional("favicon", row.favicon);
    integer("index", row.index);
    optional("favoriteId", row.favoriteId);
    optional("pinnedId", row.pinnedId);
    optional("space", row.space);
    optional("id", row.id);
    close();
  }
  // Mirrors SavedWindow::toJson key by key: tabs is always present, and frame, pinned, closed and
  // spaceFocus appear only when present. Changing one writer without the other makes the two
  // outputs differ.
  void window(const SavedWindow& window) {
    open();
    if (window.frame) {
      key("frame");
      open();
      number("x", window.frame->x);
      number("y", window.frame->y);
      number("width", window.frame->width);
      number("height", window.frame->height);
      close();
    }
    optional("sidebarPinned", window.sidebarPinned);
    list("tabs", window.tabs, [this](const SavedTab& row) { tab(row); });
    optional("active", window.active);
    optional("activeFavorite", window.activeFavorite);
    if (window.pinned) list("pinned", *window.pinned, [this](const SavedTab& row) { tab(row); });
    optional("activePinned", window.activePinned);
    optional("profile", window.profile);
    if (window.closed) {
      list("closed", *window.closed, [this](const ClosedTab& row) { closedTab(row); });
    }
    optional("space", window.space);
    if (window.spaceFocus) {
      key("spaceFocus");
      open();
      // std::map order again gives entries sorted by space id, matching toJson.
      for (const auto& [spaceId, focus] : *window.spaceFocus) {
        mapKey(spaceId);
        open();
        optional("favorite", focus.favorite);
        optional("pinned", focus.pinned);
        optional("today", focus.today);
        close();
      }
      close();
    }
    close();
  }
};

}  // namespace

std::string Session::toJsonText() const {
  std::string out;
  // Counts every Today, pinned and closed row over all windows to presize the buffer. reserve is
  // only an estimate, and longer text still grows the string.
  std::size_t rows = 0;
  for (const SavedWindow& window : windows) {
    rows += window.tabs.size() + (window.pinned ? window.pinned->size() : 0) +
            (window.closed ? window.closed->size() : 0);
  }
  out.reserve(64 + rows * 256);
  TextWriter writer(out);
  writer.open();
  writer.integer("version", currentVersion);
  // Capturing writer by reference lets each window go through the derived window() method.
  writer.list("windows", windows, [&](const SavedWindow& window) { writer.window(window); });
  writer.close();
  return out;
}

// Only Today and pinned rows are scanned, not closed ones. The set removes duplicate ids and keeps
// them sorted.
std::set<std::string> Session::reopenedFromArchive() const {
  std::set<std::string> ids;
  for (const SavedWindow& window : windows) {
    for (const SavedTab& tab : window.tabs) {
      if (tab.fromArchive) ids.insert(*tab.fromArchive);
    }
    if (!window.pinned) continue;
    for (const SavedTab& tab : *window.pinned) {
      if (tab.fromArchive) ids.insert(*tab.fromArchive);
    }
  }
  return ids;
}

}  // namespace vesk::model
