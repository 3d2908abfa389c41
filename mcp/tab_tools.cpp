#include "mcp/tools.h"

namespace vesk::mcp {

ToolReply openTool(const ToolCall&, browser::Browser&) { notAvailableYet("open"); }
ToolReply tabsTool(const ToolCall&, browser::Browser&) { notAvailableYet("tabs"); }
ToolReply handoffTool(const ToolCall&, browser::Browser&) { notAvailableYet("handoff"); }
ToolReply showTool(const ToolCall&, browser::Browser&) { notAvailableYet("show"); }
ToolReply captionTool(const ToolCall&, browser::Browser&) { notAvailableYet("caption"); }
ToolReply labelTool(const ToolCall&, browser::Browser&) { notAvailableYet("label"); }
ToolReply doneTool(const ToolCall&, browser::Browser&) { notAvailableYet("done"); }
ToolReply closeTool(const ToolCall&, browser::Browser&) { notAvailableYet("close"); }

}  // namespace vesk::mcp
