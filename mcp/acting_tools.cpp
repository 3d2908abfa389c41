#include "mcp/tools.h"

namespace vesk::mcp {

ToolReply clickTool(const ToolCall&, browser::Browser&) { notAvailableYet("click"); }
ToolReply fillTool(const ToolCall&, browser::Browser&) { notAvailableYet("fill"); }
ToolReply selectTool(const ToolCall&, browser::Browser&) { notAvailableYet("select"); }
ToolReply pressTool(const ToolCall&, browser::Browser&) { notAvailableYet("press"); }
ToolReply navigateTool(const ToolCall&, browser::Browser&) { notAvailableYet("navigate"); }
ToolReply scrollTool(const ToolCall&, browser::Browser&) { notAvailableYet("scroll"); }
ToolReply dialogTool(const ToolCall&, browser::Browser&) { notAvailableYet("dialog"); }

}  // namespace vesk::mcp
