/*
 * Encoding turns each group of up to three bytes into four symbols, padded with "=". Decoding
 * checks the length, strips up to two trailing "=", then shifts 6-bit values into an accumulator
 * that emits a byte for every 8 bits gathered.
 */
#include "core/support/base64.h"

#include <cstdint>

namespace vesk::support {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string base64Encode(std::string_view bytes) {
  std::string out;
  // Output size is four symbols per started group of three bytes: 4 bytes reserve (6 / 3) × 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t left = bytes.size() - i;
    // Casting to `uint8_t` first keeps chars with the high bit set from sign-extending into the
    // group.
    std::uint32_t group = static_cast<std::uint8_t>(bytes[i]) << 16;
    if (left > 1) group |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
    if (left > 2) group |= static_cast<std::uint8_t>(bytes[i + 2]);
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    // One remaining byte yields two symbols plus "==", and two remaining bytes yield three symbols
    // plus "=".
    out += left > 1 ? kAlphabet[(group >> 6) & 63] : '=';
    out += left > 2 ? kAlphabet[group & 63] : '=';
  }
  return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) {
    return std::nullopt;
  }
  std::size_t padding = 0;
  // The `padding < text.size()` test keeps an empty input from indexing before its start. Any
  // third "=" stays in the body and fails `sextet`.
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') {
    ++padding;
  }
  const std::string_view body = text.substr(0, text.size() - padding);
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t group = 0;
  int bits = 0;
  for (char c : body) {
    const int value = sextet(c);
    if (value < 0) {
      return std::nullopt;
    }
    // Older bits shift off the top of the unsigned group. Only the low `bits + 8` bits are read,
    // so the loss is harmless.
    group = (group << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    // Four symbols give 24 bits, so three bytes. Two symbols before "==" give 12 bits, so one byte
    // with 4 bits left over.
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((group >> bits) & 0xFF);
    }
  }
  return out;
}

}  // namespace vesk::support
