// What CDPConnection::call adds to Chromium's own answer: `Browser.getVersion` through the
// connection against the same command over a bare synchronous WebSocket, on one Chromium
// started here with a throw-away profile.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <iostream>
#include <vector>

#include "browser/cdp_connection.h"
#include "browser/test_chromium.h"

namespace {

using Clock = std::chrono::steady_clock;

// Set by main to the browser it started, before any benchmark runs; both benchmarks read its url,
// port and path through it.
vesk::browser::testing::TestChromium* chromium = nullptr;

// Sorts the samples in place and reads them by index: with the 1000 iterations registered below,
// median is element 500 and p90 is element 900 of the sorted list.
void reportMedian(benchmark::State& state, std::vector<double>& micros) {
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p90_us"] = micros[micros.size() * 9 / 10];
}

void BM_CDPConnectionCall(benchmark::State& state) {
  auto connection = vesk::browser::CDPConnection::open(chromium->url());
  // The reply to this first call is not timed, so the loop measures only calls on an open
  // connection.
  connection->call("Browser.getVersion");  // connected before timing starts
  std::vector<double> micros;
  for (auto _ : state) {
    auto start = Clock::now();
    auto reply = connection->call("Browser.getVersion");
    auto elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    benchmark::DoNotOptimize(reply);
    // The benchmarks are registered with UseManualTime, so only this interval counts toward the
    // reported time. Pushing the sample and the loop's own overhead are left out.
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
  asio::connect(ws.next_layer(), resolver.resolve("127.0.0.1", chromium->port()));
  // The handshake uses the same host:port pair the socket connected to, plus Chromium's DevTools
  // path. text(true) then sends each command as a text frame, because the commands are JSON
  // strings.
  ws.handshake("127.0.0.1:" + chromium->port(), chromium->path());
  ws.text(true);
  std::vector<double> micros;
  // Pre-incremented below, so the commands carry ids 1, 2, 3 and so on, one per iteration.
  long id = 0;
  boost::beast::flat_buffer buffer;
  for (auto _ : state) {
    std::string command =
        "{\"id\":" + std::to_string(++id) + ",\"method\":\"Browser.getVersion\",\"params\":{}}";
    auto start = Clock::now();
    ws.write(asio::buffer(command));
    // Blocks until one whole WebSocket message has arrived in the buffer.
    ws.read(buffer);
    auto elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    // Empties the buffer so the next read starts from nothing and does not append to this reply.
    buffer.consume(buffer.size());
    state.SetIterationTime(elapsed);
    micros.push_back(elapsed * 1e6);
  }
  reportMedian(state, micros);
}

// Each benchmark is registered twice, alternating with the other, so each shows up as two separate
// runs in the report.
BENCHMARK(BM_RawWebSocket)->Iterations(1000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CDPConnectionCall)->Iterations(1000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawWebSocket)->Iterations(1000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CDPConnectionCall)->Iterations(1000)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // The browser lives for the whole of main, so it stays up while every benchmark runs.
  vesk::browser::testing::TestChromium browser;
  if (!browser.started()) {
    std::cerr << "Chromium did not start\n";
    return 1;
  }
  chromium = &browser;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
