// What the agents' DevTools endpoint adds, against the same Chromium on its pipe in the same
// run: `Runtime.evaluate` calls through the gateway (a plain WebSocket client, as an agent)
// and through the host's own blocking `call` on the pipe, one of each in turn so that the
// machine's load falls on both alike; then a reply of 33 MB both ways. Each side parses the
// reply it gets. Prints medians, 90th percentiles, the CPU time per call and the load.
// A reply that doesn't come within 20 s of the last byte received ends the run with what was
// awaited, so a lost reply can't pass for a slow one.
// Run: build/release/bin/gateway_pipe_bench [calls] [large rounds]

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "browser/cdp_connection.h"
#include "host/agent_tokens.h"
#include "host/chromium.h"
#include "host/gateway.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace json = boost::json;
using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double cpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double at(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(fraction * (values.size() - 1))];
}

std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

// Ends the run when a reply stops coming: slow progress (a large reply under load) keeps it
// going, no byte at all for 20 s does not.
class Watchdog {
 public:
  Watchdog() : thread_([this] { watch(); }) {}
  ~Watchdog() {
    done_ = true;
    thread_.join();
  }

  void waiting(std::string what) {
    std::lock_guard guard(lock_);
    what_ = std::move(what);
    progress();
  }
  void progress() { last_ = Clock::now().time_since_epoch().count(); }
  void idle() {
    std::lock_guard guard(lock_);
    what_.clear();
  }

 private:
  void watch() {
    while (!done_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      std::lock_guard guard(lock_);
      auto quiet = Clock::now() - Clock::time_point(Clock::duration(last_.load()));
      if (!what_.empty() && quiet > std::chrono::seconds(20)) {
        std::fprintf(stderr, "stalled: nothing received for 20 s waiting for %s (load %s)\n",
                     what_.c_str(), loadAverage().c_str());
        std::_Exit(2);
      }
    }
  }

  std::atomic<bool> done_{false};
  std::atomic<Clock::rep> last_{0};
  std::mutex lock_;
  std::string what_;
  std::thread thread_;
};

// An agent's connection to the gateway, one command at a time.
class Agent {
 public:
  Agent(const std::string& url, Watchdog& watchdog) : ws_(io_), watchdog_(watchdog) {
    // ws://127.0.0.1:<port>/<token>/devtools/browser
    std::string rest = url.substr(std::string("ws://").size());
    std::string hostPort = rest.substr(0, rest.find('/'));
    std::string path = rest.substr(rest.find('/'));
    std::string port = hostPort.substr(hostPort.find(':') + 1);
    asio::ip::tcp::resolver resolver(io_);
    asio::connect(ws_.next_layer(), resolver.resolve("127.0.0.1", port));
    ws_.next_layer().set_option(asio::ip::tcp::no_delay(true));
    ws_.read_message_max(256 << 20);
    ws_.handshake(hostPort, path);
    ws_.text(true);
  }

  json::object send(const std::string& method, const json::object& params,
                    const std::string& session) {
    json::object command{{"id", ++id_}, {"method", method}, {"params", params}};
    if (!session.empty()) command["sessionId"] = session;
    ws_.write(asio::buffer(json::serialize(command)));
    watchdog_.waiting("the gateway's reply to " + method + " (id " + std::to_string(id_) + ")");
    for (;;) {
      beast::flat_buffer buffer;
      do {
        ws_.read_some(buffer, 1 << 20);
        watchdog_.progress();
      } while (!ws_.is_message_done());
      auto data = buffer.cdata();
      json::value message =
          json::parse(std::string_view(static_cast<const char*>(data.data()), data.size()));
      if (auto* reply = message.if_object(); reply && reply->contains("id")) {
        if (reply->at("id") == id_) {
          watchdog_.idle();
          return *reply;
        }
      }
    }
  }

 private:
  asio::io_context io_;
  websocket::stream<asio::ip::tcp::socket> ws_;
  Watchdog& watchdog_;
  std::int64_t id_ = 0;
};

json::object evaluate(const std::string& expression) {
  return json::object{{"expression", expression}, {"returnByValue", true}};
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int largeRounds = argc > 2 ? std::atoi(argv[2]) : 5;
  char folderName[] = "/tmp/vesk-gateway-bench-XXXXXX";
  if (!::mkdtemp(folderName)) return 1;
  const std::string folder = folderName;

  Watchdog watchdog;
  std::mutex lock;
  std::string page;
  vesk::host::Chromium chromium({.folder = folder});
  vesk::host::AgentTokens tokens(folder + "/agent-tokens.json");
  vesk::host::Gateway::Hooks hooks;
  hooks.owners = [&] {
    std::lock_guard guard(lock);
    return std::map<std::string, std::string>{{page, "bench"}};
  };
  hooks.readOnly = [](const std::string&) { return false; };
  vesk::host::Gateway gateway(tokens, std::move(hooks));
  chromium.onConnected([&gateway](const std::shared_ptr<vesk::browser::CDPConnection>& cdp) {
    gateway.attach(cdp);
  });
  gateway.start(std::nullopt);
  chromium.start();
  {
    std::string opened = chromium.open("about:blank");
    std::lock_guard guard(lock);
    page = opened;
  }
  auto cdp = chromium.connection();
  std::string direct =
      std::string(cdp->call("Target.attachToTarget", {{"targetId", page}, {"flatten", true}})
                      .at("sessionId")
                      .as_string());
  std::string url = std::string(gateway.endpoint("bench").at("ws").as_string());
  Agent agent(url, watchdog);
  json::object attached =
      agent.send("Target.attachToTarget", {{"targetId", page}, {"flatten", true}}, "");
  std::string through = std::string(attached.at("result").as_object().at("sessionId").as_string());

  auto viaPipe = [&](int i) {
    auto start = Clock::now();
    cdp->call("Runtime.evaluate", evaluate(std::to_string(i) + "+1"), direct);
    return msSince(start);
  };
  auto viaGateway = [&](int i) {
    auto start = Clock::now();
    json::object reply =
        agent.send("Runtime.evaluate", evaluate(std::to_string(i) + "+1"), through);
    double ms = msSince(start);
    if (!reply.contains("result")) {
      std::fprintf(stderr, "unexpected reply: %s\n", json::serialize(reply).c_str());
      std::_Exit(1);
    }
    return ms;
  };

  // One of each in turn, after a warm-up.
  std::vector<double> pipeTimes, gatewayTimes, added;
  for (int i = -100; i < calls; ++i) {
    double onPipe = viaPipe(i);
    double onGateway = viaGateway(i);
    if (i < 0) continue;
    pipeTimes.push_back(onPipe);
    gatewayTimes.push_back(onGateway);
    added.push_back(onGateway - onPipe);
  }
  // CPU per call of this process (client, gateway and connection), each side on its own.
  const int cpuCalls = std::max(100, calls / 5);
  double cpu = cpuSeconds();
  for (int i = 0; i < cpuCalls; ++i) viaPipe(i);
  double pipeCpu = (cpuSeconds() - cpu) / cpuCalls;
  cpu = cpuSeconds();
  for (int i = 0; i < cpuCalls; ++i) viaGateway(i);
  double gatewayCpu = (cpuSeconds() - cpu) / cpuCalls;

  std::printf("load average %s on %ld cores\n", loadAverage().c_str(),
              ::sysconf(_SC_NPROCESSORS_ONLN));
  std::printf(
      "Runtime.evaluate x%zu on the pipe:        median %.3f ms, p90 %.3f ms, cpu %.1f us/call\n",
      pipeTimes.size(), at(pipeTimes, 0.5), at(pipeTimes, 0.9), pipeCpu * 1e6);
  std::printf(
      "Runtime.evaluate x%zu through the gateway: median %.3f ms, p90 %.3f ms, cpu %.1f us/call\n",
      gatewayTimes.size(), at(gatewayTimes, 0.5), at(gatewayTimes, 0.9), gatewayCpu * 1e6);
  std::printf("added by the gateway: median %.3f ms (difference of medians %.3f ms)\n",
              at(added, 0.5), at(gatewayTimes, 0.5) - at(pipeTimes, 0.5));

  // A console event just before each reply: two messages in a row on the agent's socket.
  cdp->call("Runtime.enable", {}, direct);
  agent.send("Runtime.enable", {}, through);
  std::vector<double> pipeLogged, gatewayLogged;
  for (int i = -20; i < std::max(100, calls / 5); ++i) {
    std::string expression = "console.log(" + std::to_string(i) + ")";
    auto start = Clock::now();
    cdp->call("Runtime.evaluate", evaluate(expression), direct);
    double onPipe = msSince(start);
    start = Clock::now();
    agent.send("Runtime.evaluate", evaluate(expression), through);
    double onGateway = msSince(start);
    if (i < 0) continue;
    pipeLogged.push_back(onPipe);
    gatewayLogged.push_back(onGateway);
  }
  std::printf(
      "with a console event, x%zu: pipe median %.3f ms, gateway median %.3f ms, p90 %.3f ms\n",
      pipeLogged.size(), at(pipeLogged, 0.5), at(gatewayLogged, 0.5), at(gatewayLogged, 0.9));
  std::fflush(stdout);

  if (largeRounds > 0) {
    // A 33 MB reply (a table page's size), the string built once in the page.
    const std::string build = "globalThis.big = 'x'.repeat(33 * 1000 * 1000); 0";
    cdp->call("Runtime.evaluate", evaluate(build), direct, 60);
    std::vector<double> largePipe, largeGateway;
    for (int round = 0; round <= largeRounds; ++round) {
      auto start = Clock::now();
      json::object result = cdp->call("Runtime.evaluate", evaluate("big"), direct, 120);
      if (round > 0) largePipe.push_back(msSince(start));
      start = Clock::now();
      json::object reply = agent.send("Runtime.evaluate", evaluate("big"), through);
      if (round > 0) largeGateway.push_back(msSince(start));
      if (!reply.contains("result")) {
        std::fprintf(stderr, "unexpected large reply\n");
        return 1;
      }
    }
    std::printf("33 MB reply x%zu on the pipe:        median %.1f ms\n", largePipe.size(),
                at(largePipe, 0.5));
    std::printf("33 MB reply x%zu through the gateway: median %.1f ms (%+.1f%%)\n",
                largeGateway.size(), at(largeGateway, 0.5),
                (at(largeGateway, 0.5) / at(largePipe, 0.5) - 1) * 100);
    std::printf("load average %s\n", loadAverage().c_str());
  }

  gateway.stop();
  chromium.stop();
  std::filesystem::remove_all(folder);
  return 0;
}
