// An accessibility node list from the page, through the outline.
#include <boost/json/parse.hpp>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/agent/ax_snapshot.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte picks the mode and the first ref; the rest is the node list.
  bool interactiveOnly = data[0] & 1;
  std::int64_t firstRef = 1 + (data[0] >> 1);
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  boost::system::error_code error;
  boost::json::value nodes = boost::json::parse(text, error);
  if (error) {
    vesk::agent::clip(text);
    vesk::agent::clipText(text);
    return 0;
  }
  const boost::json::array* list = nodes.if_array();
  if (const auto* object = nodes.if_object()) {
    if (const auto* inner = object->if_contains("nodes")) list = inner->if_array();
  }
  if (!list) return 0;
  vesk::agent::AXSnapshot snapshot(*list, interactiveOnly, firstRef);
  if (snapshot.nextRef < firstRef) __builtin_trap();
  return 0;
}
