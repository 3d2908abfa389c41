#pragma once
// The control socket's wire format, for both ends: a request is one line of words (0x1F
// between words, 0x1E standing for a line feed inside a word); a reply is one JSON line.
// Connecting, time-outs and what the words mean belong to the client and the server.

#include <boost/json/object.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::base::Framing {

/// The words of one request line, without its terminating line feed. An empty line is no
/// words; 0x1E bytes become line feeds again. Never fails.
std::vector<std::string> decodeRequest(std::string_view line);

/// The bytes of one request, its line feed included (the inverse of `decodeRequest`). Absent
/// when a word holds 0x1F, which the server would read as two words.
std::optional<std::string> encodeRequest(const std::vector<std::string>& words);

/// One reply line: the compact JSON text and a line feed.
std::string replyLine(const boost::json::object& reply);

/// A refusal for the agent: `{"error": message}`.
boost::json::object refusal(std::string_view message);

/// The object a reply line carries; an array reply comes wrapped under "value". Absent when
/// the text is not a JSON object or array (a trailing line feed is allowed).
std::optional<boost::json::object> decodeReply(std::string_view text);

}  // namespace vesk::base::Framing
