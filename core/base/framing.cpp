/*
 * Turns request words into one line and back, and builds and reads JSON reply lines. decodeRequest
 * splits on 0x1F and maps 0x1E to line feeds; encodeRequest does the reverse and adds the
 * terminating line feed; the reply functions wrap the JSON helpers from json_text.h.
 */
#include "core/base/framing.h"

#include "core/base/json_text.h"

namespace vesk::base::Framing {
namespace {

constexpr char kWordSeparator = '\x1F';
constexpr char kLineFeedInWord = '\x1E';

}  // namespace

std::vector<std::string> decodeRequest(std::string_view line) {
  std::vector<std::string> words;
  // Without this an empty line would give one empty word; with it, both {} and {""} read back as
  // no words.
  if (line.empty()) return words;
  std::string word;
  for (char c : line) {
    if (c == kWordSeparator) {
      words.push_back(std::move(word));
      word.clear();
    } else {
      word.push_back(c == kLineFeedInWord ? '\n' : c);
    }
  }
  words.push_back(std::move(word));
  return words;
}

std::optional<std::string> encodeRequest(const std::vector<std::string>& words) {
  std::string bytes;
  for (std::size_t i = 0; i < words.size(); ++i) {
    // A line feed is never refused, since it travels as 0x1E; only 0x1F would split the word in
    // two.
    if (words[i].find(kWordSeparator) != std::string::npos) return std::nullopt;
    if (i > 0) bytes.push_back(kWordSeparator);
    for (char c : words[i]) bytes.push_back(c == '\n' ? kLineFeedInWord : c);
  }
  bytes.push_back('\n');
  return bytes;
}

std::string replyLine(const boost::json::object& reply) {
  std::string line = encodeJson(reply);
  line.push_back('\n');
  return line;
}

boost::json::object refusal(std::string_view message) {
  boost::json::object reply;
  reply["error"] = message;
  return reply;
}

std::optional<boost::json::object> decodeReply(std::string_view text) {
  auto value = parseJson(text);
  if (!value) return std::nullopt;
  // An array reply is wrapped under "value" so every caller gets an object.
  if (auto* array = value->if_array()) return boost::json::object{{"value", std::move(*array)}};
  if (auto* object = value->if_object()) return std::move(*object);
  return std::nullopt;
}

}  // namespace vesk::base::Framing
