#include "core/base/escapes.h"

#include <cstdint>
#include <utility>

namespace vesk::base {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// The length of the well-formed UTF-8 sequence at the start of `text` and its code point;
// length 0 when the first byte begins none (overlong forms and surrogates included).
std::pair<std::size_t, char32_t> utf8At(std::string_view text) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  std::uint8_t lead = byte(0);
  if (lead < 0x80) return {1, lead};
  // The lead byte's high bits give the length; 0x80 to 0xBF is a continuation byte and starts
  // nothing.
  std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  // Leads above 0xF4 could only give points past 0x10FFFF; a sequence cut short by the end of text
  // is refused before any byte past it is read.
  if (length == 0 || lead > 0xF4 || text.size() < length) return {0, 0};
  // 0x7F >> length keeps the lead's payload bits: for length 2 the mask is 0x1F, so lead 0xC3
  // gives 3.
  char32_t point = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return {0, 0};
    point = (point << 6) | (byte(i) & 0x3F);
  }
  // Smallest point each length may carry; below it the form is overlong, e.g. C0 8A gives 0x0A at
  // length 2, under 0x80.
  static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (point < kLeast[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
    return {0, 0};
  }
  return {length, point};
}

void appendUnicodeEscape(std::string& out, char32_t point) {
  // Only points up to 0x9F reach here, so two hex digits after "00" are enough.
  out += "\\u00";
  out += kHex[(point >> 4) & 0xF];
  out += kHex[point & 0xF];
}

}  // namespace

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percentDecoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // i + 2 < size makes sure both digits exist; a failed escape copies only the "%" and goes on
    // at the next byte, so decoded bytes are never scanned again.
    int high = text[i] == '%' && i + 2 < text.size() ? hexDigit(text[i + 1]) : -1;
    int low = high >= 0 ? hexDigit(text[i + 2]) : -1;
    if (low >= 0) {
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string controlEscaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    auto [length, point] = utf8At(text.substr(i));
    if (length == 0) {
      auto raw = static_cast<std::uint8_t>(text[i]);
      out += "\\x";
      out += kHex[raw >> 4];
      out += kHex[raw & 0xF];
      i += 1;
      continue;
    }
    switch (point) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (point < 0x20 || (point >= 0x7F && point <= 0x9F)) {
          appendUnicodeEscape(out, point);
        } else {
          out.append(text.substr(i, length));
        }
    }
    i += length;
  }
  return out;
}

}  // namespace vesk::base
