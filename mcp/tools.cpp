/*
 * Dispatches a tool by name through a fixed table. Before running the handler it refuses an
 * invalid agent name, then runs the handler with the leniently read `tab` under a deadline that
 * covers the whole call. A DevTools failure that escapes a handler becomes a ToolError in the
 * agent's words, noting the time limit when the deadline has run out.
 */
#include "mcp/tools.h"

#include <charconv>
#include <string>
#include <utility>

#include "browser/call_deadline.h"
#include "browser/probes.h"
#include "browser/tool_error.h"
#include "core/agent/agent_name.h"
#include "core/base/json.h"

namespace vesk::mcp {
namespace {

// Searched in order by `Tools::call`. A name not listed here reaches the "No tool named" error.
constexpr std::pair<std::string_view, ToolHandler> kHandlers[] = {
    {"open", openTool},
    {"tabs", tabsTool},
    {"snapshot", snapshotTool},
    {"click", clickTool},
    {"fill", fillTool},
    {"select", selectTool},
    {"press", pressTool},
    {"navigate", navigateTool},
    {"scroll", scrollTool},
    {"read", readTool},
    {"screenshot", screenshotTool},
    {"evaluate", evaluateTool},
    {"wait", waitTool},
    {"dialog", dialogTool},
    {"code", codeTool},
    {"handoff", handoffTool},
    {"show", showTool},
    {"caption", captionTool},
    {"label", labelTool},
    {"done", doneTool},
    {"close", closeTool},
};

// However its steps add up under load, a call answers within this (`wait` asks for more).
constexpr double kToolDeadline = 60;

}  // namespace

std::optional<std::int64_t> Tools::readTab(const boost::json::object& arguments) {
  auto it = arguments.find("tab");
  if (it == arguments.end()) return std::nullopt;
  const auto& value = it->value();
  // A non-string value goes to `integralValue`; the tests show that 7.5 reads as no tab.
  if (!value.is_string()) return base::integralValue(value);
  std::string_view text = value.get_string();
  bool plus = !text.empty() && text.front() == '+';
  if (plus) text.remove_prefix(1);
  // A single '+' is allowed only before a digit, so "+3" reads as 3 while "+" and "+-3" give no
  // tab. A leading '-' is left to `from_chars`, which accepts it.
  if (text.empty() || (plus && (text.front() < '0' || text.front() > '9'))) return std::nullopt;
  std::int64_t number = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // The whole string must be consumed, so "7x" and "seven" give no tab.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

ToolReply Tools::call(std::string_view name, const boost::json::object& arguments,
                      browser::Browser& browser) {
  for (const auto& [toolName, handler] : kHandlers) {
    if (toolName != name) continue;
    // The unnamed client's name would reach every agent's tabs.
    if (!agent::AgentName::valid(browser.agent())) {
      // The name check runs before the deadline starts, so it fails immediately for every tool.
      throw browser::ToolError(std::string(agent::AgentName::kNameRule) + "; \"" + browser.agent() +
                               "\" isn't one. Ask the Owner to set VESK_AGENT to another name.");
    }
    // The deadline covers only the handler and ends when this scope closes.
    browser::CallDeadline::Scope deadline(kToolDeadline);
    try {
      return handler(ToolCall{arguments, readTab(arguments)}, browser);
    } catch (const browser::CDPError& error) {
      // An expired deadline is reported as the time limit, followed by the underlying DevTools
      // sentence.
      if (browser::CallDeadline::expired()) {
        throw browser::ToolError("Stopped after " +
                                 std::to_string(browser::CallDeadline::allowedSeconds()) +
                                 " s, the longest a call may take: " + browser::sentenceFor(error));
      }
      // A DevTools failure no tool worded itself.
      throw browser::ToolError(browser::sentenceFor(error));
    }
  }
  throw browser::ToolError("No tool named " + std::string(name));
}

}  // namespace vesk::mcp
