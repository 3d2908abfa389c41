// The agent log's files as the host reads them back (a damaged or hand-edited log), and the
// summary and time argument read from them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/agent/agent_log.h"
#include "core/agent/agent_log_summary.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  using vesk::agent::AgentLog;
  using vesk::agent::AgentLogSummary;
  auto entries = AgentLog::decode(text);
  for (const auto& entry : entries) {
    // What was read is written again whole, and reads back.
    if (!vesk::agent::AgentLogEntry::parse(entry.line())) __builtin_trap();
  }
  auto summary = AgentLogSummary::make(entries, vesk::agent::LogTime{}, 10);
  summary.toJson();
  if (auto seconds = AgentLogSummary::window(text.substr(0, 64))) {
    AgentLogSummary::start(std::chrono::system_clock::now(), *seconds);
  }
  return 0;
}
