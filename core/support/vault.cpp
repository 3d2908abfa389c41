/*
 * Builds the hdiutil argument lists and the password bytes piped to its standard input, applies
 * the idle-lock rule, and turns the vault's key record into JSON and back. `save` writes the
 * encoded record to a random temporary file in the target folder, flushes it, renames it over the
 * target and then flushes the folder. `load` reads the file up to a size limit and hands the bytes
 * to `decode`. The "-stdinpass" lists are meant to be paired with `stdin`, which supplies the
 * password on the tool's standard input.
 */
#include "core/support/vault.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json/object.hpp>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "core/base/clock.h"
#include "core/base/json.h"
#include "core/base/regular_file.h"
#include "core/support/base64.h"

namespace vesk::support {

namespace VaultImage {

// The image path comes last, after all options.
std::vector<std::string> createArguments(const std::string& image) {
  return {"create",      "-size",   "50g",        "-type",    "SPARSEBUNDLE", "-fs",    "APFS",
          "-encryption", "AES-256", "-stdinpass", "-volname", "Vault",        "-quiet", image};
}

// "-mountpoint" takes the next element as its value, so `mountPoint` must stay right after it.
std::vector<std::string> attachArguments(const std::string& image, const std::string& mountPoint) {
  return {"attach", "-stdinpass",  "-nobrowse", "-noautoopen", "-owners",
          "on",     "-mountpoint", mountPoint,  "-quiet",      image};
}

std::vector<std::string> detachArguments(const std::string& mountPoint, bool force) {
  std::vector<std::string> arguments{"detach", mountPoint, "-quiet"};
  if (force) {
    arguments.emplace_back("-force");
  }
  return arguments;
}

// The tool reads the password up to the first zero byte. An embedded zero would silently shorten
// it, so such a password gets no bytes at all.
std::optional<std::string> stdin(std::string_view password) {
  if (password.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  std::string bytes(password);
  // The one terminating zero marks where the password ends. An empty password yields just this
  // single byte.
  bytes += '\0';
  return bytes;
}

}  // namespace VaultImage

namespace VaultLock {

// The boundary counts as idle: with a limit of 600, activity at 1000 is idle at 1600 but not at
// 1599.
bool idle(double lastActivity, double now, double limit) { return now - lastActivity >= limit; }

double now() { return base::monotonicNow(); }

}  // namespace VaultLock

std::optional<std::string> VaultKeyFile::encoded() const {
  boost::json::object object;
  object["version"] = version;
  object["key"] = base64Encode(key);
  object["peer"] = base64Encode(peer);
  base::JsonStyle style;
  style.sortKeys = true;
  style.escapeSlash = false;
  return base::writeJson(object, style);
}

std::optional<VaultKeyFile> VaultKeyFile::decode(std::string_view json) {
  const std::optional<boost::json::value> parsed = base::parseJson(json);
  if (!parsed || !parsed->is_object()) {
    return std::nullopt;
  }
  const boost::json::object& object = parsed->get_object();
  const std::optional<std::int64_t> version = base::integralAt(object, "version");
  const std::optional<std::string> key = base::stringAt(object, "key");
  const std::optional<std::string> peer = base::stringAt(object, "peer");
  // An empty optional compares unequal to 1, so a missing or non-integral "version" is rejected
  // here too.
  if (version != 1 || !key || !peer) {
    return std::nullopt;
  }
  std::optional<std::string> keyBytes = base64Decode(*key);
  std::optional<std::string> peerBytes = base64Decode(*peer);
  // Empty byte strings are refused, so a record with "" for key or peer does not decode even
  // though "" is valid Base64.
  if (!keyBytes || !peerBytes || keyBytes->empty() || peerBytes->empty()) {
    return std::nullopt;
  }
  return VaultKeyFile{*version, std::move(*keyBytes), std::move(*peerBytes)};
}

namespace {

// Reads `errno`, so it must run before any other system call that could overwrite it. The message
// holds only the action, the path and the system's text, never file contents.
std::string failure(std::string_view what, const std::filesystem::path& path) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

// Writes all of `data` to `fd`, through short writes and interruptions.
bool writeAll(int fd, std::string_view data) {
  // A short write removes only the bytes actually written and retries the rest. EINTR retries with
  // nothing removed.
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

std::optional<std::string> VaultKeyFile::save(const std::filesystem::path& path) const {
  const std::optional<std::string> data = encoded();
  if (!data) {
    return "the key file could not be encoded";
  }
  // A bare file name such as "vault-key.json" has no parent, so the temporary file goes in "." and
  // is renamed there.
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  std::error_code error;
  // Only a folder created here gets the 0700 mode. An existing folder keeps its mode.
  if (!std::filesystem::exists(folder, error)) {
    std::filesystem::create_directories(folder, error);
    if (error) {
      return "cannot create " + folder.string() + ": " + error.message();
    }
    // create_directories follows the umask; key material gets a private folder.
    if (::chmod(folder.c_str(), 0700) != 0) {
      return failure("cannot protect", folder);
    }
  }
  // Two random numbers make a name unlikely to collide. O_EXCL below fails rather than reuse an
  // existing file. Keeping the temporary in the target's folder keeps the rename within one
  // filesystem.
  std::random_device random;
  const std::filesystem::path temporary =
      folder / (".vault-key-" + std::to_string(random()) + "-" + std::to_string(random()));
  // Created 0600 and set to 0600 again, whatever the umask, before any byte is written.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  // Nothing has been created yet, so there is nothing to unlink.
  if (fd < 0) {
    return failure("cannot create", temporary);
  }
  // The steps short-circuit in order: mode, then contents, then fsync. The contents reach the disk
  // before the rename makes them visible under `path`.
  const bool written = ::fchmod(fd, 0600) == 0 && writeAll(fd, *data) && ::fsync(fd) == 0;
  // Captured before `close` and `unlink`, so `errno` still describes the failed step.
  const std::optional<std::string> writeFailure =
      written ? std::nullopt : std::optional(failure("cannot write", temporary));
  if (::close(fd) != 0 && !writeFailure) {
    ::unlink(temporary.c_str());
    return failure("cannot write", temporary);
  }
  if (writeFailure) {
    ::unlink(temporary.c_str());
    return writeFailure;
  }
  // `rename` replaces an existing file at `path` in one step. A looser old file is swapped for the
  // new 0600 one rather than rewritten in place, so the old file's mode does not carry over.
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    // Formatted before `unlink` so the rename's `errno` is reported.
    const std::string renameFailure = failure("cannot replace", path);
    ::unlink(temporary.c_str());
    return renameFailure;
  }
  // The rename is durable only once the folder is.
  const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The folder flush is best effort: failing to open or flush the folder still reports success.
  if (folderFd >= 0) {
    ::fsync(folderFd);
    ::close(folderFd);
  }
  return std::nullopt;
}

std::optional<VaultKeyFile> VaultKeyFile::load(const std::filesystem::path& path) {
  // A key record is a few hundred bytes; anything far larger is not one.
  constexpr std::size_t kLargestRecord = 64 * 1024;
  // The limit bounds how much is read. Without bytes there is nothing to decode.
  base::RegularFile::Read read = base::RegularFile::read(path, kLargestRecord);
  if (!read.bytes) {
    return std::nullopt;
  }
  return decode(*read.bytes);
}

}  // namespace vesk::support
