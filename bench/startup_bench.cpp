// Cold start of vesk-mcp as a whole process: from spawn to the `initialize` answer, and to
// the `tools/list` answer; and the server's memory at rest afterwards.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <stdexcept>
#include <string>

// `environ` is handed to `posix_spawn` so each server starts with this benchmark process's
// environment.
extern char** environ;

namespace {

// Looks for `vesk-mcp` beside the running benchmark binary, whose path comes from
// `/proc/self/exe`. If `readlink` fails, `path` is empty, `rfind` gives npos, and npos + 1 wraps
// to 0, so the result is the bare relative name "vesk-mcp".
std::string serverPath() {
  char self[PATH_MAX + 1] = {};
  ssize_t n = readlink("/proc/self/exe", self, PATH_MAX);
  std::string path(self, n > 0 ? static_cast<std::size_t>(n) : 0);
  return path.substr(0, path.rfind('/') + 1) + "vesk-mcp";
}

// One spawned server per object, driven over two pipes: requests are written to `in` and answers
// are read from `out`.
struct Server {
  pid_t pid = -1;
  int in = -1;   // its standard input
  int out = -1;  // its standard output

  Server() {
    int toChild[2], fromChild[2];
    // O_CLOEXEC keeps the parent's pipe ends out of the child, while the dup2 copies onto 0 and 1
    // are not close-on-exec and so survive the exec.
    if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    static const std::string path = serverPath();
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ) != 0) {
      throw std::runtime_error("spawn " + path);
    }
    posix_spawn_file_actions_destroy(&actions);
    // Closing the child's ends here lets the server see end of input once `in` is closed, and lets
    // `read` on `out` return 0 once the server exits.
    close(toChild[0]);
    close(fromChild[1]);
    in = toChild[1];
    out = fromChild[0];
  }

  // The answer's bytes are thrown away; only its arrival counts.
  void ask(const std::string& line) {
    std::string bytes = line + "\n";
    if (write(in, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      throw std::runtime_error("write");
    }
    // Read until the answer's line feed.
    char buffer[65536];
    for (;;) {
      ssize_t n = read(out, buffer, sizeof buffer);
      if (n <= 0) throw std::runtime_error("no answer");
      // Only the last byte of each read is checked, so an answer counts as complete when some
      // chunk ends on a line feed.
      if (buffer[n - 1] == '\n') return;
    }
  }

  // Scans `/proc/<pid>/status` token by token for a key such as "VmRSS:" and returns the number
  // after it, which is in kB. It returns -1 if the key is absent or the file can't be opened.
  long statusKilobytes(const char* field) const {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    long value = 0;
    while (status >> key) {
      if (key == field) {
        status >> value;
        return value;
      }
      // Skips the rest of a line that doesn't start with the key, up to 1 MiB of it.
      status.ignore(1 << 20, '\n');
    }
    return -1;
  }

  // Closing stdin first sends the server end of input; `waitpid` then blocks until it exits.
  ~Server() {
    close(in);
    int status = 0;
    waitpid(pid, &status, 0);
    close(out);
  }
};

const std::string kInitialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","clientInfo":{"name":"bench"}}})";
const std::string kList = R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})";

void BM_ColdStartToInitialize(benchmark::State& state) {
  for (auto _ : state) {
    // The server is built and destroyed inside the loop, so each timed iteration includes the
    // spawn, the answer and the wait for exit.
    Server server;
    server.ask(kInitialize);
  }
}

void BM_ColdStartToToolsList(benchmark::State& state) {
  for (auto _ : state) {
    Server server;
    server.ask(kInitialize);
    server.ask(kList);
  }
}

// The status file is read while the server is still alive, after three answered requests. The
// counters keep only the last iteration's values.
void BM_MemoryAtRest(benchmark::State& state) {
  long rss = 0, peak = 0;
  for (auto _ : state) {
    Server server;
    server.ask(kInitialize);
    server.ask(kList);
    server.ask(R"({"jsonrpc":"2.0","id":3,"method":"ping"})");
    rss = server.statusKilobytes("VmRSS:");
    peak = server.statusKilobytes("VmHWM:");
  }
  state.counters["rss_kB"] = static_cast<double>(rss);
  state.counters["peak_rss_kB"] = static_cast<double>(peak);
}

}  // namespace

// Five repetitions, reported only as their aggregates.
BENCHMARK(BM_ColdStartToInitialize)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ColdStartToToolsList)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_MemoryAtRest)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
