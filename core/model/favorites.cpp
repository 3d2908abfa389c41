/*
 * Keeps the favorites list in a JSONFile and converts it to and from JSON. Each edit changes
 * `file_.value` in place and then calls `file_.changed()`, so every change goes through the one
 * store that `store()`, `flush()` and `cancel()` also reach. Ids come from the stored `nextId`
 * counter rather than from the list, so removing a favorite never frees its id for reuse.
 */
#include "core/model/favorites.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <cstdint>
#include <utility>

#include "core/base/json.h"

namespace vesk::model {
namespace json = boost::json;

std::optional<Favorites::File> Favorites::File::fromJson(const json::value& value,
                                                         std::string& why) {
  const json::object* object = value.if_object();
  // A value that is not an object leaves both lookups absent and so takes the same failure path as
  // a missing key.
  std::optional<std::int64_t> nextId = object ? base::integralAt(*object, "nextId") : std::nullopt;
  const json::array* items = object ? base::arrayAt(*object, "items") : nullptr;
  if (!nextId || !items) {
    why = "the favorites file lacks \"nextId\" or \"items\"";
    return std::nullopt;
  }
  File file;
  file.nextId = *nextId;
  file.items.reserve(items->size());
  for (const json::value& item : *items) {
    // `why` is handed on to the item reader, so one bad item fails the whole file and keeps that
    // item's reason.
    auto favorite = Favorite::fromJson(item, why);
    if (!favorite) return std::nullopt;
    file.items.push_back(std::move(*favorite));
  }
  return file;
}

json::value Favorites::File::toJson() const {
  json::array array;
  array.reserve(items.size());
  for (const Favorite& item : items) array.push_back(item.toJson());
  return json::object{{"nextId", nextId}, {"items", std::move(array)}};
}

Favorites::Favorites(std::filesystem::path url, base::Scheduler& scheduler)
    : file_(std::move(url), File{}, writeDelay, retryDelay, scheduler) {}

std::optional<Favorite> Favorites::get(const std::string& id) const {
  for (const Favorite& favorite : file_.value.items) {
    if (favorite.id == id) return favorite;
  }
  return std::nullopt;
}

Favorite Favorites::add(const std::string& url, const std::optional<std::string>& title,
                        const std::optional<std::string>& favicon) {
  Favorite favorite;
  // For example, `nextId` 7 gives the id "f7" and leaves the counter at 8.
  favorite.id = "f" + std::to_string(file_.value.nextId);
  // A hand-edited counter at the top of the range must not overflow.
  if (file_.value.nextId < INT64_MAX) ++file_.value.nextId;
  favorite.url = url;
  // A title that is absent or empty falls back to the URL, so every favorite has a title.
  favorite.title = title && !title->empty() ? *title : url;
  if (favicon && !favicon->empty()) favorite.favicon = favicon;
  file_.value.items.push_back(favorite);
  file_.changed();
  return favorite;
}

void Favorites::update(const std::string& id, const std::function<void(Favorite&)>& body) {
  for (Favorite& favorite : file_.value.items) {
    if (favorite.id != id) continue;
    body(favorite);
    // `changed()` runs only when an id matched. `remove` below calls it even when nothing was
    // erased.
    file_.changed();
    return;
  }
}

void Favorites::remove(const std::string& id) {
  std::erase_if(file_.value.items, [&](const Favorite& favorite) { return favorite.id == id; });
  file_.changed();
}

}  // namespace vesk::model
