// Bytes from an agent's WebSocket client, in pieces, and the request target of its first
// line: the gateway's reading of outside input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/agent/devtools_framing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  vesk::agent::AgentRequestTarget target(bytes.substr(0, 200));
  target.route("abc");
  target.queryValue("x");
  // A small limit reaches the size checks; the first byte splits the input in two pieces.
  vesk::agent::WebSocketReader reader(1024);
  std::size_t split = size > 0 ? data[0] % (size + 1) : 0;
  try {
    for (std::string_view piece : {bytes.substr(0, split), bytes.substr(split)}) {
      reader.append(piece);
      while (reader.next()) {
      }
    }
  } catch (const vesk::agent::WebSocketReader::TooLarge&) {
  }
  return 0;
}
