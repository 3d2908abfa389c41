#pragma once
// Tool dispatch: picks the tool by name and reads the `tab` argument. Each group of
// tools lives in its own file (tab_tools, reading_tools, acting_tools, code_tool).

#include <boost/json/object.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "browser/browser.h"
#include "core/agent/key_press.h"
#include "mcp/tool_reply.h"

namespace vesk::mcp {

/// What every tool is handed: its arguments as sent and the leniently read `tab`.
struct ToolCall {
  const boost::json::object& args;
  std::optional<std::int64_t> tab;
};

using ToolHandler = ToolReply (*)(const ToolCall&, browser::Browser&);

namespace Tools {

/// Runs one tool; throws `ToolError` with the agent's sentence ("No tool named X" for an
/// unknown name).
ToolReply call(std::string_view name, const boost::json::object& arguments,
               browser::Browser& browser);

/// The `tab` argument: an integral number, or a string that reads wholly as a decimal
/// integer; anything else is no tab.
std::optional<std::int64_t> readTab(const boost::json::object& arguments);

}  // namespace Tools

// Tab tools (tab_tools.cpp).
ToolReply openTool(const ToolCall&, browser::Browser&);
ToolReply tabsTool(const ToolCall&, browser::Browser&);
ToolReply handoffTool(const ToolCall&, browser::Browser&);
ToolReply showTool(const ToolCall&, browser::Browser&);
ToolReply captionTool(const ToolCall&, browser::Browser&);
ToolReply labelTool(const ToolCall&, browser::Browser&);
ToolReply doneTool(const ToolCall&, browser::Browser&);
ToolReply closeTool(const ToolCall&, browser::Browser&);

// Reading tools (reading_tools.cpp).
ToolReply snapshotTool(const ToolCall&, browser::Browser&);
ToolReply readTool(const ToolCall&, browser::Browser&);
ToolReply screenshotTool(const ToolCall&, browser::Browser&);
ToolReply evaluateTool(const ToolCall&, browser::Browser&);
ToolReply waitTool(const ToolCall&, browser::Browser&);

// Acting tools (acting_tools.cpp).
ToolReply clickTool(const ToolCall&, browser::Browser&);
ToolReply fillTool(const ToolCall&, browser::Browser&);
ToolReply selectTool(const ToolCall&, browser::Browser&);
ToolReply pressTool(const ToolCall&, browser::Browser&);
ToolReply navigateTool(const ToolCall&, browser::Browser&);
ToolReply scrollTool(const ToolCall&, browser::Browser&);
ToolReply dialogTool(const ToolCall&, browser::Browser&);

// The code tool (code_tool.cpp).
ToolReply codeTool(const ToolCall&, browser::Browser&);

/// Sends the key's events in order. False when one waited behind a dialog it opened (the
/// action then counts as done); other failures are thrown.
bool sendKeys(browser::CDPConnection& cdp, const std::string& session, const agent::KeyPress& press,
              double timeout);

}  // namespace vesk::mcp
