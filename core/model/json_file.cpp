#include "core/model/json_file.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include "core/base/atomic_file.h"
#include "core/base/core_log.h"
#include "core/base/json.h"

namespace vesk::model::internal {
namespace fs = std::filesystem;

FileRead readFile(const fs::path& url) {
  FileRead result;
  std::FILE* file = std::fopen(url.c_str(), "rb");
  if (!file) {
    result.missing = errno == ENOENT;
    result.error = std::strerror(errno);
    return result;
  }
  std::string bytes;
  char buffer[1 << 16];
  for (;;) {
    std::size_t got = std::fread(buffer, 1, sizeof buffer, file);
    bytes.append(buffer, got);
    if (got < sizeof buffer) break;
  }
  bool failed = std::ferror(file) != 0;
  int code = errno;
  std::fclose(file);
  if (failed) {
    result.error = std::strerror(code);
    return result;
  }
  result.bytes = std::move(bytes);
  return result;
}

std::optional<std::string> writeFile(const fs::path& url, const std::string& bytes) {
  std::error_code error;
  if (url.has_parent_path()) {
    fs::create_directories(url.parent_path(), error);
    if (error) return error.message();
  }
  return base::AtomicFile::replace(url, bytes, 0600, "." + url.filename().string() + ".vesk-",
                                   /*followLinks=*/true);
}

bool keepAside(const fs::path& url, const Keep& keep, double now, const std::string& reason) {
  long long stamp = static_cast<long long>(std::floor(now));
  std::string base = url.string() + ".unreadable-" + std::to_string(stamp);
  fs::path candidate = base;
  for (long long n = 2;; ++n) {
    std::error_code error;
    // A dangling link is in the way too: the copy never replaces anything.
    if (!fs::exists(fs::symlink_status(candidate, error))) break;
    candidate = base + "-" + std::to_string(n);
  }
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
  std::snprintf(seconds, sizeof seconds, "%.0f", retryDelay);
  base::CoreLog::write("[vesk] couldn't save " + url.string() + " (trying again in " + seconds +
                       " s): " + why);
}

std::string encode(const boost::json::value& json) { return base::writeJson(json); }

std::optional<boost::json::value> parse(const std::string& bytes, std::string& why) {
  auto json = base::parseJson(bytes);
  if (!json) why = "the data isn't valid JSON";
  return json;
}

Keep copyKeep() {
  return
      [](const fs::path& from, const fs::path& to) { return base::AtomicFile::copyNew(from, to); };
}

}  // namespace vesk::model::internal
