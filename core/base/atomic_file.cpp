/*
 * Writes, copies and cleans up files on POSIX so that readers see the old or the new contents and
 * never a partial file. `replace` resolves links with `writeTarget` when asked, writes a randomly
 * named temporary file beside the target, flushes it and renames it over the target. `newUuid`
 * names that temporary file, and `clearStaleTemps` later deletes such files left by a process that
 * died before the rename. `copyNew` makes a fresh, fully flushed copy of a regular file.
 */
#include "core/base/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

namespace vesk::base::AtomicFile {
namespace fs = std::filesystem;

fs::path writeTarget(const fs::path& path) {
  fs::path current = path;
  // Bounded like the kernel's own limit on chained links, so a loop cannot hang us.
  for (int hop = 0; hop < 40; ++hop) {
    std::error_code error;
    // A missing file or one that is not a link ends the walk, as does an unreadable link.
    if (!fs::is_symlink(fs::symlink_status(current, error))) return current;
    fs::path destination = fs::read_symlink(current, error);
    if (error) return current;
    // A relative link target is resolved against the link's own folder, not the working directory.
    // For example, root/settings.json → "dotfiles/settings.json" becomes
    // root/dotfiles/settings.json.
    current = destination.is_absolute() ? destination : current.parent_path() / destination;
    current = current.lexically_normal();
  }
  // After 40 hops the path reached is returned even if it is still a link.
  return current;
}

std::string newUuid() {
  std::random_device device;
  unsigned char bytes[16];
  for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(device() & 0xff);
  // Sets the version nibble to 4 and the variant bits to 10, as RFC 4122 requires for random
  // UUIDs.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
  // 32 hex digits, 4 dashes and the terminating NUL make 37 characters.
  char text[37];
  std::snprintf(text, sizeof text,
                "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

std::optional<std::string> replace(const fs::path& path, std::string_view data, mode_t newMode,
                                   const std::string& tempPrefix, bool followLinks) {
  fs::path target = followLinks ? writeTarget(path) : path;
  mode_t mode = newMode;
  struct stat info {};
  // The mode is taken from the resolved target, so an existing file keeps its bits. `newMode`
  // applies only when nothing exists yet.
  if (::stat(target.c_str(), &info) == 0) mode = info.st_mode & 07777;

  // The temporary file sits in the target's folder, so the rename stays on one filesystem and is
  // atomic.
  fs::path temp = target.parent_path() / (tempPrefix + newUuid());
  // O_EXCL with O_NOFOLLOW refuses to reuse or follow anything already at the temporary name.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::strerror(errno);

  // `fd` is -1 once it has been closed, so a failure after the close does not close it twice. The
  // temporary file is always unlinked.
  auto fail = [&](int code) -> std::optional<std::string> {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return std::string(std::strerror(code));
  };
  // fchmod, not the open's mode, so the user's umask cannot narrow the bits we keep.
  if (::fchmod(fd, mode) != 0) return fail(errno);
  std::size_t written = 0;
  while (written < data.size()) {
    // Loops over short writes and retries on EINTR. A zero-byte write is reported as EIO.
    ssize_t n = ::write(fd, data.data() + written, data.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(n < 0 ? errno : EIO);
    written += static_cast<std::size_t>(n);
  }
  // Flushes the contents to disk before the rename makes them visible under the real name.
  if (::fsync(fd) != 0) return fail(errno);
  int closing = ::close(fd);
  fd = -1;
  if (closing != 0) return fail(errno);
  // Fails when the target is a folder, for example. With links not followed, the rename replaces
  // the link itself with a regular file.
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(errno);
  return std::nullopt;
}

namespace {

// Accepts only the upper-case form that `newUuid` writes, with dashes at 8, 13, 18 and 23.
bool isUuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> clearStaleTemps(const fs::path& folder, std::string_view infix,
                                         std::chrono::seconds olderThan) {
  std::vector<std::string> removed;
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) return removed;
  const auto now = std::chrono::system_clock::now();
  for (const fs::directory_entry& entry : entries) {
    std::string name = entry.path().filename().string();
    // `rfind` finds the last occurrence, so everything after the infix must be exactly one UUID.
    std::size_t at = name.rfind(infix);
    // "." + at least one character of the real name + infix + UUID, and nothing more.
    if (name.size() < 2 || name[0] != '.' || at == std::string::npos || at < 2 ||
        !isUuid(std::string_view(name).substr(at + infix.size()))) {
      continue;
    }
    struct stat info {};
    // `lstat` does not follow links, so links and folders with matching names are left alone.
    if (::lstat(entry.path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    auto changed = std::chrono::system_clock::from_time_t(info.st_mtim.tv_sec);
    // Files changed within `olderThan` may belong to a writer that has not renamed yet.
    if (now - changed < olderThan) continue;
    if (::unlink(entry.path().c_str()) == 0) removed.push_back(name);
  }
  return removed;
}

// O_NONBLOCK makes the open return at once even for a FIFO with no writer. Then `fstat` rejects
// anything that is not a regular file.
std::optional<std::string> copyNew(const fs::path& from, const fs::path& to) {
  // Never waits on a FIFO or a device: only a regular file is copied.
  int source = ::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (source < 0) return std::strerror(errno);
  struct stat info {};
  if (::fstat(source, &info) != 0) {
    int code = errno;
    ::close(source);
    return std::strerror(code);
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(source);
    return std::string("it is not a regular file");
  }
  mode_t mode = info.st_mode & 07777;
  // Created 0600 and widened by `fchmod` afterwards, so the umask does not change the copied bits.
  int copy = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (copy < 0) {
    int code = errno;
    ::close(source);
    return std::strerror(code);
  }
  auto fail = [&](int code) -> std::optional<std::string> {
    ::close(source);
    ::close(copy);
    ::unlink(to.c_str());
    return std::string(std::strerror(code));
  };
  if (::fchmod(copy, mode) != 0) return fail(errno);
  char buffer[1 << 16];
  for (;;) {
    ssize_t got = ::read(source, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(errno);
    if (got == 0) break;
    ssize_t done = 0;
    while (done < got) {
      ssize_t n = ::write(copy, buffer + done, static_cast<std::size_t>(got - done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return fail(n < 0 ? errno : EIO);
      done += n;
    }
  }
  if (::fsync(copy) != 0) return fail(errno);
  ::close(source);
  // Only the copy's close result is checked here, because that close can report a deferred write
  // error.
  if (::close(copy) != 0) {
    int code = errno;
    ::unlink(to.c_str());
    return std::string(std::strerror(code));
  }
  return std::nullopt;
}

}  // namespace vesk::base::AtomicFile
