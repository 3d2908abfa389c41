#pragma once
// Pinned tabs and folders: the items of a space's Pinned section, their JSON forms, and the
// small values that name places, drawn rows and positions in a pinned tree. The rules that
// keep a list a well-formed tree live in the spaces store (core/model/spaces.h).

#include <boost/json/value.hpp>
#include <optional>
#include <string>
#include <variant>

namespace vesk::model {

struct PinnedTab {
  std::string id;
  std::string url;
  std::string title;
  std::optional<std::string> favicon;
  /// The id of the folder that holds it.
  std::optional<std::string> parent;

  /// Absent when a required key is missing or any key has the wrong kind (null counts as
  /// absent for the optional ones).
  static std::optional<PinnedTab> fromJson(const boost::json::value& json, std::string& why);
  boost::json::value toJson() const;
  bool operator==(const PinnedTab&) const = default;
};

struct PinnedFolder {
  std::string id;
  std::string name;
  /// False when the folder is collapsed.
  bool open = true;
  std::optional<std::string> parent;
  std::string kind = "folder";

  static std::optional<PinnedFolder> fromJson(const boost::json::value& json, std::string& why);
  boost::json::value toJson() const;
  bool operator==(const PinnedFolder&) const = default;
};

/// A pinned tab or a folder.
class PinnedItem {
 public:
  PinnedItem(PinnedTab tab) : value_(std::move(tab)) {}           // NOLINT: a tab is an item
  PinnedItem(PinnedFolder folder) : value_(std::move(folder)) {}  // NOLINT: so is a folder

  const std::string& id() const;
  const std::optional<std::string>& parent() const;
  void setParent(std::optional<std::string> parent);
  /// Replaces the id of either case.
  void setEditableId(std::string id);

  /// The payload of that case; null for the other.
  const PinnedTab* tab() const { return std::get_if<PinnedTab>(&value_); }
  PinnedTab* tab() { return std::get_if<PinnedTab>(&value_); }
  const PinnedFolder* folder() const { return std::get_if<PinnedFolder>(&value_); }
  PinnedFolder* folder() { return std::get_if<PinnedFolder>(&value_); }
  bool isFolder() const { return folder() != nullptr; }

  /// An object whose "kind" is the string "folder" reads as a folder, any other as a tab.
  static std::optional<PinnedItem> fromJson(const boost::json::value& json, std::string& why);
  boost::json::value toJson() const;
  bool operator==(const PinnedItem&) const = default;

 private:
  std::variant<PinnedTab, PinnedFolder> value_;
};

/// Where an insertion goes: into `parent` (none: the top level), just before `before` (none:
/// at the end of that level).
struct PinnedPlace {
  std::optional<std::string> parent;
  std::optional<std::string> before;

  static PinnedPlace end() { return {}; }
  bool operator==(const PinnedPlace&) const = default;
};

/// One drawn line of the Pinned section.
struct PinnedRow {
  PinnedItem item;
  /// 0 at the top level.
  int depth = 0;

  const std::string& id() const { return item.id(); }
  bool operator==(const PinnedRow&) const = default;
};

/// A place counted among the children of one folder (none: the top level), from 0.
struct PinnedPosition {
  std::optional<std::string> folder;
  long index = 0;
  bool operator==(const PinnedPosition&) const = default;
};

/// One favorite of a space.
struct Favorite {
  std::string id;
  std::string url;
  std::string title;
  std::optional<std::string> favicon;

  static std::optional<Favorite> fromJson(const boost::json::value& json, std::string& why);
  boost::json::value toJson() const;
  bool operator==(const Favorite&) const = default;
};

}  // namespace vesk::model
