/*
 * Implements the non-template helpers behind `JSONFile`. It reads the file under a size cap and
 * reduces the outcome to a `FileRead`. It writes by making the parent folders and then replacing
 * the file atomically. A damaged file is copied aside under the first free ".unreadable-" name
 * before anything overwrites it. The rest are the store's log lines and thin wrappers over the
 * shared JSON parser and writer.
 */
#include "core/model/json_file.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "core/base/atomic_file.h"
#include "core/base/core_log.h"
#include "core/base/json.h"
#include "core/base/regular_file.h"

namespace vesk::model::internal {
namespace fs = std::filesystem;

FileRead readFile(const fs::path& url, std::size_t cap) {
  base::RegularFile::Read read = base::RegularFile::read(url, cap);
  FileRead result;
  result.bytes = std::move(read.bytes);
  // Only these two failures get flags. Any other failure leaves both false and is carried in
  // `error`, which the constructor then treats as damage, using that text as the reason.
  result.missing = read.failure == base::RegularFile::Failure::missing;
  result.notRegular = read.failure == base::RegularFile::Failure::notRegular;
  result.error = std::move(read.error);
  return result;
}

void logNotRegular(const fs::path& url) {
  base::CoreLog::write("[vesk] " + url.string() +
                       " is not a regular file, so Vesk neither reads it nor writes over it");
}

std::optional<std::string> writeFile(const fs::path& url, const std::string& bytes) {
  std::error_code error;
  if (url.has_parent_path()) {
    // A folder that already exists is no error here. The call fails only when a folder can't be
    // made, for instance when a regular file already holds one of the folder names.
    fs::create_directories(url.parent_path(), error);
    if (error) return error.message();
  }
  // The temporary name starts with a dot and the file's name, so it sits hidden beside the target.
  // With links not followed, a symlink at `url` is itself replaced and its target is left
  // untouched.
  return base::AtomicFile::replace(url, bytes, 0600, "." + url.filename().string() + ".vesk-",
                                   /*followLinks=*/false);
}

bool keepAside(const fs::path& url, const Keep& keep, double now, const std::string& reason) {
  // The fraction is floored, so a clock at 1800000000.25 gives the stamp "1800000000". The test's
  // `stamp()` truncates the same way and so predicts the same name.
  long long stamp = static_cast<long long>(std::floor(now));
  std::string base = url.string() + ".unreadable-" + std::to_string(stamp);
  fs::path candidate = base;
  // Tries the bare name first, then "-2", "-3" and so on. `symlink_status` does not follow links,
  // so a link of any kind already occupies a candidate name.
  for (long long n = 2;; ++n) {
    std::error_code error;
    // A dangling link is in the way too: the copy never replaces anything.
    if (!fs::exists(fs::symlink_status(candidate, error))) break;
    candidate = base + "-" + std::to_string(n);
  }
  // On failure nothing is copied. The false return makes the caller mark the store read-only, so
  // the damaged file is never overwritten.
  if (auto failure = keep(url, candidate)) {
    base::CoreLog::write("[vesk] " + url.string() + " didn't load in full and couldn't be kept (" +
                         *failure + "), so Vesk won't overwrite it: " + reason);
    return false;
  }
  base::CoreLog::write("[vesk] " + url.string() + " didn't load in full (kept as " +
                       candidate.filename().string() + "): " + reason);
  return true;
}

void logSaveFailure(const fs::path& url, double retryDelay, const std::string& why) {
  char seconds[64];
  // "%.0f" rounds the way printf does. The tests expect 2.5 to print as "2", 3.5 as "4" and 0.6 as
  // "1".
  std::snprintf(seconds, sizeof seconds, "%.0f", retryDelay);
  base::CoreLog::write("[vesk] couldn't save " + url.string() + " (trying again in " + seconds +
                       " s): " + why);
}

std::string encode(const boost::json::value& json) { return base::writeJson(json); }

std::optional<boost::json::value> parse(const std::string& bytes, std::string& why) {
  auto json = base::parseJson(bytes);
  // `why` is set only when parsing fails. Otherwise the caller's reason is left as it was.
  if (!json) why = "the data isn't valid JSON";
  return json;
}

// The test checks that the copy keeps the source file's mode, and that a file behind a link is
// copied without touching the link's target.
Keep copyKeep() {
  return
      [](const fs::path& from, const fs::path& to) { return base::AtomicFile::copyNew(from, to); };
}

}  // namespace vesk::model::internal
