#pragma once
// The ends of a DevTools message as Chromium writes it: `id` or `method` first, `sessionId`
// last, and of a command as agents' clients write it. Reading only them lets the gateway relay
// a reply, an event or a command without building its body's values; text of any other shape
// is left to a full parse.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::agent {

struct DevToolsEnds {
  enum class Kind { reply, event };
  Kind kind = Kind::reply;
  /// A reply's id.
  std::int64_t id = 0;
  /// An event's method.
  std::string method;
  /// A reply whose member after the id is "error" (else it is "result").
  bool error = false;
  /// The session named last.
  std::string sessionId;
  /// The body kept when relaying: from `bodyStart` (after a reply's `{"id":N,`; 0 for an
  /// event) up to `bodyEnd` (where `,"sessionId":` starts).
  std::size_t bodyStart = 0;
  std::size_t bodyEnd = 0;
};

/// How deep DevTools messages may nest, both ways. Chromium's own DevTools parser (crdtp, for
/// JSON and CBOR alike) takes values down to depth 300 counted from 0 at the top, that is 301
/// arrays or objects inside one another, and refuses the message past that; whatever it takes
/// or writes must pass here too.
constexpr std::size_t kDevToolsMaxDepth = 301;

/// The id of a reply whose text starts `{"id":N,`, N a non-negative integer of up to 10 digits
/// written plainly.
std::optional<std::int64_t> leadingId(std::string_view head);

/// The method of an event whose text starts `{"method":"M",`, M of letters, digits, "." and
/// "_" only.
std::optional<std::string_view> leadingMethod(std::string_view head);

/// How many leading and trailing bytes `readDevToolsEnds` needs at most.
constexpr std::size_t kDevToolsEndBytes = 128;

/// The ends of a message of `size` bytes, given its first bytes (`head`) and its last bytes
/// (`tail`), each up to `kDevToolsEndBytes` (or the whole text). Absent unless the text starts
/// `{"id":N,"result":`, `{"id":N,"error":` or `{"method":"M","params":` and ends
/// `,"sessionId":"S"}` with no white space, N a non-negative integer, M and S of letters,
/// digits, "." and "_" only. For the valid JSON Chromium writes, such a tail is the top
/// level's last member, whatever the body holds.
std::optional<DevToolsEnds> readDevToolsEnds(std::string_view head, std::string_view tail,
                                             std::size_t size);

inline std::optional<DevToolsEnds> readDevToolsEnds(std::string_view text) {
  return readDevToolsEnds(text.substr(0, kDevToolsEndBytes),
                          text.substr(text.size() - std::min(text.size(), kDevToolsEndBytes)),
                          text.size());
}

/// The text that goes before and after the kept body: a reply's new id (`{"id":N,`; nothing
/// for an event, whose head is kept), and `,"sessionId":"S"}`, or `}` when `sessionId` is
/// absent. Absent for a negative id or a session id that would need escaping.
struct RelayEnds {
  std::string prefix;
  std::string suffix;
};
std::optional<RelayEnds> relayEnds(std::optional<std::int64_t> id,
                                   std::optional<std::string_view> sessionId);

/// A command as an agent's client writes it, read without building its params' values.
struct AgentCommandText {
  std::int64_t id = 0;
  std::string_view method;
  /// Absent when the command names none (a browser-level command).
  std::optional<std::string_view> sessionId;
  /// `"method":"M"` and `,"params":{...}` when present: the part kept when forwarding.
  std::size_t bodyStart = 0;
  std::size_t bodyEnd = 0;
};

/// The command in `text` when it is exactly `{"id":N,"method":"M","params":P,"sessionId":"S"}`
/// or `{"method":"M","params":P,"id":N,"sessionId":"S"}` (the orders clients write), params
/// and session each optional, with no white space outside P. N is a non-negative integer of up
/// to 15 digits written plainly, M and S of letters, digits, "." and "_" only, P a well-formed
/// JSON object. Absent for every other text, and for any text holding "targetId" or a `\u`
/// escape (which could spell it): the targets such a command names must be looked at.
/// Never throws.
std::optional<AgentCommandText> readAgentCommand(std::string_view text);

/// The command as it goes on to Chromium: `{"id":<id>,`, the kept body and
/// `,"sessionId":"<session>"}`. Absent for a negative id or a session that would need escaping.
std::optional<std::string> forwardedCommand(std::string_view text, const AgentCommandText& command,
                                            std::int64_t id, std::string_view session);

}  // namespace vesk::agent
