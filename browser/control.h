#pragma once
// The client of the browser's control socket: one fresh connection per command, the words
// framed as one line, one JSON reply. What each command means is the browser's business.

#include <boost/json/object.hpp>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "core/base/home_folder.h"

namespace vesk::browser::Control {

/// The browser's folder: `VESK_PROFILE` when set and not empty, else
/// "<home>/Library/Application Support/Vesk". The browser host serves the same folder.
std::string folder(const base::Environment& environment);

/// The folder for this process's environment.
std::string folder();

/// "<folder>/control.sock".
std::string socketPath(const base::Environment& environment);

/// The request bytes: each line feed inside a word becomes 0x1E, words are joined by 0x1F,
/// one line feed ends the line. Throws `ToolError` when a word holds 0x1F, which would split
/// it into two words on the browser's side.
std::string encode(const std::vector<std::string>& words);

/// Waits until the socket `fd` has something to read (data, or the peer's close) or
/// `timeout` has passed; true when there is something to read.
using WaitReadable = std::function<bool(int fd, std::chrono::microseconds timeout)>;

struct Options {
  std::string socketPath;
  /// How long each read may wait for the browser.
  std::chrono::microseconds receiveTimeout = std::chrono::seconds(30);
  /// Empty: poll(2) on the real clock. Tests stand in for time here.
  WaitReadable waitReadable{};
};

/// Sends the words and returns the reply object (an array reply comes wrapped under
/// "value"). Throws `ToolError` only, with the agent's sentence; a reply object with a
/// string `error` is thrown as that text.
boost::json::object run(const std::vector<std::string>& words);
boost::json::object run(const std::vector<std::string>& words, const Options& options);

}  // namespace vesk::browser::Control
