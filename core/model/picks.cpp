/*
 * Stores what was chosen for each typed query. Picks are converted to and from JSON objects one at
 * a time, and a list of them is loaded through a JSONFile that writes a scheduled save after each
 * change. record merges a repeat of the same query, address and profile into one pick and keeps at
 * most `limit` of them. When there are too many, it sorts by recency and cuts the oldest. A file
 * element that doesn't read is skipped and marks the list as damaged, without failing the rest.
 */
#include "core/model/picks.h"

#include <algorithm>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <limits>

#include "core/base/json.h"
#include "core/model/omnibox_text.h"

namespace vesk::model {
namespace {

// An optional string key: absent or null is none; another kind fails the pick.
bool optionalString(const boost::json::object& object, std::string_view key,
                    std::optional<std::string>& out) {
  const boost::json::value* member = base::memberAt(object, key);
  // A missing key or null leaves `out` untouched, so it stays none.
  if (!member || member->is_null()) return true;
  const boost::json::string* text = member->if_string();
  if (!text) return false;
  out = std::string(*text);
  return true;
}

}  // namespace

std::optional<Pick> pickFromJson(const boost::json::value& json, std::string& why) {
  const boost::json::object* object = json.if_object();
  if (!object) {
    why = "a pick is not an object";
    return std::nullopt;
  }
  Pick pick;
  auto query = base::stringAt(*object, "query");
  auto url = base::stringAt(*object, "url");
  auto title = base::stringAt(*object, "title");
  auto count = base::integralAt(*object, "count");
  auto last = base::numberAt(*object, "last");
  // Five keys are required, and favicon and profile may be absent or null. `pick` can be partly
  // filled when this fails, but it is thrown away, so `why` is the only output then.
  if (!query || !url || !title || !count || !last ||
      !optionalString(*object, "favicon", pick.favicon) ||
      !optionalString(*object, "profile", pick.profile)) {
    why = "a pick lacks a key or has one of the wrong type";
    return std::nullopt;
  }
  pick.query = std::move(*query);
  pick.url = std::move(*url);
  pick.title = std::move(*title);
  pick.count = *count;
  pick.last = *last;
  return pick;
}

boost::json::value pickToJson(const Pick& pick) {
  // Keys are written in a fixed order, and the optional keys are left out when they are none. The
  // saved file's bytes depend on this order.
  boost::json::object object{{"query", pick.query}, {"url", pick.url}, {"title", pick.title}};
  if (pick.favicon) object["favicon"] = *pick.favicon;
  object["count"] = pick.count;
  object["last"] = pick.last;
  if (pick.profile) object["profile"] = *pick.profile;
  return object;
}

std::optional<PickList> PickList::fromJson(const boost::json::value& json, std::string& why) {
  const boost::json::array* array = json.if_array();
  if (!array) {
    why = "the picks file is not an array";
    return std::nullopt;
  }
  PickList list;
  list.picks.reserve(array->size());
  for (const boost::json::value& element : *array) {
    std::string skipped;
    // The reason for each bad element is dropped. droppedSome records only that something was
    // lost.
    if (auto pick = pickFromJson(element, skipped)) {
      list.picks.push_back(std::move(*pick));
    } else {
      list.droppedSome = true;
    }
  }
  return list;
}

boost::json::value PickList::toJson() const {
  boost::json::array array;
  array.reserve(picks.size());
  for (const Pick& pick : picks) array.push_back(pickToJson(pick));
  return array;
}

Picks::Picks(const std::filesystem::path& url, base::Scheduler& scheduler)
    : store(url, PickList{}, 0.5, 5, scheduler) {}

std::vector<Pick> Picks::list(const std::optional<std::string>& profile) const {
  std::vector<Pick> out;
  // Returns copies in stored order; std::nullopt matches only the picks that have no profile.
  for (const Pick& pick : store.value.picks) {
    if (pick.profile == profile) out.push_back(pick);
  }
  return out;
}

void Picks::record(std::string_view typed, std::string_view url, std::string_view title,
                   const std::optional<std::string>& favicon,
                   const std::optional<std::string>& profile, double now) {
  // The key is the trimmed, lowercased text, so "  GitHub " and "github" count as one query.
  std::string query = OmniboxText::lowercased(OmniboxText::trimmed(typed));
  if (query.empty() || url.empty()) return;
  std::vector<Pick>& picks = store.value.picks;
  auto known = std::find_if(picks.begin(), picks.end(), [&](const Pick& pick) {
    return pick.query == query && pick.url == url && pick.profile == profile;
  });
  if (known != picks.end()) {
    // The count stops at the int64 maximum instead of wrapping.
    if (known->count < std::numeric_limits<std::int64_t>::max()) ++known->count;
    known->last = now;
    known->title = std::string(title);
    // The title always follows the latest pick, but a favicon only replaces the old one when one
    // is given.
    if (favicon) known->favicon = favicon;
  } else {
    picks.push_back({query, std::string(url), std::string(title), favicon, 1, now, profile});
  }
  // The list is only reordered when it overflows. stable_sort by descending `last` puts the newest
  // first and keeps ties in insertion order, then resize drops the oldest. For example, a 501st
  // pick removes the one with the smallest `last`.
  if (picks.size() > limit) {
    std::stable_sort(picks.begin(), picks.end(),
                     [](const Pick& a, const Pick& b) { return a.last > b.last; });
    picks.resize(limit);
  }
  store.changed();
}

}  // namespace vesk::model
