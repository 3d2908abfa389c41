// A Messages body as the sqlite3 tool prints it (hex of the archived blob), then its text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/agent/one_time_code.h"
#include "mcp/code_sources.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  vesk::agent::OneTimeCode::attributedBodyText(input);
  if (auto blob = vesk::mcp::Codes::dataFromHex(input)) {
    vesk::agent::OneTimeCode::attributedBodyText(*blob);
  }
  return 0;
}
