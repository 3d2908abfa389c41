// What CDPConnection::call adds to Chromium's own answer: `Browser.getVersion` through the
// connection against the same command over a bare synchronous WebSocket, on one Chromium
// started here with a throw-away profile.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>
#include <vector>

#include "browser/cdp_connection.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Chromium {
  pid_t pid = -1;
  std::string folder;
  std::string port;
  std::string path;

  bool start() {
    std::string pattern = (fs::temp_directory_path() / "vesk-cdp-bench-XXXXXX").string();
    folder = ::mkdtemp(pattern.data());
    std::vector<std::string> args{"/usr/bin/chromium",
                                  "--headless",
                                  "--disable-gpu",
                                  "--disable-quic",
                                  "--no-first-run",
                                  "--disable-background-networking",
                                  "--disable-component-update",
                                  "--disable-sync",
                                  "--window-size=1280,800",
                                  "--user-data-dir=" + folder,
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
    int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed) return false;
    for (int i = 0; i < 300; ++i) {
      std::ifstream file(folder + "/DevToolsActivePort");
      if (std::getline(file, port) && std::getline(file, path) && !path.empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  std::string url() const { return "ws://127.0.0.1:" + port + path; }

  ~Chromium() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
    std::error_code ignored;
    if (!folder.empty()) fs::remove_all(folder, ignored);
  }
};

Chromium* chromium = nullptr;

void reportMedian(benchmark::State& state, std::vector<double>& micros) {
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p90_us"] = micros[micros.size() * 9 / 10];
}

void BM_CDPConnectionCall(benchmark::State& state) {
  auto connection = vesk::browser::CDPConnection::open(chromium->url());
  connection->call("Browser.getVersion");  // connected before timing starts
  std::vector<double> micros;
  for (auto _ : state) {
    auto start = Clock::now();
    auto reply = connection->call("Browser.getVersion");
    auto elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    benchmark::DoNotOptimize(reply);
    state.SetIterationTime(elapsed);
    micros.push_back(elapsed * 1e6);
  }
  reportMedian(state, micros);
}

void BM_RawWebSocket(benchmark::State& state) {
  namespace asio = boost::asio;
  namespace websocket = boost::beast::websocket;
  asio::io_context io;
  asio::ip::tcp::resolver resolver(io);
  websocket::stream<asio::ip::tcp::socket> ws(io);
  asio::connect(ws.next_layer(), resolver.resolve("127.0.0.1", chromium->port));
  ws.handshake("127.0.0.1:" + chromium->port, chromium->path);
  ws.text(true);
  std::vector<double> micros;
  long id = 0;
  boost::beast::flat_buffer buffer;
  for (auto _ : state) {
    std::string command =
        "{\"id\":" + std::to_string(++id) + ",\"method\":\"Browser.getVersion\",\"params\":{}}";
    auto start = Clock::now();
    ws.write(asio::buffer(command));
    ws.read(buffer);
    auto elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    buffer.consume(buffer.size());
    state.SetIterationTime(elapsed);
    micros.push_back(elapsed * 1e6);
  }
  reportMedian(state, micros);
}

BENCHMARK(BM_RawWebSocket)->Iterations(1000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CDPConnectionCall)->Iterations(1000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawWebSocket)->Iterations(1000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CDPConnectionCall)->Iterations(1000)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  Chromium browser;
  if (!browser.start()) {
    std::cerr << "Chromium did not start\n";
    return 1;
  }
  chromium = &browser;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
