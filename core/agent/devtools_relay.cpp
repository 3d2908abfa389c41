/*
 * Reads the fixed ends of DevTools messages and agent commands by matching exact byte patterns, so
 * that a reply, event or command can be relayed by swapping its ends around an untouched body.
 * readDevToolsEnds matches a head and a tail against the shapes the browser writes and records
 * where the body between them starts and ends; relayEnds builds the new ends, and a relayed
 * message is prefix, body, suffix. readAgentCommand does the same for commands, syntax-checking
 * the params object with a value-free Boost.JSON parse, and forwardedCommand splices its body
 * under a new id and session. Text of any other shape gets no result.
 */
#include "core/agent/devtools_relay.h"

#include <algorithm>
#include <boost/json/basic_parser_impl.hpp>

namespace vesk::agent {

namespace {

// The only characters allowed in ids, methods and session names read here; none of them needs
// escaping inside a JSON string, so a name made of them can be copied into output as it is.
bool isNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_';
}

// The length of the run of name characters at the start of `text`.
std::size_t nameLength(std::string_view text) {
  std::size_t length = 0;
  while (length < text.size() && isNameChar(text[length])) ++length;
  return length;
}

// On a mismatch `text` is left as it was, so callers can try one pattern after another.
bool consume(std::string_view& text, std::string_view expected) {
  if (!text.starts_with(expected)) return false;
  text.remove_prefix(expected.size());
  return true;
}

// A plain non-negative integer of up to `maxDigits` digits at the start of `text`, consumed.
std::optional<std::int64_t> consumeId(std::string_view& text, std::size_t maxDigits) {
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  // Refuses no digits (a sign, quote or empty text), too many digits, and a leading zero on more
  // than one digit, so "01" fails but "0" passes. With at most 15 digits the value stays below
  // 10^15, so the loop below cannot overflow int64. Reading stops at the first non-digit: "1.0"
  // yields 1 and leaves ".0" for the caller to refuse.
  if (digits == 0 || digits > maxDigits || (digits > 1 && text[0] == '0')) return std::nullopt;
  std::int64_t id = 0;
  for (std::size_t i = 0; i < digits; ++i) id = id * 10 + (text[i] - '0');
  text.remove_prefix(digits);
  return id;
}

// A quoted name (letters, digits, "." and "_") at the start of `text`, consumed.
std::optional<std::string_view> consumeName(std::string_view& text) {
  if (!consume(text, "\"")) return std::nullopt;
  std::size_t length = nameLength(text);
  // `length >= text.size()` guards the read of text[length] when the name runs to the end; any
  // other character after the name fails, e.g. "S-1" stops at '-'.
  if (length == 0 || length >= text.size() || text[length] != '"') return std::nullopt;
  std::string_view name = text.substr(0, length);
  // Skips the name and its closing quote: `"Page.x",` leaves `,`.
  text.remove_prefix(length + 1);
  return name;
}

// Checks JSON without building values.
struct Validator {
  // The size limits are the largest size_t, so no object, array, key or string length is refused;
  // only the depth set in objectLength limits a parse.
  static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
  using ec = boost::system::error_code;
  using sv = boost::json::string_view;
  bool on_document_begin(ec&) { return true; }
  bool on_document_end(ec&) { return true; }
  bool on_object_begin(ec&) { return true; }
  bool on_object_end(std::size_t, ec&) { return true; }
  bool on_array_begin(ec&) { return true; }
  bool on_array_end(std::size_t, ec&) { return true; }
  bool on_key_part(sv, std::size_t, ec&) { return true; }
  bool on_key(sv, std::size_t, ec&) { return true; }
  bool on_string_part(sv, std::size_t, ec&) { return true; }
  bool on_string(sv, std::size_t, ec&) { return true; }
  bool on_number_part(sv, ec&) { return true; }
  bool on_int64(std::int64_t, sv, ec&) { return true; }
  bool on_uint64(std::uint64_t, sv, ec&) { return true; }
  bool on_double(double, sv, ec&) { return true; }
  bool on_bool(bool, ec&) { return true; }
  bool on_null(ec&) { return true; }
  bool on_comment_part(sv, ec&) { return true; }
  bool on_comment(sv, ec&) { return true; }
};

// The length of the JSON object at the start of `text` (a message's member); absent unless it
// is one, whole.
std::optional<std::size_t> objectLength(std::string_view text) {
  if (!text.starts_with('{')) return std::nullopt;
  boost::json::parse_options options;
  // Inside a message, whose own object is one level.
  options.max_depth = kDevToolsMaxDepth - 1;
  // With params holding 299 nested arrays the depth is 300 and passes; 300 arrays make 301 and
  // fail.
  boost::json::basic_parser<Validator> parser(options);
  boost::system::error_code error;
  std::size_t used = 0;
  try {
    // With more=true the parser stops once the first complete value is done and returns the bytes
    // it took, e.g. 7 for `{"a":1},"id":2}`; an unfinished object leaves done() false instead of
    // setting an error. Parser exceptions become an absent result.
    used = parser.write_some(/*more=*/true, text.data(), text.size(), error);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // White space after the object is the parser's, not the object's.
  if (error || !parser.done() || text[used - 1] != '}') return std::nullopt;
  // A failed check short-circuits before text[used - 1] is read, and a finished parse of text
  // starting '{' has used at least 2 bytes.
  return used;
}

}  // namespace

std::optional<std::int64_t> leadingId(std::string_view head) {
  std::string_view text = head;
  // The id must be the first member with no white space: `{"id":42,"result"` gives 42, while
  // eleven digits, "-1", "01" or `"1"` give nothing. The comma is checked but left in `text`.
  if (!consume(text, "{\"id\":")) return std::nullopt;
  std::optional<std::int64_t> id = consumeId(text, 10);
  if (!id || !text.starts_with(',')) return std::nullopt;
  return id;
}

std::optional<std::string_view> leadingMethod(std::string_view head) {
  std::string_view text = head;
  // The returned view points into the caller's `head`, which readDevToolsEnds relies on to find
  // where the name ends.
  if (!consume(text, "{\"method\":\"")) return std::nullopt;
  std::size_t length = nameLength(text);
  if (length == 0 || !text.substr(length).starts_with("\",")) return std::nullopt;
  return text.substr(0, length);
}

std::optional<DevToolsEnds> readDevToolsEnds(std::string_view head, std::string_view tail,
                                             std::size_t size) {
  // A head or tail longer than the message cannot be its first or last bytes; this also keeps
  // bodyEnd below from wrapping.
  if (head.size() > size || tail.size() > size) return std::nullopt;
  DevToolsEnds ends;

  // The tail: `,"sessionId":"S"}`.
  constexpr std::string_view kSessionKey = ",\"sessionId\":\"";
  // Reads backward: after dropping the final `"}`, walks back over name characters to find S, then
  // requires the key just before it. For `{"id":1,"result":{},"sessionId":"A"}` (36 bytes) S
  // starts at tail index 33 and the key at 19, so bodyEnd = 36 - (36 - 19) = 19, the comma before
  // "sessionId".
  if (!tail.ends_with("\"}")) return std::nullopt;
  std::string_view rest = tail.substr(0, tail.size() - 2);
  std::size_t start = rest.size();
  while (start > 0 && isNameChar(rest[start - 1])) --start;
  // An empty session fails, and a session holding any other character stops the walk early so what
  // precedes it is not the key, as with `A\"B`.
  if (start == rest.size() || !rest.substr(0, start).ends_with(kSessionKey)) return std::nullopt;
  ends.sessionId = std::string(rest.substr(start));
  // The tail is the message's last tail.size() bytes, so an index in it maps to size -
  // (tail.size() - index) in the whole message.
  ends.bodyEnd = size - (tail.size() - (start - kSessionKey.size()));

  // The head: `{"id":N,"result":`, `{"id":N,"error":` or `{"method":"M","params":`.
  std::string_view text = head;
  if (auto id = leadingId(head)) {
    // leadingId has checked that a comma follows the digits, so the first comma is that one;
    // bodyStart lands on `"result"` or `"error"`, e.g. 8 for `{"id":1,`.
    text.remove_prefix(text.find(',') + 1);
    ends.bodyStart = head.size() - text.size();
    if (consume(text, "\"error\":")) {
      ends.error = true;
    } else if (!consume(text, "\"result\":")) {
      return std::nullopt;
    }
    ends.kind = DevToolsEnds::Kind::reply;
    ends.id = *id;
  } else if (auto method = leadingMethod(head)) {
    ends.method = std::string(*method);
    // `method` points into the same bytes as `text`, so the pointer difference is the offset just
    // past M.
    text.remove_prefix(method->data() + method->size() - text.data());
    if (!consume(text, "\",\"params\":")) return std::nullopt;
    ends.kind = DevToolsEnds::Kind::event;
    // An event is relayed with its own head, so its body starts at byte 0.
    ends.bodyStart = 0;
  } else {
    return std::nullopt;
  }
  // The head and the tail must not overlap: the body lies between them.
  std::size_t headUsed = head.size() - text.size();
  // Equal values are allowed: the head's pattern may end exactly where `,"sessionId":` begins.
  if (headUsed > ends.bodyEnd) return std::nullopt;
  return ends;
}

std::optional<RelayEnds> relayEnds(std::optional<std::int64_t> id,
                                   std::optional<std::string_view> sessionId) {
  RelayEnds ends;
  if (id) {
    if (*id < 0) return std::nullopt;
    // Id 7 gives `{"id":7,`; with no id the prefix stays empty, since an event's body already
    // starts with `{`.
    ends.prefix = "{\"id\":" + std::to_string(*id) + ",";
  }
  if (!sessionId) {
    ends.suffix = "}";
    return ends;
  }
  // Only a non-empty session made wholly of name characters is written, so the suffix never needs
  // escaping: "AB_1.c" passes, "", "A B" and "A\"B" fail.
  if (sessionId->empty() || nameLength(*sessionId) != sessionId->size()) return std::nullopt;
  ends.suffix = ",\"sessionId\":\"" + std::string(*sessionId) + "\"}";
  return ends;
}

// The pattern is walked left to right as `rest` shrinks; bodyStart and bodyEnd are offsets into
// `text` and method and sessionId are views into it, so `text` must outlive the result and be the
// same text later passed to forwardedCommand.
std::optional<AgentCommandText> readAgentCommand(std::string_view text) {
  // A target named in any spelling is left to the full parse, which looks it up.
  if (text.find("targetId") != std::string_view::npos ||
      text.find("\\u") != std::string_view::npos) {
    return std::nullopt;
  }
  AgentCommandText command;
  std::string_view rest = text;
  if (!consume(rest, "{")) return std::nullopt;
  // Two member orders are taken, id first or id right after method and params; idFirst decides
  // where the id is looked for later.
  bool idFirst = consume(rest, "\"id\":");
  std::optional<std::int64_t> id;
  if (idFirst) {
    id = consumeId(rest, 15);
    if (!id || !consume(rest, ",")) return std::nullopt;
  }
  // bodyStart is the offset of `"method":`, e.g. 8 in `{"id":3,"method":"Browser.getVersion"}`,
  // whose body then ends at 37, before the closing brace.
  command.bodyStart = text.size() - rest.size();
  if (!consume(rest, "\"method\":")) return std::nullopt;
  std::optional<std::string_view> method = consumeName(rest);
  if (!method) return std::nullopt;
  command.method = *method;
  if (consume(rest, ",\"params\":")) {
    // Params must be one whole object with no white space after it; objectLength also caps its
    // depth and refuses `[]`, `null` or unfinished text.
    std::optional<std::size_t> length = objectLength(rest);
    if (!length) return std::nullopt;
    rest.remove_prefix(*length);
  }
  command.bodyEnd = text.size() - rest.size();
  if (!idFirst) {
    // Without a leading id the id must come next, so
    // `{"method":"X.y","params":{},"sessionId":"S","id":1}` fails here.
    if (!consume(rest, ",\"id\":")) return std::nullopt;
    id = consumeId(rest, 15);
    if (!id) return std::nullopt;
  }
  command.id = *id;
  if (consume(rest, ",\"sessionId\":")) {
    // A present session key with an empty or unplain name fails the whole read rather than being
    // ignored.
    command.sessionId = consumeName(rest);
    if (!command.sessionId) return std::nullopt;
  }
  // Requiring exactly `}` to remain refuses duplicate or extra members, a second session, trailing
  // white space and any text after the object.
  if (rest != "}") return std::nullopt;
  return command;
}

std::optional<std::string> forwardedCommand(std::string_view text, const AgentCommandText& command,
                                            std::int64_t id, std::string_view session) {
  // The session is always given here, so the suffix always names it; a negative id or a session
  // needing escaping yields nothing.
  std::optional<RelayEnds> ends = relayEnds(id, session);
  if (!ends) return std::nullopt;
  // The body keeps `"method":"M"` and the params exactly as written, so forwarding never
  // re-serialises them.
  std::string_view body = text.substr(command.bodyStart, command.bodyEnd - command.bodyStart);
  std::string out;
  out.reserve(ends->prefix.size() + body.size() + ends->suffix.size());
  out.append(ends->prefix).append(body).append(ends->suffix);
  return out;
}

}  // namespace vesk::agent
