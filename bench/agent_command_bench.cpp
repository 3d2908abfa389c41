// What the gateway's thread spends on one agent command before it goes on to Chromium: the
// full path (parse, route, id and session set, serialize) against reading and rewriting only
// the command's ends, for a small `Runtime.evaluate` and for one carrying 10 KB and 1 MB of code.

#include <benchmark/benchmark.h>

#include <boost/json/serialize.hpp>
#include <string>

#include "browser/cdp_connection.h"
#include "core/agent/agent_command.h"
#include "core/agent/devtools_relay.h"
#include "core/base/json.h"

namespace {

namespace json = boost::json;
using vesk::agent::AgentCommand;

const std::string kSession = "8C5B0A4F1E2D3C4B5A69788796A5B4C3";

std::string command(std::size_t codeBytes) {
  return R"({"id":17,"method":"Runtime.evaluate","params":{"expression":")" +
         std::string(codeBytes, 'x') +
         R"(","returnByValue":true,"awaitPromise":true},"sessionId":")" + kSession + "\"}";
}

bool owns(std::string_view session) { return session == kSession; }

// As the gateway's full path does it.
std::string fullPath(const std::string& text) {
  json::value parsed = vesk::browser::parseDevToolsMessage(text);
  json::object& message = parsed.as_object();
  std::optional<std::string> sessionId = vesk::base::stringAt(message, "sessionId");
  std::string method = vesk::base::stringOr(message, "method");
  json::object params;
  if (auto* given = vesk::base::objectAt(message, "params")) params = *given;
  AgentCommand decision = AgentCommand::route(method, params, sessionId, "BROWSER", owns);
  benchmark::DoNotOptimize(vesk::base::stringAt(params, "targetId"));
  message["id"] = 1073741900;
  message["sessionId"] = decision.session;
  return json::serialize(message);
}

std::string textPath(const std::string& text) {
  static const json::object kNoParams;
  auto read = vesk::agent::readAgentCommand(text);
  AgentCommand decision =
      AgentCommand::route(read->method, kNoParams, read->sessionId, "BROWSER", owns);
  return *vesk::agent::forwardedCommand(text, *read, 1073741900, decision.session);
}

template <std::string (*Path)(const std::string&)>
void BM_Command(benchmark::State& state) {
  const std::string text = command(static_cast<std::size_t>(state.range(0)));
  if (!vesk::agent::readAgentCommand(text)) state.SkipWithError("not read");
  for (auto _ : state) benchmark::DoNotOptimize(Path(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_Command<fullPath>)->Name("FullPath")->Arg(8)->Arg(10 << 10)->Arg(1 << 20);
BENCHMARK(BM_Command<textPath>)->Name("TextPath")->Arg(8)->Arg(10 << 10)->Arg(1 << 20);

}  // namespace

BENCHMARK_MAIN();
