#pragma once
// The control socket's wire format on the serving side: a request is one line of words
// (0x1F between words, 0x1E standing for a line feed inside a word); a reply is one JSON line.

#include <boost/json/object.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::host {

/// The words of one request line, without its terminating line feed. An empty line is no
/// words; 0x1E bytes become line feeds again. Never fails.
std::vector<std::string> decodeRequest(std::string_view line);

/// The bytes of one request, as a client sends them (the inverse of `decodeRequest`).
std::string encodeRequest(const std::vector<std::string>& words);

/// One reply line: the compact JSON text and a line feed.
std::string replyLine(const boost::json::object& reply);

/// A refusal for the agent: `{"error": message}`.
boost::json::object refusal(std::string_view message);

}  // namespace vesk::host
