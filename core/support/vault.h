#pragma once
// The vault's pieces that live in the core library: the disk-image tool's argument lists and
// password bytes (data only; nothing here runs the tool), the idle rule that locks the vault,
// and the key file that keeps the vault's key material.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::support {

namespace VaultImage {

/// `hdiutil` arguments that create the encrypted image at `image` (14 arguments).
std::vector<std::string> createArguments(const std::string& image);

/// `hdiutil` arguments that attach `image` at `mountPoint` (10 arguments).
std::vector<std::string> attachArguments(const std::string& image, const std::string& mountPoint);

/// `hdiutil` arguments that detach `mountPoint`; "-force" last when forced.
std::vector<std::string> detachArguments(const std::string& mountPoint, bool force);

/// The bytes for the tool's standard input with "-stdinpass": the password's UTF-8 bytes and
/// one zero byte. Absent for a password holding U+0000, which the tool would silently cut.
std::optional<std::string> stdin(std::string_view password);

}  // namespace VaultImage

namespace VaultLock {

/// Seconds of inactivity after which the vault locks.
inline constexpr double idleLimit = 600;

/// True when at least `limit` seconds lie between `lastActivity` and `now` (times from
/// `now()`).
bool idle(double lastActivity, double now, double limit = idleLimit);

/// The time to pass to `idle`: seconds on a clock that never goes back and counts through
/// sleep, so that time asleep counts as idle.
double now();

}  // namespace VaultLock

/// The small file that records the vault's key material.
struct VaultKeyFile {
  std::int64_t version = 1;
  std::string key;
  std::string peer;

  /// The JSON bytes, keys sorted, bytes as padded standard Base64.
  std::optional<std::string> encoded() const;

  /// The record from JSON bytes; absent when they are not such JSON, "version" is not the
  /// integral number 1, or either byte string is missing, empty or not strict Base64. Extra
  /// keys are ignored.
  static std::optional<VaultKeyFile> decode(std::string_view json);

  /// Writes `encoded()` to `path` atomically with mode 0600, also over a file with looser
  /// permissions; a missing folder is created with mode 0700. Absent on success; otherwise
  /// the system's description of the failure, which never holds the file's contents.
  std::optional<std::string> save(const std::filesystem::path& path) const;

  /// The record saved at `path`; absent when it cannot be read or does not decode.
  static std::optional<VaultKeyFile> load(const std::filesystem::path& path);

  bool operator==(const VaultKeyFile&) const = default;
};

}  // namespace vesk::support
