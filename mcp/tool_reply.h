#pragma once
// The outcome of one tool call and its `tools/call` result object.

#include <boost/json/object.hpp>
#include <optional>
#include <string>
#include <utility>

namespace vesk::mcp {

struct ToolImage {
  std::string data;  ///< base64
  std::string mime;
};

struct ToolReply {
  std::string text;
  std::optional<ToolImage> image;
  bool isError = false;

  /// The `result` object: `content` (the image first, when there is one, the text last)
  /// and `isError`.
  boost::json::object json() const;
};

/// A plain text reply.
inline ToolReply said(std::string text) {
  ToolReply reply;
  reply.text = std::move(text);
  return reply;
}

}  // namespace vesk::mcp
