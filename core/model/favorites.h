#pragma once
// The older favorites store, "favorites.json", from before spaces held their own favorites:
// kept so that the move to spaces and older tools can still read and edit it.

#include <boost/json/value.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/base/scheduler.h"
#include "core/model/json_file.h"
#include "core/model/pinned.h"

namespace vesk::model {

class Favorites {
 public:
  /// The whole file; both keys required, every item read strictly.
  struct File {
    std::int64_t nextId = 1;
    std::vector<Favorite> items;

    static std::optional<File> fromJson(const boost::json::value& json, std::string& why);
    boost::json::value toJson() const;
    bool operator==(const File&) const = default;
  };

  static constexpr double writeDelay = 0.5;
  static constexpr double retryDelay = 5;

  /// A file that does not read strictly is kept aside and replaced by the defaults.
  Favorites(std::filesystem::path url, base::Scheduler& scheduler);

  const std::vector<Favorite>& list() const { return file_.value.items; }
  /// The first favorite with the id.
  std::optional<Favorite> get(const std::string& id) const;
  /// A new favorite "f<nextId>"; an absent or empty title is the URL, an empty favicon none.
  Favorite add(const std::string& url, const std::optional<std::string>& title,
               const std::optional<std::string>& favicon);
  /// Changes the first favorite with the id in place; an unknown id does nothing.
  void update(const std::string& id, const std::function<void(Favorite&)>& body);
  /// Removes every favorite with the id.
  void remove(const std::string& id);
  bool flush() { return file_.flush(); }
  void cancel() { file_.cancel(); }

  JSONFile<File>& store() { return file_; }

 private:
  JSONFile<File> file_;
};

}  // namespace vesk::model
