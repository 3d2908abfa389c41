// A request line on the host's control socket: its words, and the client's encoding of them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "host/framing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  auto words = vesk::host::decodeRequest(line);
  // The server splits requests at line feeds, so a line never holds one; such a line is
  // exactly what the client would send for its words.
  if (line.find('\n') == std::string_view::npos &&
      vesk::host::encodeRequest(words) != std::string(line) + "\n") {
    __builtin_trap();
  }
  vesk::host::replyLine(vesk::host::refusal(line));
  return 0;
}
