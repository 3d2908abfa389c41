// What the agents' DevTools endpoint adds, against the same Chromium on its pipe in the same
// run: `Runtime.evaluate` calls through the gateway (a plain WebSocket client, as an agent)
// and through the host's own blocking `call` on the pipe, alternating in blocks so that the
// machine's load falls on both alike; then a reply of 33 MB both ways. Each side parses the
// reply it gets. Prints medians, 90th percentiles, the CPU time of this process and the load.
// Run: build/release/bench/gateway_pipe_bench [calls]

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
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
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(fraction * (values.size() - 1))];
}

std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

// An agent's connection to the gateway, one command at a time.
class Agent {
 public:
  explicit Agent(const std::string& url) : ws_(io_) {
    // ws://127.0.0.1:<port>/<token>/devtools/browser
    std::string rest = url.substr(std::string("ws://").size());
    std::string hostPort = rest.substr(0, rest.find('/'));
    std::string path = rest.substr(rest.find('/'));
    std::string port = hostPort.substr(hostPort.find(':') + 1);
    asio::ip::tcp::resolver resolver(io_);
    asio::connect(ws_.next_layer(), resolver.resolve("127.0.0.1", port));
    ws_.read_message_max(256 << 20);
    ws_.handshake(hostPort, path);
    ws_.text(true);
  }

  json::object send(const std::string& method, const json::object& params,
                    const std::string& session) {
    json::object command{{"id", ++id_}, {"method", method}, {"params", params}};
    if (!session.empty()) command["sessionId"] = session;
    ws_.write(asio::buffer(json::serialize(command)));
    for (;;) {
      beast::flat_buffer buffer;
      ws_.read(buffer);
      json::value message = json::parse(beast::buffers_to_string(buffer.data()));
      if (auto* reply = message.if_object(); reply && reply->contains("id")) {
        if (reply->at("id") == id_) return *reply;
      }
    }
  }

 private:
  asio::io_context io_;
  websocket::stream<asio::ip::tcp::socket> ws_;
  std::int64_t id_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::atoi(argv[1]) : 1000;
  char folderName[] = "/tmp/vesk-gateway-bench-XXXXXX";
  if (!::mkdtemp(folderName)) return 1;
  const std::string folder = folderName;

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
  Agent agent(url);
  json::object attached =
      agent.send("Target.attachToTarget", {{"targetId", page}, {"flatten", true}}, "");
  std::string through = std::string(attached.at("result").as_object().at("sessionId").as_string());

  auto evaluate = [](const std::string& expression) {
    return json::object{{"expression", expression}, {"returnByValue", true}};
  };
  std::vector<double> viaPipe, viaGateway;
  double pipeCpu = 0, gatewayCpu = 0;
  const int block = 100;
  for (int done = 0; done < calls + block; done += block) {
    bool warmup = done == 0;
    double cpu = cpuSeconds();
    for (int i = 0; i < block; ++i) {
      auto start = Clock::now();
      cdp->call("Runtime.evaluate", evaluate(std::to_string(i) + "+1"), direct);
      if (!warmup) viaPipe.push_back(msSince(start));
    }
    if (!warmup) pipeCpu += cpuSeconds() - cpu;
    cpu = cpuSeconds();
    for (int i = 0; i < block; ++i) {
      auto start = Clock::now();
      json::object reply =
          agent.send("Runtime.evaluate", evaluate(std::to_string(i) + "+1"), through);
      if (!reply.contains("result")) {
        std::cerr << "unexpected reply: " << json::serialize(reply) << "\n";
        return 1;
      }
      if (!warmup) viaGateway.push_back(msSince(start));
    }
    if (!warmup) gatewayCpu += cpuSeconds() - cpu;
  }
  std::printf("load average %s on %ld cores\n", loadAverage().c_str(),
              ::sysconf(_SC_NPROCESSORS_ONLN));
  std::printf(
      "Runtime.evaluate x%zu on the pipe:        median %.3f ms, p90 %.3f ms, cpu %.1f us/call\n",
      viaPipe.size(), at(viaPipe, 0.5), at(viaPipe, 0.9), pipeCpu / viaPipe.size() * 1e6);
  std::printf(
      "Runtime.evaluate x%zu through the gateway: median %.3f ms, p90 %.3f ms, cpu %.1f us/call\n",
      viaGateway.size(), at(viaGateway, 0.5), at(viaGateway, 0.9),
      gatewayCpu / viaGateway.size() * 1e6);
  std::printf("added by the gateway: median %.3f ms\n", at(viaGateway, 0.5) - at(viaPipe, 0.5));

  // A 33 MB reply (a table page's size), the string built once in the page.
  const std::string build = "globalThis.big = 'x'.repeat(33 * 1000 * 1000); 0";
  cdp->call("Runtime.evaluate", evaluate(build), direct, 60);
  std::vector<double> largePipe, largeGateway;
  for (int round = 0; round < 6; ++round) {
    auto start = Clock::now();
    json::object result = cdp->call("Runtime.evaluate", evaluate("big"), direct, 60);
    if (round > 0) largePipe.push_back(msSince(start));
    start = Clock::now();
    json::object reply = agent.send("Runtime.evaluate", evaluate("big"), through);
    if (round > 0) largeGateway.push_back(msSince(start));
    if (!reply.contains("result")) {
      std::cerr << "unexpected large reply\n";
      return 1;
    }
  }
  std::printf("33 MB reply x%zu on the pipe:        median %.1f ms\n", largePipe.size(),
              at(largePipe, 0.5));
  std::printf("33 MB reply x%zu through the gateway: median %.1f ms (%+.1f%%)\n",
              largeGateway.size(), at(largeGateway, 0.5),
              (at(largeGateway, 0.5) / at(largePipe, 0.5) - 1) * 100);

  gateway.stop();
  chromium.stop();
  std::filesystem::remove_all(folder);
  return 0;
}
