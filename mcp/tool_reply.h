#pragma once
// The outcome of one tool call and its `tools/call` result object.

#include <boost/json/object.hpp>
#include <optional>
#include <string>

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

}  // namespace vesk::mcp
