// One DevTools message as the connection reads it: parsed into its arena, a reply's result
// taken out of it, and a frame tree in that result walked as the outline walks it; then the
// same text read in pieces.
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
  // Read keeping only what the outline reads; then in pieces as the socket delivers them,
  // which must give what one parse of the whole text gives.
  std::string_view text(reinterpret_cast<const char*>(data), size);
  vesk::browser::parseDevToolsMessage(text, vesk::browser::MessageFields::outline);
  auto whole = vesk::browser::parseDevToolsMessage(text);
  vesk::browser::DevToolsMessageReader reader;
  std::size_t piece = size == 0 ? 1 : 1 + data[0] % 17;
  for (std::size_t at = 0; at < text.size(); at += piece) reader.write(text.substr(at, piece));
  // Compared as text: Boost.JSON reads some numbers ("0e79379") as NaN, never equal to itself.
  if (boost::json::serialize(reader.finish()) != boost::json::serialize(whole)) __builtin_trap();
  return 0;
}
