/*
 * Splits a request line into words and joins words back into a line, and builds the JSON reply
 * line and the error object the host answers with.
 */
#include "host/framing.h"

#include "core/base/json_text.h"

namespace vesk::host {

std::vector<std::string> decodeRequest(std::string_view line) {
  std::vector<std::string> words;
  // Only the empty line yields no words; a line with n separators yields n+1 words, any of which
  // may be empty.
  if (line.empty()) return words;
  std::string word;
  for (char c : line) {
    if (c == '\x1F') {
      words.push_back(std::move(word));
      word.clear();
    } else {
      word.push_back(c == '\x1E' ? '\n' : c);
    }
  }
  words.push_back(std::move(word));
  return words;
}

std::string encodeRequest(const std::vector<std::string>& words) {
  std::string bytes;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) bytes.push_back('\x1F');
    for (char c : words[i]) bytes.push_back(c == '\n' ? '\x1E' : c);
  }
  bytes.push_back('\n');
  return bytes;
}

std::string replyLine(const boost::json::object& reply) {
  std::string line = base::encodeJson(reply);
  line.push_back('\n');
  return line;
}

boost::json::object refusal(std::string_view message) {
  boost::json::object reply;
  reply["error"] = message;
  return reply;
}

}  // namespace vesk::host
