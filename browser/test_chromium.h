#pragma once
// Test and benchmark helper: a headless Chromium of its own, with a throw-away profile and
// remote debugging on a free port. Header-only; stopped and removed on destruction.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace vesk::browser::testing {

class TestChromium {
 public:
  static constexpr const char* kPath = "/usr/bin/chromium";

  static bool available() { return ::access(kPath, X_OK) == 0; }

  /// Starts Chromium and waits up to 30 s for its DevTools port; `started()` tells.
  TestChromium() {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "vesk-chromium-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return;
    folder_ = pattern;
    std::vector<std::string> args{kPath,
                                  "--headless",
                                  "--disable-gpu",
                                  "--disable-quic",
                                  "--no-first-run",
                                  "--disable-background-networking",
                                  "--disable-component-update",
                                  "--disable-sync",
                                  "--window-size=1280,800",
                                  "--user-data-dir=" + folder_,
                                  "--remote-debugging-port=0"};
    if (::geteuid() == 0) args.push_back("--no-sandbox");
    args.push_back("about:blank");
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    int failed = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed) {
      pid_ = -1;
      return;
    }
    for (int i = 0; i < 300; ++i) {
      std::ifstream file(folder_ + "/DevToolsActivePort");
      if (std::getline(file, port_) && std::getline(file, path_) && !path_.empty()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    port_.clear();
  }

  ~TestChromium() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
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
