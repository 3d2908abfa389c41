#pragma once
// The browser's JSON file store: one file read once at creation, written back a short while
// after its owner reports a change, retried after a failed write, and never written over
// after a partial read unless a copy of it was kept first. Where the file lives, its
// defaults and when it changed are the owner's business.

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>
#include <concepts>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/scheduler.h"

namespace vesk::model {

namespace internal {
/// The most bytes a store reads unless its type says otherwise (`static constexpr
/// std::size_t maxFileBytes`): far above any real file, far below what would exhaust memory.
inline constexpr std::size_t kDefaultFileCap = std::size_t{64} << 20;

template <class T>
constexpr std::size_t fileCap() {
  if constexpr (requires { T::maxFileBytes; }) {
    return T::maxFileBytes;
  } else {
    return kDefaultFileCap;
  }
}

/// The shared writer's compact text.
std::string encode(const boost::json::value& json);
}  // namespace internal

/// How a file value is read from and written to JSON. The default uses the type's own
/// `static std::optional<T> fromJson(const boost::json::value&, std::string& why)` (which
/// says in `why` what did not read) and `boost::json::value toJson() const`.
template <class T>
struct JsonCoding {
  static std::optional<T> read(const boost::json::value& json, std::string& why) {
    return T::fromJson(json, why);
  }
  static boost::json::value write(const T& value) { return value.toJson(); }
  /// The file's bytes: the type's own `toJsonText()` when it has one (a faster path that
  /// must give the same text), else the shared writer's text of `write`.
  static std::string encode(const T& value) {
    if constexpr (requires {
                    { value.toJsonText() } -> std::convertible_to<std::string>;
                  }) {
      return value.toJsonText();
    } else {
      return internal::encode(write(value));
    }
  }
};

/// A value whose reading may have skipped damaged parts of the file.
template <class T>
concept PartlyRead = requires(const T& value) {
  { value.droppedSome } -> std::convertible_to<bool>;
};

/// One element read without ever failing: the value, or none when it did not read.
template <class T>
struct Lenient {
  std::optional<T> value;

  static Lenient read(const boost::json::value& json) {
    std::string why;
    return Lenient{JsonCoding<T>::read(json, why)};
  }
};

/// Reads each element of `array` on its own and keeps those that read; sets `droppedSome`
/// when any did not.
template <class T>
std::vector<T> readLenientArray(const boost::json::array& array, bool& droppedSome) {
  std::vector<T> values;
  values.reserve(array.size());
  for (const boost::json::value& element : array) {
    Lenient<T> one = Lenient<T>::read(element);
    if (one.value) {
      values.push_back(std::move(*one.value));
    } else {
      droppedSome = true;
    }
  }
  return values;
}

namespace internal {

/// Copies a damaged file aside: absent on success, else why it failed.
using Keep = std::function<std::optional<std::string>(const std::filesystem::path& from,
                                                      const std::filesystem::path& to)>;

struct FileRead {
  std::optional<std::string> bytes;
  bool missing = false;  // ENOENT, and only that
  /// A FIFO, a device or a folder: never read, never kept aside, never written over.
  bool notRegular = false;
  std::string error;
};
/// The file's bytes when it is a regular file of at most `cap` bytes.
FileRead readFile(const std::filesystem::path& url, std::size_t cap = kDefaultFileCap);

/// Logs that the file at `url` is not a regular file and is left alone.
void logNotRegular(const std::filesystem::path& url);

/// Makes the folders and replaces the file atomically (a link at `url` is replaced, never
/// written through; mode kept, a new file 0600); absent on success, else the failure's description.
std::optional<std::string> writeFile(const std::filesystem::path& url, const std::string& bytes);

/// Keeps the file aside under "<name>.unreadable-<stamp>[-n]" and logs it; false when the
/// copy failed (also logged).
bool keepAside(const std::filesystem::path& url, const Keep& keep, double now,
               const std::string& reason);

void logSaveFailure(const std::filesystem::path& url, double retryDelay, const std::string& why);

std::optional<boost::json::value> parse(const std::string& bytes, std::string& why);

}  // namespace internal

template <class T>
class JSONFile {
 public:
  using Keep = internal::Keep;

  /// Opening never fails: a missing file gives `defaults` silently; something other than a
  /// regular file there (a FIFO, a device) gives `defaults` and a read-only store, the thing
  /// left as it is; any other failure gives
  /// `defaults` and keeps the file aside; a partly read value is kept and so is a copy. When
  /// the copy fails the store is read-only. After a copy the damaged file is written over
  /// once, `delay` seconds later, so it is not copied again at every start.
  JSONFile(std::filesystem::path url, T defaults, double delay, double retryDelay,
           base::Scheduler& scheduler, Keep keep = defaultKeep())
      : url_(std::move(url)),
        value(std::move(defaults)),
        delay_(delay),
        retryDelay_(retryDelay),
        scheduler_(scheduler),
        keep_(std::move(keep)) {
    internal::FileRead read = internal::readFile(url_, internal::fileCap<T>());
    if (read.missing) return;
    // Not the Owner's data gone bad but something else in its place: it stays as it is.
    if (read.notRegular) {
      internal::logNotRegular(url_);
      readOnly_ = true;
      return;
    }
    std::string why = read.error;
    std::optional<T> decoded;
    if (read.bytes) {
      if (auto json = internal::parse(*read.bytes, why)) decoded = JsonCoding<T>::read(*json, why);
    }
    bool partly = false;
    if (decoded) {
      if constexpr (PartlyRead<T>) partly = decoded->droppedSome;
      value = std::move(*decoded);
      if (!partly) return;
      why = "parts of it didn't load";
    }
    if (!internal::keepAside(url_, keep_, scheduler_.clock().now(), why)) {
      readOnly_ = true;
      return;
    }
    scheduleWrite(delay_);
  }

  /// Releasing the store never writes; a waiting write is dropped.
  ~JSONFile() { cancel(); }
  JSONFile(const JSONFile&) = delete;
  JSONFile& operator=(const JSONFile&) = delete;

  const std::filesystem::path& url() const { return url_; }
  bool hasUnsaved() const { return hasUnsaved_; }
  bool readOnly() const { return readOnly_; }
  bool pending() const { return pending_ != 0; }
  const std::optional<T>& unsaved() const { return unsaved_; }

  /// The owner's report that the value changed: a write `delay` seconds from now unless one
  /// waits already (a burst is written once, `delay` after its first change). A read-only
  /// store would refuse the write anyway, so nothing is scheduled.
  void changed() {
    if (!pending_ && !readOnly_) scheduleWrite(delay_);
  }

  /// Writes now. True when written or when there was nothing to write; false when the store
  /// is read-only or the write failed (which is retried after `retryDelay`).
  bool flush() {
    cancel();
    if (readOnly_) return false;
    std::optional<T> fromSerialize;
    const T* toWrite = &value;
    if (serialize) {
      fromSerialize = serialize();
      if (!fromSerialize) {
        if (!unsaved_) return true;
        fromSerialize = unsaved_;
      }
      toWrite = &*fromSerialize;
    }
    std::string bytes = JsonCoding<T>::encode(*toWrite);
    if (auto failure = internal::writeFile(url_, bytes)) {
      internal::logSaveFailure(url_, retryDelay_, *failure);
      if (serialize) unsaved_ = std::move(*fromSerialize);
      hasUnsaved_ = true;
      scheduleWrite(retryDelay_);
      return false;
    }
    unsaved_.reset();
    hasUnsaved_ = false;
    return true;
  }

  /// Drops the waiting write, if any.
  void cancel() {
    if (!pending_) return;
    scheduler_.cancel(pending_);
    pending_ = 0;
  }

  /// Read-only for the rest of the store's life; the waiting write is dropped.
  void refuseWrites() {
    readOnly_ = true;
    cancel();
  }

  static Keep defaultKeep();

 private:
  std::filesystem::path url_;

 public:
  /// The current value; replacing it does not by itself schedule a write.
  T value;
  /// When set, supplies the value to write at the moment of writing instead of `value`.
  std::function<std::optional<T>()> serialize;

 private:
  void scheduleWrite(double seconds) {
    cancel();
    pending_ = scheduler_.after(seconds, [this] {
      pending_ = 0;
      flush();
    });
  }

  double delay_;
  double retryDelay_;
  base::Scheduler& scheduler_;
  Keep keep_;
  base::Scheduler::Token pending_ = 0;
  std::optional<T> unsaved_;
  bool hasUnsaved_ = false;
  bool readOnly_ = false;
};

namespace internal {
Keep copyKeep();
}

template <class T>
typename JSONFile<T>::Keep JSONFile<T>::defaultKeep() {
  return internal::copyKeep();
}

}  // namespace vesk::model
