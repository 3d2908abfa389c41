#include "core/agent/devtools_relay.h"

#include <algorithm>

namespace vesk::agent {

namespace {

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

bool consume(std::string_view& text, std::string_view expected) {
  if (!text.starts_with(expected)) return false;
  text.remove_prefix(expected.size());
  return true;
}

}  // namespace

std::optional<std::int64_t> leadingId(std::string_view head) {
  std::string_view text = head;
  if (!consume(text, "{\"id\":")) return std::nullopt;
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == 0 || digits > 10 || (digits > 1 && text[0] == '0')) return std::nullopt;
  if (digits == text.size() || text[digits] != ',') return std::nullopt;
  std::int64_t id = 0;
  for (std::size_t i = 0; i < digits; ++i) id = id * 10 + (text[i] - '0');
  return id;
}

std::optional<std::string_view> leadingMethod(std::string_view head) {
  std::string_view text = head;
  if (!consume(text, "{\"method\":\"")) return std::nullopt;
  std::size_t length = nameLength(text);
  if (length == 0 || !text.substr(length).starts_with("\",")) return std::nullopt;
  return text.substr(0, length);
}

std::optional<DevToolsEnds> readDevToolsEnds(std::string_view head, std::string_view tail,
                                             std::size_t size) {
  if (head.size() > size || tail.size() > size) return std::nullopt;
  DevToolsEnds ends;

  // The tail: `,"sessionId":"S"}`.
  constexpr std::string_view kSessionKey = ",\"sessionId\":\"";
  if (!tail.ends_with("\"}")) return std::nullopt;
  std::string_view rest = tail.substr(0, tail.size() - 2);
  std::size_t start = rest.size();
  while (start > 0 && isNameChar(rest[start - 1])) --start;
  if (start == rest.size() || !rest.substr(0, start).ends_with(kSessionKey)) return std::nullopt;
  ends.sessionId = std::string(rest.substr(start));
  ends.bodyEnd = size - (tail.size() - (start - kSessionKey.size()));

  // The head: `{"id":N,"result":`, `{"id":N,"error":` or `{"method":"M","params":`.
  std::string_view text = head;
  if (auto id = leadingId(head)) {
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
    text.remove_prefix(method->data() + method->size() - text.data());
    if (!consume(text, "\",\"params\":")) return std::nullopt;
    ends.kind = DevToolsEnds::Kind::event;
    ends.bodyStart = 0;
  } else {
    return std::nullopt;
  }
  // The head and the tail must not overlap: the body lies between them.
  std::size_t headUsed = head.size() - text.size();
  if (headUsed > ends.bodyEnd) return std::nullopt;
  return ends;
}

std::optional<RelayEnds> relayEnds(std::optional<std::int64_t> id,
                                   std::optional<std::string_view> sessionId) {
  RelayEnds ends;
  if (id) {
    if (*id < 0) return std::nullopt;
    ends.prefix = "{\"id\":" + std::to_string(*id) + ",";
  }
  if (!sessionId) {
    ends.suffix = "}";
    return ends;
  }
  if (sessionId->empty() || nameLength(*sessionId) != sessionId->size()) return std::nullopt;
  ends.suffix = ",\"sessionId\":\"" + std::string(*sessionId) + "\"}";
  return ends;
}

}  // namespace vesk::agent
