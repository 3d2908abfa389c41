/*
 * Keeps one process-wide sink behind one mutex: write hands each line to it, or to standard error
 * with a line feed when it is empty.
 */
#include "core/base/core_log.h"

#include <cstdio>
#include <mutex>

namespace vesk::base::CoreLog {
namespace {

std::mutex& lock() {
  static std::mutex mutex;
  return mutex;
}

Sink& current() {
  static Sink sink;
  return sink;
}

}  // namespace

void write(std::string_view line) {
  std::lock_guard guard(lock());
  if (current()) {
    // The sink runs with the lock held, so it must not call write or route itself.
    current()(line);
    return;
  }
  std::string text(line);
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

Sink route(Sink sink) {
  std::lock_guard guard(lock());
  Sink previous = std::move(current());
  current() = std::move(sink);
  return previous;
}

Capture::Capture() {
  previous_ = route([this](std::string_view line) { lines_.emplace_back(line); });
}

Capture::~Capture() { route(std::move(previous_)); }

}  // namespace vesk::base::CoreLog
