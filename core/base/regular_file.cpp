/*
 * Reads a whole regular file under a byte cap with plain system calls. It opens without blocking,
 * uses fstat on the open descriptor to reject anything that isn't a regular file or whose reported
 * size is over the cap, then reads in 64 KiB chunks until end of file. Every failure after the
 * open closes the descriptor before it returns. A failed Read has its failure and error set and no
 * bytes.
 */
#include "core/base/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace vesk::base::RegularFile {

Read read(const std::filesystem::path& path, std::size_t cap) {
  Read result;
  // Every early return goes through here, so the failure kind and its text are always set
  // together.
  auto failed = [&](Failure failure, std::string why) {
    result.failure = failure;
    result.error = std::move(why);
    return result;
  };
  // O_NONBLOCK: opening a FIFO without a writer would otherwise wait for one, for ever.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    int code = errno;
    return failed(code == ENOENT ? Failure::missing : Failure::error, std::strerror(code));
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    int code = errno;
    ::close(fd);
    return failed(Failure::error, std::strerror(code));
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return failed(Failure::notRegular, "it is not a regular file");
  }
  auto tooLarge = [&] {
    return failed(Failure::tooLarge, "it is larger than " + std::to_string(cap) + " bytes");
  };
  // A reported size of 0 isn't checked here; the read loop below still holds such a file to the
  // cap. With a 7-byte file, a cap of 7 passes this check and a cap of 6 fails it.
  if (info.st_size > 0 && static_cast<std::uintmax_t>(info.st_size) > cap) {
    ::close(fd);
    return tooLarge();
  }
  std::string bytes;
  // Reserving the reported size lets the usual case grow the string only once.
  bytes.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[1 << 16];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal is retried rather than reported.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      int code = errno;
      ::close(fd);
      return failed(Failure::error, std::strerror(code));
    }
    if (got == 0) break;
    // A file that grows while it is read is held to the same cap.
    if (bytes.size() + static_cast<std::size_t>(got) > cap) {
      ::close(fd);
      return tooLarge();
    }
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  result.bytes = std::move(bytes);
  return result;
}

}  // namespace vesk::base::RegularFile
