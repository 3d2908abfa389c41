// How fast the agent endpoint reads what agents send: one 64 MiB text message arriving in
// 64 KiB pieces, and many small messages, each piece handed to WebSocketReader and drained as
// the gateway does. Frames are masked, as clients send them.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/agent/devtools_framing.h"

namespace {

using vesk::agent::WebSocketReader;

std::string maskedFrame(const std::string& payload) {
  std::string out(1, static_cast<char>(0x81));
  if (payload.size() < 126) {
    out.push_back(static_cast<char>(0x80 | payload.size()));
  } else if (payload.size() < 65536) {
    out.push_back(static_cast<char>(0x80 | 126));
    out.push_back(static_cast<char>(payload.size() >> 8));
    out.push_back(static_cast<char>(payload.size() & 0xff));
  } else {
    out.push_back(static_cast<char>(0x80 | 127));
    for (int shift = 56; shift >= 0; shift -= 8) {
      out.push_back(
          static_cast<char>((static_cast<std::uint64_t>(payload.size()) >> shift) & 0xff));
    }
  }
  const char key[4] = {0x12, 0x34, 0x56, 0x78};
  out.append(key, 4);
  for (std::size_t i = 0; i < payload.size(); ++i) out.push_back(payload[i] ^ key[i % 4]);
  return out;
}

// Feeds `bytes` in pieces of `piece` bytes, draining after each; returns the messages read.
std::size_t feed(const std::string& bytes, std::size_t piece) {
  WebSocketReader reader(WebSocketReader::defaultLimit + 1024);
  std::size_t messages = 0;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    reader.append(std::string_view(bytes).substr(at, piece));
    while (auto event = reader.next()) {
      benchmark::DoNotOptimize(event->data.data());
      ++messages;
    }
  }
  return messages;
}

void BM_OneLargeMessage(benchmark::State& state) {
  std::string text = "{\"id\":1,\"method\":\"Runtime.evaluate\",\"params\":{\"expression\":\"";
  text += std::string(64 * 1024 * 1024 - text.size() - 3, 'a');
  text += "\"}}";
  const std::string bytes = maskedFrame(text);
  for (auto _ : state) {
    if (feed(bytes, 64 * 1024) != 1) state.SkipWithError("message not read");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_OneLargeMessage)->Unit(benchmark::kMillisecond);

// The same message as the gateway sees it: each piece read into one 64 KiB socket buffer
// that stays in cache, rather than sliced out of a 64 MiB string that has to come from memory.
// The pieces after the first differ only in where they end, so the buffer is filled from three.
void BM_OneLargeMessageFromASocketBuffer(benchmark::State& state) {
  std::string text = "{\"id\":1,\"method\":\"Runtime.evaluate\",\"params\":{\"expression\":\"";
  text += std::string(64 * 1024 * 1024 - text.size() - 3, 'a');
  text += "\"}}";
  const std::string bytes = maskedFrame(text);
  constexpr std::size_t piece = 64 * 1024;
  const std::string first = bytes.substr(0, piece);
  const std::string middle = bytes.substr(piece, piece);
  const std::string last = bytes.substr(bytes.size() - bytes.size() % piece);
  for (std::size_t at = piece; at + piece <= bytes.size(); at += piece) {
    if (bytes.compare(at, piece, middle) != 0) state.SkipWithError("pieces differ");
  }
  std::string socketBuffer(piece, '\0');
  for (auto _ : state) {
    WebSocketReader reader(WebSocketReader::defaultLimit + 1024);
    std::size_t messages = 0;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      const std::string& from = at == 0 ? first : at + piece <= bytes.size() ? middle : last;
      socketBuffer.assign(from);
      reader.append(socketBuffer);
      while (auto event = reader.next()) {
        benchmark::DoNotOptimize(event->data.data());
        ++messages;
      }
    }
    if (messages != 1) state.SkipWithError("message not read");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_OneLargeMessageFromASocketBuffer)->Unit(benchmark::kMillisecond);

void BM_SmallMessages(benchmark::State& state) {
  const std::size_t count = static_cast<std::size_t>(state.range(0));
  std::string bytes;
  for (std::size_t i = 0; i < count; ++i) {
    bytes += maskedFrame("{\"id\":" + std::to_string(i) +
                         ",\"method\":\"Runtime.evaluate\",\"params\":{\"expression\":\"1+1\"},"
                         "\"sessionId\":\"0123456789ABCDEF0123456789ABCDEF\"}");
  }
  for (auto _ : state) {
    if (feed(bytes, 64 * 1024) != count) state.SkipWithError("messages lost");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  state.SetComplexityN(static_cast<std::int64_t>(count));
}
BENCHMARK(BM_SmallMessages)
    ->Arg(10'000)
    ->Arg(30'000)
    ->Arg(100'000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
