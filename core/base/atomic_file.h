#pragma once
// Replacing files atomically (the browser's own JSON files, agent configuration, shell
// profiles): a temporary file beside the real one, every write checked and flushed, then one
// rename. Also the copy that keeps a damaged file aside before it is written over.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::base::AtomicFile {

/// The file that writing `path` should replace: `path` itself, or the end of its chain of
/// symbolic links, so that a linked configuration file stays a link.
std::filesystem::path writeTarget(const std::filesystem::path& path);

/// Replaces `path` by `data`. The new file keeps the permission bits of the file it replaces,
/// or gets `newMode` when there was none. The temporary file is named `tempPrefix` + a new
/// UUID, in the same folder, and is gone afterwards in every case. With `followLinks`, a
/// symbolic link at `path` is written through to its target. Absent on success; otherwise the
/// system's description of the failure.
std::optional<std::string> replace(const std::filesystem::path& path, std::string_view data,
                                   mode_t newMode, const std::string& tempPrefix, bool followLinks);

/// Copies the bytes of `from` (through links) to a new file `to` with the same permission
/// bits. Never replaces anything at `to`; a partial copy is removed. Absent on success;
/// otherwise the system's description of the failure.
std::optional<std::string> copyNew(const std::filesystem::path& from,
                                   const std::filesystem::path& to);

/// Removes the temporary files that `replace` left in `folder` when its process died before
/// the rename: regular files named "." + a file's name + `infix` + a UUID, last changed more
/// than `olderThan` ago (a writer still alive renames its file within moments). Nothing else
/// is touched. Answers the names removed.
std::vector<std::string> clearStaleTemps(const std::filesystem::path& folder,
                                         std::string_view infix, std::chrono::seconds olderThan);

/// A new random UUID in its usual upper-case text form.
std::string newUuid();

}  // namespace vesk::base::AtomicFile
