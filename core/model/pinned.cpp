/*
 * Reads and writes the JSON objects for pinned tabs, pinned folders, the item that holds either
 * one, and favorites. Each fromJson first checks that the value is an object. It then reads
 * members through the helpers below, which stop at the first member that fails and put its reason
 * in `why`, so no partial item is ever returned. PinnedItem chooses the folder or tab reader by
 * "kind" and passes its accessors on to whichever case the variant holds. Each toJson writes
 * optional members only when they are set, so a null member and an absent one read back the same.
 */
#include "core/model/pinned.h"

#include <boost/json/object.hpp>

#include "core/base/json.h"

namespace vesk::model {
namespace json = boost::json;
namespace {

// Reads a required string member; false (with the reason) when absent or not a string.
bool required(const json::object& object, std::string_view key, std::string& out,
              std::string& why) {
  // `text` stays null both when the key is absent and when its value is another kind, so a single
  // message covers both cases.
  const json::string* text = nullptr;
  if (const json::value* member = base::memberAt(object, key)) text = member->if_string();
  if (!text) {
    why = "\"" + std::string(key) + "\" isn't a string";
    return false;
  }
  // Copying by pointer and size keeps every byte of the JSON string, including any embedded NUL.
  out.assign(text->data(), text->size());
  return true;
}

// An optional string member: null and absence are none; another kind fails the item.
bool optional(const json::object& object, std::string_view key, std::optional<std::string>& out,
              std::string& why) {
  const json::value* member = base::memberAt(object, key);
  // `out` is left as it was on null or absence, which is empty for an item just built by fromJson.
  if (!member || member->is_null()) return true;
  const json::string* text = member->if_string();
  if (!text) {
    why = "\"" + std::string(key) + "\" isn't a string";
    return false;
  }
  out.emplace(text->data(), text->size());
  return true;
}

// `why` is written only on failure. The pointer refers into `value`, so it is only good while
// `value` lives.
const json::object* asObject(const json::value& value, std::string& why) {
  const json::object* object = value.if_object();
  if (!object) why = "an item isn't an object";
  return object;
}

}  // namespace

std::optional<PinnedTab> PinnedTab::fromJson(const json::value& value, std::string& why) {
  const json::object* object = asObject(value, why);
  if (!object) return std::nullopt;
  PinnedTab tab;
  // The checks run in this order and stop at the first failure, so `why` reports the earliest bad
  // key among id, url, title, favicon and parent.
  if (!required(*object, "id", tab.id, why) || !required(*object, "url", tab.url, why) ||
      !required(*object, "title", tab.title, why) ||
      !optional(*object, "favicon", tab.favicon, why) ||
      !optional(*object, "parent", tab.parent, why)) {
    return std::nullopt;
  }
  return tab;
}

json::value PinnedTab::toJson() const {
  json::object object;
  // Five is the largest number of members a tab can write.
  object.reserve(5);
  object.emplace("id", id);
  object.emplace("url", url);
  object.emplace("title", title);
  if (favicon) object.emplace("favicon", *favicon);
  if (parent) object.emplace("parent", *parent);
  return object;
}

std::optional<PinnedFolder> PinnedFolder::fromJson(const json::value& value, std::string& why) {
  const json::object* object = asObject(value, why);
  if (!object) return std::nullopt;
  PinnedFolder folder;
  // "kind" is read as any string and stored as read. Only PinnedItem::fromJson limits folders to
  // the string "folder".
  if (!required(*object, "id", folder.id, why) || !required(*object, "name", folder.name, why) ||
      !optional(*object, "parent", folder.parent, why) ||
      !required(*object, "kind", folder.kind, why)) {
    return std::nullopt;
  }
  // When boolAt gives no value, the folder is rejected. The field's default of true is never used
  // for JSON input, and the string members are checked before "open".
  auto open = base::boolAt(*object, "open");
  if (!open) {
    why = "\"open\" isn't a boolean";
    return std::nullopt;
  }
  folder.open = *open;
  return folder;
}

json::value PinnedFolder::toJson() const {
  json::object object;
  object.reserve(5);
  object.emplace("id", id);
  object.emplace("name", name);
  // "open" and "kind" are always written, so a folder whose kind is still "folder" reads back as a
  // folder through PinnedItem::fromJson.
  object.emplace("open", open);
  if (parent) object.emplace("parent", *parent);
  object.emplace("kind", kind);
  return object;
}

const std::string& PinnedItem::id() const {
  // The explicit reference return type makes visit return a reference into the variant rather than
  // a copy of the id.
  return std::visit([](const auto& item) -> const std::string& { return item.id; }, value_);
}

const std::optional<std::string>& PinnedItem::parent() const {
  return std::visit(
      [](const auto& item) -> const std::optional<std::string>& { return item.parent; }, value_);
}

void PinnedItem::setParent(std::optional<std::string> parent) {
  std::visit([&](auto& item) { item.parent = std::move(parent); }, value_);
}

void PinnedItem::setEditableId(std::string id) {
  std::visit([&](auto& item) { item.id = std::move(id); }, value_);
}

std::optional<PinnedItem> PinnedItem::fromJson(const json::value& value, std::string& why) {
  const json::object* object = asObject(value, why);
  if (!object) return std::nullopt;
  const json::value* kind = base::memberAt(*object, "kind");
  // A missing "kind", a non-string "kind" or any other string all fall through to the tab reader,
  // which never looks at "kind".
  if (kind && kind->is_string() && kind->get_string() == "folder") {
    // The whole value is passed on, so the folder reader checks again that it is an object and
    // sets `why` itself.
    if (auto folder = PinnedFolder::fromJson(value, why)) return PinnedItem(std::move(*folder));
    return std::nullopt;
  }
  if (auto tab = PinnedTab::fromJson(value, why)) return PinnedItem(std::move(*tab));
  return std::nullopt;
}

json::value PinnedItem::toJson() const {
  // Each case writes its own form. A tab has no "kind" member, which is what sends it back to the
  // tab reader on input.
  return std::visit([](const auto& item) { return item.toJson(); }, value_);
}

std::optional<Favorite> Favorite::fromJson(const json::value& value, std::string& why) {
  const json::object* object = asObject(value, why);
  if (!object) return std::nullopt;
  Favorite favorite;
  // A favorite has no "parent" member. An unexpected member is not read, so it does not fail the
  // favorite.
  if (!required(*object, "id", favorite.id, why) || !required(*object, "url", favorite.url, why) ||
      !required(*object, "title", favorite.title, why) ||
      !optional(*object, "favicon", favorite.favicon, why)) {
    return std::nullopt;
  }
  return favorite;
}

json::value Favorite::toJson() const {
  json::object object;
  object.reserve(4);
  object.emplace("id", id);
  object.emplace("url", url);
  object.emplace("title", title);
  if (favicon) object.emplace("favicon", *favicon);
  return object;
}

}  // namespace vesk::model
