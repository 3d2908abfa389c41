// Bytes from an agent's WebSocket client, in pieces, and the request target of its first
// line: the gateway's reading of outside input. However the bytes are cut, the reader must
// give the same messages.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/agent/devtools_framing.h"

namespace {

using vesk::agent::WebSocketReader;

// The events read with the bytes handed over in pieces ending at `cuts`, and whether the
// reader refused a frame (too large or outside the protocol).
std::pair<std::vector<WebSocketReader::Event>, bool> readInPieces(std::string_view bytes,
                                                                  std::vector<std::size_t> cuts) {
  // A small limit reaches the size checks.
  WebSocketReader reader(1024);
  std::vector<WebSocketReader::Event> events;
  cuts.push_back(bytes.size());
  std::sort(cuts.begin(), cuts.end());
  std::size_t from = 0;
  try {
    for (std::size_t cut : cuts) {
      reader.append(bytes.substr(from, cut - from));
      from = cut;
      while (auto event = reader.next()) events.push_back(std::move(*event));
    }
  } catch (const WebSocketReader::TooLarge&) {
    return {events, true};
  } catch (const WebSocketReader::Malformed&) {
    return {events, true};
  }
  return {events, false};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  vesk::agent::AgentRequestTarget target(bytes.substr(0, 200));
  target.route("abc");
  target.queryValue("x");
  // The first two bytes choose where the input is cut.
  std::size_t first = size > 0 ? data[0] % (size + 1) : 0;
  std::size_t second = size > 1 ? (data[1] * 7) % (size + 1) : 0;
  if (readInPieces(bytes, {}) != readInPieces(bytes, {first, second})) __builtin_trap();
  return 0;
}
