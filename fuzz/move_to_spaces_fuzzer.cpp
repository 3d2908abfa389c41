// The older files the move to spaces reads (Arc's sidebar, "favorites.json", "pinned.json")
// and the archive file, all as they lie on disk: reading never crashes, and what the archive
// keeps reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/base/json.h"
#include "core/commands/sidebar_undo.h"
#include "core/model/archive.h"
#include "core/model/spaces_migration.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  using namespace vesk::model;
  ArcFavorites::byProfile(text);
  SpacesMigration::LenientFavorites::read(text);
  SpacesMigration::build(text, text, text, /*arcFailed=*/false);
  // A line of words splits, and its words quoted and joined split the same again.
  auto words = vesk::commands::SidebarUndo::words(text);
  std::string line;
  for (std::size_t i = 0; i < words.size(); ++i) {
    line += (i ? " " : "") + vesk::commands::SidebarUndo::quote(words[i]);
  }
  if (vesk::commands::SidebarUndo::words(line) != words) std::abort();

  auto json = vesk::base::parseJson(text);
  if (!json) return 0;
  std::string why;
  auto archive = ArchiveFile::fromJson(*json, why);
  if (!archive) return 0;
  std::string written = vesk::base::writeJson(archive->toJson());
  auto again = vesk::base::parseJson(written);
  if (!again) std::abort();
  auto reread = ArchiveFile::fromJson(*again, why);
  if (!reread || reread->droppedSome || reread->tabs.size() != archive->tabs.size()) std::abort();
  return 0;
}
