// A key name or combination from an agent's `press`.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/agent/key_press.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto press =
      vesk::agent::KeyPress::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (press) press->events();
  return 0;
}
