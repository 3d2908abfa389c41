#include "mcp/tools.h"

namespace vesk::mcp {

ToolReply codeTool(const ToolCall&, browser::Browser&) { notAvailableYet("code"); }

}  // namespace vesk::mcp
