#pragma once
// The saved session: each window's frame, space, Today tabs, active tab, focus per space and
// recently closed tabs, read leniently (a damaged row costs only that row, and the indexes
// that pointed past it are repaired), and the rules by which a restored window finds its
// space and sorts its pinned rows. When and what the browser saves is the browser's business.

#include <boost/json/value.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/model/spaces_file.h"

namespace vesk::model {

/// A window's frame; all four numbers are required.
struct SavedFrame {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  static std::optional<SavedFrame> fromJson(const boost::json::value& json, std::string& why);
  boost::json::value toJson() const;
  bool operator==(const SavedFrame&) const = default;
};

/// What was focused in one space of a window; `today` counts among that space's Today tabs.
struct SavedFocus {
  std::optional<std::string> favorite{};
  std::optional<std::string> pinned{};
  std::optional<std::int64_t> today{};

  static std::optional<SavedFocus> fromJson(const boost::json::value& json, std::string& why);
  boost::json::value toJson() const;
  bool operator==(const SavedFocus&) const = default;
};

/// One tab row. Fails to read when "url" is missing or a present key has the wrong type.
struct SavedTab {
  std::string url{};
  std::optional<std::string> title{};
  std::optional<std::string> favicon{};
  std::optional<std::string> agent{};
  std::optional<double> lastViewed{};
  std::optional<std::string> pinnedId{};
  std::optional<std::string> fromArchive{};
  std::optional<std::int64_t> agentTabId{};
  std::optional<std::string> caption{};
  std::optional<bool> handover{};
  std::optional<bool> unseen{};
  std::optional<std::string> task{};
  std::optional<std::string> space{};

  static std::optional<SavedTab> fromJson(const boost::json::value& json, std::string& why);
  boost::json::value toJson() const;
  bool operator==(const SavedTab&) const = default;
};

/// One recently closed tab. Fails to read when "url", "title" or "index" is missing or a
/// present key has the wrong type.
struct ClosedTab {
  std::string url{};
  std::string title{};
  std::optional<std::string> favicon{};
  std::int64_t index = 0;
  std::optional<std::string> favoriteId{};
  std::optional<std::string> pinnedId{};
  std::optional<std::string> space{};
  std::optional<std::int64_t> id{};

  static std::optional<ClosedTab> fromJson(const boost::json::value& json, std::string& why);
  boost::json::value toJson() const;
  bool operator==(const ClosedTab&) const = default;
};

struct SavedWindow {
  std::optional<SavedFrame> frame{};
  std::optional<bool> sidebarPinned{};
  std::vector<SavedTab> tabs{};
  std::optional<std::int64_t> active{};
  std::optional<std::string> activeFavorite{};
  std::optional<std::vector<SavedTab>> pinned{};
  std::optional<std::string> activePinned{};
  std::optional<std::string> profile{};
  std::optional<std::vector<ClosedTab>> closed{};
  std::optional<std::string> space{};
  /// Keyed by space id; written with its keys in byte order, which keeps the file stable.
  std::optional<std::map<std::string, SavedFocus>> spaceFocus{};
  /// Reading dropped a row or found a row list that is not an array; never written.
  bool droppedSome = false;

  /// Fails only when `json` is not an object. A bad single-valued field falls back to none
  /// on its own; a bad row is dropped, and `active` and each focus's `today` are repaired so
  /// that they never move onto another tab.
  static std::optional<SavedWindow> fromJson(const boost::json::value& json, std::string& why);
  boost::json::value toJson() const;

  /// The space the restored window shows; none only when `spaces` is empty.
  std::optional<Space> shownSpace(const std::vector<Space>& spaces) const;
  /// The id of the space that owns the window's tabs that name none.
  std::string tabOwner(const std::vector<Space>& spaces) const;
  /// The tab's own space, else `window`; `spaces` is not consulted.
  /// (`space(of:window:in:)`; C++ cannot give a function the name of a field.)
  static std::string spaceOf(const SavedTab& tab, const std::string& window,
                             const std::vector<Space>& spaces);

  struct Sections {
    std::vector<SavedTab> pinned{};
    std::vector<SavedTab> today{};
    bool operator==(const Sections&) const = default;
  };
  /// The pinned rows that still hold (their item is owned by the row's space, first row per
  /// item), and the Today tabs followed by the demoted rows without their `pinnedId`.
  /// `owner` gives the space that holds a pinned item now, or none.
  Sections restoredSections(
      const std::string& window,
      const std::function<std::optional<std::string>(const std::string&)>& owner) const;
  /// The closed tabs, each without a space given `window`.
  std::vector<ClosedTab> closedTabs(const std::string& window) const;

  bool operator==(const SavedWindow&) const = default;
};

struct Session {
  static constexpr std::int64_t currentVersion = 2;

  /// As read; none when absent or not an integer. Always written as `currentVersion`.
  std::optional<std::int64_t> version = currentVersion;
  std::vector<SavedWindow> windows{};
  /// Reading dropped a window, or a window dropped something; never written.
  bool droppedSome = false;

  /// Fails when `json` is not an object or "windows" is missing or not an array.
  static std::optional<Session> fromJson(const boost::json::value& json, std::string& why);
  boost::json::value toJson() const;
  /// The file's text: the same as the shared writer gives for `toJson()`, written directly.
  std::string toJsonText() const;

  /// Every `fromArchive` of every window's Today and pinned rows.
  std::set<std::string> reopenedFromArchive() const;

  bool operator==(const Session&) const = default;
};

}  // namespace vesk::model
