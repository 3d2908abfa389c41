#pragma once
// The `vesk` command lines that undo the browser's changes to tabs, pinned items, folders,
// favorites, the archive and spaces; quoting words for a POSIX shell and splitting such a line
// back into its words. Running the line is the caller's business.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/pinned.h"

namespace vesk::commands {

namespace SidebarUndo {

/// The word unchanged when it is safe for a shell as it stands (not empty, no leading "-",
/// only letters, digits and "_./:@%+,-"); otherwise in apostrophes, each "'" written "'\''".
std::string quote(std::string_view word);

/// The words of a line of quoted words joined by spaces: the inverse of quoting. A quoted
/// empty word ('') is a word; a backslash at the end of the line stays in the last word.
std::vector<std::string> words(std::string_view line);

std::string reopen(std::int64_t window, const std::vector<std::int64_t>& closed);
std::string remove(const std::vector<std::int64_t>& tabs);
std::string moveToday(std::int64_t tab, std::int64_t index);
std::string moveTab(std::int64_t tab, std::int64_t window, std::int64_t index);
std::string tearOff(std::int64_t tab);
std::string pin(std::int64_t tab, const model::PinnedPosition& at);
std::string unpin(const std::string& pinned, std::int64_t window, std::int64_t index);
std::string move(const std::string& pinned, const model::PinnedPosition& to);
/// A name that `vesk` would read as an option follows "--name" instead of standing alone.
std::string addFolder(const std::string& name, const std::string& space,
                      const model::PinnedPosition& at, const std::vector<std::string>& holding);
std::string renameFolder(const std::string& folder, const std::string& name);
std::string addFavorite(std::int64_t tab, std::int64_t index);
std::string removeFavorite(const std::string& favorite, std::int64_t window, std::int64_t index);
std::string archive(const std::vector<std::int64_t>& tabs);
std::string reopenArchived(const std::vector<std::string>& archived);
std::string removeSpace(const std::string& space);
std::string restoreSpace(const std::string& space);
/// `index` is written as given: `vesk space move` counts from 1.
std::string moveSpace(const std::string& space, std::int64_t index);
std::string editSpace(const std::string& space, const std::optional<std::string>& name,
                      const std::optional<std::string>& color);

}  // namespace SidebarUndo

}  // namespace vesk::commands
