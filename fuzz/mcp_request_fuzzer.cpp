// One line from an MCP client through the session, as vesk-mcp reads it from its input.
#include <boost/json/parse.hpp>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "browser/browser.h"
#include "mcp/session.h"

namespace {

// The `code` tool searches this computer's mail and texts: not a parser, and slow.
bool callsCode(std::string_view line) {
  boost::system::error_code error;
  boost::json::value request = boost::json::parse(line, error);
  const auto* object = request.if_object();
  const auto* params = object ? object->if_contains("params") : nullptr;
  const auto* name =
      params && params->is_object() ? params->get_object().if_contains("name") : nullptr;
  return name && name->is_string() && name->get_string() == "code";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  if (callsCode(line)) return 0;
  // No host: every control command is refused at once, so tools answer with their error.
  static vesk::browser::Browser browser("fuzz", [](const std::vector<std::string>&) {
    boost::json::object reply;
    reply["error"] = "Vesk isn't running.";
    return reply;
  });
  vesk::mcp::respond(line, browser);
  return 0;
}
