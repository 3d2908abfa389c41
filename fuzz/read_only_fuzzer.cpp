// A DevTools command from an agent, or a message or page look from the browser, through the
// gateway's routing, read-only screening and press and focus checks.
#include <boost/json/parse.hpp>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/agent/agent_command.h"
#include "core/agent/read_only.h"
#include "core/agent/read_only_press.h"

namespace ro = vesk::agent::AgentReadOnly;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  ro::address(text);
  ro::opens(text);
  ro::acts(text);
  ro::reads(text);
  ro::searches(text);
  boost::system::error_code error;
  boost::json::value message = boost::json::parse(text, error);
  if (error) return 0;
  ro::scrub(message);
  ro::holdsLabel(message);
  if (const boost::json::array* nodes = message.if_array()) {
    for (std::int64_t hit : {0, 1, 2, 3}) {
      ro::control(*nodes, hit);
      ro::ancestors(*nodes, hit);
    }
    return 0;
  }
  const boost::json::object* command = message.if_object();
  if (!command) return 0;
  const boost::json::value* method = command->if_contains("method");
  const boost::json::value* params = command->if_contains("params");
  std::string_view name =
      method && method->is_string() ? std::string_view(method->get_string()) : std::string_view();
  const boost::json::object& args = params && params->is_object() ? params->get_object() : *command;
  vesk::agent::AgentCommand::route(name, args, std::nullopt, "B", {});
  ro::Step step = ro::screen(name, args);
  ro::keyName(args);
  ro::Facts::from(*command);
  ro::click(ro::Control{}, ro::Facts::from(*command));
  ro::typing(command, step.moving);
  // The same object fed as every reply of a press check.
  ro::PressCheck check(step.x, step.y);
  ro::CheckNext next = check.start();
  for (int i = 0; i < 8 && !next.done(); ++i) next = check.next(command);
  ro::HeldInputs held;
  held.sent(name, args);
  held.release(step.button);
  held.keyUp(step.key);
  return 0;
}
