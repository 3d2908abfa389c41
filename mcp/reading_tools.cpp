#include "mcp/tools.h"

namespace vesk::mcp {

ToolReply snapshotTool(const ToolCall&, browser::Browser&) { notAvailableYet("snapshot"); }
ToolReply readTool(const ToolCall&, browser::Browser&) { notAvailableYet("read"); }
ToolReply screenshotTool(const ToolCall&, browser::Browser&) { notAvailableYet("screenshot"); }
ToolReply evaluateTool(const ToolCall&, browser::Browser&) { notAvailableYet("evaluate"); }
ToolReply waitTool(const ToolCall&, browser::Browser&) { notAvailableYet("wait"); }

}  // namespace vesk::mcp
