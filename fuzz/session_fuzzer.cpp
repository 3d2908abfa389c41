// The session file as it lies on disk, and the closed-tab lists rebuilt from it: reading never
// crashes, what is written reads back whole and the same, and a rebuilt list keeps its bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/base/json.h"
#include "core/model/closed_tabs.h"
#include "core/model/session.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto json = vesk::base::parseJson(text);
  if (!json) return 0;
  std::string why;
  auto session = vesk::model::Session::fromJson(*json, why);
  if (!session) return 0;
  std::string written = session->toJsonText();
  if (written != vesk::base::writeJson(session->toJson())) std::abort();
  auto again = vesk::base::parseJson(written);
  if (!again) std::abort();
  auto reread = vesk::model::Session::fromJson(*again, why);
  if (!reread || reread->droppedSome || reread->toJsonText() != written) std::abort();
  for (const auto& window : session->windows) {
    vesk::model::ClosedTabs closed(window.closedTabs("w"));
    if (closed.items().size() > vesk::model::ClosedTabs::limit) std::abort();
    std::unordered_set<std::int64_t> ids;
    for (const auto& tab : closed.items()) {
      if (!tab.id || *tab.id >= closed.nextId() || !ids.insert(*tab.id).second) std::abort();
    }
    closed.push(vesk::model::ClosedTab{.url = "u", .title = "t", .index = 0});
    closed.take(INT64_MIN);
    closed.take(INT64_MAX);
  }
  return 0;
}
