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
  // Read keeping only what the outline reads; then in pieces as the socket delivers them.
  std::string_view text(reinterpret_cast<const char*>(data), size);
  vesk::browser::parseDevToolsMessage(text, vesk::browser::MessageFields::outline);
  auto whole = vesk::browser::parseDevToolsMessage(text);
  vesk::browser::DevToolsMessageReader reader;
  std::size_t piece = size == 0 ? 1 : 1 + data[0] % 17;
  for (std::size_t at = 0; at < text.size(); at += piece) reader.write(text.substr(at, piece));
  // Both reads must agree on whether the text is a message and on its kind. Not on its
  // numbers: Boost.JSON may round a long number split across pieces differently in the last
  // bit ("33.79907922222222222222222222222229"), and reads "0e79379" as NaN.
  if (reader.finish().kind() != whole.kind()) __builtin_trap();
  return 0;
}
