#pragma once
// The core library's log: one line per event, each beginning "[vesk] ". Lines go to standard
// error unless an owner routes them elsewhere (a host's own log, a test's capture).

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::base::CoreLog {

/// Receives one line, without its line break.
using Sink = std::function<void(std::string_view line)>;

/// Writes one line to the current sink; safe from any thread.
void write(std::string_view line);

/// Makes `sink` the destination and answers the previous one; an empty sink restores
/// standard error.
Sink route(Sink sink);

/// Collects the lines written while it lives, then puts the previous sink back.
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  const std::vector<std::string>& lines() const { return lines_; }

 private:
  std::vector<std::string> lines_;
  Sink previous_;
};

}  // namespace vesk::base::CoreLog
