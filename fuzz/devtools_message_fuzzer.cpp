// One DevTools message as the connection reads it: parsed into its arena, a reply's result
// taken out of it, and a frame tree in that result walked as the outline walks it.
#include <boost/json/serialize.hpp>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "browser/cdp_connection.h"
#include "browser/frame_snapshot.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto message = vesk::browser::parseDevToolsMessage(
      std::string_view(reinterpret_cast<const char*>(data), size));
  boost::json::object result = vesk::browser::takeResult(message);
  // The result must stay readable after the message that held it is gone.
  message = nullptr;
  boost::json::serialize(result);
  if (const auto* tree = result.if_contains("frameTree"); tree && tree->is_object()) {
    vesk::browser::childFrames(tree->get_object());
  }
  return 0;
}
