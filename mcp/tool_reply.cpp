/*
 * Builds a tool call's result: an image content block first when present, the text block last, and
 * the `isError` flag.
 */
#include "mcp/tool_reply.h"

namespace vesk::mcp {

boost::json::object ToolReply::json() const {
  boost::json::array content;
  if (image) {
    content.push_back(
        boost::json::object{{"type", "image"}, {"data", image->data}, {"mimeType", image->mime}});
  }
  content.push_back(boost::json::object{{"type", "text"}, {"text", text}});
  return boost::json::object{{"content", std::move(content)}, {"isError", isError}};
}

}  // namespace vesk::mcp
