#pragma once
// Reading a whole file that may be anything at its path: only a regular file is read, never
// past a size its caller expects, and opening never waits on a FIFO or a device. What the
// bytes mean, and what to do with a file that isn't read, is the caller's.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace vesk::base::RegularFile {

enum class Failure {
  none,
  missing,     ///< nothing at the path (ENOENT)
  notRegular,  ///< a FIFO, a device, a folder or a socket: left alone, never read
  tooLarge,    ///< more bytes than the caller's cap
  error,       ///< any other failure of the system
};

struct Read {
  std::optional<std::string> bytes;  ///< the whole file, when it was read
  Failure failure = Failure::none;
  std::string error;  ///< a short description of the failure, for logs
};

/// The bytes of the regular file at `path` (links followed), at most `cap` of them. The
/// open doesn't block, so a FIFO or a device with no writer costs nothing.
Read read(const std::filesystem::path& path, std::size_t cap);

}  // namespace vesk::base::RegularFile
