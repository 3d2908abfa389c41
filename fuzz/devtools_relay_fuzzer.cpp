// Text from an agent's client or from Chromium, read by its ends only. Whenever the quick
// reading takes a text, a full parse must agree with it, and what is sent on must be the same
// message with only its id and session changed: a command that slips past the full parse must
// not mean something else to Chromium.
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/agent/devtools_relay.h"

namespace {

namespace json = boost::json;
using namespace vesk::agent;

std::optional<json::object> parsedObject(std::string_view text) {
  json::error_code error;
  json::value value = json::parse(text, error);
  if (error || !value.is_object()) return std::nullopt;
  return value.get_object();
}

void check(bool holds) {
  if (!holds) __builtin_trap();
}

void agentCommand(std::string_view text) {
  std::optional<AgentCommandText> command = readAgentCommand(text);
  if (!command) return;
  std::optional<json::object> parsed = parsedObject(text);
  check(parsed.has_value());
  check(text.find("targetId") == std::string_view::npos);
  const json::value* id = parsed->if_contains("id");
  check(id && id->is_int64() && id->get_int64() == command->id);
  const json::value* method = parsed->if_contains("method");
  check(method && method->is_string() && method->get_string() == command->method);
  const json::value* session = parsed->if_contains("sessionId");
  check(command->sessionId
            ? session && session->is_string() && session->get_string() == *command->sessionId
            : session == nullptr);
  std::optional<std::string> forwarded = forwardedCommand(text, *command, 42, "S1");
  if (!forwarded) return;
  std::optional<json::object> sent = parsedObject(*forwarded);
  check(sent.has_value());
  json::object expected = *parsed;
  expected["id"] = 42;
  expected["sessionId"] = "S1";
  check(*sent == expected);
}

void chromiumMessage(std::string_view text) {
  std::optional<DevToolsEnds> ends = readDevToolsEnds(text);
  if (!ends) return;
  // Chromium writes valid JSON; on other text the quick reading promises nothing.
  std::optional<json::object> parsed = parsedObject(text);
  if (!parsed) return;
  const json::value* session = parsed->if_contains("sessionId");
  check(session && session->is_string() && session->get_string() == ends->sessionId);
  if (ends->kind == DevToolsEnds::Kind::reply) {
    const json::value* id = parsed->if_contains("id");
    check(id && id->is_int64() && id->get_int64() == ends->id);
    check(parsed->contains(ends->error ? "error" : "result"));
  } else {
    const json::value* method = parsed->if_contains("method");
    check(method && method->is_string() && method->get_string() == ends->method);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  agentCommand(text);
  chromiumMessage(text);
  return 0;
}
