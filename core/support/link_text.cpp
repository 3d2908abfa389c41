#include "core/support/link_text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace vesk::support {
namespace {

// Invalid UTF-8 decodes to a negative code point, which reads as not white space, so trimming
// stops there and those bytes stay.
bool isWhiteSpace(UChar32 c) { return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

// The scheme text matched at the start ("http://" or "https://", any ASCII case), or empty.
std::string_view schemeAtStart(std::string_view text) {
  for (std::string_view scheme : {std::string_view("https://"), std::string_view("http://")}) {
    if (text.size() < scheme.size()) {
      continue;
    }
    bool same = true;
    for (std::size_t i = 0; i < scheme.size() && same; ++i) {
      char c = text[i];
      if (c >= 'A' && c <= 'Z') {
        c = static_cast<char>(c - 'A' + 'a');
      }
      same = c == scheme[i];
    }
    if (same) {
      return text.substr(0, scheme.size());
    }
  }
  return {};
}

bool startsWithWww(std::string_view text) {
  if (text.size() < 4 || text[3] != '.') {
    return false;
  }
  for (std::size_t i = 0; i < 3; ++i) {
    if (text[i] != 'w' && text[i] != 'W') {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string_view trimWhiteSpace(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t start = 0;
  while (start < length) {
    int32_t next = start;
    UChar32 c;
    U8_NEXT(bytes, next, length, c);
    if (!isWhiteSpace(c)) {
      break;
    }
    start = next;
  }
  int32_t end = length;
  while (end > start) {
    int32_t previous = end;
    UChar32 c;
    // U8_PREV never steps below `start`, so the backward scan stops where the forward scan ended
    // and the two never cross.
    U8_PREV(bytes, start, previous, c);
    if (!isWhiteSpace(c)) {
      break;
    }
    end = previous;
  }
  return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

std::optional<LinkStatus> LinkStatus::parse(std::string_view url) {
  const std::string_view text = trimWhiteSpace(url);
  if (text.empty()) {
    return std::nullopt;
  }
  LinkStatus status;
  const std::string_view scheme = schemeAtStart(text);
  if (scheme.empty()) {
    status.rest = std::string(text);
    return status;
  }
  std::string_view authority = text.substr(scheme.size());
  const std::size_t restStart = authority.find_first_of("/?#\\");
  if (restStart != std::string_view::npos) {
    status.rest = std::string(authority.substr(restStart));
    authority = authority.substr(0, restStart);
  }
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority = authority.substr(at + 1);
  }
  if (startsWithWww(authority)) {
    authority = authority.substr(4);
  }
  status.host = std::string(authority);
  if (scheme.size() == 7) {
    status.lead = "http://";
  }
  if (status.rest == "/") {
    status.rest.clear();
  }
  return status;
}

std::string markdownLink(std::string_view title, std::string_view url) {
  const std::string_view trimmed = trimWhiteSpace(title);
  if (trimmed.empty()) {
    // A blank title gives the autolink form, and the URL is copied unescaped, parentheses
    // included.
    return "<" + std::string(url) + ">";
  }
  std::string out = "[";
  for (char c : trimmed) {
    if (c == '\\' || c == '[' || c == ']') {
      out += '\\';
    }
    out += c;
  }
  out += "](";
  for (char c : url) {
    if (c == '(') {
      out += "%28";
    } else if (c == ')') {
      out += "%29";
    } else {
      out += c;
    }
  }
  out += ')';
  return out;
}

}  // namespace vesk::support
