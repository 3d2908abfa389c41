#pragma once
// Test and benchmark helper: a headless Chromium of its own, started as the host starts its
// own, with a throw-away profile and remote debugging on a free port. Header-only; stopped
// (within bounds) and removed on destruction.

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "browser/chromium_command.h"
#include "core/base/child_process.h"

namespace vesk::browser::testing {

class TestChromium {
 public:
  static constexpr const char* kPath = "/usr/bin/chromium";

  static bool available() { return ::access(kPath, X_OK) == 0; }

  /// Starts Chromium and waits up to 30 s for its DevTools port; `started()` tells.
  TestChromium() {
    namespace fs = std::filesystem;
    namespace ChildProcess = base::ChildProcess;
    std::string pattern = (fs::temp_directory_path() / "vesk-chromium-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return;
    folder_ = pattern;
    std::vector<std::string> arguments =
        chromiumArguments({.program = kPath, .profile = folder_, .headed = false});
    // A group of its own, so that one kill ends it with its helper processes.
    auto child = ChildProcess::start({.program = kPath, .arguments = arguments},
                                     {.detach = ChildProcess::Detach::group});
    if (!child) return;
    pid_ = *child;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto address = devtoolsAddress(folder_)) {
        // "ws://127.0.0.1:<port><path>"
        std::string rest = address->substr(std::string("ws://127.0.0.1:").size());
        port_ = rest.substr(0, rest.find('/'));
        path_ = rest.substr(port_.size());
        return;
      }
      if (ChildProcess::exitsWithin(pid_, 0)) {
        pid_ = -1;  // ended before it was ready, and reaped
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  ~TestChromium() {
    // A grace period to close cleanly, then a kill; a browser that even the kill does not end
    // at once is left to the background reaper.
    if (pid_ > 0) base::ChildProcess::endGroup(pid_, 5);
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }

  TestChromium(const TestChromium&) = delete;
  TestChromium& operator=(const TestChromium&) = delete;

  bool started() const { return !port_.empty(); }
  const std::string& port() const { return port_; }
  /// The browser-level path, "/devtools/browser/<uuid>".
  const std::string& path() const { return path_; }
  std::string url() const { return "ws://127.0.0.1:" + port_ + path_; }

 private:
  pid_t pid_ = -1;
  std::string folder_;
  std::string port_;
  std::string path_;
};

}  // namespace vesk::browser::testing
