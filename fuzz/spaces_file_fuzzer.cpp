// The spaces file as it lies on disk (the Owner edits it by hand), and the tree views over
// what it holds: reading never crashes, what is written reads back the same, and ordering
// keeps every item.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/base/json.h"
#include "core/model/spaces.h"
#include "core/model/spaces_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  vesk::model::StartupProfile::pinned(text);
  auto json = vesk::base::parseJson(text);
  if (!json) return 0;
  std::string why;
  auto file = vesk::model::SpacesFile::fromJson(*json, why);
  if (!file) return 0;
  std::string written = file->toJsonText();
  if (written != vesk::base::writeJson(file->toJson())) std::abort();
  auto again = vesk::base::parseJson(written);
  if (!again) std::abort();
  auto reread = vesk::model::SpacesFile::fromJson(*again, why);
  if (!reread || reread->droppedSome || reread->toJsonText() != written) std::abort();
  for (const auto& entry : file->spaces) {
    auto ordered = vesk::model::Spaces::ordered(entry.pinned);
    if (ordered.size() != entry.pinned.size()) std::abort();
    if (vesk::model::Spaces::ordered(ordered) != ordered) std::abort();
    vesk::model::Spaces::tree(ordered);
    vesk::model::Spaces::visible(ordered, {});
  }
  return 0;
}
